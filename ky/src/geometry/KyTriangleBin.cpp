/*
 * Sorts the triangles of a mesh into a flat grid of cells over two axes, u and v, keeps a height
 * range per cell along the third, and splits crowded cells into sub-bins with axes of their own. A
 * query runs in two steps: getCellArray or getCellArrayForLineSeg collects cells, then triSearch
 * copies their triangles, going down into sub-bins where they exist. Marks and tags, owned by the
 * root and shared by its sub-bins, keep a triangle listed in several cells from being copied
 * twice. Height changes are collected by setTriangleHeightAndNormal and reach the cells when
 * deform is called.
 */
#include "Ky/geometry/KyTriangleBin.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyTriangleMeshData.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "KyPlatform/KyLog.h"
#include "ZancTriangleList.h"

namespace Ky {

KY_DEFINE_ROOT_CLASS_TYPE(KyTriangleBin)

namespace {

using Vec3 = KyMath::Vector3T<double>;
constexpr double kHuge = std::numeric_limits<double>::max();
// lowest() and not min(): for double, min() is the smallest positive normal number, and a maximum
// started from it would be wrong for coordinates that are all negative.
constexpr double kLowestValue = std::numeric_limits<double>::lowest();
// Widens the squares in segSquare, so that an edge lying on the line between two cells counts for
// both of them.
constexpr double kSquareSlack = 1e-7;

// The frame's pool threads; before the frame exists, the cores its pool will get.
int poolThreadCount() {
  int threads = static_cast<int>(std::thread::hardware_concurrency());
  if (KyFrame* frame = KyFrame::currentInstance())
    if (const auto& pool = frame->getThreadPool()) threads = static_cast<int>(pool->getThreadCount());
  // hardware_concurrency may return 0 when the number is not known; the mark rows need at least
  // one slot.
  return std::max(threads, 1);
}

// u/v coordinates of the triangle's corners.
struct Footprint {
  double p[3][2];
};

// Slab clipping of the segment a b (parameter 0 to 1) against the square.
bool segSquare(const double a[2], const double b[2], const double centre[2], const double half[2]) {
  double t0 = 0.0, t1 = 1.0;
  for (int k = 0; k < 2; ++k) {
    const double lo = centre[k] - half[k] - kSquareSlack, hi = centre[k] + half[k] + kSquareSlack;
    const double d = b[k] - a[k];
    // Parallel to this pair of sides: dividing by d would give infinities or NaN, so only the
    // position decides.
    if (d == 0.0) {
      if (a[k] < lo || a[k] > hi) return false;
      continue;
    }
    // The parameters at which the segment crosses the two sides; what is left of [t0, t1] after
    // both axes lies in the square. Leaving the slack aside, (0,0) to (4,2) against the square u
    // 0.5 to 1.5, v 1 to 2 gives 0.125 to 0.375 for u and 0.5 to 1 for v: no common part, so no
    // contact.
    double s0 = (lo - a[k]) / d, s1 = (hi - a[k]) / d;
    if (s0 > s1) std::swap(s0, s1);
    t0 = std::max(t0, s0);
    t1 = std::min(t1, s1);
    if (t0 > t1) return false;
  }
  return true;
}

// Inside means lying on the same side of all three edges as the triangle's own winding, so both
// windings work. A point exactly on an edge passes for one winding and fails for the other;
// triSquare does not depend on it, since that edge then meets the square.
bool triPoint(const Footprint& f, const double c[2]) {
  auto cross = [](const double* a, const double* b, const double* p) {
    return (b[0] - a[0]) * (p[1] - a[1]) - (b[1] - a[1]) * (p[0] - a[0]);
  };
  const bool orientation = cross(f.p[0], f.p[1], f.p[2]) > 0.0;
  for (int k = 0; k < 3; ++k)
    if ((cross(f.p[k], f.p[(k + 1) % 3], c) > 0.0) != orientation) return false;
  return true;
}

// Two tests are enough: if no edge of the triangle touches the square, the square lies either
// wholly inside the triangle or wholly outside, and its centre tells which.
bool triSquare(const Footprint& f, const double centre[2], const double half[2]) {
  if (triPoint(f, centre)) return true;
  for (int k = 0; k < 3; ++k)
    if (segSquare(f.p[k], f.p[(k + 1) % 3], centre, half)) return true;
  return false;
}

// The segment start + t direction, t in [0, length], against the box (slab test).
bool segmentMeetsBox(const double boxMin[3], const double boxMax[3], const double start[3], const double end[3]) {
  double t0 = 0.0, t1 = 1.0;
  for (int k = 0; k < 3; ++k) {
    const double d = end[k] - start[k];
    if (d == 0.0) {
      if (start[k] < boxMin[k] || start[k] > boxMax[k]) return false;
      continue;
    }
    // The swap would also turn an inverted range, as empty cells have for their height, into one
    // that covers everything. Callers must therefore drop empty cells first, by height or by
    // count.
    double s0 = (boxMin[k] - start[k]) / d, s1 = (boxMax[k] - start[k]) / d;
    if (s0 > s1) std::swap(s0, s1);
    t0 = std::max(t0, s0);
    t1 = std::min(t1, s1);
    if (t0 > t1) return false;
  }
  return true;
}

// The segment against a cell's box widened in u and v by a rounding tolerance: the cell found for a
// coordinate, floor((x - origin) * inverse), and the cell's range, origin + i * size, can disagree
// in the last bits, and a segment running along a cell line would then meet neither neighbour.
bool segmentMeetsCell(const double cellMin[3], const double cellMax[3], int uAxis, int vAxis, double sizeU,
                      double sizeV, const double start[3], const double end[3]) {
  double lo[3] = {cellMin[0], cellMin[1], cellMin[2]}, hi[3] = {cellMax[0], cellMax[1], cellMax[2]};
  const int axes[2] = {uAxis, vAxis};
  const double sizes[2] = {sizeU, sizeV};
  for (int a = 0; a < 2; ++a) {
    const int k = axes[a];
    // The second term follows the spacing of doubles, which grows with the distance from zero: a
    // cell of size 1 near 1e6 gets 1e-9 plus about 1.8e-9. The up axis is not widened, as no cell
    // index is derived from it.
    const double tolerance = 1e-9 * sizes[a] + 8.0 * DBL_EPSILON * std::max(std::fabs(lo[k]), std::fabs(hi[k]));
    lo[k] -= tolerance;
    hi[k] += tolerance;
  }
  return segmentMeetsBox(lo, hi, start, end);
}

int floorIndex(double x) {
  // Converting a NaN or an out-of-range double to int is undefined. The negated comparison also
  // catches NaN, which ends up far below the grid. Half the int range, rather than its end, leaves
  // room for small additions without overflow.
  if (!(x > -2e9)) return std::numeric_limits<int>::min() / 2;
  if (!(x < 2e9)) return std::numeric_limits<int>::max() / 2;
  return static_cast<int>(std::floor(x));
}

}  // namespace

KyTriangleBin::KyTriangleBin() : KyTriangleBin(nullptr) {}

KyTriangleBin::KyTriangleBin(KyTriangleMeshUVGrid* grid) : KyTriangleBin(grid, 2, -1, -1, 0) {}

KyTriangleBin::KyTriangleBin(KyTriangleMeshUVGrid* grid, int up, int u, int v, int level)
    : m_grid(grid), m_level(level) {
  m_upAxis = up;
  if (u != -1 && v != -1) {
    m_uAxis = u;
    m_vAxis = v;
  } else {
    // Takes the two axes other than up: up 0 gives u 2 and v 1, up 1 gives 0 and 2, up 2 gives 0
    // and 1.
    m_uAxis = up == 0 ? 2 : 0;
    m_vAxis = up == 1 ? 2 : 1;
  }
  for (int k = 0; k < 3; ++k) {
    // An inverted box stands for "nothing dirty": the first corner taken into it replaces both
    // ends.
    m_dirtyMin[k] = kHuge;
    m_dirtyMax[k] = kLowestValue;
  }
  // Sub-bins get their slot count through setShared, as they use the mark rows of the root.
  if (level == 0) m_slotCount = poolThreadCount();
}

KyTriangleBin::~KyTriangleBin() { releaseCells(); }

void KyTriangleBin::releaseCells() {
  // Each sub-bin releases its own sub-bins in its destructor, so this frees the whole tree below.
  // Cells without a sub-bin hold null, which delete accepts.
  for (KySubTriBin* sub : m_subBins) delete sub;
  m_subBins.clear();
  m_cellCounts.clear();
  m_cellStarts.clear();
  m_entries.clear();
  m_cellHeights.clear();
  m_entryTotal = 0;
}

void KyTriangleBin::setShared(uint16_t* marks, uint16_t* tags, int slotCount, int rowLength) {
  m_marks = marks;
  m_tags = tags;
  m_slotCount = slotCount;
  m_rowLength = rowLength;
  // The pointers lead into arrays owned by the root, so the whole tree must be told whenever those
  // move.
  for (KySubTriBin* sub : m_subBins)
    if (sub) sub->setShared(marks, tags, slotCount, rowLength);
}

void KyTriangleBin::setBB(const double min[3], const double max[3]) {
  for (int k = 0; k < 3; ++k) {
    m_boundsMin[k] = min[k];
    m_boundsMax[k] = max[k];
  }
  // Tells the root's init to start from this box instead of an empty one. Vertices can still
  // enlarge it there, so a box set by hand can widen the grid but cannot cut triangles off.
  m_boundsSet = true;
}

void KyTriangleBin::setBB(double uMin, double vMin, double upMin, double uMax, double vMax, double upMax) {
  // The values go to the axes the bin has at the time of this call.
  m_boundsMin[m_uAxis] = uMin, m_boundsMin[m_vAxis] = vMin, m_boundsMin[m_upAxis] = upMin;
  m_boundsMax[m_uAxis] = uMax, m_boundsMax[m_vAxis] = vMax, m_boundsMax[m_upAxis] = upMax;
  m_boundsSet = true;
}

KyTriangleMeshData* KyTriangleBin::getMeshData() const { return m_grid ? m_grid->getMeshData() : nullptr; }

bool KyTriangleBin::allocateCells() {
  const size_t cells = static_cast<size_t>(m_cellCountU) * static_cast<size_t>(m_cellCountV);
  // Cleared first, so that resize sets each element to zero instead of keeping counts from an
  // earlier build.
  m_cellCounts.clear();
  m_cellCounts.resize(cells, 0);
  m_cellStarts.clear();
  m_cellStarts.resize(cells, 0);
  m_cellHeights.clear();
  m_cellHeights.resize(2 * cells, 0.0);
  return true;
}

// Runs twice per triangle: with fill false it only counts, with fill true it writes the entries.
// Both passes must pick exactly the same cells, as the second writes into room measured by the
// first; margin, origin and cell sizes must therefore not change in between.
void KyTriangleBin::addTri(int triangle, bool fill) {
  const KyTriangleMeshData::HalfEdge* h = getMeshData()->getHalfEdges() + 3 * triangle;
  Footprint f;
  double lo[2] = {kHuge, kHuge}, hi[2] = {kLowestValue, kLowestValue};
  for (int k = 0; k < 3; ++k) {
    const Vec3& p = *h[k].vertex;
    f.p[k][0] = p[m_uAxis];
    f.p[k][1] = p[m_vAxis];
    for (int j = 0; j < 2; ++j) {
      lo[j] = std::min(lo[j], f.p[k][j]);
      hi[j] = std::max(hi[j], f.p[k][j]);
    }
  }
  auto clampIndex = [](int i, int n) { return std::min(std::max(i, 0), n - 1); };
  // Clamping brings in coordinates on the far border: with origin 0 and 4 cells of size 2.5, x =
  // 10 gives index 4, which becomes 3. Triangles of a sub-bin may reach well beyond its grid; they
  // are clamped to border cells too, and triSquare then decides whether they belong there.
  const int u0 = clampIndex(floorIndex((lo[0] - m_margin - m_originU) * m_inverseU), m_cellCountU);
  const int u1 = clampIndex(floorIndex((hi[0] + m_margin - m_originU) * m_inverseU), m_cellCountU);
  const int v0 = clampIndex(floorIndex((lo[1] - m_margin - m_originV) * m_inverseV), m_cellCountV);
  const int v1 = clampIndex(floorIndex((hi[1] + m_margin - m_originV) * m_inverseV), m_cellCountV);
  // Each square grows by the margin, as the index range above does, so a triangle that merely
  // passes within the margin of a cell is listed in it as well.
  const double half[2] = {0.5 * m_cellSizeU + m_margin, 0.5 * m_cellSizeV + m_margin};
  for (int iv = v0; iv <= v1; ++iv)
    for (int iu = u0; iu <= u1; ++iu) {
      const double centre[2] = {m_originU + (iu + 0.5) * m_cellSizeU, m_originV + (iv + 0.5) * m_cellSizeV};
      if (!triSquare(f, centre, half)) continue;
      const size_t cell = static_cast<size_t>(iu + m_cellCountU * iv);
      if (fill) {
        // binTriangles has set the counts back to zero, so here the count is the write position
        // within the cell's stretch, and it ends at its former value.
        m_entries[static_cast<size_t>(m_cellStarts[cell] + m_cellCounts[cell])] = triangle;
        ++m_cellCounts[cell];
      } else {
        ++m_cellCounts[cell];
        ++m_entryTotal;
      }
    }
}

int KyTriangleBin::binTriangles(int triangleCount) {
  m_entryTotal = 0;
  for (int i = 0; i < triangleCount; ++i) addTri(sourceTriangle(i), false);
  if (m_entryTotal == 0) return kInitNoTriangle;
  // Turns counts into offsets, so that all cells share one entry array: counts 2, 0, 3 give starts
  // 0, 2, 2 and five entries. The counts are zeroed on the way for the filling pass.
  int start = 0;
  for (size_t c = 0; c < m_cellCounts.size(); ++c) {
    m_cellStarts[c] = start;
    start += m_cellCounts[c];
    m_cellCounts[c] = 0;
  }
  m_entries.clear();
  m_entries.resize(m_entryTotal, 0);
  for (int i = 0; i < triangleCount; ++i) addTri(sourceTriangle(i), true);
  return kInitOk;
}

// Takes the full height of each listed triangle, including parts outside the cell, so the range
// can be too large but not too small. An empty cell keeps the inverted range, which an ordinary
// height query does not match.
void KyTriangleBin::refreshCellHeight(int cell) {
  const KyTriangleMeshData::HalfEdge* h = getMeshData()->getHalfEdges();
  double lo = kHuge, hi = kLowestValue;
  const int* list = m_entries.data() + m_cellStarts[static_cast<size_t>(cell)];
  for (int i = 0; i < m_cellCounts[static_cast<size_t>(cell)]; ++i)
    for (int k = 0; k < 3; ++k) {
      const double z = (*h[3 * list[i] + k].vertex)[m_upAxis];
      lo = std::min(lo, z);
      hi = std::max(hi, z);
    }
  setCellMinHeight(cell, lo);
  setCellMaxHeight(cell, hi);
}

void KyTriangleBin::computeCellHeight(bool clamp) {
  const int cells = m_cellCountU * m_cellCountV;
  for (int c = 0; c < cells; ++c) {
    refreshCellHeight(c);
    // Matters for sub-bins, whose triangles may stick out of the parent cell along the sub-bin's
    // up axis: in a parent cell from 0 to 2, a triangle reaching 5 counts as reaching 2. In the
    // root the box already holds each vertex, so nothing is cut.
    if (clamp && m_cellCounts[static_cast<size_t>(c)] > 0) {
      setCellMinHeight(c, std::max(cellMinHeight(c), m_boundsMin[m_upAxis]));
      setCellMaxHeight(c, std::min(cellMaxHeight(c), m_boundsMax[m_upAxis]));
    }
  }
}

int KyTriangleBin::init(const StopCallback& stop) {
  releaseCells();
  m_slotCount = poolThreadCount();
  m_ownedTags.clear();
  m_ownedTags.resize(static_cast<size_t>(m_slotCount), 0);
  m_ownedMarks.clear();
  // While this is null, checkThreadSlot turns triSearch away. It is set only once the triangles
  // are binned, so an init that fails before that leaves no stale rows in use.
  m_marks = nullptr;
  m_tags = m_ownedTags.data();
  m_rowLength = 0;
  m_terrainTriangleCount = 0;

  KyAssertImplementation("ky\\src\\KyTriBin", 445, m_level == 0,
                         "KyTriangleBin::init: this is only accessible to the root tri bin");
  // Tested apart from the assertion, and it also catches a missing grid before the parameters are
  // read through it.
  if (m_level != 0 || !m_grid) return kInitInvalid;
  const KyTriangleMeshUVGrid::Parameters& p = m_grid->getTerrainParameters();
  m_uAxis = p.uAxis, m_vAxis = p.vAxis, m_upAxis = p.upAxis;
  m_cellCountU = p.numCellsU, m_cellCountV = p.numCellsV;
  m_margin = p.margin;
  // A margin that is no number widens every cell square to NaN: nothing would be binned, yet
  // the terrain would report itself built.
  if (m_cellCountU < 1 || m_cellCountV < 1 || !std::isfinite(m_margin)) return kInitInvalid;
  // Cells are numbered in int: a grid of more cells, or sub-grids of more, would wrap the numbers
  // and index outside the cell arrays.
  constexpr int64_t kMaxCells = std::numeric_limits<int>::max();
  // The product is formed in 64 bits, since in int it could wrap before the comparison. As a
  // square grid, 46340 cells a side still fit, while 46341 give 2147488281, above the limit of
  // 2147483647. A sub-grid has at most subdivisions squared cells, as its second side gets no more
  // cells than its first.
  if (int64_t{m_cellCountU} * m_cellCountV > kMaxCells ||
      (p.maxDepth > 0 && int64_t{p.subdivisions} * p.subdivisions > kMaxCells))
    return kInitInvalid;
  allocateCells();

  KyTriangleMeshData* mesh = getMeshData();
  const int triangles = mesh->getTriangleCount();
  // Without a box set by the caller the bounds start empty on each init, so nothing is left of the
  // previous terrain's extent.
  if (!m_boundsSet)
    for (int k = 0; k < 3; ++k) m_boundsMin[k] = kHuge, m_boundsMax[k] = kLowestValue;
  for (int h = 0; h < 3 * triangles; ++h) {
    const Vec3& v = *mesh->getHalfEdges()[h].vertex;
    for (int k = 0; k < 3; ++k) {
      m_boundsMin[k] = std::min(m_boundsMin[k], v[k]);
      m_boundsMax[k] = std::max(m_boundsMax[k], v[k]);
    }
  }
  if (triangles == 0) {
    releaseCells();
    return kInitNoTriangle;
  }
  m_originU = m_boundsMin[m_uAxis];
  m_originV = m_boundsMin[m_vAxis];
  // A terrain without width along an axis still gets cells of some size.
  m_cellSizeU = (m_boundsMax[m_uAxis] - m_boundsMin[m_uAxis]) / m_cellCountU;
  m_cellSizeV = (m_boundsMax[m_vAxis] - m_boundsMin[m_vAxis]) / m_cellCountV;
  // The negated form catches NaN as well as zero; either would spoil the inverse sizes computed
  // next.
  if (!(m_cellSizeU > 0.0)) m_cellSizeU = 1.0;
  if (!(m_cellSizeV > 0.0)) m_cellSizeV = 1.0;
  m_inverseU = 1.0 / m_cellSizeU;
  m_inverseV = 1.0 / m_cellSizeV;

  const int result = binTriangles(triangles);
  if (result != kInitOk) {
    releaseCells();
    return result;
  }
  m_terrainTriangleCount = triangles;
  m_rowLength = triangles;
  m_ownedMarks.clear();
  // One row per thread slot, one mark per triangle: 8 slots and 1000 triangles make 8000 marks,
  // with the row of slot 3 starting at 3000. This has to happen before subdivideTerrain, which
  // hands the pointers on to the sub-bins.
  m_ownedMarks.resize(static_cast<size_t>(m_slotCount) * static_cast<size_t>(triangles), 0);
  m_marks = m_ownedMarks.data();

  mesh->buildHalfEdges();
  computeCellHeight(true);
  return subdivideTerrain(stop);
}

int KyTriangleBin::subdivideTerrain(const StopCallback& stop) {
  const KyTriangleMeshUVGrid::Parameters& p = m_grid->getTerrainParameters();
  // Stopping is no failure: this level stays unsplit, and queries read the full lists of its
  // cells.
  if (stop && stop(static_cast<uint64_t>(m_level))) return kInitOk;
  if (m_level >= p.maxDepth) return kInitOk;
  if (p.maxDepth > 0 && p.subdivisions < 1) return kInitInvalid;
  const size_t cells = m_cellCounts.size();
  m_subBins.clear();
  m_subBins.resize(cells, nullptr);
  // A cell holding exactly maxTrianglesPerCell triangles stays whole; only more than that splits
  // it.
  for (size_t c = 0; c < cells; ++c)
    if (m_cellCounts[c] > p.maxTrianglesPerCell) {
      const int r = makeSubdivision(static_cast<int>(c), stop);
      if (r != kInitOk) return r;
    }
  return kInitOk;
}

void KyTriangleBin::cellRange(int cell, double min[3], double max[3]) const {
  // Reverses the numbering iu + m_cellCountU * iv: in a grid 3 cells wide, cell 7 is iu 1, iv 2.
  // The results are indexed by space axis, not by u and v, and leave the margin out.
  const int iu = cell % m_cellCountU, iv = cell / m_cellCountU;
  min[m_uAxis] = m_originU + iu * m_cellSizeU;
  max[m_uAxis] = min[m_uAxis] + m_cellSizeU;
  min[m_vAxis] = m_originV + iv * m_cellSizeV;
  max[m_vAxis] = min[m_vAxis] + m_cellSizeV;
  min[m_upAxis] = cellMinHeight(cell);
  max[m_upAxis] = cellMaxHeight(cell);
}

int KyTriangleBin::makeSubdivision(int cell, const StopCallback& stop) {
  const KyTriangleMeshUVGrid::Parameters& p = m_grid->getTerrainParameters();
  double lo[3], hi[3];
  cellRange(cell, lo, hi);
  // The sub-grid is laid over the two longest sides of the cell, and the shortest becomes its up
  // axis, so a tall cell gets split along its height. For du 4, dv 1, dh 2 the new u is the old u,
  // the new v is the old up axis, and the new up is the old v.
  const double du = m_cellSizeU, dv = m_cellSizeV, dh = hi[m_upAxis] - lo[m_upAxis];
  int largest, second;
  if (du > dv) {
    if (dh >= du) {
      largest = m_upAxis, second = m_uAxis;
    } else {
      largest = m_uAxis, second = dv > dh ? m_vAxis : m_upAxis;
    }
  } else {
    if (dh >= dv) {
      largest = m_upAxis, second = m_vAxis;
    } else {
      largest = m_vAxis, second = du > dh ? m_uAxis : m_upAxis;
    }
  }
  // The axes are 0, 1 and 2 and add up to 3, so the remaining one follows by subtraction.
  const int smallest = 3 - largest - second;
  KyAssertImplementation("ky\\src\\KyTriBin", 915, largest != second && smallest != largest && smallest != second,
                         "KyTriangleBin::makeSubdivision: Error computing u,v axes of new subdivision level.\n");
  const double extentL = hi[largest] - lo[largest], extentS = hi[second] - lo[second];
  if (!(extentL > 0.0)) return kInitOk;  // a cell of coincident triangles: nothing to split
  const int n = p.subdivisions;
  // Keeps the sub-cells roughly square: with n 8 and sides of 4 and 2 this gives 4, hence cells of
  // 0.5 by 0.5. A very thin side would round down to 0, so at least one cell is kept.
  const int m = std::max(1, static_cast<int>(n * extentS / extentL));
  auto* sub = new KySubTriBin(m_grid, largest, second, smallest, m_level + 1);
  m_subBins[static_cast<size_t>(cell)] = sub;
  // The calls up to init have a fixed place before it: init bins with the origin and triangle
  // list, clamps heights to the box, and may split further, handing the shared marks on to the
  // next level.
  sub->setShared(m_marks, m_tags, m_slotCount, m_rowLength);
  sub->setBB(lo, hi);
  sub->setOrigin(lo[largest], lo[second], extentL / n, extentS > 0.0 ? extentS / m : 1.0);
  sub->setFirstTriIndex(m_entries.data() + m_cellStarts[static_cast<size_t>(cell)],
                        m_cellCounts[static_cast<size_t>(cell)]);
  const int result = sub->init(m_margin, n, m, stop);
  // With the pointer back at null, searches fall back to the cell's own list, so dropping the
  // sub-bin loses no triangles.
  if (!sub->isInitted()) {
    delete sub;
    m_subBins[static_cast<size_t>(cell)] = nullptr;
  }
  return result;
}

// ---- queries ----

const int* KyTriangleBin::getTriArray(double u, double v, double height, double margin, int* count,
                                      int* cell) const {
  *count = 0;
  if (!isInitted()) return nullptr;
  // A point just off the grid is pulled into the border cell if it lies within the margin. With
  // origin 0, 4 cells of size 1 and margin 0.1, x = -0.05 gives cell 0 and 4.05 gives cell 3,
  // while 4.2 stays outside.
  auto index = [margin](double x, double origin, double inverse, int n) {
    int i = floorIndex((x - origin) * inverse);
    if (i < 0) i = floorIndex((x + margin - origin) * inverse);
    else if (i >= n) i = floorIndex((x - margin - origin) * inverse);
    return i;
  };
  const int iu = index(u, m_originU, m_inverseU, m_cellCountU);
  const int iv = index(v, m_originV, m_inverseV, m_cellCountV);
  if (iu < 0 || iu >= m_cellCountU || iv < 0 || iv >= m_cellCountV) return nullptr;
  const int c = iu + m_cellCountU * iv;
  // Only points above the cell's highest triangle are turned away; a point below the surface still
  // gets the list.
  if (height > cellMaxHeight(c)) return nullptr;
  *count = m_cellCounts[static_cast<size_t>(c)];
  if (cell) *cell = c;
  // Points into the bin's own entries: the caller must not free it, and the next init makes it
  // invalid.
  return m_entries.data() + m_cellStarts[static_cast<size_t>(c)];
}

// Appends to cells and adds to *entries, so the caller sets both to their start values. A triangle
// counts once for each cell that lists it, which makes *entries an upper bound on what triSearch
// copies from these cells and thus a fitting buffer size.
int KyTriangleBin::getCellArray(const double min[3], const double max[3], int* entries, KyArray<int>& cells) const {
  if (!isInitted()) return 0;
  int u0 = floorIndex((min[m_uAxis] - m_originU) * m_inverseU), u1 = floorIndex((max[m_uAxis] - m_originU) * m_inverseU);
  int v0 = floorIndex((min[m_vAxis] - m_originV) * m_inverseV), v1 = floorIndex((max[m_vAxis] - m_originV) * m_inverseV);
  // Must come before the clamping, which would otherwise move a box lying beside the grid into its
  // border cells.
  if (u1 < 0 || u0 >= m_cellCountU || v1 < 0 || v0 >= m_cellCountV) return 0;
  u0 = std::max(u0, 0), v0 = std::max(v0, 0);
  u1 = std::min(u1, m_cellCountU - 1), v1 = std::min(v1, m_cellCountV - 1);
  int added = 0;
  for (int iu = u0; iu <= u1; ++iu)
    for (int iv = v0; iv <= v1; ++iv) {
      const int c = iu + m_cellCountU * iv;
      // Touching ranges count as overlapping. Empty cells drop out here through their inverted
      // range, unless the box reaches to the ends of the double range, as in refreshAfterDeform.
      if (max[m_upAxis] >= cellMinHeight(c) && cellMaxHeight(c) >= min[m_upAxis]) {
        cells.push_back(c);
        if (entries) *entries += m_cellCounts[static_cast<size_t>(c)];
        ++added;
      }
    }
  return added;
}

int KyTriangleBin::getCellArrayForLineSeg(const double boxMin[3], const double boxMax[3], const double start[3],
                                          const double end[3], int* entries, KyArray<int>& cells) const {
  if (!isInitted()) return 0;
  double d2 = 0.0;
  for (int k = 0; k < 3; ++k) d2 += (end[k] - start[k]) * (end[k] - start[k]);
  // Compares the squared length: segments shorter than about 3.2e-4 yield no cells.
  if (d2 < 1e-7) return 0;
  // The box's cells, kept only where the segment meets the cell's box.
  const size_t first = cells.size();
  int boxEntries = 0;
  getCellArray(boxMin, boxMax, &boxEntries, cells);
  // Closes the gaps in place, starting behind whatever the caller already had in the array. The
  // box's own entry count is discarded, as it includes cells the segment misses.
  size_t kept = first;
  for (size_t i = first; i < cells.size(); ++i) {
    const int c = cells[i];
    double lo[3], hi[3];
    cellRange(c, lo, hi);
    if (!segmentMeetsCell(lo, hi, m_uAxis, m_vAxis, m_cellSizeU, m_cellSizeV, start, end)) continue;
    cells[kept++] = c;
    if (entries) *entries += m_cellCounts[static_cast<size_t>(c)];
  }
  cells.resize(kept);
  return static_cast<int>(kept - first);
}

// The buffer needs room behind *count for each triangle this cell may add; the sum of entries from
// the cell search covers that.
void KyTriangleBin::extractTriBin(const double min[3], const double max[3], int cell, ZancUserTriangle* buffer,
                                  int* count, int threadSlot) const {
  const KyTriangleMeshData* mesh = getMeshData();
  const KyTriangleMeshData::HalfEdge* h = mesh->getHalfEdges();
  uint16_t* row = m_marks + static_cast<size_t>(threadSlot) * static_cast<size_t>(m_rowLength);
  const uint16_t tag = m_tags[threadSlot];
  const int* list = m_entries.data() + m_cellStarts[static_cast<size_t>(cell)];
  const int n = m_cellCounts[static_cast<size_t>(cell)];
  for (int i = 0; i < n; ++i) {
    const int t = list[i];
    if (row[t] == tag) continue;
    // Marked before the box test, so a rejected triangle is not tested again in the next cell
    // either. That holds because the box stays the same for the whole query.
    row[t] = tag;
    bool outside = false;
    for (int k = 0; k < 3 && !outside; ++k) {
      const double a = (*h[3 * t].vertex)[k], b = (*h[3 * t + 1].vertex)[k], c = (*h[3 * t + 2].vertex)[k];
      // Drops a triangle only if it lies wholly beyond one face of the box. One that passes
      // diagonally by a corner is still copied, so the result can hold triangles that do not touch
      // the box.
      outside = (a < min[k] && b < min[k] && c < min[k]) || (a > max[k] && b > max[k] && c > max[k]);
    }
    if (outside) continue;
    mesh->copyTriangle(t, buffer + *count);
    ++*count;
  }
}

bool KyTriangleBin::isCoveringTheEntireCell(const double min[3], const double max[3], int cell) const {
  double lo[3], hi[3];
  cellRange(cell, lo, hi);
  // Height is left out on purpose of the test: only u and v decide whether each sub-cell would be
  // visited anyway.
  return min[m_uAxis] < lo[m_uAxis] && max[m_uAxis] > hi[m_uAxis] && min[m_vAxis] < lo[m_vAxis] &&
         max[m_vAxis] > hi[m_vAxis];
}

bool KyTriangleBin::isCoveringAlmostTheEntireCell(const double min[3], const double max[3], int cell,
                                                  double ratio) const {
  double lo[3], hi[3];
  cellRange(cell, lo, hi);
  // Multiplies the covered shares of the three sides into a share of the volume: a box covering
  // all of u, half of v and all of the height gives 0.5, which passes a ratio of 0.4 but not one
  // of 0.5.
  double fraction = 1.0;
  for (int k : {m_uAxis, m_vAxis, m_upAxis}) {
    const double size = hi[k] - lo[k];
    const double overlap = std::max(0.0, std::min(max[k], hi[k]) - std::max(min[k], lo[k]));
    // A flat cell counts as covered along its height.
    if (size > 0.0) fraction *= overlap / size;
  }
  return fraction > ratio;
}

void KyTriangleBin::hierarchicalTriSearch(const double min[3], const double max[3], int cell,
                                          ZancUserTriangle* buffer, int* count, int threadSlot) const {
  const KySubTriBin* sub = getSubBin(cell);
  // Going down pays only if the box leaves part of the cell out. A fully covered cell is read from
  // its own list, without walking its sub-cells.
  if (sub && !isCoveringTheEntireCell(min, max, cell))
    sub->getCellArrayAndHierarchicalTriSearch(min, max, buffer, count, threadSlot);
  else
    extractTriBin(min, max, cell, buffer, count, threadSlot);
}

void KyTriangleBin::hierarchicalTriSearch(const double boxMin[3], const double boxMax[3], const double start[3],
                                          const double end[3], int cell, ZancUserTriangle* buffer, int* count,
                                          int threadSlot) const {
  const KySubTriBin* sub = getSubBin(cell);
  // The box decides here, not the segment: once the box covers the cell, the whole list is read,
  // even if the segment crosses only a corner of it.
  if (sub && !isCoveringTheEntireCell(boxMin, boxMax, cell))
    sub->getCellArrayAndHierarchicalTriSearchForLineSeg(boxMin, boxMax, start, end, buffer, count, threadSlot);
  else
    extractTriBin(boxMin, boxMax, cell, buffer, count, threadSlot);
}

void KySubTriBin::getCellArrayAndHierarchicalTriSearch(const double min[3], const double max[3],
                                                       ZancUserTriangle* buffer, int* count, int threadSlot) const {
  // The box is indexed by this sub-bin's own axes, which may differ from those of the parent. The
  // tag is not advanced on the way down, so a triangle found in several sub-cells is still copied
  // once per query.
  int u0 = floorIndex((min[m_uAxis] - m_originU) * m_inverseU), u1 = floorIndex((max[m_uAxis] - m_originU) * m_inverseU);
  int v0 = floorIndex((min[m_vAxis] - m_originV) * m_inverseV), v1 = floorIndex((max[m_vAxis] - m_originV) * m_inverseV);
  if (u1 < 0 || u0 >= m_cellCountU || v1 < 0 || v0 >= m_cellCountV) return;
  u0 = std::max(u0, 0), v0 = std::max(v0, 0);
  u1 = std::min(u1, m_cellCountU - 1), v1 = std::min(v1, m_cellCountV - 1);
  for (int iv = v0; iv <= v1; ++iv)
    for (int iu = u0; iu <= u1; ++iu) {
      const int c = iu + m_cellCountU * iv;
      if (m_cellCounts[static_cast<size_t>(c)] == 0) continue;
      if (max[m_upAxis] < cellMinHeight(c) || cellMaxHeight(c) < min[m_upAxis]) continue;
      hierarchicalTriSearch(min, max, c, buffer, count, threadSlot);
    }
}

void KySubTriBin::getCellArrayAndHierarchicalTriSearchForLineSeg(const double boxMin[3], const double boxMax[3],
                                                                 const double start[3], const double end[3],
                                                                 ZancUserTriangle* buffer, int* count,
                                                                 int threadSlot) const {
  int u0 = floorIndex((boxMin[m_uAxis] - m_originU) * m_inverseU);
  int u1 = floorIndex((boxMax[m_uAxis] - m_originU) * m_inverseU);
  int v0 = floorIndex((boxMin[m_vAxis] - m_originV) * m_inverseV);
  int v1 = floorIndex((boxMax[m_vAxis] - m_originV) * m_inverseV);
  if (u1 < 0 || u0 >= m_cellCountU || v1 < 0 || v0 >= m_cellCountV) return;
  u0 = std::max(u0, 0), v0 = std::max(v0, 0);
  u1 = std::min(u1, m_cellCountU - 1), v1 = std::min(v1, m_cellCountV - 1);
  for (int iu = u0; iu <= u1; ++iu)
    for (int iv = v0; iv <= v1; ++iv) {
      const int c = iu + m_cellCountU * iv;
      // Must precede segmentMeetsCell, which would take the inverted height range of an empty cell
      // for an unlimited one.
      if (m_cellCounts[static_cast<size_t>(c)] == 0) continue;
      if (boxMax[m_upAxis] < cellMinHeight(c) || cellMaxHeight(c) < boxMin[m_upAxis]) continue;
      double lo[3], hi[3];
      cellRange(c, lo, hi);
      if (!segmentMeetsCell(lo, hi, m_uAxis, m_vAxis, m_cellSizeU, m_cellSizeV, start, end)) continue;
      hierarchicalTriSearch(boxMin, boxMax, start, end, c, buffer, count, threadSlot);
    }
}

void KyTriangleBin::triSearch(const double min[3], const double max[3], const KyArray<int>& cells,
                              ZancUserTriangle* buffer, int* count, int threadSlot) {
  if (!checkThreadSlot(threadSlot)) return;
  // Once per query and before the first cell: a new tag makes all old marks in the row void
  // without clearing them. Searches may run at the same time only with different slots, since row
  // and tag belong to the slot.
  incrementAlreadyTestedTrianglesIndexTag(threadSlot);
  const bool deep = m_grid && m_grid->getTerrainParameters().maxDepth >= 1;
  for (int c : cells) {
    if (deep)
      hierarchicalTriSearch(min, max, c, buffer, count, threadSlot);
    else
      extractTriBin(min, max, c, buffer, count, threadSlot);
  }
}

void KyTriangleBin::triSearch(const double boxMin[3], const double boxMax[3], const double start[3],
                              const double end[3], const KyArray<int>& cells, ZancUserTriangle* buffer, int* count,
                              int threadSlot) {
  if (!checkThreadSlot(threadSlot)) return;
  incrementAlreadyTestedTrianglesIndexTag(threadSlot);
  const bool deep = m_grid && m_grid->getTerrainParameters().maxDepth >= 1;
  for (int c : cells) {
    if (deep)
      hierarchicalTriSearch(boxMin, boxMax, start, end, c, buffer, count, threadSlot);
    else
      extractTriBin(boxMin, boxMax, c, buffer, count, threadSlot);
  }
}

bool KyTriangleBin::checkThreadSlot(int slot) const {
  // The rows were sized for the threads counted at the last init. A slot from a pool that has
  // grown since would reach past the end of the marks.
  if (slot >= 0 && slot < m_slotCount && m_marks) return true;
  LogWarn("KyTriangleBin: thread slot %d beyond the %d slots of the last init; call createTerrain again.\n", slot,
          m_slotCount);
  return false;
}

const uint16_t* KyTriangleBin::getAlreadyTestedTriangles(int slot) const {
  return m_marks ? m_marks + static_cast<size_t>(slot) * static_cast<size_t>(m_rowLength) : nullptr;
}

uint16_t KyTriangleBin::incrementAlreadyTestedTrianglesIndexTag(int slot) {
  uint16_t& tag = m_tags[slot];
  // Tag 0 is reserved for "never seen", the value of a cleared mark. After tag 65535 the counter
  // wraps to 0, the row is cleared, and counting goes on from 1.
  if (++tag == 0) {
    // Marks are never cleared per query; after a wrap an old mark could equal the new tag.
    std::memset(m_marks + static_cast<size_t>(slot) * static_cast<size_t>(m_rowLength), 0,
                static_cast<size_t>(m_rowLength) * sizeof(uint16_t));
    tag = 1;
  }
  return tag;
}

// ---- cell data ----

int KyTriangleBin::getBinTriCount(double u, double v) const {
  if (!isInitted()) return 0;
  const int iu = floorIndex((u - m_originU) * m_inverseU), iv = floorIndex((v - m_originV) * m_inverseV);
  // No margin here, unlike getTriArray: a point on the grid's far border already counts as outside
  // and gives 0.
  if (iu < 0 || iu >= m_cellCountU || iv < 0 || iv >= m_cellCountV) return 0;
  return m_cellCounts[static_cast<size_t>(iu + m_cellCountU * iv)];
}

const int* KyTriangleBin::getCellTriangleIndices(int cell, int& count) const {
  count = m_cellCounts[static_cast<size_t>(cell)];
  return m_entries.data() + m_cellStarts[static_cast<size_t>(cell)];
}

int KyTriangleBin::getCellInfo(int iu, int iv, double min[3], double max[3]) const {
  const int c = iu + m_cellCountU * iv;
  cellRange(c, min, max);
  return m_cellCounts[static_cast<size_t>(c)];
}

void KyTriangleBin::getCellInfo(KyArray<CellInfo>& cells) const {
  for (size_t c = 0; c < m_cellCounts.size(); ++c) {
    // A split cell is represented by its sub-cells alone, so the list holds only filled cells at
    // the ends of the tree, each with its depth.
    if (const KySubTriBin* sub = getSubBin(static_cast<int>(c))) {
      sub->getCellInfo(cells);
      continue;
    }
    if (m_cellCounts[c] == 0) continue;
    CellInfo info{};
    cellRange(static_cast<int>(c), info.minimum, info.maximum);
    info.depth = m_level;
    info.triangleCount = m_cellCounts[c];
    cells.push_back(info);
  }
}

void KyTriangleBin::getCellTriangleCountStatistics(int& total, int& minimum, int& maximum, int& cells) const {
  for (size_t c = 0; c < m_cellCounts.size(); ++c) {
    // Adds to the caller's values, so total and cells should start at 0 and minimum at a large
    // number. A triangle listed in several cells is counted in each of them.
    if (const KySubTriBin* sub = getSubBin(static_cast<int>(c))) {
      sub->getCellTriangleCountStatistics(total, minimum, maximum, cells);
      continue;
    }
    const int n = m_cellCounts[c];
    if (n < 1) continue;
    total += n;
    minimum = std::min(minimum, n);
    maximum = std::max(maximum, n);
    ++cells;
  }
}

int KyTriangleBin::getCellTriangleCount(int iu, int iv) const {
  if (iu < 0 || iu >= m_cellCountU) {
    LogDebug("KyTriangleBin::getCellTriangleCount: invalid uCell index. \n");
    return 0;
  }
  if (iv < 0 || iv >= m_cellCountV) {
    LogDebug("KyTriangleBin::getCellTriangleCount: invalid vCell index. \n");
    return 0;
  }
  // An init that found no triangles leaves the cell numbers set but the arrays released, so
  // indices can be in range with nothing behind them.
  if (m_cellCounts.empty()) return 0;
  return m_cellCounts[static_cast<size_t>(iu + m_cellCountU * iv)];
}

int KyTriangleBin::computeBinMaxSize() const {
  // Stays at -1 if there are no cells at all, which differs from 0 for cells that are all empty.
  int largest = -1;
  for (int n : m_cellCounts) largest = std::max(largest, n);
  return largest;
}

// ---- changes ----

void KyTriangleBin::setTriangleHeightAndNormal(int t, double h0, double h1, double h2, const double* normal) {
  KyTriangleMeshData* mesh = getMeshData();
  const KyTriangleMeshData::HalfEdge* h = mesh->getHalfEdges() + 3 * t;
  // The dirty box covers the old place too: cells that held the triangle there must shrink.
  auto grow = [&] {
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 3; ++j) {
        m_dirtyMin[j] = std::min(m_dirtyMin[j], (*h[k].vertex)[j]);
        m_dirtyMax[j] = std::max(m_dirtyMax[j], (*h[k].vertex)[j]);
      }
  };
  // Called before and after the change: a triangle moved from height 1 to 5 leaves a dirty range
  // of 1 to 5. The cell ranges stay as they were until deform runs.
  grow();
  mesh->setTriangleHeightAndNormal(m_upAxis, t, h0, h1, h2, normal);
  grow();
  m_changedTriangles.push_back(t);
}

void KyTriangleBin::refreshAfterDeform(const double dirtyMin[3], const double dirtyMax[3]) {
  KyArray<int> cells;
  int entries = 0;
  // Ranges along the up axis may be stale: match on u and v only.
  double lo[3], hi[3];
  for (int k = 0; k < 3; ++k) lo[k] = dirtyMin[k], hi[k] = dirtyMax[k];
  lo[m_upAxis] = kLowestValue;
  hi[m_upAxis] = kHuge;
  getCellArray(lo, hi, &entries, cells);
  for (int c : cells) {
    // Heights move along the root's up axis only, so the cell lists of the root stay right and
    // just the ranges need work. This comes before any new subdivision, which takes its box from
    // the cell's range.
    refreshCellHeight(c);
    KySubTriBin* sub = getSubBin(c);
    if (!sub) continue;
    const int rootUp = m_grid->getTerrainParameters().upAxis;
    if (sub->m_uAxis == rootUp || sub->m_vAxis == rootUp) {
      // It bins along the height that moved: bin the cell again.
      delete sub;
      m_subBins[static_cast<size_t>(c)] = nullptr;
      makeSubdivision(c, nullptr);
    } else {
      sub->refreshAfterDeform(dirtyMin, dirtyMax);
    }
  }
}

void KyTriangleBin::deform(double* min, double* max) {
  KyTriangleMeshData* mesh = getMeshData();
  if (isInitted() && !m_changedTriangles.empty()) refreshAfterDeform(m_dirtyMin, m_dirtyMax);
  // Goes over all filled cells, not only the changed ones: if the highest point has sunk, the new
  // maximum may lie anywhere.
  double lowest = kHuge, highest = kLowestValue;
  for (size_t c = 0; c < m_cellCounts.size(); ++c) {
    if (m_cellCounts[c] == 0) continue;
    lowest = std::min(lowest, cellMinHeight(static_cast<int>(c)));
    highest = std::max(highest, cellMaxHeight(static_cast<int>(c)));
  }
  // Only the up component is written; either pointer may be null.
  if (min) min[m_upAxis] = lowest;
  if (max) max[m_upAxis] = highest;
  m_boundsMin[m_upAxis] = lowest;
  m_boundsMax[m_upAxis] = highest;
  const bool normals = !mesh->getVertexNormals().empty();
  for (int t : m_changedTriangles) {
    mesh->updateTriangleAngles(t);
    if (normals)
      for (int k = 0; k < 3; ++k) mesh->updateVertexNormal(t, k);
  }
  // Back to the empty box, so the next round of changes does not refresh the cells of this one
  // again.
  for (int k = 0; k < 3; ++k) m_dirtyMin[k] = kHuge, m_dirtyMax[k] = kLowestValue;
  m_changedTriangles.clear();
}

void KyTriangleBin::removeTriangleFromGrid(int t, bool recursive) {
  // The triangle may be listed in several cells, so each is searched. Within a cell it occurs
  // once, hence the break below.
  for (size_t c = 0; c < m_cellCounts.size(); ++c) {
    if (recursive)
      if (KySubTriBin* sub = getSubBin(static_cast<int>(c))) sub->removeTriangleFromGrid(t, true);
    int* list = m_entries.data() + m_cellStarts[c];
    for (int i = 0; i < m_cellCounts[c]; ++i)
      if (list[i] == t) {
        // The last entry fills the gap, so order is not kept: removing 4 from 4, 7, 9 leaves 9, 7.
        // The starts of other cells stay valid, and the height range is left as it was, at worst
        // too large.
        list[i] = list[m_cellCounts[c] - 1];
        --m_cellCounts[c];
        break;
      }
  }
}

// ---- sub-bins ----

KySubTriBin::KySubTriBin() : KyTriangleBin(nullptr, 2, -1, -1, 1) {}

// Takes u, v, up, whereas the base constructor expects up, u, v.
KySubTriBin::KySubTriBin(KyTriangleMeshUVGrid* grid, int u, int v, int up, int level)
    : KyTriangleBin(grid, up, u, v, level) {}

void KySubTriBin::setOrigin(double uOrigin, double vOrigin, double uSize, double vSize) {
  m_originU = uOrigin;
  m_originV = vOrigin;
  m_cellSizeU = uSize;
  m_cellSizeV = vSize;
  // Both sizes must be other than zero; makeSubdivision passes 1.0 for a side without extent.
  m_inverseU = 1.0 / uSize;
  m_inverseV = 1.0 / vSize;
}

// Unlike the root's init, it works out neither bounds nor cell sizes: setShared, setBB, setOrigin
// and setFirstTriIndex must have been called before.
int KySubTriBin::init(double margin, int cellsU, int cellsV, const StopCallback& stop) {
  m_margin = margin;
  m_cellCountU = cellsU;
  m_cellCountV = cellsV;
  allocateCells();
  m_entryTotal = 0;
  if (binTriangles(m_terrainTriangleCount) != kInitOk) return kInitOk;  // nothing overlaps: an empty level
  computeCellHeight(true);
  // Closes the recursion: this calls makeSubdivision, which inits the next level, until the depth
  // limit is reached, no cell is over the triangle limit, or stop says so.
  return subdivideTerrain(stop);
}

}  // namespace Ky
