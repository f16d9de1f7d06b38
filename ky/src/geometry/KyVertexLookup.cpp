#include "KyVertexLookup.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Ky {

namespace {

using Vec3 = KyVertexLookup::Vec3;

// Cell numbers stay exact below 2^48: the cells of two points within the tolerance are then at
// most one apart on each axis, whatever the rounding of the division.
constexpr double kMaxCells = 281474976710656.0;  // 2^48
// A fresh cell size leaves room for coordinates 16 times larger before the next rebuild.
constexpr double kHeadroom = 1.0 / 17592186044416.0;  // 2^-44
// Below this size a squared distance might round to zero while the points are cells apart.
constexpr double kSmallestCell = 1e-150;

bool finite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

double largestOf(const Vec3& p) { return std::max({std::fabs(p.x), std::fabs(p.y), std::fabs(p.z)}); }

bool near(const Vec3& v, const Vec3& point, double squared) { return (v - point).dot(v - point) <= squared; }

}  // namespace

size_t KyVertexLookup::CellHash::operator()(const Cell& c) const {
  uint64_t h = static_cast<uint64_t>(c[0]) * 0x9E3779B97F4A7C15ull;
  h ^= static_cast<uint64_t>(c[1]) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
  h ^= static_cast<uint64_t>(c[2]) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
  return static_cast<size_t>(h ^ (h >> 29));
}

size_t KyVertexLookup::KeyHash::operator()(const Key& k) const {
  // + 0.0 gives a negative zero the hash of zero, which it equals.
  size_t h = 0;
  for (double c : k) h = h * 0x100000001B3ull ^ std::hash<double>()(c + 0.0);
  return h;
}

int KyVertexLookup::findExact(const Vec3& point, size_t count, const VertexAt& at) {
  // A coordinate that is not a number equals nothing.
  auto key = [](const Vec3& p, Key& k) {
    if (std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z)) return false;
    k = Key{p.x, p.y, p.z};
    return true;
  };
  Key k;
  for (; m_exactEntered < count; ++m_exactEntered)
    if (key(at(m_exactEntered), k)) m_exact.emplace(k, static_cast<int>(m_exactEntered));
  if (!key(point, k)) return -1;
  const auto it = m_exact.find(k);
  return it == m_exact.end() ? -1 : it->second;
}

void KyVertexLookup::cellOf(const Vec3& point, Cell& cell) const {
  for (int k = 0; k < 3; ++k) cell[static_cast<size_t>(k)] = static_cast<int64_t>(std::floor(point[k] / m_cellSize));
}

void KyVertexLookup::enter(const Vec3& point, int index) {
  // A vertex with a coordinate that is not finite is never within a finite distance.
  if (!finite(point)) {
    m_next.push_back(-1);
    return;
  }
  Cell cell;
  cellOf(point, cell);
  const auto placed = m_heads.try_emplace(cell, index);
  m_next.push_back(placed.second ? -1 : placed.first->second);
  if (!placed.second) placed.first->second = index;
}

void KyVertexLookup::rebuild(double tolerance, double largest, size_t count, const VertexAt& at) {
  m_cellSize = std::max({2.5 * tolerance, largest * kHeadroom, kSmallestCell});
  m_largest = largest;
  m_heads.clear();
  m_next.clear();
  m_next.reserve(count);
  for (m_entered = 0; m_entered < count; ++m_entered) enter(at(m_entered), static_cast<int>(m_entered));
}

int KyVertexLookup::findNear(const Vec3& point, double tolerance, size_t count, const VertexAt& at) {
  const double squared = tolerance * tolerance;
  if (!std::isfinite(squared)) {
    // Every vertex is near, unless it is not finite: the scan ends at the first.
    for (size_t i = 0; i < count; ++i)
      if (near(at(i), point, squared)) return static_cast<int>(i);
    return -1;
  }
  if (!finite(point)) return -1;
  double largest = std::max(m_largest, largestOf(point));
  for (size_t i = m_entered; i < count; ++i) {
    const Vec3& v = at(i);
    if (finite(v)) largest = std::max(largest, largestOf(v));
  }
  // Cells sized for a larger tolerance serve a smaller one too.
  if (2.5 * tolerance > m_cellSize || largest / m_cellSize >= kMaxCells) {
    rebuild(tolerance, largest, count, at);
  } else {
    for (; m_entered < count; ++m_entered) enter(at(m_entered), static_cast<int>(m_entered));
    m_largest = largest;
  }
  Cell centre;
  cellOf(point, centre);
  int best = -1;
  for (int64_t dx = -1; dx <= 1; ++dx)
    for (int64_t dy = -1; dy <= 1; ++dy)
      for (int64_t dz = -1; dz <= 1; ++dz) {
        const auto it = m_heads.find(Cell{centre[0] + dx, centre[1] + dy, centre[2] + dz});
        if (it == m_heads.end()) continue;
        // Each cell lists its vertices from the last entered back.
        for (int i = it->second; i >= 0; i = m_next[static_cast<size_t>(i)])
          if ((best < 0 || i < best) && near(at(static_cast<size_t>(i)), point, squared)) best = i;
      }
  return best;
}

}  // namespace Ky
