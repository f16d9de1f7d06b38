// Penetration depth of two overlapping convex cores by expanding a polytope inside A - B from the
// GJK simplex, and the signed core distance built on it.
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "ZancConvex.h"
#include "ZancGjkDistance.h"
#include "ZancPolytopeFace.h"
#include "ZancPrimitives.h"
#include "ZancVec3.h"

namespace {
using ZancVec3::dot3;

// A list of plain records, N kept inline; beyond that it moves to the heap, freed with the list.
template <typename T, int32_t N>
class InlineList {
  // Growth copies elements with memcpy and popBack runs no destructor, so T must be plain data.
  static_assert(std::is_trivially_copyable<T>::value, "plain records only");

 public:
  InlineList() = default;
  // data_ can point into the object itself, so a memberwise copy would refer to the other list's
  // storage.
  InlineList(const InlineList&) = delete;
  InlineList& operator=(const InlineList&) = delete;
  ~InlineList() {
    if (data_ != inline_) std::free(data_);
  }
  int32_t size() const { return size_; }
  T& operator[](int32_t i) { return data_[i]; }
  T& back() { return data_[size_ - 1]; }
  void popBack() { --size_; }
  void clear() { size_ = 0; }
  // False when the heap refuses to grow the list.
  bool pushBack(const T& value) {
    if (size_ == capacity_) {
      const int32_t grown = capacity_ * 2;
      T* block = static_cast<T*>(std::malloc(sizeof(T) * static_cast<size_t>(grown)));
      if (!block) return false;
      std::memcpy(static_cast<void*>(block), data_, sizeof(T) * static_cast<size_t>(size_));
      if (data_ != inline_) std::free(data_);
      data_ = block;
      capacity_ = grown;
    }
    data_[size_++] = value;
    return true;
  }

 private:
  T inline_[N];
  T* data_ = inline_;
  int32_t size_ = 0;
  int32_t capacity_ = N;
};

// Points of A - B. Faces keep pointers to them, so the list grows in chunks that never move: 32
// inline, then heap chunks of 32.
class PointList {
 public:
  PointList() = default;
  PointList(const PointList&) = delete;
  PointList& operator=(const PointList&) = delete;
  ~PointList() {
    for (double(*chunk)[3] : chunks_) std::free(chunk);
  }
  int32_t size() const { return size_; }
  double* at(int32_t i) {
    if (i < kChunk) return inline_[i];
    return chunks_[(i - kChunk) / kChunk][(i - kChunk) % kChunk];
  }
  // Null when the heap refuses.
  double* append(const double p[3]) {
    // A chunk is made when the first point that needs it arrives: the 33rd point (size_ 32) makes
    // chunk 0, the 65th chunk 1.
    if (size_ >= kChunk && (size_ - kChunk) % kChunk == 0) {
      const int32_t c = (size_ - kChunk) / kChunk;
      if (c >= kMaxChunks) return nullptr;
      chunks_[c] = static_cast<double(*)[3]>(std::malloc(sizeof(double) * 3 * kChunk));
      if (!chunks_[c]) return nullptr;
    }
    double* slot = at(size_++);
    std::memcpy(slot, p, 3 * sizeof(double));
    return slot;
  }
  void dropLast(int32_t n) { size_ = size_ > n ? size_ - n : 0; }

 private:
  static const int32_t kChunk = 32;
  // Room for 32 + 8 * 32 = 288 points; the expansion starts with 4 and adds at most one in each of
  // its 100 rounds.
  static const int32_t kMaxChunks = 8;
  double inline_[kChunk][3];
  double (*chunks_[kMaxChunks])[3] = {};
  int32_t size_ = 0;
};

// An edge is a pair of point addresses; null in both marks one that two visible faces share.
struct Edge {
  const double* x;
  const double* y;
};

bool same(const double* a, const double* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

void flip(ZancPolytopeFace& f) {
  const double* t = f.a;
  f.a = f.b;
  f.b = t;
  for (double& x : f.normal) x = -x;
  f.d = -f.d;
}

ZancPolytopeFace makeFace(const double* a, const double* b, const double* c) {
  ZancPolytopeFace f{a, b, c, {0.0, 0.0, 0.0}, 0.0};
  ZancFacePlane(&f, kZancFacePlaneUnit);
  return f;
}

// Support difference w = sA - sB along n; the gain beyond n . x = offset.
double supportDifference(const ZancGjkShape* a, const ZancGjkShape* b, ZancGjkSimplex* s,
                         ZancCylinderSupportBuffer* buffer, const double n[3], double offset, double w[3]) {
  double sa[3], sb[3];
  const double gain = ZancPolytopeSupport(a, b, s, buffer, n, sa, sb, offset);
  for (int k = 0; k < 3; ++k) w[k] = sa[k] - sb[k];
  return gain;
}

// The four faces of the tetrahedron p0..p3 in the order the expansion starts from.
void tetrahedron(InlineList<ZancPolytopeFace, 64>& faces, double* const p[4]) {
  // Each edge is walked in opposite directions by its two faces, so the four normals point all
  // outward or all inward. Four faces fit the inline room, so no push here can fail.
  faces.clear();
  faces.pushBack(makeFace(p[0], p[1], p[2]));
  faces.pushBack(makeFace(p[1], p[0], p[3]));
  faces.pushBack(makeFace(p[2], p[1], p[3]));
  faces.pushBack(makeFace(p[0], p[2], p[3]));
}

}  // namespace

// Finds the farthest point of A - B along n as A's support along n less B's support along -n. Each
// search runs in the shape's own frame, and the two points come back in world coordinates. The
// last supports in s are read and replaced by each call, so one search carries on from the one
// before.
double ZancPolytopeSupport(const ZancGjkShape* a, const ZancGjkShape* b, ZancGjkSimplex* s,
                           ZancCylinderSupportBuffer* buffer, const double n[3], double supportA[3],
                           double supportB[3], double offset) {
  double dA[3], dB[3];
  ZanMatrix4TMInverseRotateOrCopy(a->transform, n, dA);
  ZanMatrix4TMInverseRotateOrCopy(b->transform, n, dB);
  for (double& x : dB) x = -x;
  double hA = 0.0, hB = 0.0;
  if (buffer) {
    // A's support is written into the buffer here, over the slot lastSupportA already points to,
    // or slot 0 if it points to none.
    double* slot = buffer->point[0];
    for (int32_t k = 0; k < 4; ++k)
      if (s->lastSupportA == buffer->point[k]) slot = buffer->point[k];
    ZancGjkCylinderSupport(a->hull, dA, slot);
    s->lastSupportA = slot;
    hA = dot3(slot, dA);
  } else {
    s->lastSupportA = ZancHullSupportHillClimb(static_cast<const cnvHull*>(a->hull),
                                               static_cast<const cnvVertex*>(s->lastSupportA), dA, &hA);
  }
  s->lastSupportB = ZancHullSupportHillClimb(static_cast<const cnvHull*>(b->hull),
                                             static_cast<const cnvVertex*>(s->lastSupportB), dB, &hB);
  double tA[3] = {0.0, 0.0, 0.0}, tB[3] = {0.0, 0.0, 0.0};
  if (a->transform) std::memcpy(tA, a->transform + 12, sizeof(tA));
  if (b->transform) std::memcpy(tB, b->transform + 12, sizeof(tB));
  ZanMatrix4TMTransformPointOrCopy(a->transform, static_cast<const double*>(s->lastSupportA), supportA);
  ZanMatrix4TMTransformPointOrCopy(b->transform, static_cast<const double*>(s->lastSupportB), supportB);
  // The hulls were searched without their translations, which enter here. For boxes of half-width
  // 1 with A at x = 0, B at x = 1.5, n = +x and offset 0: 1 + 1 + 0 - 1.5 = 0.5, which is A's far
  // side (1) less B's near side (0.5).
  return hA + hB + dot3(n, tA) - dot3(n, tB) - offset;
}

// Grows a polytope inside A - B until the face nearest the origin lies on the boundary of A - B;
// that face's offset is the depth, returned negated, with direction the way to move A clear of B.
// A simplex of fewer than four points is first filled up by further support searches. A return of
// 1.0 means there was no polytope to start from, and direction is then not written.
double ZancPolytopeExpand(const ZancGjkShape* a, const ZancGjkShape* b, ZancGjkSimplex* s,
                          ZancCylinderSupportBuffer* buffer, const ZancGjkPoints* points, double direction[3],
                          uint8_t* retry) {
  int32_t count = s->count;
  if (count < 1) return 1.0;
  PointList list;
  double start[4][3];
  for (int32_t i = 0; i < count && i < 4; ++i)
    for (int k = 0; k < 3; ++k) start[i][k] = points->pointsA[i][k] - points->pointsB[i][k];
  double w[3];
  if (count == 1) {
    // GJK stopped on one point of A - B at the origin: the cores meet there, touching or deeply
    // overlapping (coincident shapes). Start from that point and the farthest support point along
    // the axes.
    static const double kAxes[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    double farthest = 0.0;
    for (const double* n : kAxes) {
      supportDifference(a, b, s, buffer, n, 0.0, w);
      const double e[3] = {w[0] - start[0][0], w[1] - start[0][1], w[2] - start[0][2]};
      if (dot3(e, e) > farthest) {
        farthest = dot3(e, e);
        std::memcpy(start[1], w, sizeof(w));
      }
    }
    // A - B is that one point: the cores touch there.
    if (farthest == 0.0) return 0.0;
    count = 2;
  }
  double* p[4] = {list.append(start[0]), list.append(start[1]), nullptr, nullptr};
  if (count == 2) {
    const double e[3] = {p[0][0] - p[1][0], p[0][1] - p[1][1], p[0][2] - p[1][2]};
    double n[3];
    // n is perpendicular to e. The larger of e's x and y stays under the root, so l is zero only
    // if the two points coincide; e = (3, 0, 4) gives l = 5 and n = (0.8, 0, -0.6).
    if (std::fabs(e[0]) > std::fabs(e[1])) {
      const double l = std::sqrt(e[0] * e[0] + e[2] * e[2]);
      n[0] = e[2] / l;
      n[1] = 0.0;
      n[2] = -e[0] / l;
    } else {
      const double l = std::sqrt(e[1] * e[1] + e[2] * e[2]);
      n[0] = 0.0;
      n[1] = -e[2] / l;
      n[2] = e[1] / l;
    }
    // Both ends of the segment lie on the plane n . x = n . p0. If A - B reaches no farther along
    // n, the segment is on its boundary and the cores only touch.
    const double gain = supportDifference(a, b, s, buffer, n, dot3(n, p[0]), w);
    if (std::fabs(gain) < 1e-8) {
      for (int k = 0; k < 3; ++k) direction[k] = -n[k];
      return 0.0;
    }
    p[2] = list.append(w);
  } else {
    p[2] = list.append(start[2]);
  }
  ZancPolytopeFace f0 = makeFace(p[0], p[1], p[2]);
  if (count < 4) {
    const double n[3] = {-f0.normal[0], -f0.normal[1], -f0.normal[2]};
    supportDifference(a, b, s, buffer, n, -f0.d, w);
    p[3] = list.append(w);
  } else {
    p[3] = list.append(start[3]);
    // A repeated point leaves the tetrahedron flat, so it is replaced in place; the pass is
    // repeated because a new point may match another one.
    for (int32_t round = 0; round < 10; ++round) {
      bool duplicate = false;
      for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = i + 1; j < 4; ++j) {
          if (!same(p[i], p[j])) continue;
          duplicate = true;
          // Search off the plane of the other three points, the side away from p_j first.
          int32_t o[3], m = 0;
          for (int32_t k = 0; k < 4; ++k)
            if (k != j) o[m++] = k;
          ZancPolytopeFace plane = makeFace(p[o[0]], p[o[1]], p[o[2]]);
          supportDifference(a, b, s, buffer, plane.normal, plane.d, w);
          if (same(w, p[o[0]]) || same(w, p[o[1]]) || same(w, p[o[2]])) {
            const double back[3] = {-plane.normal[0], -plane.normal[1], -plane.normal[2]};
            supportDifference(a, b, s, buffer, back, -plane.d, w);
          }
          std::memcpy(p[j], w, sizeof(w));
        }
      f0 = makeFace(p[0], p[1], p[2]);
      if (!duplicate) break;
    }
  }
  if (!p[0] || !p[1] || !p[2] || !p[3]) return 1.0;

  InlineList<ZancPolytopeFace, 64> faces;
  tetrahedron(faces, p);
  int32_t reference = 0;
  double running = faces[0].d;
  for (int32_t i = 1; i < faces.size(); ++i)
    if (std::fabs(faces[i].d) > running) {
      reference = i;
      running = std::fabs(faces[i].d);
    }
  // With the origin inside, outward normals have offsets of zero or more. The faces share one
  // winding sense, so one negative offset means that all must be flipped.
  if (faces[reference].d < 0.0)
    for (int32_t i = 0; i < faces.size(); ++i) flip(faces[i]);
  // The centroid stays inside while the polytope grows, so it tells which side of a new face is
  // the outer one.
  double o[3];
  for (int k = 0; k < 3; ++k) o[k] = (p[0][k] + p[1][k] + p[2][k] + p[3][k]) / 4.0;

  InlineList<Edge, 96> edges;
  InlineList<int32_t, 64> visible;
  for (int32_t it = 0; it < 100; ++it) {
    int32_t closest = 0;
    double smallest = std::fabs(faces[0].d), largest = smallest;
    for (int32_t i = 1; i < faces.size(); ++i) {
      const double d = std::fabs(faces[i].d);
      if (d < smallest) {
        smallest = d;
        closest = i;
      }
      if (d > largest) largest = d;
    }
    const ZancPolytopeFace near = faces[closest];
    const double gain = supportDifference(a, b, s, buffer, near.normal, near.d, w);
    // A face's corners are points of A - B, so an exact support cannot fall short of its plane; a
    // shortfall beyond 1e-8 asks for a retry. The flag is only set here, not cleared, so the
    // caller must start it at 0.
    if (gain < -1e-8 && retry) *retry = 1;
    // A - B reaches less than 1e-7 past this face, so the face counts as boundary: an offset of
    // 0.2 returns -0.2.
    if (gain < 1e-7) {
      for (int k = 0; k < 3; ++k) direction[k] = -near.normal[k];
      return -near.d;
    }
    // Edges are matched by address, so a support point met before must keep its first address.
    const double* q = nullptr;
    for (int32_t i = 0; i < list.size() && !q; ++i)
      if (same(list.at(i), w)) q = list.at(i);
    if (!q) q = list.append(w);
    if (!q) break;
    if (largest - smallest >= 1e-8) {
      edges.clear();
      visible.clear();
      // The nearest face needs no visibility test, since the gain already puts q beyond it; its
      // edges open the horizon.
      bool ok = edges.pushBack({near.a, near.b}) && edges.pushBack({near.b, near.c}) &&
                edges.pushBack({near.c, near.a}) && visible.pushBack(closest);
      for (int32_t i = 0; i < faces.size() && ok; ++i) {
        if (i == closest) continue;
        const ZancPolytopeFace& f = faces[i];
        const double rel[3] = {q[0] - f.a[0], q[1] - f.a[1], q[2] - f.a[2]};
        if (!(dot3(rel, f.normal) > 0.0)) continue;
        ok = visible.pushBack(i);
        const Edge fe[3] = {{f.a, f.b}, {f.b, f.c}, {f.c, f.a}};
        for (const Edge& e : fe) {
          bool cancelled = false;
          // An edge shared by two visible faces lies inside the hole and cancels. Faces (a, b, c)
          // and (b, a, d) leave bc, ca, ad and db as the horizon.
          for (int32_t k = 0; k < edges.size() && !cancelled; ++k) {
            Edge& g = edges[k];
            if ((g.x == e.x && g.y == e.y) || (g.x == e.y && g.y == e.x)) {
              g.x = g.y = nullptr;
              cancelled = true;
            }
          }
          if (!cancelled && ok) ok = edges.pushBack(e);
        }
      }
      if (!ok) break;
      for (int32_t k = 0; k < edges.size() && ok; ++k) {
        const Edge& e = edges[k];
        if (!e.x) continue;
        ZancPolytopeFace f = makeFace(q, e.x, e.y);
        const double rel[3] = {o[0] - q[0], o[1] - q[1], o[2] - q[2]};
        if (dot3(rel, f.normal) > 0.0) flip(f);
        // New faces fill the slots of the removed ones first. A single visible face has three
        // horizon edges, so one new face takes its slot and two are appended.
        if (visible.size() > 0) {
          faces[visible.back()] = f;
          visible.popBack();
        } else {
          ok = faces.pushBack(f);
        }
      }
      if (!ok) break;
      // Remove the unused visible slots from the highest index down, so a face moved into a slot
      // is never one still waiting to be removed.
      while (visible.size() > 0) {
        // The highest index has to be looked for, because the nearest face went in first whatever
        // its index.
        int32_t top = 0;
        for (int32_t k = 1; k < visible.size(); ++k)
          if (visible[k] > visible[top]) top = k;
        const int32_t slot = visible[top];
        visible[top] = visible.back();
        visible.popBack();
        faces[slot] = faces.back();
        faces.popBack();
      }
    } else {
      // All faces are about equally far from the origin, so the tetrahedron is rebuilt instead.
      // With p0 to p3 and w in the list, dropping two and adding w again leaves p0, p1, p2, w.
      list.dropLast(2);
      if (!list.append(w) || list.size() < 4) break;
      double* r[4] = {list.at(0), list.at(1), list.at(2), list.at(3)};
      tetrahedron(faces, r);
      for (int k = 0; k < 3; ++k) o[k] = (r[0][k] + r[1][k] + r[2][k] + r[3][k]) / 4.0;
      for (int32_t i = 0; i < faces.size(); ++i) {
        const double rel[3] = {o[0] - faces[i].a[0], o[1] - faces[i].a[1], o[2] - faces[i].a[2]};
        if (dot3(rel, faces[i].normal) > 0.0) flip(faces[i]);
      }
    }
  }
  const ZancPolytopeFace first = faces[0];
  const double gain = supportDifference(a, b, s, buffer, first.normal, first.d, w);
  for (int k = 0; k < 3; ++k) direction[k] = -first.normal[k];
  return -gain;
}

// Gives the distance between the cores when they are apart and the negated depth when they
// overlap. In both cases direction is the way to move A away from B: from B's nearest point to
// A's, or against the normal of the nearest polytope face.
double ZancGjkSignedDistance(const ZancGjkShape* a, const ZancGjkShape* b, ZancGjkSimplex* s,
                             ZancCylinderSupportBuffer* buffer, double direction[3], uint8_t* retry) {
  ZancGjkPoints p;
  p.lambda[0] = 1.0;
  // The simplex in s is kept in each shape's own coordinates, so its points are placed anew under
  // the current transforms before GJK starts from them.
  for (int32_t k = 0; k < s->count; ++k) {
    ZanMatrix4TMTransformPointOrCopy(a->transform, static_cast<const double*>(s->vertexA[k]), p.pointsA[k]);
    ZanMatrix4TMTransformPointOrCopy(b->transform, static_cast<const double*>(s->vertexB[k]), p.pointsB[k]);
  }
  const double m = a->fatness + b->fatness;
  double pA[3], pB[3], d2 = 0.0;
  const int32_t status = ZancGjkCoreSeparation(a->hull, static_cast<const cnvHull*>(b->hull), a->transform,
                                               b->transform, pA, pB, s, &p, buffer, m, &d2);
  if (status == kZancGjkOverlap || status == kZancGjkTouch)
    return ZancPolytopeExpand(a, b, s, buffer, &p, direction, retry);
  double n[3] = {pA[0] - pB[0], pA[1] - pB[1], pA[2] - pB[2]};
  const double l = std::sqrt(dot3(n, n));
  if (l > 0.0)
    for (double& x : n) x /= l;
  std::memcpy(direction, n, sizeof(n));
  // For cores reported apart the result is only a value sure to exceed the margin m, not a
  // measured distance: m = 0.3 gives sqrt(1.09), about 1.04.
  return status == kZancGjkApart ? std::sqrt(m * m + 1.0) : std::sqrt(d2);
}
