/*
 * Keeps a triangle mesh in two cooperating stores: mesh data with the vertices, triangles, normals
 * and half-edges, and a Zanc record with the bounding-volume tree. Triangles go into the mesh data
 * first, and build() then points the record at those arrays and has the tree made. Deforming and
 * box queries work on the record and do nothing until it has a tree, while triangle and vertex
 * queries read the mesh data.
 */
#include "Ky/geometry/KyTriangleMeshBVTree.h"

#include "KyPlatform/KyLog.h"
#include "ZancTriangleMesh.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyTriangleMeshBVTree, KyGeometry)

using Vec3 = KyMath::Vector3T<double>;

KyTriangleMeshBVTree::KyTriangleMeshBVTree(int triangleCountHint, Options options)
    : m_options(options), m_meshData(nullptr) {
  createRecord(triangleCountHint);
  m_meshData = new KyTriangleMeshData();
  // The test also guards the cast: a hint of -1 would become 4294967295 as a 32-bit unsigned.
  if (triangleCountHint >= 1) m_meshData->reserveTriangles(static_cast<unsigned>(triangleCountHint));
}

KyTriangleMeshBVTree::KyTriangleMeshBVTree(const char* fileName, double scale, bool merge, double mergeTolerance,
                                           bool swapWinding, Options options, int obbSubtreeHeight,
                                           KyTriangleFilter* filter)
    : m_options(options), m_meshData(new KyTriangleMeshData()) {
  // The order matters: loading creates the record, the subtree height can only be stored in an
  // existing record, and build() comes last so that it runs with the height in place.
  loadFromFile(fileName, scale, merge, mergeTolerance, swapWinding, options, filter);
  setOBBSubtreeHeight(obbSubtreeHeight);
  build();
}

KyTriangleMeshBVTree::~KyTriangleMeshBVTree() {
  // The record's arrays point into the mesh data; the record goes with KyGeometry, which frees
  // only what the record owns.
  delete m_meshData;
  m_meshData = nullptr;
}

// The cast back is valid because createRecord() registers the address of the mesh's own header.
// The result can be null, so callers test it.
ZancTriangleMesh* KyTriangleMeshBVTree::record() const {
  return reinterpret_cast<ZancTriangleMesh*>(getZancGeometry());
}

void KyTriangleMeshBVTree::createRecord(int triangleCount) {
  // The old record goes first, and settings stored in it, such as culling thresholds and subtree
  // height, go with it.
  destroyZancGeometry();
  ZancTriangleMesh* mesh = ZancTriangleMeshCreate(triangleCount, m_options);
  if (mesh) setZancGeometry(&mesh->header);
}

void KyTriangleMeshBVTree::loadFromFile(const char* fileName, double scale, bool merge, double mergeTolerance,
                                        bool swapWinding, Options options, KyTriangleFilter* filter) {
  m_options = options;
  // With merge off, kNoMerge replaces mergeTolerance, whose value is then ignored.
  m_meshData->loadFromFile(fileName ? fileName : "", scale, nullptr,
                           merge ? mergeTolerance : double(KyTriangleMeshData::kNoMerge), swapWinding, filter);
  // A fresh record sized to the loaded triangles has to go through build() before tree queries
  // work.
  createRecord(m_meshData->getTriangleCount());
}

bool KyTriangleMeshBVTree::saveToFile(const char* fileName, bool merge, double tolerance) const {
  return m_meshData->saveToFile(fileName ? fileName : "", merge ? tolerance : double(KyTriangleMeshData::kNoMerge));
}

// Returns this same object, so a change made through the result also shows in the original,
// deformable or not.
KyGeometry* KyTriangleMeshBVTree::clone() const {
  if (m_options == kOptionDeformable)
    LogDebug(
        "KyTriangleMesh::clone(): cloning of a deformable KyTriangleMesh is not implemented, it will be shared.\n");
  return const_cast<KyTriangleMeshBVTree*>(this);
}

bool KyTriangleMeshBVTree::isBuilt() const {
  const ZancTriangleMesh* mesh = record();
  return mesh && mesh->normals && mesh->tree && mesh->tree->nodes && mesh->tree->nodesUsed > 0;
}

bool KyTriangleMeshBVTree::build() {
  // A built mesh is left as it is, so calling this again does not bring later triangles into the
  // tree.
  if (isBuilt()) return true;
  ZancTriangleMesh* mesh = record();
  if (mesh) {
    // Half-edges are built before the record takes the pointer to them.
    m_meshData->buildHalfEdges();
    const int count = m_meshData->getTriangleCount();
    mesh->triangleCount = count;
    mesh->corners = m_meshData->getHalfEdges();
    // The record sees the normals as a flat run of doubles. With no triangles there is no element
    // 0 to address, so the pointer stays null and isBuilt() reports false.
    mesh->normals = count > 0 ? const_cast<double*>(&m_meshData->getTriangleNormals()[0].x) : nullptr;
    if (count > 0) ZancTriangleMeshBuild(mesh);
    notifyDeformation();
  }
  if (!isBuilt()) LogDebug("KyTriangleMesh::build: Can't build the mesh.\n");
  return isBuilt();
}

int KyTriangleMeshBVTree::addTriangle(double* a, double* b, double* c) { return addMergedTriangle(a, b, c, 0.0); }

// Each pointer must lead to three consecutive doubles. The result is 1 for inserted and 0 for
// rejected, not a triangle index.
int KyTriangleMeshBVTree::addMergedTriangle(double* a, double* b, double* c, double tolerance) {
  return m_meshData->addTriangle(reinterpret_cast<Vec3*>(a), reinterpret_cast<Vec3*>(b), reinterpret_cast<Vec3*>(c),
                                 tolerance) != KyTriangleMeshData::kNonInserted
             ? 1
             : 0;
}

int KyTriangleMeshBVTree::addTriangleByVertexCopy(const double a[3], const double b[3], const double c[3]) {
  return addMergedTriangleByVertexCopy(a, b, c, 0.0);
}

int KyTriangleMeshBVTree::addMergedTriangleByVertexCopy(const double a[3], const double b[3], const double c[3],
                                                        double tolerance) {
  // Relies on the order of the creation modes: any mode ranked above vertex copy refuses the
  // triangle.
  if (m_meshData->getCreationMode() > KyTriangleMeshData::kCreationModeVertexCopy) return 0;
  return m_meshData->addTriangle(Vec3(a[0], a[1], a[2]), Vec3(b[0], b[1], b[2]), Vec3(c[0], c[1], c[2]), tolerance) !=
                 KyTriangleMeshData::kNonInserted
             ? 1
             : 0;
}

void KyTriangleMeshBVTree::setVertexArray(double* points, int count) {
  // Only a still empty mesh accepts an array. The count is in vertices, so 4 means 12 doubles, and
  // a negative one would turn huge in the size_t cast.
  if (m_meshData->getCreationMode() != KyTriangleMeshData::kCreationModeEmpty || !points || count < 0) return;
  m_meshData->setVertexArray(KyFixedArray<Vec3>(reinterpret_cast<Vec3*>(points), static_cast<size_t>(count)));
}

void KyTriangleMeshBVTree::getVertexArray(double** points, int* count) const {
  const KyFixedArray<Vec3>& a = m_meshData->getVertexArray();
  if (points) *points = a.begin() ? &a.begin()->x : nullptr;
  if (count) *count = static_cast<int>(a.size());
}

void KyTriangleMeshBVTree::deform() {
  ZancTriangleMesh* mesh = record();
  if (!mesh || !mesh->tree) return;
  // The existing tree is refitted from its first node rather than rebuilt, and dimensionsChanged()
  // runs last, once bounds and normals are updated.
  ZancTriangleMeshRefitTree(mesh->tree, mesh->tree->nodes);
  ZancTriangleMeshUpdateBounds(mesh);
  ZancTriangleMeshUpdateTriangleNormals(mesh);
  dimensionsChanged();
}

void KyTriangleMeshBVTree::deformInBoundingBox(double xmin, double ymin, double zmin, double xmax, double ymax,
                                               double zmax) {
  ZancTriangleMesh* mesh = record();
  if (!mesh || !mesh->tree) return;
  ZancTriangleMeshDeformInBoundingBox(mesh, xmin, ymin, zmin, xmax, ymax, zmax);
  dimensionsChanged();
}

void KyTriangleMeshBVTree::setMeshMeshContactCullingThresholds(double first, double second) {
  if (ZancTriangleMesh* mesh = record()) {
    mesh->meshMeshContactCullingThresholds[0] = first;
    mesh->meshMeshContactCullingThresholds[1] = second;
  }
}

// Without a record the outputs keep their previous values, so callers should initialise them.
void KyTriangleMeshBVTree::getMeshMeshContactCullingThresholds(double* first, double* second) const {
  const ZancTriangleMesh* mesh = record();
  if (!mesh) return;
  if (first) *first = mesh->meshMeshContactCullingThresholds[0];
  if (second) *second = mesh->meshMeshContactCullingThresholds[1];
}

// Only stores the value; a tree that already exists is not rebuilt here.
void KyTriangleMeshBVTree::setOBBSubtreeHeight(int height) {
  if (ZancTriangleMesh* mesh = record()) mesh->obbSubtreeHeight = height;
}

void KyTriangleMeshBVTree::getOBBDepth(int* minDepth, int* maxDepth) const {
  int32_t lo = 0, hi = 0;
  if (const ZancTriangleMesh* mesh = record()) ZancTriangleMeshGetOBBDepth(mesh, &lo, &hi);
  if (minDepth) *minDepth = lo;
  if (maxDepth) *maxDepth = hi;
}

void KyTriangleMeshBVTree::getOrientedBoundingBox(double m[4][4], double* hx, double* hy, double* hz) const {
  const ZancTriangleMesh* mesh = record();
  if (!mesh || !mesh->tree || !mesh->tree->nodes) return;
  // Node 0 is the root, so its box encloses the whole mesh.
  const ZancObbBox& box = mesh->tree->nodes[0].box;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) m[r][c] = box.axes[r][c];
    m[r][3] = 0.0;
  }
  // The centre goes in the last row, not the last column: a centre of (1, 2, 3) gives the row 1,
  // 2, 3, 1. The extents returned below are halves, so 0.5 means a side of 1.
  for (int c = 0; c < 3; ++c) m[3][c] = box.centre[c];
  m[3][3] = 1.0;
  if (hx) *hx = box.halfExtents[0];
  if (hy) *hy = box.halfExtents[1];
  if (hz) *hz = box.halfExtents[2];
}

void KyTriangleMeshBVTree::getTriangleNormal(int t, double out[3]) const {
  const Vec3& n = m_meshData->getTriangleNormal(t);
  out[0] = n.x, out[1] = n.y, out[2] = n.z;
}

void KyTriangleMeshBVTree::getTriangleNormal(int t, Vec3* out) const { *out = m_meshData->getTriangleNormal(t); }

// Hands out pointers to the vertices themselves rather than copies of their coordinates. All three
// outputs must be non-null.
void KyTriangleMeshBVTree::getTriangleVertexPtrs(int t, double** a, double** b, double** c) const {
  Vec3 *pa, *pb, *pc;
  m_meshData->getTriangleVertexPointers(t, pa, pb, pc);
  *a = &pa->x, *b = &pb->x, *c = &pc->x;
}

void KyTriangleMeshBVTree::getAdjacentTriangleIndices(int t, int* first, int* second, int* third) const {
  *first = m_meshData->getTriangleNeighborIndex(t, 0);
  *second = m_meshData->getTriangleNeighborIndex(t, 1);
  *third = m_meshData->getTriangleNeighborIndex(t, 2);
}

}  // namespace Ky
