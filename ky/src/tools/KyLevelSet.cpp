// The level set's tree of boolean nodes, its stamps and deformation records, and its collision
// record. Triangle caches, triangle queries and mass properties are in KyLevelSetTriangles.cpp.
#include "Ky/tools/KyLevelSet.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>

#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "geometry/KyUniverseMaterials.h"
#include "Ky/util/KyMemoryPool.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "KyPlatform/ThreadPool.h"
#include "ZancFramework.h"
#include "ZancTriangleList.h"

#define KY_LEVEL_SET_ASSERT(cond, message) \
  ::Ky::KyAssertImplementation("ky/src/KyLevelSet", __LINE__, static_cast<bool>(cond), message)

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyLevelSet, KyGeometry)

const float KyLevelSet::kMaxDistanceFieldValue = std::numeric_limits<float>::max();
const float KyLevelSet::kMinDistanceFieldValue = std::numeric_limits<float>::min();
const uint32_t KyLevelSet::kMaxTriangleCountPerCell = 5;

// ---- CSG nodes ----

namespace {

inline float fieldValue(const KyHashGrid3D::MicroCell& cell, uint32_t dataID, uint32_t vertexID) {
  const uint8_t* p = cell.getParent()->getVertexDataArray(dataID).getElement(cell.getVertexIndex(vertexID));
  float value;
  std::memcpy(&value, p, sizeof(value));
  return value;
}

float unionOf(float a, float b) { return std::min(a, b); }
float subtractionOf(float a, float b) { return std::max(a, -b); }
float intersectionOf(float a, float b) { return std::max(a, b); }

void unionOfEight(const float a[8], float b[8]) {
  for (int i = 0; i < 8; ++i) b[i] = std::min(a[i], b[i]);
}
void subtractionOfEight(const float a[8], float b[8]) {
  for (int i = 0; i < 8; ++i) b[i] = std::max(a[i], -b[i]);
}
void intersectionOfEight(const float a[8], float b[8]) {
  for (int i = 0; i < 8; ++i) b[i] = std::max(a[i], b[i]);
}

const char kInvalidOperation[] = "KyLevelSet::CSGBoolean::CONSTRUCTOR: given operation type is invalid.\n";

}  // namespace

float KyLevelSet::CSGGeometry::traverse(const MicroCell& cell, uint32_t vertexID) const {
  return fieldValue(cell, m_dataID, vertexID);
}

void KyLevelSet::CSGGeometry::traverse(const MicroCell& cell, float values[8]) const {
  const uint8_t* data = cell.getParent()->getVertexDataArray(m_dataID).getData();
  for (uint32_t v = 0; v < 8; ++v) std::memcpy(&values[v], data + 4 * size_t(cell.getVertexIndex(v)), sizeof(float));
}

KyLevelSet::CSGBoolean::CSGBoolean(eBooleanOpType operation)
    : CSGNode(kBoolean), m_operation(operation), m_children{nullptr, nullptr}, m_combineEight(nullptr),
      m_combine(nullptr) {
  if (!_selectOperation(operation)) LogError(kInvalidOperation);
}

KyLevelSet::CSGBoolean::~CSGBoolean() {
  delete m_children[0];
  delete m_children[1];
}

bool KyLevelSet::CSGBoolean::_selectOperation(eBooleanOpType operation) {
  switch (operation) {
    case kBooleanUnion:
      m_combine = unionOf, m_combineEight = unionOfEight;
      break;
    case kBooleanSubtraction:
      m_combine = subtractionOf, m_combineEight = subtractionOfEight;
      break;
    case kBooleanIntersection:
      m_combine = intersectionOf, m_combineEight = intersectionOfEight;
      break;
    default:
      return false;
  }
  m_operation = operation;
  return true;
}

void KyLevelSet::CSGBoolean::setOperationType(eBooleanOpType operation) {
  if (!_selectOperation(operation)) LogError(kInvalidOperation);
}

// A missing child is the empty solid; a node without an operation is empty as a whole.
float KyLevelSet::CSGBoolean::traverse(const MicroCell& cell, uint32_t vertexID) const {
  if (!m_combine) return kMaxDistanceFieldValue;
  const float a = m_children[0] ? m_children[0]->traverse(cell, vertexID) : kMaxDistanceFieldValue;
  const float b = m_children[1] ? m_children[1]->traverse(cell, vertexID) : kMaxDistanceFieldValue;
  return m_combine(a, b);
}

void KyLevelSet::CSGBoolean::traverse(const MicroCell& cell, float values[8]) const {
  if (!m_combineEight) {
    std::fill(values, values + 8, kMaxDistanceFieldValue);
    return;
  }
  float first[8];
  if (m_children[0])
    m_children[0]->traverse(cell, first);
  else
    std::fill(first, first + 8, kMaxDistanceFieldValue);
  if (m_children[1])
    m_children[1]->traverse(cell, values);
  else
    std::fill(values, values + 8, kMaxDistanceFieldValue);
  m_combineEight(first, values);
}

bool KyLevelSet::CSGBoolean::setChild(uint32_t id, CSGNode* node) {
  KY_LEVEL_SET_ASSERT(id < 2, "KyLevelSet::CSGBoolean::setChild: given id must be 0 or 1.\n");
  if (id >= 2) return false;
  if (node && node->m_parent == this) {
    LogDebug("CSGBoolean::setChild: given child node is already a child of this node.\n");
    return false;
  }
  if (node && node->m_parent) {
    LogDebug("CSGBoolean::setChild: given child node must be removed from its parent first.\n");
    return false;
  }
  // A node above this one (or this one) would close a loop that evaluation and deletion never leave.
  for (const CSGNode* above = this; node && above; above = above->m_parent) {
    if (above != node) continue;
    LogDebug("CSGBoolean::setChild: given child node holds this node.\n");
    return false;
  }
  if (m_children[id]) m_children[id]->m_parent = nullptr;
  m_children[id] = node;
  if (node) node->m_parent = this;
  return true;
}

KyLevelSet::CSGNode* KyLevelSet::CSGBoolean::getChild(uint32_t id) const {
  KY_LEVEL_SET_ASSERT(id < 2, "KyLevelSet::CSGBoolean::getChild: given id must be 0 or 1.\n");
  return id < 2 ? m_children[id] : nullptr;
}

KyLevelSet::CSGNode* KyLevelSet::CSGBoolean::removeChild(uint32_t id) {
  KY_LEVEL_SET_ASSERT(id < 2, "KyLevelSet::CSGBoolean::removeChild: given id must be 0 or 1.\n");
  if (id >= 2) return nullptr;
  CSGNode* child = m_children[id];
  m_children[id] = nullptr;
  if (child) child->m_parent = nullptr;
  return child;
}

// ---- the level set ----

KyLevelSet::KyLevelSet()
    : m_boxMin(DBL_MAX, DBL_MAX, DBL_MAX), m_boxMax(-DBL_MAX, -DBL_MAX, -DBL_MAX), m_grid(nullptr),
      m_csgTree(nullptr), m_currentStamp(1), m_flushStamp(0), m_deformationStampID(0), m_overflowCache(nullptr),
      m_isoLevel(0.0), m_mergeVertexEpsilon(0.0), m_computeMateAngles(true), m_deformed(false),
      m_triangleList(nullptr) {}

KyLevelSet::KyLevelSet(const uint32_t numMicroCells[3], double microCellSize, uint32_t poolCapacity,
                       const Vector3& center)
    : KyLevelSet() {
  m_mergeVertexEpsilon = 0.2 * microCellSize;
  m_triangleList = ZancTriangleListCreate(0.0, 0.0, 0.0, triangleListSphereGenerator);
  if (m_triangleList) {
    m_triangleList->aabbGenerator = triangleListAABBGenerator;
    m_triangleList->lineSegGenerator = triangleListLineSegGenerator;
    m_triangleList->byIndexGenerator = triangleListByIndexGenerator;
    m_triangleList->massProperties = triangleListMassProperties;
    m_triangleList->userData = this;
    setZancGeometry(&m_triangleList->header);
  }
  m_grid = new KyHashGrid3D(center, numMicroCells, microCellSize, poolCapacity);
  _createTriangleCaches();
}

KyLevelSet::~KyLevelSet() {
  delete m_grid;
  for (TriangleCache* cache : m_triangleCaches) delete cache;
  delete m_overflowCache;
  if (m_csgTree && !m_csgTree->getParent()) delete m_csgTree;  // else its parent node owns it
  m_dirtySet.clear();
  // A buffer grown on the record itself (queries that were handed the record, not a view).
  if (m_triangleList && m_triangleList->triangles) {
    ZanMemoryAPI.destroy(m_triangleList->triangles);
    m_triangleList->triangles = nullptr;
    m_triangleList->triangleCapacity = 0;
  }
}

void KyLevelSet::_createTriangleCaches() {
  const KySmartPtr<KyPlatform::ThreadPool>& pool = KyFrame::instance()->getThreadPool();
  const uint32_t threads = std::max<uint32_t>(1, pool ? pool->getThreadCount() : 1);
  m_triangleCaches.reserve(threads);
  for (uint32_t i = 0; i < threads; ++i) m_triangleCaches.push_back(new TriangleCache(m_grid));
  m_overflowCache = new TriangleCache(m_grid);
  m_deformationStampID = m_grid->_createVertexDataArray(sizeof(uint32_t), nullptr, "");
}

void KyLevelSet::setCSGTree(CSGNode* root) {
  if (root == m_csgTree) return;
  // A branch of the present tree made the root leaves it first, so that the tree's deletion spares it.
  if (root && m_csgTree) {
    for (CSGNode* above = root->getParent(); above; above = above->getParent()) {
      if (above != m_csgTree) continue;
      auto* parent = static_cast<CSGBoolean*>(root->getParent());
      parent->removeChild(parent->getChild(0) == root ? 0 : 1);
      break;
    }
  }
  // A root that now hangs under a node (a new tree built around it) belongs to that node.
  if (m_csgTree && !m_csgTree->getParent()) delete m_csgTree;
  m_csgTree = root;
  // Another tree is another solid: its volume and centre are computed anew on next use.
  KyGeometry::notifyDeformation();
}

void KyLevelSet::_staleCaches() {
  m_flushStamp = m_currentStamp;
  ++m_currentStamp;
}

// Both move the surface, so the cached volume and centre go stale with the triangulations.
void KyLevelSet::setIsoLevel(double isoLevel) {
  m_isoLevel = isoLevel;
  _staleCaches();
  KyGeometry::notifyDeformation();
}

void KyLevelSet::setMergeVertexEpsilon(double epsilon) {
  m_mergeVertexEpsilon = epsilon;
  _staleCaches();
  KyGeometry::notifyDeformation();
}

void KyLevelSet::setComputeMateAngles(bool compute) {
  m_computeMateAngles = compute;
  _staleCaches();
}

void KyLevelSet::flushCache() { _staleCaches(); }

KyLevelSet::CSGGeometry* KyLevelSet::createCSGGeometry(KyGeometry* geometry, const KyTransform& transform) {
  return new CSGGeometry(generateDistanceField(geometry, transform));
}

KyLevelSet::CSGGeometry* KyLevelSet::createCSGGeometry() {
  return new CSGGeometry(_createDistanceFieldDataImplementation(m_grid));
}

namespace {

// Grows the level set's box to take in solid that a field written from `geometry` may add: the
// geometry's box at the transform, or `boxMin`..`boxMax` where the geometry has no bounded box.
// Outside its box the broad phase never pairs the shape, and parts fell through the added solid.
// A box never set stays unset.
void growBoxForAddedSolid(KyLevelSet& levelSet, const KyGeometry* geometry, const KyTransform& transform,
                          const KyLevelSet::Vector3& boxMin, const KyLevelSet::Vector3& boxMax) {
  typedef KyLevelSet::Vector3 Vector3;
  Vector3 addedMin = boxMin, addedMax = boxMax;
  if (geometry && geometry->getZancGeometry()) {
    Vector3 gMin(DBL_MAX, DBL_MAX, DBL_MAX), gMax(-DBL_MAX, -DBL_MAX, -DBL_MAX);
    geometry->getBoundingBox(transform.data(), &gMin.x, &gMax.x);
    bool bounded = true;
    for (int q = 0; q < 3; ++q)
      bounded = bounded && std::isfinite(gMin[q]) && std::isfinite(gMax[q]) && gMin[q] <= gMax[q];
    if (bounded) addedMin = gMin, addedMax = gMax;
  }
  Vector3 lo, hi;
  levelSet.getBoundingBox(lo, hi);
  bool grows = false;
  for (int q = 0; q < 3; ++q) {
    if (!(lo[q] <= hi[q]) || !(addedMin[q] <= addedMax[q])) return;
    if (!std::isfinite(addedMin[q]) || !std::isfinite(addedMax[q])) return;
    if (addedMin[q] < lo[q]) lo[q] = addedMin[q], grows = true;
    if (addedMax[q] > hi[q]) hi[q] = addedMax[q], grows = true;
  }
  if (grows) levelSet.setBoundingBox(lo, hi);
}

}  // namespace

uint32_t KyLevelSet::generateDistanceField(KyGeometry* geometry, const KyTransform& transform) {
  const uint32_t id = _createDistanceFieldDataImplementation(m_grid);
  Vector3 boxMin(DBL_MAX, DBL_MAX, DBL_MAX), boxMax(-DBL_MAX, -DBL_MAX, -DBL_MAX);
  if (geometry && geometry->getZancGeometry()) geometry->getBoundingBox(transform.data(), &boxMin.x, &boxMax.x);
  _updateDistanceFieldImplementation(id, kBooleanReplace, geometry, transform, boxMin, boxMax);
  // The field may join the surface through a union in the tree.
  growBoxForAddedSolid(*this, geometry, transform, boxMin, boxMax);
  return id;
}

void KyLevelSet::updateDistanceField(uint32_t dataID, eBooleanOpType operation, KyGeometry* geometry,
                                     const KyTransform& transform, const Vector3& boxMin, const Vector3& boxMax) {
  _updateDistanceFieldImplementation(dataID, operation, geometry, transform, boxMin, boxMax);
  // A union or a replacement can add solid past the box: ground raised under a part rose above it
  // and the part sank back into the ground, its contact lost and found every few steps.
  if (operation == kBooleanUnion || operation == kBooleanReplace)
    growBoxForAddedSolid(*this, geometry, transform, boxMin, boxMax);
}

void KyLevelSet::setBoundingBox(const Vector3& boxMin, const Vector3& boxMax) {
  m_boxMin = boxMin;
  m_boxMax = boxMax;
  if (m_triangleList) {
    double r2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      const double half = 0.5 * (boxMax[k] - boxMin[k]);
      m_triangleList->halfExtents[k] = half;
      m_triangleList->localMin[k] = boxMin[k];
      m_triangleList->localMax[k] = boxMax[k];
      r2 += half * half;
    }
    m_triangleList->boundingRadius = std::sqrt(r2);
  }
  updateOwners();
}

void KyLevelSet::triangulate(const MicroCell& cell, double mergeVertexEpsilon, MicroCellTriangulation& out) const {
  // Without a tree there is no surface.
  out.triangleCount = 0;
  if (!m_csgTree) return;
  _triangulateImplementation(cell, m_isoLevel, mergeVertexEpsilon, m_csgTree, out);
}

// ---- deformation ----

void KyLevelSet::notifyDeformation(const MicroCell& cell, uint32_t vertexID) {
  for (DeformationDataAccumulator* accumulator : m_accumulators)
    accumulator->getDeformedVertices().insert(DeformationDataAccumulator::Vertex(&cell, vertexID));
  m_deformed = true;

  MacroCell* macro = cell.getParent();
  const uint32_t vertexIndex = cell.getVertexIndex(vertexID);
  std::memcpy(macro->getVertexDataArray(m_deformationStampID).getElement(vertexIndex), &m_currentStamp,
              sizeof(uint32_t));
  const MacroCell::VertexOwner& owner = macro->getVertexOwner(vertexIndex);
  if (owner.cell) m_grid->_notifyWriteAccess(*owner.cell, owner.vertexID, m_deformationStampID);

  m_dirtySet.insert(macro->getCoord());
  MacroCell* neighbors[7];
  uint32_t count = 0;
  m_grid->getAdjacentMacroCells(cell, vertexID, neighbors, count);
  for (uint32_t i = 0; i < count; ++i) m_dirtySet.insert(neighbors[i]->getCoord());

  KyGeometry::notifyDeformation();
}

void KyLevelSet::update() {
  if (!m_deformed) return;
  ++m_currentStamp;
  m_deformed = false;
  m_dirtyMacroCellCoords.clear();
  m_dirtyMacroCellCoords.reserve(m_dirtySet.size());
  for (const KyCoord3D& coord : m_dirtySet) m_dirtyMacroCellCoords.push_back(coord);
  m_dirtySet.clear();
  // A body asleep on the surface keeps its contacts without a narrow phase: it would hang over a
  // hole dug under it, or stay sunk in ground raised under it.
  for (const KyCollisionGeometry* owner : getOwners()) wakeSleepingContactsOfGeometry(owner);
}

void KyLevelSet::registerDeformationDataAccumulator(DeformationDataAccumulator* accumulator) {
  if (!accumulator) return;
  if (std::find(m_accumulators.begin(), m_accumulators.end(), accumulator) == m_accumulators.end())
    m_accumulators.push_back(accumulator);
}

void KyLevelSet::unregisterDeformationDataAccumulator(DeformationDataAccumulator* accumulator) {
  auto it = std::find(m_accumulators.begin(), m_accumulators.end(), accumulator);
  if (it != m_accumulators.end()) m_accumulators.erase(it);
}

void KyLevelSet::saveState() {
  if (m_grid) m_grid->saveState();
}

void KyLevelSet::restoreState() {
  if (m_grid) {
    m_grid->restoreState();
    _resetTriangleCaches();
    // The restored field is another surface than the one the cached volume was computed on.
    KyGeometry::notifyDeformation();
  }
  for (DeformationDataAccumulator* accumulator : m_accumulators) {
    accumulator->setReset(true);
    accumulator->getDeformedVertices().clear();
  }
}

}  // namespace Ky
