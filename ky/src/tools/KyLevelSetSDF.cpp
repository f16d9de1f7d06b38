// Signed distance fields: creation, updates from geometries, finite differences at lattice
// vertices, the text dump, and the marching-cubes triangulation of one micro cell.
#include "Ky/tools/KyLevelSetSDF.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/tools/KyDistance.h"
#include "Ky/tools/KyLineSegIntersect.h"
#include "Ky/tools/KyLineSegIntersectResult.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/geometry/KyTriangleMeshData.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

// Keeps one float per lattice vertex of a hash grid, negative inside a shape and positive outside,
// and turns that field into triangles. An update picks a rule for combining old and new values,
// grows the box by the bandwidth, creates the cells and writes through vertex 0 of each cell, so a
// lattice point has one writing cell. Replacing the field by a mesh that is large against the band
// goes another way: a sign fill along columns, then distances near each triangle. Gradients,
// curvature and triangulation read through a CSG tree instead of the raw arrays, so the tree must
// be set before they give useful results.
KY_DEFINE_CLASS_TYPE(KyLevelSetSDF, KyLevelSet)

const uint32_t KyLevelSetSDF::kEdgeVertices[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                                      {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
// Maps a corner number of the marching-cubes tables to a grid vertex number, whose bits 0, 1 and 2
// are the x, y and z offsets. Table corner 0 is grid vertex 2, at (0, 1, 0). kEdgeVertices uses
// table numbers, so its entries must pass through here before they index values or positions.
const uint32_t KyLevelSetSDF::kPermutation[8] = {2, 3, 1, 0, 6, 7, 5, 4};

namespace {

typedef KyLevelSet::Vector3 Vec3;
typedef KyHashGrid3D::MicroCell MicroCell;

// Copies the bytes out instead of casting the element pointer, so alignment and aliasing do not
// matter. The array must hold floats, as the one made by _createDistanceFieldDataImplementation
// does.
inline float readValue(const MicroCell& cell, uint32_t dataID, uint32_t vertexID) {
  float value;
  std::memcpy(&value, cell.getParent()->getVertexDataArray(dataID).getElement(cell.getVertexIndex(vertexID)),
              sizeof(value));
  return value;
}

// Writes vertex 0 of the micro cell and copies it into the neighbours holding that vertex.
inline void writeVertex0(MicroCell& cell, uint32_t dataID, float value) {
  cell.getParent()->setSingleVertexData(cell.getVertexIndex(0), dataID, sizeof(float), &value);
}

// The matrix is stored by columns, with the translation in t[12] to t[14]. The bottom row is
// ignored, so only affine transforms come out right.
inline Vec3 transformPoint(const double* t, const Vec3& p) {
  return Vec3(p.x * t[0] + p.y * t[4] + p.z * t[8] + t[12], p.x * t[1] + p.y * t[5] + p.z * t[9] + t[13],
              p.x * t[2] + p.y * t[6] + p.z * t[10] + t[14]);
}

// Distance from p to the triangle: to the foot of the perpendicular when it lies inside all three
// edges, else to the nearest point of the edge whose outside it lies on. overFace tells which.
double pointTriangleDistance(const Vec3& p, const Vec3 c[3], const Vec3& normal, bool* overFace) {
  // The normal must have unit length, or the foot misses the plane. It must also follow the order
  // of the corners, because the edge tests below take a negative sign as outside.
  const Vec3 foot = p - normal * (p - c[0]).dot(normal);
  *overFace = false;
  for (int k = 0; k < 3; ++k) {
    const Vec3& a = c[k];
    const Vec3& b = c[(k + 1) % 3];
    if ((b - a).cross(foot - a).dot(normal) < 0.0) {
      const Vec3 ab = b - a;
      const double len2 = ab.normSquared();
      // s is the position along the edge, 0 at a and 1 at b; an edge of no length uses a. With a =
      // (0,0,0), b = (2,0,0) and p.x = 3, the quotient is 6 / 4 = 1.5, which is clamped to 1, so
      // the distance is measured to b.
      double s = len2 > 0.0 ? (p - a).dot(ab) / len2 : 0.0;
      s = std::min(1.0, std::max(0.0, s));
      return (p - (a + ab * s)).norm();
    }
  }
  *overFace = true;
  return (p - foot).norm();
}

// The ranges of global micro-cell coordinates of two corners.
void microRange(const KyHashGrid3D& grid, const Vec3& lo, const Vec3& hi, int32_t from[3], int32_t to[3]) {
  // Both ends belong to the range, so callers loop with <=.
  const KyCoord3D a = grid.computeMicroCellCoordGlobal(lo), b = grid.computeMicroCellCoordGlobal(hi);
  for (int q = 0; q < 3; ++q) from[q] = a[q], to[q] = b[q];
}

// Near zero the difference itself is compared, which also keeps the divisions below away from
// zero. Elsewhere it is relative to both numbers: 1000 and 1000.005 differ by 5e-6 of their size
// and count as equal.
inline bool nearlyEqual(double a, double b) {
  const double d = std::fabs(a - b);
  if (std::fabs(a) <= 1e-5 || std::fabs(b) <= 1e-5) return d <= 1e-5;
  return d / std::fabs(a) <= 1e-5 && d / std::fabs(b) <= 1e-5;
}

}  // namespace

KyLevelSetSDF::KyLevelSetSDF() : KyLevelSet(), m_bandwidth(0.0f) {}

// Without a given bandwidth the band is four micro cells wide on each side of the surface: a cell
// size of 0.5 gives 2.0.
KyLevelSetSDF::KyLevelSetSDF(const uint32_t numMicroCells[3], double microCellSize, uint32_t poolCapacity,
                             const Vector3& center)
    : KyLevelSet(numMicroCells, microCellSize, poolCapacity, center),
      m_bandwidth(static_cast<float>(4.0 * microCellSize)) {}

KyLevelSetSDF::KyLevelSetSDF(float bandwidth, const uint32_t numMicroCells[3], double microCellSize,
                             uint32_t poolCapacity, const Vector3& center)
    : KyLevelSet(numMicroCells, microCellSize, poolCapacity, center), m_bandwidth(bandwidth) {}

// Returns this same object with const cast away, so a change made through the result changes the
// original too. No reference is added here.
KyGeometry* KyLevelSetSDF::clone() const {
  LogDebug("KyLevelSetSDF::clone: cloning of a KyLevelSetSDF is not implemented, it will be shared.\n");
  return const_cast<KyLevelSetSDF*>(this);
}

uint32_t KyLevelSetSDF::_createDistanceFieldDataImplementation(KyHashGrid3D* grid) {
  // The value passed along is +bandwidth, the same number the update clamps use for points far
  // outside.
  const float outside = m_bandwidth;
  return grid->_createVertexDataArray(sizeof(float), &outside, "");
}

KyLevelSetSDF* KyLevelSetSDF::createFromGeometry(KyGeometry* geometry, const KyTransform& transform, float bandwidth,
                                                 const uint32_t numMicroCells[3], double microCellSize,
                                                 uint32_t poolCapacity, const Vector3& center) {
  // Held throughout: the update releases its own reference when it is done.
  KySmartPtr<KyGeometry> held(geometry);
  KyLevelSetSDF* levelSet = new KyLevelSetSDF(bandwidth, numMicroCells, microCellSize, poolCapacity, center);
  // The id ties the steps together: it names the field that is generated here, and the tree set
  // below reads that field. Without a tree, _treeValue would report the maximum distance at each
  // vertex.
  const uint32_t id = levelSet->generateDistanceField(geometry, transform);
  levelSet->update();
  levelSet->setCSGTree(new CSGGeometry(id));
  Vector3 boxMin, boxMax;
  // The box is written through pointers to the first component, so x, y and z must lie next to
  // each other in memory. With no geometry, or none behind it, both corners keep their
  // default-constructed values.
  if (geometry && geometry->getZancGeometry()) geometry->getBoundingBox(transform.data(), &boxMin.x, &boxMax.x);
  levelSet->setBoundingBox(boxMin, boxMax);
  return levelSet;
}

// ---- finite differences ----

float KyLevelSetSDF::_treeValue(const MicroCell& cell, uint32_t vertexID) const {
  // No tree means no shape, so the vertex reads as far outside.
  const CSGNode* tree = getCSGTree();
  return tree ? tree->traverse(cell, vertexID) : kMaxDistanceFieldValue;
}

// Reads the lattice point one step away along an axis; direction should be +1 or -1. From vertex 0
// along x, +1 stays in the cell and reads vertex 1, while -1 moves to the cell at (-1, 0, 0) and
// reads vertex 0 there.
float KyLevelSetSDF::getNextVertexSDF(const MicroCell& cell, uint32_t vertexID, uint32_t axis,
                                      int32_t direction) const {
  const uint32_t bit = 1u << axis;
  const bool set = (vertexID & bit) != 0;
  if ((!set && direction > 0) || (set && direction < 0)) return _treeValue(cell, vertexID ^ bit);
  int32_t d[3] = {0, 0, 0};
  d[axis] = direction > 0 ? 1 : -1;
  // One whole cell over, the same vertex number is the lattice point wanted: vertex 1 of the next
  // cell in x lies one step beyond vertex 1 of this one. The const_cast is only there for the
  // iterator's constructor.
  const MicroCell* next = KyHashGrid3D::MicroCellIterator(const_cast<MicroCell*>(&cell)).get(d[0], d[1], d[2]);
  // At the border of the existing cells the neighbour counts as one cell size outside the surface.
  if (!next) return static_cast<float>(cell.getCellSize());
  return _treeValue(*next, vertexID);
}

// Uses central differences, but a one-sided difference where the field changes sign next to the
// vertex, so the slope is taken across the surface itself. The result is not normalized.
KyLevelSet::Vector3 KyLevelSetSDF::computeGradientAtVertex(const MicroCell& cell, uint32_t vertexID) const {
  const double h = cell.getCellSize();
  const double w = _treeValue(cell, vertexID);
  Vector3 gradient;
  for (uint32_t axis = 0; axis < 3; ++axis) {
    const double previous = getNextVertexSDF(cell, vertexID, axis, -1);
    const double next = getNextVertexSDF(cell, vertexID, axis, +1);
    double g;
    // With h = 1, previous = -0.2 and w = 0.8 the slope is 1.0, whatever the value on the other
    // side. If the sign changes on both sides, the previous neighbour is used.
    if (previous * w < 0.0)
      g = (w - previous) / h;
    else if (next * w < 0.0)
      g = (next - w) / h;
    else
      g = (next - previous) / (2.0 * h);
    gradient[axis] = g;
  }
  return gradient;
}

// Sums the second differences of the three axes, which is the Laplacian. For a true distance field
// that equals the sum of the two principal curvatures, about 2 / r on a sphere of radius r.
// Clamped values at the band's edge and missing neighbours distort it.
double KyLevelSetSDF::computeCurvatureAtVertex(const MicroCell& cell, uint32_t vertexID) const {
  const double h = cell.getCellSize();
  const double w = _treeValue(cell, vertexID);
  double sum = 0.0;
  for (uint32_t axis = 0; axis < 3; ++axis)
    sum += (static_cast<double>(getNextVertexSDF(cell, vertexID, axis, +1)) - 2.0 * w +
            getNextVertexSDF(cell, vertexID, axis, -1)) /
           (h * h);
  return sum;
}

// ---- field updates ----

void KyLevelSetSDF::_updateDistanceFieldImplementation(uint32_t dataID, eBooleanOpType operation,
                                                       KyGeometry* geometry, const KyTransform& transform,
                                                       const Vector3& boxMin, const Vector3& boxMax) {
  // Plain function pointers suffice because the lambdas capture nothing. The rules rest on
  // negative meaning inside: the minimum joins two shapes and the maximum keeps what they share.
  float (*combine)(float, float);
  switch (operation) {
    case kBooleanSubtraction:
      // Negating the value swaps the inside and outside of the shape taken away. Stored -1 and
      // value -0.5 give max(-1, 0.5) = 0.5, so the point is now outside.
      combine = [](float stored, float value) { return std::max(stored, -value); };
      break;
    case kBooleanIntersection:
      combine = [](float stored, float value) { return std::max(stored, value); };
      break;
    case kBooleanReplace:
      combine = [](float, float value) { return value; };
      break;
    default:
      // An unknown operation is logged and then carried out as a union.
      if (operation != kBooleanUnion)
        LogError("KyLevelSetSDF::_updateDistanceFieldImplementation: given operation type is invalid.\n");
      combine = [](float stored, float value) { return std::min(stored, value); };
      break;
  }

  KyHashGrid3D* grid = getHashGrid();
  if (!grid || !geometry) return;
  const double h = grid->getMicroCellSize();
  const float b = m_bandwidth;
  // The upper side gets one extra cell because values are written only at a cell's lowest corner;
  // the far corners of the last cells belong to the cells after them.
  Vector3 lo = boxMin, hi = boxMax + Vector3(h, h, h);
  // A band at the maximum value means unlimited, and growing the box by it would make the box
  // useless.
  if (b < kMaxDistanceFieldValue) {
    lo -= Vector3(b, b, b);
    hi += Vector3(b, b, b);
  }
  for (int q = 0; q < 3; ++q)
    if (lo[q] > hi[q]) return;
  // An unbounded shape (a plane) or a box beyond the grid's integer cell coordinates would never
  // end its walk over the cells.
  const double kCellLimit = 1073741824.0;  // 2^30 cells from the origin
  for (int q = 0; q < 3; ++q) {
    const double a = (lo[q] - grid->getOrigin()[q]) / h, c = (hi[q] - grid->getOrigin()[q]) / h;
    // Written as a negated test so that NaN, which fails each comparison, is rejected as well.
    if (!(std::fabs(a) < kCellLimit && std::fabs(c) < kCellLimit)) {
      LogDebug("KyLevelSetSDF::_updateDistanceFieldImplementation: the update box is unbounded or beyond the grid; "
               "nothing is written.\n");
      return;
    }
  }

  // The macro cells over the whole box are created before the first write, since writeVertex0 also
  // copies into neighbours and can reach only those that exist.
  const KyCoord3D first = grid->computeMacroCellCoord(lo), last = grid->computeMacroCellCoord(hi);
  for (int32_t x = first.getX(); x <= last.getX(); ++x)
    for (int32_t y = first.getY(); y <= last.getY(); ++y)
      for (int32_t z = first.getZ(); z <= last.getZ(); ++z) grid->getOrCreateMacroCell(KyCoord3D(x, y, z));

  KySmartPtr<KyGeometry> held(geometry);
  // Distance and ray queries go to this placed wrapper, so they work in the same space as the cell
  // origins. It is declared after held and therefore destroyed before that reference is dropped.
  KyCollisionGeometry placed(geometry);
  placed.setTransformAbsolute(transform);

  // The exact class is required, because _replaceByMesh picks a static_cast from it.
  const bool mesh = geometry->isOfExactClassType(KyTriangleMeshBVTree::getStaticClassType()) ||
                    geometry->isOfExactClassType(KyTriangleMeshUVGrid::getStaticClassType());
  const double largestHalfExtent =
      0.5 * std::max(boxMax.x - boxMin.x, std::max(boxMax.y - boxMin.y, boxMax.z - boxMin.z));
  // Only a replace may go this way, since the fill overwrites what is stored. A box of 10 x 4 x 2
  // has a largest half extent of 5: a band of 1 takes the mesh route, a band of 6 the full walk
  // below.
  if (mesh && operation == kBooleanReplace && b < largestHalfExtent) {
    _replaceByMesh(dataID, geometry, placed, transform, lo, hi);
    return;
  }

  int32_t from[3], to[3];
  microRange(*grid, lo, hi, from, to);
  for (int32_t x = from[0]; x <= to[0]; ++x)
    for (int32_t y = from[1]; y <= to[1]; ++y)
      for (int32_t z = from[2]; z <= to[2]; ++z) {
        MicroCell* cell = grid->getOrCreateMicroCell(KyCoord3D(x, y, z));
        if (!cell) continue;
        // The distance is taken at the cell's origin, which is where vertex 0 lies.
        const double d = distancePointSurface(&placed, cell->getOrigin());
        // Clamped to the band before combining, so stored and new values share the range -b to b.
        const float v = static_cast<float>(std::min<double>(b, std::max<double>(-b, d)));
        writeVertex0(*cell, dataID, combine(readValue(*cell, dataID, 0), v));
        notifyDeformation(*cell, 0);
      }
}

// Works in two passes whose order matters. The first gives each vertex in the box -b or +b by
// counting crossings; the second replaces these by smaller distances near the triangles and often
// relies on the sign already there.
void KyLevelSetSDF::_replaceByMesh(uint32_t dataID, KyGeometry* geometry, KyCollisionGeometry& placed,
                                   const KyTransform& transform, const Vector3& lo, const Vector3& hi) {
  KyHashGrid3D* grid = getHashGrid();
  const double h = grid->getMicroCellSize();
  const float b = m_bandwidth;
  int32_t from[3], to[3];
  microRange(*grid, lo, hi, from, to);
  const int32_t nz = to[2] - from[2] + 1;

  // Inside or outside by the parity of the surface crossings along +z, one ray per column.
  KyArray<KyLineSegIntersectResult> hits;
  for (int32_t x = from[0]; x <= to[0]; ++x) {
    for (int32_t y = from[1]; y <= to[1]; ++y) {
      MicroCell* base = grid->getOrCreateMicroCell(KyCoord3D(x, y, from[2]));
      if (!base) continue;
      const Vector3 start = base->getOrigin();
      // The last sample lies at (nz - 1) * h, so the ray runs a little more than one cell past it.
      const Vector3 end = start + Vector3(0.0, 0.0, nz * h + 0.1 * h);
      hits.clear();
      KyLineSegIntersectWithCollisionGeometry(&placed, &start.x, &end.x, hits, nullptr);
      // A crossing through an edge or a corner is reported once per triangle meeting there; counted
      // once each, the parity would come out unchanged and turn the rest of the column over. Hits
      // at one distance are one crossing, into the surface or out of it by the sum of their
      // directions, or none when they cancel (the ray only grazes an edge or runs in a face).
      size_t crossings = 0;
      // Groups and compacts the list in place; crossings never passes i, so no unread hit is
      // overwritten. The hits must be ordered by rising distance. Two triangles sharing an edge,
      // both facing down, add up to -2 and leave one entry, while one facing up and one facing
      // down cancel.
      for (size_t i = 0; i < hits.size();) {
        size_t j = i;
        int direction = 0;
        for (; j < hits.size() && hits[j].distance - hits[i].distance <= 1e-6 * h; ++j)
          direction += (hits[j].normal[2] > 0.0) - (hits[j].normal[2] < 0.0);
        if (direction != 0) {
          hits[crossings] = hits[i];
          hits[crossings].normal[2] = direction;
          ++crossings;
        }
        i = j;
      }
      // A first crossing against the surface normal enters the solid, so the column starts
      // outside; one along the normal leaves it, so the column starts inside. No crossing counts
      // as outside.
      bool outside = crossings == 0 || hits[0].normal[2] < 0.0;
      size_t next = 0;
      for (int32_t k = 0; k < nz; ++k) {
        const double along = k * h;
        // With h = 1, an entry at 1.5 and an exit at 4.2, samples 0 and 1 are outside, 2 to 4
        // inside and 5 outside again. The while loop handles several crossings between two
        // samples.
        while (next < crossings && hits[next].distance <= along) {
          outside = !outside;
          ++next;
        }
        MicroCell* cell = k == 0 ? base : grid->getOrCreateMicroCell(KyCoord3D(x, y, from[2] + k));
        if (!cell) continue;
        notifyDeformation(*cell, 0);
        // The full band is the largest magnitude a vertex can hold, so a distance below b found in
        // the second pass can replace it.
        const float value = outside ? b : -b;
        KyHashGrid3D::VertexDataAccessor accessor;
        accessor.configure(cell, dataID);
        accessor.write(0, sizeof(float), &value);
      }
    }
  }

  // Exact distances near each triangle.
  KyTriangleMeshData* data = nullptr;
  if (geometry->isOfExactClassType(KyTriangleMeshBVTree::getStaticClassType()))
    data = static_cast<KyTriangleMeshBVTree*>(geometry)->getMeshData();
  else
    data = static_cast<KyTriangleMeshUVGrid*>(geometry)->getMeshData();
  // Without mesh data the signs from the fill remain, at full band distance.
  if (!data) return;
  const double* t = transform.data();
  const int triangles = data->getTriangleCount();
  for (int tri = 0; tri < triangles; ++tri) {
    KyMath::Vector3T<double>*p0, *p1, *p2;
    data->getTriangleVertexPointers(tri, p0, p1, p2);
    const Vector3 corners[3] = {transformPoint(t, *p0), transformPoint(t, *p1), transformPoint(t, *p2)};
    // Built from the transformed corners. The counter-clockwise side is the front, and the sign
    // chosen further down depends on it.
    Vector3 normal = (corners[1] - corners[0]).cross(corners[2] - corners[1]);
    normal.normalize();
    Vector3 boxLo, boxHi;
    bool empty = false;
    for (int q = 0; q < 3; ++q) {
      // The triangle's bounds are clipped to the update box first and then widened by the band.
      // With lo = 0, hi = 10 and b = 1, a triangle from 2 to 3 gives 1 to 4, while one from 14 to
      // 15 gives 13 to 11 and is skipped as empty.
      boxLo[q] = std::max(lo[q], std::min(corners[0][q], std::min(corners[1][q], corners[2][q])) - b);
      boxHi[q] = std::min(hi[q], std::max(corners[0][q], std::max(corners[1][q], corners[2][q])) + b);
      empty = empty || boxLo[q] > boxHi[q];
    }
    if (empty) continue;
    int32_t a[3], c[3];
    microRange(*grid, boxLo, boxHi, a, c);
    for (int32_t x = a[0]; x <= c[0]; ++x)
      for (int32_t y = a[1]; y <= c[1]; ++y)
        for (int32_t z = a[2]; z <= c[2]; ++z) {
          MicroCell* cell = grid->getOrCreateMicroCell(KyCoord3D(x, y, z));
          if (!cell) continue;
          const Vector3 p = cell->getOrigin();
          bool overFace;
          const double v = std::min<double>(pointTriangleDistance(p, corners, normal, &overFace), b);
          const float stored = readValue(*cell, dataID, 0);
          // Only a strictly smaller magnitude wins, so the nearest triangle decides and the first
          // one keeps a tie. Points at or beyond the band keep their fill, because v is capped at
          // b.
          if (!(v < std::fabs(stored))) continue;
          // Off the face (nearest to an edge or a corner) the side of the triangle's plane says
          // nothing of inside or outside: a point level with a face beside it would be taken for
          // inside. There the sign already held, from the fill or a nearer face, stays.
          const bool behind = overFace ? (corners[0] - p).dot(normal) > 0.0 : stored < 0.0f;
          const float value = static_cast<float>(behind ? -v : v);
          writeVertex0(*cell, dataID, value);
          notifyDeformation(*cell, 0);
        }
  }
}

// ---- dump ----

void KyLevelSetSDF::saveSDFData(uint32_t dataID, const char* fileName) const {
  std::ofstream out(fileName, std::ios::out | std::ios::trunc);
  if (!out) return;
  const KyHashGrid3D* grid = getHashGrid();
  const MacroCell* macro = grid ? grid->getMacroCell(KyCoord3D(0, 0, 0)) : nullptr;
  if (!macro) return;
  const KyHashGrid3D::DataArray& field = macro->getVertexDataArray(dataID);
  const uint32_t count = macro->getVerticesCount();
  for (uint32_t w = 0; w < count; ++w) {
    const KyCoord3D c = macro->computeVertexCoord(w);
    float value;
    std::memcpy(&value, field.getElement(w), sizeof(value));
    out << static_cast<int32_t>(w) << "," << static_cast<uint32_t>(c.getX()) << "," << static_cast<uint32_t>(c.getY())
        << "," << static_cast<uint32_t>(c.getZ()) << "," << value << "\n";
  }
}

// ---- marching cubes ----

void KyLevelSetSDF::_triangulateImplementation(const MicroCell& cell, double isoLevel, double mergeVertexEpsilon,
                                               const CSGNode* tree, MicroCellTriangulation& out) const {
  // Set first, so that each early return leaves an empty result.
  out.triangleCount = 0;
  if (!tree) return;
  const double L = isoLevel;
  // The merge distance is kept between 0 and the bandwidth. At 0 only corners exactly on the iso
  // level pass the test below.
  const double snap = std::max(0.0, std::min(mergeVertexEpsilon, static_cast<double>(m_bandwidth)));

  float field[8];
  tree->traverse(cell, field);
  double values[8];
  Vector3 offsets[8];
  for (uint32_t g = 0; g < 8; ++g) {
    values[g] = field[g];
    if (std::fabs(L - values[g]) > snap) continue;
    // Near the surface: the corner moves onto it along the gradient, by its distance from the
    // iso level (not from 0, which is the surface only while the iso level is 0).
    Vector3 n = computeGradientAtVertex(cell, g);
    double length = 0.0;
    // With L = 0, a value of 0.01 and a unit gradient along +z, the corner moves by -0.01 in z. If
    // the gradient is too short to normalize, no offset is assigned, yet the value is still set to
    // L.
    if (n.normalize(1e-5, &length)) offsets[g] = n * (L - values[g]);
    values[g] = L;
  }

  // Bit k is set when table corner k is inside. A corner snapped to L is not below it and so
  // counts as outside.
  uint32_t cubeIndex = 0;
  for (uint32_t k = 0; k < 8; ++k)
    if (L > values[kPermutation[k]]) cubeIndex |= 1u << k;
  // The tables are read with the complement, where set bits mean outside. With only table corner 0
  // inside, cubeIndex is 1 and the row is 254.
  const uint32_t row = 255 - cubeIndex;
  const int edges = kEdgeTable[row];
  // The surface misses a cell whose corners are all on one side.
  if (edges == 0) return;

  const double h = cell.getCellSize();
  const Vector3 origin = cell.getOrigin();
  Vector3 positions[8];
  for (uint32_t g = 0; g < 8; ++g)
    positions[g] = origin + Vector3(h * (g & 1), h * ((g >> 1) & 1), h * ((g >> 2) & 1)) + offsets[g];

  // memset fills single bytes, so both arrays need one-byte entries.
  std::memset(out.cornerVertices, MicroCellTriangulation::kNoVertex, sizeof(out.cornerVertices));
  std::memset(out.vertexCorners, MicroCellTriangulation::kNoCorner, sizeof(out.vertexCorners));
  bool merged = false;
  for (uint32_t e = 0; e < 12; ++e) {
    if (!(edges & (1 << e))) continue;
    const uint32_t ga = kPermutation[kEdgeVertices[e][0]], gb = kPermutation[kEdgeVertices[e][1]];
    const double va = values[ga], vb = values[gb];
    const double da = std::fabs(L - va), db = std::fabs(L - vb);
    // An end on the iso level gives its own position to the edge's vertex, the nearer end being
    // preferred and the second one on a tie. Several edges can meet at such a corner, and the last
    // one stored in cornerVertices stands for them all.
    if (db > da && da <= 1e-5) {
      out.vertices[e] = positions[ga];
      out.vertexCorners[e] = static_cast<int8_t>(ga);
      out.cornerVertices[ga] = static_cast<uint8_t>(e);
      merged = true;
    } else if (db <= 1e-5) {
      out.vertices[e] = positions[gb];
      out.vertexCorners[e] = static_cast<int8_t>(gb);
      out.cornerVertices[gb] = static_cast<uint8_t>(e);
      merged = true;
    } else if (nearlyEqual(va, vb)) {
      // Here the interpolation would divide by almost nothing, so the midpoint is used.
      out.vertices[e] = (positions[ga] + positions[gb]) * 0.5;
    } else {
      // With L = 0, va = -1 and vb = 3, t is 0.25 and the vertex lies a quarter of the way from ga
      // to gb.
      const double t = (L - va) / (vb - va);
      out.vertices[e] = positions[ga] * (1.0 - t) + positions[gb] * t;
    }
  }

  // Maps an edge to the vertex that represents it, so triangles share one index per snapped
  // corner. If edges 0 and 3 both snap to grid vertex 2, cornerVertices[2] ends as 3 and both
  // return 3. This needs the edge loop above to be finished.
  auto vertexOf = [&](int q) -> uint8_t {
    if (merged && out.vertexCorners[q] != MicroCellTriangulation::kNoCorner)
      return out.cornerVertices[static_cast<uint32_t>(out.vertexCorners[q])];
    return static_cast<uint8_t>(q);
  };
  // The cross product of two edges grows with h squared: below h = 0.1 the bound shrinks with it,
  // or cells under half a millimetre would drop every triangle as degenerate.
  const double normalTolerance = std::min(1e-7, 1e-5 * h * h);
  const int* triangles = kTriTable[row];
  uint8_t count = 0;
  // A row holds up to five triangles of three edge numbers each, and -1 ends it early.
  for (int i = 0; i < 15 && triangles[i] != -1; i += 3) {
    // The three entries are taken last to first, which reverses the winding given in the table.
    // The normal below follows this reversed order.
    const uint8_t t0 = vertexOf(triangles[i + 2]), t1 = vertexOf(triangles[i + 1]), t2 = vertexOf(triangles[i]);
    // Merging can give two corners the same vertex, which leaves no area.
    if (t0 == t1 || t1 == t2 || t0 == t2) continue;
    Vector3 normal = (out.vertices[t1] - out.vertices[t0]).cross(out.vertices[t2] - out.vertices[t0]);
    double length = 0.0;
    // The cross product's length is twice the area, so half of it is checked against the smallest
    // area allowed.
    if (!normal.normalize(normalTolerance, &length) || 0.5 * length <= 1e-14) continue;
    // The stored indices are edge numbers from 0 to 11 into out.vertices, which has gaps where an
    // edge is not cut. The triangles themselves are packed, because count rises only for those
    // kept.
    out.triangles[count][0] = t0;
    out.triangles[count][1] = t1;
    out.triangles[count][2] = t2;
    out.normals[count] = normal;
    ++count;
  }
  out.triangleCount = count;
}

}  // namespace Ky
