// Flat corner arrays for the box fits: ids by coordinates through one hash pass over the mesh,
// gathers by stamps, extremes in one sweep of two lanes.
#include "ZancObbPointSet.h"

#include <cstring>

#include "KyPlatform/KyMemory.h"
#include "ZancTriangleMesh.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The result is read as three doubles in a row, so x, y and z must stay adjacent in the vertex.
inline const double* cornerAt(const ZancTriangleMesh* mesh, size_t corner) {
  return &mesh->corners[corner].vertex->x;
}

void release(void* p) {
  if (p) ZanMemoryAPI.destroy(p);
}

// Hashes the bit patterns, in step with the bitwise comparison in buildIds: 0.0 and -0.0 are
// different points to both.
inline uint64_t hashOf(const double* p) {
  uint64_t bits[3];
  std::memcpy(bits, p, sizeof(bits));
  uint64_t h = 0x9E3779B97F4A7C15ull;
  for (uint64_t b : bits) {
    h ^= b + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
    h *= 0xFF51AFD7ED558CCDull;
  }
  return h ^ (h >> 29);
}

// Ids of the corners, equal where the coordinates are equal bit for bit.
bool buildIds(ZancObbPointSet* set, const ZancTriangleMesh* mesh) {
  const size_t corners = 3 * static_cast<size_t>(mesh->triangleCount);
  // A power of two lets a mask stand in for the modulo, and at least twice as many slots as
  // corners means a probe always meets an empty one. 12 triangles have 36 corners, so the size
  // doubles from 16 up to 128.
  size_t size = 16;
  while (size < 2 * corners) size <<= 1;
  uint32_t* table = static_cast<uint32_t*>(ZanMemoryAPI.create(sizeof(uint32_t) * size));
  uint32_t* first = static_cast<uint32_t*>(ZanMemoryAPI.create(sizeof(uint32_t) * (corners ? corners : 1)));
  set->cornerIds = static_cast<uint32_t*>(ZanMemoryAPI.create(sizeof(uint32_t) * (corners ? corners : 1)));
  // Only the two scratch arrays are released here; cornerIds already belongs to the set, and the
  // caller's release of the set takes care of it.
  if (!table || !first || !set->cornerIds) {
    release(table);
    release(first);
    return false;
  }
  // Filling the bytes with 0xFF makes every entry 0xFFFFFFFF, the mark of an empty slot.
  std::memset(table, 0xFF, sizeof(uint32_t) * size);
  uint32_t ids = 0;
  for (size_t c = 0; c < corners; ++c) {
    const double* p = cornerAt(mesh, c);
    size_t slot = hashOf(p) & (size - 1);
    for (;;) {
      const uint32_t id = table[slot];
      if (id == 0xFFFFFFFFu) {
        table[slot] = ids;
        // Remembers one corner for each id, so that a later probe can compare real coordinates: an
        // equal slot alone does not prove equal points.
        first[ids] = static_cast<uint32_t>(c);
        set->cornerIds[c] = ids++;
        break;
      }
      if (std::memcmp(cornerAt(mesh, first[id]), p, 3 * sizeof(double)) == 0) {
        set->cornerIds[c] = id;
        break;
      }
      // Linear probing: a slot taken by another point sends the search to the next one, wrapping
      // at the end of the table.
      slot = (slot + 1) & (size - 1);
    }
  }
  release(table);
  release(first);
  set->idCount = ids;
  // Zeroed stamps match no gather, because the stamp is raised to at least 1 before its first use.
  set->stamps = static_cast<uint32_t*>(ZanMemoryAPI.createZeroed(sizeof(uint32_t) * (ids ? ids : 1)));
  return set->stamps != nullptr;
}

// The point arrays for `room` points in one block: x, y, z. A set that cannot have them is
// released whole.
bool takePoints(ZancObbPointSet* set, size_t room) {
  double* block = static_cast<double*>(ZanMemoryAPI.create(3 * sizeof(double) * room));
  if (!block) {
    ZancObbPointSetRelease(set);
    return false;
  }
  // x owns the whole block while y and z point into it, so releasing x frees all three.
  set->x = block;
  set->y = block + room;
  set->z = block + 2 * room;
  set->capacity = static_cast<int32_t>(room);
  return true;
}

}  // namespace

// Without distinct the set has no ids, and a gather then stores every corner, repeats included:
// capacity must allow three points for each triangle.
bool ZancObbPointSetInit(ZancObbPointSet* set, const ZancTriangleMesh* mesh, int32_t capacity, bool distinct) {
  // Clearing comes first, so that a release after a failed step finds null pointers for whatever
  // was not yet allocated.
  std::memset(set, 0, sizeof(*set));
  if (distinct && !buildIds(set, mesh)) {
    ZancObbPointSetRelease(set);
    return false;
  }
  // Never more points than distinct corners.
  size_t room = static_cast<size_t>(capacity > 0 ? capacity : 1);
  // A gather stores each id at most once, so idCount bounds the points whatever capacity asks for.
  if (distinct && set->idCount < room) room = set->idCount ? set->idCount : 1;
  return takePoints(set, room);
}

// Borrows the ids of the source but has stamps and points of its own, so gathers on the two sets
// do not disturb each other. The source must have been set up with ids and must outlive this set.
bool ZancObbPointSetInitSharing(ZancObbPointSet* set, const ZancObbPointSet* source, int32_t capacity) {
  std::memset(set, 0, sizeof(*set));
  set->cornerIds = source->cornerIds;
  set->idCount = source->idCount;
  // Has to be set before the first failure path, since the release would otherwise free the ids of
  // the source.
  set->sharedIds = 1;
  set->stamps = static_cast<uint32_t*>(ZanMemoryAPI.createZeroed(sizeof(uint32_t) * (set->idCount ? set->idCount : 1)));
  size_t room = static_cast<size_t>(capacity > 0 ? capacity : 1);
  if (set->idCount < room) room = set->idCount ? set->idCount : 1;
  if (!set->stamps) {
    ZancObbPointSetRelease(set);
    return false;
  }
  return takePoints(set, room);
}

void ZancObbPointSetRelease(ZancObbPointSet* set) {
  release(set->x);
  if (!set->sharedIds) release(set->cornerIds);
  release(set->stamps);
  // Leaves null pointers behind, so releasing the same set twice does nothing the second time.
  std::memset(set, 0, sizeof(*set));
}

void ZancObbPointSetGather(ZancObbPointSet* set, const ZancTriangleMesh* mesh, const uint32_t* triangles,
                           int32_t count) {
  int32_t n = 0;
  if (set->cornerIds) {
    // Raising the stamp forgets the previous gather without touching the array. When the counter
    // wraps to 0, old stamps could match again, so the array is cleared and counting restarts at
    // 1.
    if (++set->stamp == 0) {
      std::memset(set->stamps, 0, sizeof(uint32_t) * (set->idCount ? set->idCount : 1));
      set->stamp = 1;
    }
    const uint32_t stamp = set->stamp;
    for (int32_t t = 0; t < count; ++t)
      for (int c = 0; c < 3; ++c) {
        const size_t corner = 3 * static_cast<size_t>(triangles[t]) + c;
        const uint32_t id = set->cornerIds[corner];
        // A repeated point is skipped, so points stay in the order in which the triangles first
        // name them. Two triangles sharing an edge give 4 points instead of 6.
        if (set->stamps[id] == stamp) continue;
        set->stamps[id] = stamp;
        const double* p = cornerAt(mesh, corner);
        set->x[n] = p[0];
        set->y[n] = p[1];
        set->z[n] = p[2];
        ++n;
      }
  } else {
    for (int32_t t = 0; t < count; ++t)
      for (int c = 0; c < 3; ++c) {
        const double* p = cornerAt(mesh, 3 * static_cast<size_t>(triangles[t]) + c);
        set->x[n] = p[0];
        set->y[n] = p[1];
        set->z[n] = p[2];
        ++n;
      }
  }
  set->count = n;
}

void ZancObbPointSetExtremes(const ZancObbPointSet* set, const double axes[3][3], double lo[3], double hi[3],
                             int32_t minAt[3], int32_t maxAt[3]) {
  const int32_t n = set->count;
  const double* x = set->x;
  const double* y = set->y;
  const double* z = set->z;
  // The scan keeps a new bound only when strictly beyond the last, so each bound is its value's
  // first point and a value that is not a number never becomes one. Two lanes do the same over
  // the even and the odd points; of equal lane bounds the earlier point wins.
  for (int k = 0; k < 3; ++k) {
    const double a0 = axes[k][0], a1 = axes[k][1], a2 = axes[k][2];
    // Point 0 is read before the count is looked at, so the set needs at least one gathered point.
    double least = x[0] * a0 + y[0] * a1 + z[0] * a2, most = least;
    int32_t leastAt = 0, mostAt = 0;
    int32_t i = 0;
#if defined(__SSE2__)
    if (n >= 4) {
      const __m128d b0 = _mm_set1_pd(a0), b1 = _mm_set1_pd(a1), b2 = _mm_set1_pd(a2);
      const __m128d two = _mm_set1_pd(2.0);
      // Both lanes start from point 0, so a lane that finds nothing beyond it reports index 0,
      // which is a true position of that value.
      __m128d mn = _mm_set1_pd(least), mx = mn;
      __m128d mnAt = _mm_setzero_pd(), mxAt = mnAt;
      __m128d at = _mm_set_pd(1.0, 0.0);
      for (; i + 2 <= n; i += 2) {
        const __m128d s = _mm_add_pd(
            _mm_add_pd(_mm_mul_pd(_mm_loadu_pd(x + i), b0), _mm_mul_pd(_mm_loadu_pd(y + i), b1)),
            _mm_mul_pd(_mm_loadu_pd(z + i), b2));
        const __m128d below = _mm_cmplt_pd(s, mn), above = _mm_cmpgt_pd(s, mx);
        // The comparison masks are all ones or all zeros, so and, andnot and or pick the new value
        // or the old one per lane. Positions go through the same selection as doubles, which hold
        // every int32_t exactly.
        mn = _mm_or_pd(_mm_and_pd(below, s), _mm_andnot_pd(below, mn));
        mnAt = _mm_or_pd(_mm_and_pd(below, at), _mm_andnot_pd(below, mnAt));
        mx = _mm_or_pd(_mm_and_pd(above, s), _mm_andnot_pd(above, mx));
        mxAt = _mm_or_pd(_mm_and_pd(above, at), _mm_andnot_pd(above, mxAt));
        at = _mm_add_pd(at, two);
      }
      double v[2], w[2];
      _mm_storeu_pd(v, mn);
      _mm_storeu_pd(w, mnAt);
      // With lane bounds equal at points 4 and 3 the second lane wins, as a plain scan would have
      // met point 3 first.
      const int lowLane = v[1] < v[0] || (v[1] == v[0] && w[1] < w[0]) ? 1 : 0;
      least = v[lowLane];
      leastAt = static_cast<int32_t>(w[lowLane]);
      _mm_storeu_pd(v, mx);
      _mm_storeu_pd(w, mxAt);
      const int highLane = v[1] > v[0] || (v[1] == v[0] && w[1] < w[0]) ? 1 : 0;
      most = v[highLane];
      mostAt = static_cast<int32_t>(w[highLane]);
    }
#endif
    // Takes the one point left over when the count is odd, or the whole set when the lanes were
    // not used.
    for (; i < n; ++i) {
      const double s = x[i] * a0 + y[i] * a1 + z[i] * a2;
      if (s < least) {
        least = s;
        leastAt = i;
      } else if (s > most) {
        most = s;
        mostAt = i;
      }
    }
    lo[k] = least;
    hi[k] = most;
    minAt[k] = leastAt;
    maxAt[k] = mostAt;
  }
}
