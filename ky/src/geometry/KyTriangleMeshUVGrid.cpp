/*
 * Connects a triangle mesh to the collision library's triangle list, so that contact queries fetch
 * triangles from a cell grid over the mesh. The constructor installs callbacks on the list and
 * stores the bin in its userData; each callback recovers the bin from there, picks cells and
 * writes triangle views into the list's shared buffer. Fill the mesh first, then call
 * createTerrain to build the bin and publish its bounds; until that succeeds, the searches find no
 * triangles. After heights change, deform refreshes the bounds and tells the owners. The elevation
 * and box queries read the same cells directly, without going through a contact.
 */
#include "Ky/geometry/KyTriangleMeshUVGrid.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZancBoxTriangle.h"
#include "ZancInteraction.h"
#include "ZancModel.h"
#include "ZancTriangle.h"
#include "ZancTriangleList.h"
#include "mesh/ZancTriangleQueries.h"

namespace Ky {

KY_DEFINE_CLASS_TYPE(KyTriangleMeshUVGrid, KyGeometry)

namespace {

using Vec3 = KyMath::Vector3T<double>;
// lowest() is the most negative double, whereas min() would be the smallest positive normal one.
// It doubles as the "no elevation" result and as the starting value for maximum searches.
constexpr double kLowestReal = std::numeric_limits<double>::lowest();
constexpr double kHugeValue = std::numeric_limits<double>::max();

// userData is untyped, so the cast relies on nothing but a KyTriangleBin being stored there, as
// the constructor and setKyTriangleBin do.
KyTriangleBin* installedBin(const ZancTriangleList* list) {
  return list ? static_cast<KyTriangleBin*>(list->userData) : nullptr;
}

// Built, and for the mesh it holds now: a mesh reloaded since the last build is not searched.
bool ready(const KyTriangleBin* bin) {
  return bin && bin->isInitted() && bin->getMeshData() &&
         bin->getMeshData()->getTriangleCount() == bin->getTerrainTriCount();
}

// A negative thread index means no particular worker and shares slot 0 with thread 0.
int slotOf(const ZancTriangleList* list) { return list->threadIndex < 0 ? 0 : list->threadIndex; }

// Room for at least `entries` views; grows to 1.1 times that, as the collision library expects.
bool reserveViews(ZancTriangleList* list, int entries) {
  if (entries <= list->triangleCapacity) return true;
  // The product is truncated: 100 entries give room for 110, while 5 give 5.5 and so exactly 5,
  // which is still enough.
  const int grown = static_cast<int>(static_cast<float>(entries) * 1.1f);
  void* p = ZanMemoryAPI.resize(list->triangles, static_cast<uint64_t>(grown) * sizeof(ZancUserTriangle));
  // The list is changed after this check, so a failed resize leaves the old buffer and its
  // capacity paired as before.
  if (!p) return false;
  list->triangles = static_cast<ZancUserTriangle*>(p);
  list->triangleCapacity = grown;
  return true;
}

// Probe callbacks reached without a list take the geometry of the pair's second model.
ZancTriangleList* listOrPairGeometry(void* context, ZancTriangleList* list) {
  if (list) return list;
  // With neither a list nor a pair the result is null, which installedBin passes on as a null bin
  // and ready then rejects, so the callbacks return 0.
  auto* pair = static_cast<ZancModelPair*>(context);
  return pair ? reinterpret_cast<ZancTriangleList*>(pair->model[1]->geometry) : nullptr;
}

// The list's installed bin, ready and with the list's thread slot checked; the list is emptied
// first. Null when there is none to search.
KyTriangleBin* binToSearch(ZancTriangleList* list, int& slot) {
  // A bin that is not ready returns before the list is touched. Past that point the count is
  // zeroed, so a later failure leaves an empty list instead of the views of the previous query.
  KyTriangleBin* bin = installedBin(list);
  if (!ready(bin)) return nullptr;
  slot = slotOf(list);
  list->triangleCount = 0;
  list->currentCell = -1;
  if (!bin->checkThreadSlot(slot)) return nullptr;
  return bin;
}

// Gathers the cells, makes room for their entries and searches them into the list. The cell list
// lives in the calling thread (one per generator); it grows once and is kept.
template <typename GatherCells, typename Search>
int32_t searchCells(ZancTriangleList* list, GatherCells&& gather, Search&& search) {
  // Because the array is shared by all calls of one generator on a thread, gather and search must
  // not call the same generator again.
  thread_local KyArray<int> cells;
  cells.clear();
  int entries = 0;
  gather(&entries, cells);
  // The search receives a bare pointer and no capacity, so room for every gathered entry has to
  // exist before it runs.
  if (!reserveViews(list, entries)) return 0;
  int count = 0;
  search(cells, &count);
  list->triangleCount = count;
  return count;
}

}  // namespace

// ---- generators ----

namespace {

int32_t triBinTriListGeneratorAABBCB(void* /*pair*/, const double min[3], const double max[3],
                                     ZancTriangleList* list) {
  KyAssertImplementation("ky\\src\\KyTriangleMeshUVGrid", 104, list != nullptr,
                         "triBinTriListGeneratorAABBCB: input trianglelist cannot be 0.\n");
  int slot = 0;
  KyTriangleBin* bin = binToSearch(list, slot);
  if (!bin) return 0;
  // The lambdas read list->triangles when the search runs, after reserveViews may have moved the
  // buffer; a pointer fetched before this call could be stale.
  return searchCells(
      list, [&](int* entries, KyArray<int>& cells) { bin->getCellArray(min, max, entries, cells); },
      [&](const KyArray<int>& cells, int* count) { bin->triSearch(min, max, cells, list->triangles, count, slot); });
}

int32_t triBinTriListGeneratorLineSegCB(void* /*pair*/, const double start[3], const double end[3],
                                        ZancTriangleList* list) {
  KyAssertImplementation("ky\\src\\KyTriangleMeshUVGrid", 223, list != nullptr,
                         "triBinTriListGeneratorLineSegCB: input trianglelist cannot be 0.\n");
  int slot = 0;
  KyTriangleBin* bin = binToSearch(list, slot);
  if (!bin) return 0;
  double lo[3], hi[3];
  // The cell functions want an ordered box whatever the direction of the segment: from (5,0,0) to
  // (1,2,0) gives lo (1,0,0) and hi (5,2,0). The original end points are passed along too, so the
  // search can follow the segment itself.
  for (int k = 0; k < 3; ++k) lo[k] = std::min(start[k], end[k]), hi[k] = std::max(start[k], end[k]);
  return searchCells(
      list, [&](int* entries, KyArray<int>& cells) { bin->getCellArrayForLineSeg(lo, hi, start, end, entries, cells); },
      [&](const KyArray<int>& cells, int* count) {
        bin->triSearch(lo, hi, start, end, cells, list->triangles, count, slot);
      });
}

int32_t triBinTriListGeneratorSphereCB(void* pair, const double centre[3], double radius, ZancTriangleList* list) {
  // The sphere is replaced by its enclosing cube, so triangles near the cube's corners may be
  // returned although the sphere misses them. A centre coordinate of 4 with radius 1 spans 3 to 5.
  const double lo[3] = {centre[0] - radius, centre[1] - radius, centre[2] - radius};
  const double hi[3] = {centre[0] + radius, centre[1] + radius, centre[2] + radius};
  return triBinTriListGeneratorAABBCB(pair, lo, hi, list);
}

int32_t triBinTriListGeneratorSphereProbeCB(void* pair, const double centre[3], double radius,
                                            ZancTriangleList* list) {
  // This generator takes the triangles of one cell, the one found for the sphere's lowest point,
  // instead of gathering all cells under a box. It replaces the box-based sphere generator when
  // the terrain is created with a positive margin.
  list = listOrPairGeometry(pair, list);
  KyTriangleBin* bin = installedBin(list);
  if (!ready(bin)) return 0;
  list->triangleCount = 0;
  const int up = bin->getUpAxis();
  double lowest[3] = {centre[0], centre[1], centre[2]};
  // The probe point is moved down the up axis alone: centre (2,3,10) with radius 1 and up axis 2
  // gives (2,3,9).
  lowest[up] -= radius;
  int count = 0, cell = -1;
  const int* triangles =
      bin->getTriArray(lowest[bin->getUAxis()], lowest[bin->getVAxis()], lowest[up], radius, &count, &cell);
  if (!triangles || count == 0) return 0;
  // Grown before writing, like the box generator, so a crowded cell is not cut short.
  if (!reserveViews(list, count)) count = list->triangleCapacity;
  const KyTriangleMeshData* mesh = bin->getMeshData();
  // The cell's triangles are copied without an overlap test, so these are candidates for the
  // contact calculation, not confirmed hits.
  for (int i = 0; i < count; ++i) mesh->copyTriangle(triangles[i], list->triangles + i);
  list->triangleCount = count;
  list->currentCell = cell;
  return count;
}

int32_t triBinTriListGeneratorIndicesCB(void* pair, int32_t count, const uint32_t* indices, ZancTriangleList* list) {
  list = listOrPairGeometry(pair, list);
  KyTriangleBin* bin = installedBin(list);
  if (!ready(bin)) return 0;
  list->triangleCount = 0;
  if (count <= 0 || !reserveViews(list, count)) return 0;
  const KyTriangleMeshData* mesh = bin->getMeshData();
  // Indices at or above the built triangle count are skipped and the views are packed. With 100
  // triangles, indices 5, 100, 7 yield two views and a return of 2, so a view's position need not
  // match its position in the request; use its triangleIndex.
  const uint32_t terrain = static_cast<uint32_t>(bin->getTerrainTriCount());
  int written = 0;
  for (int32_t i = 0; i < count; ++i)
    if (indices[i] < terrain) mesh->copyTriangle(static_cast<int>(indices[i]), list->triangles + written++);
  list->triangleCount = written;
  return written;
}

void triBinTriListMassPropertiesCB(double com[3], double inertia[9], double* volume, ZancTriangleList* list) {
  KyTriangleBin* bin = installedBin(list);
  // Without a bin or mesh the outputs keep whatever the caller put in them.
  if (!bin || !bin->getMeshData()) return;
  Vec3 c;
  double j[3][3];
  bin->getMeshData()->computeMassProperties(&c, j, volume);
  com[0] = c.x, com[1] = c.y, com[2] = c.z;
  // The matrix is flattened row by row, so j[1][2] lands in inertia[5].
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 3; ++k) inertia[3 * r + k] = j[r][k];
}

}  // namespace

// ---- parameters ----

void KyTriangleMeshUVGrid::Parameters::setAxes(int u, int v) {
  // The three axis numbers sum to 3, so the remaining one is 3 - u - v: u=0 and v=2 leave 1 as the
  // up axis. This holds only for two different axes in 0 to 2, hence the test first.
  if (u != v && u >= 0 && u <= 2 && v >= 0 && v <= 2) {
    uAxis = u, vAxis = v, upAxis = 3 - u - v;
    return;
  }
  LogWarn("KyTriangleMeshUVGrid::Parameters::setAxes: chosen axes [u=%d, v=%d] are invalid and will be corrected.\n", u,
          v);
  // Clamping comes before the equality test because it can itself make the axes equal: u=3, v=2
  // becomes 2, 2, then v moves on to 0 and the up axis is 1.
  u = std::min(std::max(u, 0), 2);
  v = std::min(std::max(v, 0), 2);
  if (u == v) v = (u + 1) % 3;
  LogWarn("KyTriangleMeshUVGrid::Parameters::setAxes: corrected axes to [u=%d, v=%d].\n", u, v);
  uAxis = u, vAxis = v, upAxis = 3 - u - v;
}

// ---- the grid ----

KyTriangleMeshUVGrid::KyTriangleMeshUVGrid(unsigned int triangleCountHint)
    : m_meshData(new KyTriangleMeshData()), m_parameters(new Parameters()) {
  // If the list cannot be created, no geometry is set, which is why many of the methods below test
  // getTriangleList or the bin for null.
  ZancTriangleList* list = ZancTriangleListCreate(0.0, 0.0, 0.0, triBinTriListGeneratorSphereCB);
  if (list) {
    list->aabbGenerator = triBinTriListGeneratorAABBCB;
    list->lineSegGenerator = triBinTriListGeneratorLineSegCB;
    list->byIndexGenerator = triBinTriListGeneratorIndicesCB;
    list->massProperties = triBinTriListMassPropertiesCB;
    // The view buffer starts null with capacity 0 and is allocated by the first reserveViews call
    // that needs room.
    list->triangles = nullptr;
    list->triangleCount = 0;
    list->triangleCapacity = 0;
    list->userData = new KyTriangleBin(this);
    // getTriangleList casts this pointer straight back to the list, so header must stay at the
    // very start of ZancTriangleList.
    setZancGeometry(&list->header);
  }
  if (triangleCountHint != 0) m_meshData->reserveTriangles(triangleCountHint);
}

KyTriangleMeshUVGrid::~KyTriangleMeshUVGrid() {
  if (ZancTriangleList* list = getTriangleList()) {
    // The bin is deleted while the mesh it refers to still exists. The pointers are cleared
    // because the list itself is not released here and could otherwise still lead to freed memory.
    delete installedBin(list);
    list->userData = nullptr;
    // The buffer came from ZanMemoryAPI.resize, so it has to go back through the same allocator
    // rather than delete.
    ZanMemoryAPI.destroy(list->triangles);
    list->triangles = nullptr;
    list->triangleCapacity = 0;
  }
  delete m_meshData;
  delete m_parameters;
}

ZancTriangleList* KyTriangleMeshUVGrid::getTriangleList() const {
  return reinterpret_cast<ZancTriangleList*>(getZancGeometry());
}

KyTriangleBin* KyTriangleMeshUVGrid::getKyTriangleBin() const { return installedBin(getTriangleList()); }

void KyTriangleMeshUVGrid::setKyTriangleBin(KyTriangleBin* bin) {
  // The bin installed before is not deleted, so a caller replacing it must hold on to the old
  // pointer. The destructor deletes whichever bin is installed at the end.
  if (ZancTriangleList* list = getTriangleList()) list->userData = bin;
}

KyGeometry* KyTriangleMeshUVGrid::clone() const {
  LogDebug(
      "KyTriangleMeshUVGrid::clone(): cloning of a KyTriangleMeshUVGrid is not implemented, it will be shared.\n");
  // Both pointers name one object: a change made through the "clone" appears in the original, and
  // it has one lifetime.
  return const_cast<KyTriangleMeshUVGrid*>(this);
}

bool KyTriangleMeshUVGrid::loadFromObjFile(const char* fileName, double scale, bool merge, double mergeTolerance,
                                           bool swapWinding, const double transform[4][4], KyTriangleFilter* filter) {
  // Merging is switched off through the tolerance argument, so mergeTolerance is ignored when
  // merge is false. Loading fills the mesh but does not build the bin; createTerrain has to
  // follow.
  const bool read =
      m_meshData->loadFromFile(fileName ? fileName : "", scale, transform,
                               merge ? mergeTolerance : double(KyTriangleMeshData::kNoMerge), swapWinding, filter);
  // A file that was read but yielded no triangles counts as a failure.
  return read && m_meshData->getTriangleCount() > 0;
}

void KyTriangleMeshUVGrid::setExternalVertices(double vertices[][3], double** corners, int vertexCount,
                                               int triangleCount) {
  // The casts treat each double[3] as a Vec3, which requires Vec3 to be exactly three packed
  // doubles.
  if (m_meshData->getCreationMode() == KyTriangleMeshData::kCreationModeEmpty)
    m_meshData->setVertexArray(
        KyFixedArray<Vec3>(reinterpret_cast<Vec3*>(vertices), static_cast<size_t>(std::max(vertexCount, 0))));
  // The mode is read again because setting the vertex array may have changed it. The call ends by
  // marking the mesh as made from triangles, so a second call stops at the next test and adds
  // nothing.
  const auto mode = m_meshData->getCreationMode();
  if (mode != KyTriangleMeshData::kCreationModeEmpty && mode != KyTriangleMeshData::kCreationModeExternalArray) return;
  m_meshData->reserveTriangles(static_cast<unsigned>(std::max(triangleCount, 0)));
  // Corners hold three vertex pointers per triangle in sequence; triangle 2 uses entries 6, 7 and
  // 8.
  for (int t = 0; t < triangleCount; ++t)
    m_meshData->addTriangle(reinterpret_cast<Vec3*>(corners[3 * t]), reinterpret_cast<Vec3*>(corners[3 * t + 1]),
                            reinterpret_cast<Vec3*>(corners[3 * t + 2]), double(KyTriangleMeshData::kNoMerge));
  m_meshData->setCreationMode(KyTriangleMeshData::kCreationModeFromTriangles);
}

bool KyTriangleMeshUVGrid::createTerrain(const StopCallback& stop) { return createTerrain(*m_parameters, stop); }

bool KyTriangleMeshUVGrid::createTerrain(int uAxis, int vAxis, int numCellsU, int numCellsV, int maxDepth,
                                         int subdivisions, int maxTrianglesPerCell, double margin,
                                         const StopCallback& stop) {
  m_parameters->numCellsU = numCellsU;
  m_parameters->numCellsV = numCellsV;
  // The axes go through setAxes here, so invalid ones are corrected. The overload taking a
  // Parameters object copies its axes, including upAxis, as they are.
  m_parameters->setAxes(uAxis, vAxis);
  m_parameters->margin = margin;
  m_parameters->maxDepth = maxDepth;
  m_parameters->subdivisions = subdivisions;
  m_parameters->maxTrianglesPerCell = maxTrianglesPerCell;
  return createTerrain(*m_parameters, stop);
}

bool KyTriangleMeshUVGrid::createTerrain(const Parameters& parameters, const StopCallback& stop) {
  // The other overloads pass the stored parameters themselves, in which case there is nothing to
  // copy.
  if (&parameters != m_parameters) {
    Parameters& p = *m_parameters;
    p.uAxis = parameters.uAxis, p.vAxis = parameters.vAxis, p.upAxis = parameters.upAxis;
    p.margin = parameters.margin;
    p.numCellsU = parameters.numCellsU, p.numCellsV = parameters.numCellsV;
    p.maxDepth = parameters.maxDepth, p.subdivisions = parameters.subdivisions;
    p.maxTrianglesPerCell = parameters.maxTrianglesPerCell;
  }
  ZancTriangleList* list = getTriangleList();
  KyTriangleBin* bin = getKyTriangleBin();
  if (!list || !bin) return false;
  if (m_parameters->margin > 0.0) list->sphereGenerator = triBinTriListGeneratorSphereProbeCB;
  // On failure or a stop the method leaves before bounds, owners and the build counter are
  // updated, so m_createTerrainLastID advances for successful builds alone.
  if (bin->init(stop) != KyTriangleBin::kInitOk) return false;
  // The size never shrinks between builds: a largest bin size of 100 asks for 120, and a later
  // smaller terrain keeps that.
  m_triangleBufferSize = std::max(m_triangleBufferSize, static_cast<int>(1.2 * bin->computeBinMaxSize()));
  // The box must be refreshed before updateOwners, since the owners take their bounds from it.
  _updateBB();
  notifyDeformation();
  updateOwners();
  ++m_createTerrainLastID;
  return true;
}

void KyTriangleMeshUVGrid::_updateBB() {
  ZancTriangleList* list = getTriangleList();
  KyTriangleBin* bin = getKyTriangleBin();
  if (!list || !bin) return;
  double squared = 0.0;
  for (int k = 0; k < 3; ++k) {
    list->localMin[k] = bin->getBoundsMin()[k];
    list->localMax[k] = bin->getBoundsMax()[k];
    // The radius is half the box diagonal: extents 6, 8 and 0 give halves 3, 4 and 0, and a radius
    // of 5.
    list->halfExtents[k] = 0.5 * (list->localMax[k] - list->localMin[k]);
    squared += list->halfExtents[k] * list->halfExtents[k];
  }
  list->boundingRadius = std::sqrt(squared);
  double du = 0, dv = 0;
  bin->getCellSize(&du, &dv);
  list->cellSize = std::min(du, dv);
}

void KyTriangleMeshUVGrid::setMaxDepth(int depth) {
  KyTriangleBin* bin = getKyTriangleBin();
  // The depth is read while building, so it has to be set before createTerrain; afterwards the
  // call is logged and ignored.
  if (bin && bin->isInitted()) {
    LogDebug("KyTriangleMeshUVGrid::setMaxDepth: terrain is built already");
    return;
  }
  m_parameters->maxDepth = depth;
}

// ---- queries ----

double KyTriangleMeshUVGrid::getElevation(double u, double v, double* normal, int* triangleIndex,
                                          double probeHeight) const {
  const KyTriangleBin* bin = getKyTriangleBin();
  // Every failure, whether no terrain, no cell or no hit, returns kLowestReal. Test the height
  // rather than the index, which the early returns leave unwritten.
  if (!ready(bin)) return kLowestReal;
  int count = 0, cell = -1;
  const int* triangles = bin->getTriArray(u, v, kLowestReal, 0.01, &count, &cell);
  if (!triangles) return kLowestReal;
  const int up = bin->getUpAxis(), ua = bin->getUAxis(), va = bin->getVAxis();
  double start[3], direction[3] = {0, 0, 0};
  start[ua] = u, start[va] = v;
  // The vertical probe starts just above the cell's highest point, or at probeHeight if that is
  // lower. For a cell from 2 to 5, a high probe runs from 5.01 to 1.99; with probeHeight 3 it
  // starts at 3 and surfaces above that are not found.
  start[up] = std::min(probeHeight, bin->cellMaxHeight(cell) + 0.01);
  const double bottom = bin->cellMinHeight(cell) - 0.01;
  direction[up] = bottom - start[up];
  const double length = std::fabs(direction[up]);
  // Best is a fraction of the probe's length. Starting it beyond the end value of 1 leaves room
  // for a hit at the very bottom to count as an improvement.
  double best = 1.1, point[3] = {0, 0, 0}, distance = 0.0;
  int hit = -1;
  const KyTriangleMeshData::HalfEdge* h = m_meshData->getHalfEdges();
  // A probeHeight below the cell's bottom makes the direction point upwards or vanish, so nothing
  // is tested and the result is "no elevation".
  if (direction[up] < 0.0)
    for (int i = 0; i < count; ++i) {
      const int t = triangles[i];
      const Vec3& n = m_meshData->getTriangleNormal(t);
      // Half-edges 3t to 3t+2 belong to triangle t. Each accepted hit overwrites the last one, so
      // index, normal and best stay together.
      if (IxLineSegTriangleIntersect(&h[3 * t].vertex->x, &h[3 * t + 1].vertex->x, &h[3 * t + 2].vertex->x, &n.x,
                                     start, 0, direction, length, &best, point, &distance)) {
        hit = t;
        if (normal) normal[0] = n.x, normal[1] = n.y, normal[2] = n.z;
      }
    }
  *triangleIndex = hit;
  return hit < 0 ? kLowestReal : start[up] + best * direction[up];
}

double KyTriangleMeshUVGrid::getElevation(const double point[3], double* normal, int* triangleIndex,
                                          double probeHeight) const {
  // The point's own height is not used; probeHeight alone limits where the probe starts.
  return getElevation(point[m_parameters->uAxis], point[m_parameters->vAxis], normal, triangleIndex, probeHeight);
}

double KyTriangleMeshUVGrid::getMinMaxElevation(const double min[3], const double max[3], double* lowest,
                                                double* highest) const {
  // If no cell is touched, these starting values are returned, with lowest greater than highest;
  // callers can recognise an empty result by that.
  double lo = kHugeValue, hi = kLowestReal;
  const KyTriangleBin* bin = getKyTriangleBin();
  if (ready(bin)) {
    double a[3] = {min[0], min[1], min[2]}, b[3] = {max[0], max[1], max[2]};
    // Opening the box along the up axis makes the heights in min and max irrelevant, so cells are
    // chosen by u and v alone.
    a[bin->getUpAxis()] = kLowestReal;
    b[bin->getUpAxis()] = kHugeValue;
    KyArray<int> cells;
    int entries = 0;
    bin->getCellArray(a, b, &entries, cells);
    for (int c : cells) {
      // These are the bounds of whole cells, so the range can be wider than that of the triangles
      // strictly inside the box.
      lo = std::min(lo, bin->cellMinHeight(c));
      hi = std::max(hi, bin->cellMaxHeight(c));
    }
  }
  if (lowest) *lowest = lo;
  if (highest) *highest = hi;
  return hi;
}

double KyTriangleMeshUVGrid::getMinMaxElevation(const double point[3], double radius, double* lowest,
                                                double* highest) const {
  const double lo[3] = {point[0] - radius, point[1] - radius, point[2] - radius};
  const double hi[3] = {point[0] + radius, point[1] + radius, point[2] + radius};
  return getMinMaxElevation(lo, hi, lowest, highest);
}

bool KyTriangleMeshUVGrid::getVerticesNormal(int t, double normal0[3], double normal1[3], double normal2[3]) {
  // The first call may compute the normals and so writes to the mesh. To use another hard-edge
  // threshold, compute them beforehand.
  if (m_meshData->getVertexNormals().empty()) {
    m_meshData->computeVertexNormals(0.0);
    LogDebug(
        "The vertex normals were not computed @see KyTriangleMeshUVGrid::computeVertexNormals to choose the "
        "hard-edge threshold.\n");
  }
  double* out[3] = {normal0, normal1, normal2};
  for (int k = 0; k < 3; ++k) {
    // Normals are stored per triangle corner, not per shared vertex: triangle 4, corner 1 is entry
    // 13.
    const Vec3& n = m_meshData->getVertexNormals()[static_cast<size_t>(3 * t + k)];
    out[k][0] = n.x, out[k][1] = n.y, out[k][2] = n.z;
  }
  return true;
}

bool KyTriangleMeshUVGrid::getSurfaceNormal(int t, const double point[3], double normal[3],
                                            double hardEdgeThreshold) {
  double c[3][3];
  getVerticesNormal(t, c[0], c[1], c[2]);
  const Vec3& flat = m_meshData->getTriangleNormal(t);
  // Lists the two edges meeting at each corner. If either has a cosine below the threshold, that
  // corner takes the flat normal, which keeps the crease from being smoothed over.
  static const int kEdges[3][2] = {{0, 2}, {0, 1}, {1, 2}};
  for (int k = 0; k < 3; ++k)
    if (m_meshData->getCosine(t, kEdges[k][0]) < hardEdgeThreshold ||
        m_meshData->getCosine(t, kEdges[k][1]) < hardEdgeThreshold)
      c[k][0] = flat.x, c[k][1] = flat.y, c[k][2] = flat.z;
  Vec3 *p0, *p1, *p2;
  m_meshData->getTriangleVertexPointers(t, p0, p1, p2);
  auto area = [](const Vec3& a, const Vec3& b, const Vec3& d) { return 0.5 * (b - a).cross(d - a).norm(); };
  const Vec3 x(point[0], point[1], point[2]);
  const double A = area(*p0, *p1, *p2);
  // A triangle without area has no barycentric weights; normal is left unwritten.
  if (A == 0.0) return false;
  // Each weight is the area opposite its corner: at p1 the result is w1=1, w2=0, w0=0. The areas
  // carry no sign, so the point is expected to lie in the triangle.
  const double w1 = area(*p0, x, *p2) / A, w2 = area(*p0, x, *p1) / A, w0 = 1.0 - w1 - w2;
  Vec3 n(w0 * c[0][0] + w1 * c[1][0] + w2 * c[2][0], w0 * c[0][1] + w1 * c[1][1] + w2 * c[2][1],
         w0 * c[0][2] + w1 * c[1][2] + w2 * c[2][2]);
  n.normalize();
  normal[0] = n.x, normal[1] = n.y, normal[2] = n.z;
  return true;
}

void KyTriangleMeshUVGrid::getTriangles(const KyOBB& box, KyArray<size_t>& out) {
  KyTriangleBin* bin = getKyTriangleBin();
  if (!ready(bin)) return;
  const double* m = box.getTransform().data();
  const double* e = box.getDimensions();
  // The transform holds the box axes in elements 0, 4 and 8 onwards and the centre in 12 to 14.
  // The query first searches the world-aligned box around the OBB, then tests each candidate in
  // the OBB's own frame.
  const Vec3 centre(m[12], m[13], m[14]);
  const Vec3 axis[3] = {Vec3(m[0], m[1], m[2]), Vec3(m[4], m[5], m[6]), Vec3(m[8], m[9], m[10])};
  double lo[3] = {kHugeValue, kHugeValue, kHugeValue}, hi[3] = {kLowestReal, kLowestReal, kLowestReal};
  for (int i = 0; i < 8; ++i) {
    Vec3 p = centre;
    // Bit k of i picks the side along axis k: i=5, binary 101, is plus on axis 0, minus on 1 and
    // plus on 2. Dimensions are full lengths, hence the halves.
    for (int k = 0; k < 3; ++k) p += axis[k] * ((i >> k & 1 ? 0.5 : -0.5) * e[k]);
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], p[k]), hi[k] = std::max(hi[k], p[k]);
  }
  KyArray<int> cells;
  int entries = 0;
  bin->getCellArray(lo, hi, &entries, cells);
  if (entries == 0) {
    out.clear();
    return;
  }
  // A separate buffer is used so the views held in the triangle list are not overwritten.
  KyArray<ZancUserTriangle> views;
  try {
    views.resize(static_cast<size_t>(entries));
  } catch (const std::bad_alloc&) {
    LogDebug("KyTerrain::getTriangles: internal error: insufficient memory for triangle data.");
    return;
  }
  out.clear();
  out.reserve(static_cast<size_t>(entries));
  int count = 0;
  bin->triSearch(lo, hi, cells, views.data(), &count, 0);
  const double half[3] = {0.5 * e[0], 0.5 * e[1], 0.5 * e[2]};
  for (int i = 0; i < count; ++i) {
    // The triangle stores pointers into this array, so it has to live until the overlap test is
    // done.
    double local[3][3];
    ZancTriangle triangle{};
    for (int k = 0; k < 3; ++k) {
      const Vec3 d = Vec3(views[size_t(i)].vertex[k][0], views[size_t(i)].vertex[k][1], views[size_t(i)].vertex[k][2]) -
                     centre;
      // Projecting on the axes gives box coordinates with the centre at the origin, which is what
      // the half extents describe. It needs unit-length axes.
      for (int j = 0; j < 3; ++j) local[k][j] = d.dot(axis[j]);
      triangle.vertex[k] = local[k];
    }
    ZancTriangleComputeEdges(&triangle);
    ZancTriangleComputeNormal(&triangle);
    if (OverlapAABBTriangle(half, &triangle)) out.push_back(views[size_t(i)].triangleIndex);
  }
}

int KyTriangleMeshUVGrid::intersectWithAABB(const double min[3], const double max[3], KyArray<int>* out) {
  ZancTriangleList* list = getTriangleList();
  if (!list) return 0;
  // This goes through the list's own buffer and so replaces the views of an earlier query. Results
  // are appended to out, unlike getTriangles, which clears it first.
  const int n = triBinTriListGeneratorAABBCB(nullptr, min, max, list);
  if (out)
    for (int i = 0; i < n; ++i) out->push_back(static_cast<int>(list->triangles[i].triangleIndex));
  return n;
}

void KyTriangleMeshUVGrid::getCellInfo(int iu, int iv, CellInfo& info) const {
  // Both cell statistics methods use the bin unchecked, so one must be installed.
  info.triangleCount = getKyTriangleBin()->getCellInfo(iu, iv, info.minimum, info.maximum);
  info.depth = 0;
}

void KyTriangleMeshUVGrid::getCellTriangleCountStatistics(int& average, int& minimum, int& maximum, int& total,
                                                          int& cells) const {
  total = 0, cells = 0;
  // The minimum starts at the largest int so that any cell can lower it, and becomes 0 if no cell
  // was counted. The average is an integer division: 7 triangles in 2 cells give 1 less than 4,
  // that is 3.
  minimum = std::numeric_limits<int>::max();
  maximum = 0;
  getKyTriangleBin()->getCellTriangleCountStatistics(total, minimum, maximum, cells);
  if (cells == 0) {
    minimum = 0;
    average = 0;
  } else {
    average = total / cells;
  }
}

void KyTriangleMeshUVGrid::getTriangle(int t, double corner0[3], double corner1[3], double corner2[3],
                                       double normal[3]) const {
  Vec3 *a, *b, *c;
  m_meshData->getTriangleVertexPointers(t, a, b, c);
  const Vec3& n = m_meshData->getTriangleNormal(t);
  for (int k = 0; k < 3; ++k) {
    // These are copies; getTriangleVertexPointers instead hands out the mesh's own vertices, where
    // a write moves the corner itself.
    corner0[k] = (*a)[k], corner1[k] = (*b)[k], corner2[k] = (*c)[k];
    normal[k] = n[k];
  }
}

void KyTriangleMeshUVGrid::getTriangleVertexPointers(int t, double** corner0, double** corner1,
                                                     double** corner2) const {
  Vec3 *a, *b, *c;
  m_meshData->getTriangleVertexPointers(t, a, b, c);
  *corner0 = &a->x, *corner1 = &b->x, *corner2 = &c->x;
}

void KyTriangleMeshUVGrid::getTriangleVertexAndNormalPointers(int t, double** corner0, double** corner1,
                                                              double** corner2, const double** normal) const {
  getTriangleVertexPointers(t, corner0, corner1, corner2);
  *normal = &m_meshData->getTriangleNormal(t).x;
}

void KyTriangleMeshUVGrid::setTriangleHeightAndNormal(int t, double h0, double h1, double h2, const double* normal) {
  // Neither the list's box nor the owners are refreshed here, so a batch of height changes should
  // end with deform().
  getKyTriangleBin()->setTriangleHeightAndNormal(t, h0, h1, h2, normal);
}

void KyTriangleMeshUVGrid::deform() {
  ZancTriangleList* list = getTriangleList();
  KyTriangleBin* bin = getKyTriangleBin();
  if (!list || !bin) return;
  bin->deform(list->localMin, list->localMax);
  // Once the terrain is built, the box, radius and cell size are all derived again from the bin's
  // bounds.
  if (bin->isInitted()) _updateBB();
  notifyDeformation();
  // Terrain raised or lowered past its old bounds: the geometries on it take the new box.
  updateOwners();
}

void KyTriangleMeshUVGrid::setTriangleAngles(int t, int k, double cosine, double sine) {
  // The values are narrowed to float, so they may differ slightly from the doubles passed in.
  m_meshData->setTriangleAngles(t, k, static_cast<float>(cosine), static_cast<float>(sine));
}

}  // namespace Ky
