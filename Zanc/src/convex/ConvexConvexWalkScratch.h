#pragma once
// What the walk members share: rigid frames, the patch's append, and the per-walk scratch
// (visited vertices, tested edges, the work stack), all in place up to their inline sizes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "convex/ConvexConvexSurface.h"
#include "convex/ConvexConvexWalk.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyMemory.h"

namespace CnvWalk {

using V3 = KyMath::Vector3T<double>;

// A rigid frame: R by columns (column j = image of local axis j), then t. Null is the identity.
struct Frame {
  double r[9];
  V3 t;

  static Frame of(const double* m) {
    Frame f;
    if (!m) {
      const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      std::memcpy(f.r, id, sizeof(id));
      f.t = V3();
      return f;
    }
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) f.r[3 * j + i] = m[4 * j + i];
    f.t = V3(m[12], m[13], m[14]);
    return f;
  }
  V3 column(int j) const { return V3(r[3 * j], r[3 * j + 1], r[3 * j + 2]); }
  V3 rotate(const V3& v) const { return column(0) * v.x + column(1) * v.y + column(2) * v.z; }
  V3 inverseRotate(const V3& v) const { return V3(column(0).dot(v), column(1).dot(v), column(2).dot(v)); }
  V3 apply(const V3& p) const { return rotate(p) + t; }
  V3 inverseApply(const V3& p) const { return inverseRotate(p - t); }
  // The map from i's local coordinates into o's.
  static Frame relative(const Frame& i, const Frame& o) {
    Frame m;
    for (int j = 0; j < 3; ++j) {
      const V3 c = o.inverseRotate(i.column(j));
      m.r[3 * j] = c.x;
      m.r[3 * j + 1] = c.y;
      m.r[3 * j + 2] = c.z;
    }
    m.t = o.inverseRotate(i.t - o.t);
    return m;
  }
};

inline void store(const V3& v, double out[3]) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// v / |v|, or v itself when its length is 0.
inline V3 unitOrSame(const V3& v) {
  const double len = std::sqrt(v.dot(v));
  return len > 0.0 ? v / len : v;
}

inline bool full(const cnvContactPatch* patch) { return patch->count >= patch->capacity; }

// The next record of the patch, cleared, or null when full.
inline ZancContact* append(cnvContactPatch* patch, const V3& world, double separation, int32_t kindA, int32_t kindB,
                           int32_t surface, int32_t index1, int32_t index2) {
  if (full(patch)) return nullptr;
  ZancContact* c = &patch->buffer[patch->count++];
  std::memset(c, 0, sizeof(*c));
  store(world, c->position);
  c->separation = separation;
  c->dimension0 = static_cast<uint8_t>(kindA);
  c->dimension1 = static_cast<uint8_t>(kindB);
  c->surfaceIndex = static_cast<int16_t>(surface);
  c->index1 = index1;
  c->index2 = index2;
  return c;
}

// The vertex that produced a vertex contact rides in the first model field until the pair routine
// overwrites it.
inline void markVertex(ZancContact* c, const cnvVertex* v) {
  if (c) c->model0 = reinterpret_cast<ZancModel*>(const_cast<cnvVertex*>(v));
}
inline bool hasVertexContact(const cnvContactPatch* patch, const cnvVertex* v) {
  const ZancModel* mark = reinterpret_cast<const ZancModel*>(v);
  for (uint32_t k = 0; k < patch->count; ++k)
    if (patch->buffer[k].model0 == mark) return true;
  return false;
}

inline void setNormals(cnvContactPatch* patch, uint32_t from, const double d[3]) {
  for (uint32_t k = from; k < patch->count; ++k) std::memcpy(patch->buffer[k].normal, d, 3 * sizeof(double));
}

// An array with N entries in place, growing through the memory table beyond them.
template <class T, int N>
class SmallArray {
 public:
  SmallArray() = default;
  ~SmallArray() {
    if (data_ != local_) ZanMemoryAPI.destroy(data_);
  }
  SmallArray(const SmallArray&) = delete;
  SmallArray& operator=(const SmallArray&) = delete;

  int32_t size() const { return size_; }
  T& operator[](int32_t i) { return data_[i]; }
  void clear() { size_ = 0; }
  // False when the memory table gives nothing; the entry is then dropped.
  bool insertAt(int32_t at, const T& value) {
    if (size_ == capacity_ && !grow()) return false;
    std::memmove(static_cast<void*>(data_ + at + 1), data_ + at, sizeof(T) * static_cast<size_t>(size_ - at));
    data_[at] = value;
    ++size_;
    return true;
  }
  bool push(const T& value) { return insertAt(size_, value); }
  T pop() { return data_[--size_]; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }

 private:
  bool grow() {
    T* bigger = static_cast<T*>(ZanMemoryAPI.create(sizeof(T) * static_cast<uint64_t>(capacity_) * 2));
    if (!bigger) return false;
    std::memcpy(static_cast<void*>(bigger), data_, sizeof(T) * static_cast<size_t>(size_));
    if (data_ != local_) ZanMemoryAPI.destroy(data_);
    data_ = bigger;
    capacity_ *= 2;
    return true;
  }
  T local_[N];
  T* data_ = local_;
  int32_t size_ = 0;
  int32_t capacity_ = N;
};

// A sorted set searched by bisection; insert reports whether the value was new.
template <class T, int N>
class SortedSet {
 public:
  bool contains(const T& v) {
    T* at = std::lower_bound(items_.begin(), items_.end(), v);
    return at != items_.end() && *at == v;
  }
  bool insert(const T& v) {
    T* at = std::lower_bound(items_.begin(), items_.end(), v);
    if (at != items_.end() && *at == v) return false;
    items_.insertAt(static_cast<int32_t>(at - items_.begin()), v);
    return true;
  }
  void clear() { items_.clear(); }

 private:
  SmallArray<T, N> items_;
};

struct StackEntry {
  const cnvVertex* vertex;
  const cnvPolygon* face;
};

// Scratch of one walk.
struct Scratch {
  SortedSet<const cnvVertex*, 256> visited;
  SortedSet<int32_t, 512> testedEdges;
  SmallArray<StackEntry, 64> stack;
  void clear() {
    visited.clear();
    testedEdges.clear();
    stack.clear();
  }
};

// The neighbours of a vertex the walks may look at: never more than the id stride.
inline int32_t neighbourCount(const cnvVertex* v) {
  return v->neighbourCount < kCnvMaxVertexNeighbours ? v->neighbourCount : kCnvMaxVertexNeighbours;
}

inline int32_t polygonIndex(const cnvHull* hull, const cnvPolygon* f) {
  return f ? static_cast<int32_t>(f - hull->polygons) : -1;
}
inline int32_t vertexIndex(const cnvHull* hull, const cnvVertex* v) { return static_cast<int32_t>(v - hull->vertices); }

// The primitive members' walk over B's vertices. Tests provides
//   bool vertex(const cnvVertex* v, double tau)          the vertex test, true when in reach
//   void edge(const cnvVertex* w, const cnvVertex* v)    the edge test of w -> v
//   double height(const cnvVertex* v)                    M(v) . uA
template <class Tests>
void walkPrimitive(Tests& tests, cnvContactPatch* patch, Scratch& scratch, const cnvVertex* sv, double delta) {
  scratch.clear();
  tests.vertex(sv, 1.01 * delta);
  scratch.visited.insert(sv);
  const double ref = tests.height(sv);
  scratch.stack.push(StackEntry{sv, nullptr});
  uint8_t seen[kCnvMaxVertexNeighbours];
  while (scratch.stack.size() > 0) {
    const cnvVertex* v = scratch.stack.pop().vertex;
    if (full(patch)) continue;
    const int32_t n = neighbourCount(v);
    bool stop = false;
    for (int32_t k = 0; k < n && !stop; ++k) {
      const cnvVertex* w = v->neighbours[k];
      bool inReach = false, hasContact = false;
      seen[k] = scratch.visited.contains(w);
      if (seen[k]) {
        hasContact = hasVertexContact(patch, w);
      } else {
        scratch.visited.insert(w);
        inReach = tests.vertex(w, 1.01 * delta);
        if (full(patch)) stop = true;
      }
      if (!stop && !inReach && !hasContact) {
        tests.edge(w, v);
        if (full(patch)) stop = true;
      }
    }
    if (stop) continue;
    for (int32_t k = 0; k < n; ++k) {
      const cnvVertex* w = v->neighbours[k];
      if (!seen[k] && tests.height(w) <= ref - 1.01 * delta) scratch.stack.push(StackEntry{w, nullptr});
    }
  }
}

// The face-contact pairing of the primitive members: an edge contact whose reverse edge also has
// one, or whose ends have vertex contacts farther than sqrt(limit), gives face contacts along the
// edge. atEdge(v, w, midpoint) adds them.
template <class AtEdge>
void pairEdgeContacts(cnvContactPatch* patch, const cnvHull* hull, double limit, AtEdge atEdge) {
  const uint32_t count0 = patch->count;
  for (uint32_t k = 0; k < count0; ++k) {
    if (patch->buffer[k].dimension1 != kCnvEdge) continue;
    const int32_t id = patch->buffer[k].index2;
    const int32_t opp = cnvDirectedEdgeOppositeIndex(hull->vertices, id);
    const cnvVertex* v = &hull->vertices[cnvDirectedEdgeStart(id)];
    const cnvVertex* w = v->neighbours[cnvDirectedEdgeSlot(id)];
    const V3 pk(patch->buffer[k].position);
    for (uint32_t j = 0; j < patch->count; ++j) {
      if (j == k) continue;
      const ZancContact& c = patch->buffer[j];
      const V3 mid = (pk + V3(c.position)) * 0.5;
      if (j > k && c.dimension1 == kCnvEdge && c.index2 == opp) {
        atEdge(v, w, mid);
        break;
      }
      if (c.dimension1 != kCnvVertex) continue;
      const ZancModel* mark = c.model0;
      if (mark != reinterpret_cast<const ZancModel*>(v) && mark != reinterpret_cast<const ZancModel*>(w)) continue;
      const V3 gap = V3(c.position) - pk;
      if (gap.dot(gap) > limit) atEdge(v, w, mid);
    }
  }
}

// The in-face direction at edge v-w of face f: perpendicular to the edge, pointing into the face.
V3 towardInsideFacet(const cnvPolygon* f, const cnvVertex* v, const cnvVertex* w, const V3& e);

// The polygons on the two sides of the edge v-w (null when missing).
void facesOfEdge(const cnvVertex* v, const cnvVertex* w, const cnvPolygon* faces[2]);

// Takes a buffer of the result's contact pool for the scope of a walk.
struct PoolPatch {
  ZancScopedContactBuffer buffer;
  cnvContactPatch patch;
  explicit PoolPatch(ZancIntersectResult* result) : buffer(result->contactPool) {
    patch.result = result;
    patch.buffer = buffer.get();
    patch.capacity =
        buffer.get() ? static_cast<uint32_t>(result->contactPool->record_size) / sizeof(ZancContact) : 0u;
    patch.count = 0;
  }
};

// Normal of every contact and of the result to d, then the reduction.
void finishPatch(cnvContactPatch* patch, const double d[3], double delta);

}  // namespace CnvWalk
