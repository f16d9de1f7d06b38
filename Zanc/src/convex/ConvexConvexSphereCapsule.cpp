// The sphere and capsule members of the contact walks: the primitive's deepest features against
// the hull's faces, then the hull's vertices near the support vertex, then face contacts along the
// hull edges that cross the primitive's surface.
#include <cmath>

#include "convex/ConvexConvexWalkScratch.h"

using namespace CnvWalk;

namespace CnvWalk {

// Crossing the edge direction e with the face normal gives a direction lying in the face and
// square to the edge, but its sign depends on which way e runs. The first corner that is neither v
// nor w settles it: on a convex face that corner lies on the inner side, so n is flipped if it
// points away.
V3 towardInsideFacet(const cnvPolygon* f, const cnvVertex* v, const cnvVertex* w, const V3& e) {
  V3 n = unitOrSame(e.cross(V3(f->normal)));
  for (int32_t c = 0; c < f->cornerCount; ++c) {
    const cnvVertex* x = f->corners[c].vertex;
    if (x == v || x == w) continue;
    if ((V3(x->position) - V3(v->position)).dot(n) <= 0.0) n = -n;
    return n;
  }
  // Reached when no corner differs from v and w, so nothing can decide the sign.
  Ky::KyAssertImplementation("Zanc/src/ConvexConvex", 1280, false, "NpointsTowardInsideFacet: facet corrupted\n");
  return -n;
}

// Searches the faces around v for those that also have w as a corner, stopping at two. Slots that
// find no face stay null, so callers must test them, as facesAtEdge does.
void facesOfEdge(const cnvVertex* v, const cnvVertex* w, const cnvPolygon* faces[2]) {
  faces[0] = faces[1] = nullptr;
  int32_t found = 0;
  for (int32_t k = 0; k < v->polygonCount && found < 2; ++k) {
    const cnvPolygon* p = v->polygons[k];
    for (int32_t c = 0; c < p->cornerCount; ++c) {
      if (p->corners[c].vertex == w) {
        faces[found++] = p;
        break;
      }
    }
  }
}

}  // namespace CnvWalk

// Casts p along uB onto the hull and appends a contact of the depth found. tau is negative for
// overlap, so subtracting u * tau moves along +uB, out through the surface. The face is both the
// walk's starting guess and its result, which lets successive calls carry on from the last face.
bool cnvAddPrimitivePointContact(const double p[3], int32_t k, int32_t part, cnvContactPatch* patch,
                                 const double uB[3], double tau, const ZancGjkShape* b, const cnvPolygon** face) {
  const V3 point(p), u(uB);
  const V3 q = point - u * tau;
  double x[3];
  if (!cnvSegmentSurfaceWalk(p, &q.x, uB, face, x)) return false;
  const double dep = (point - V3(x)).dot(u);
  // Too shallow to be worth a contact, yet the surface was reached, so the answer is still true.
  // With tau = -0.11 the limit is -0.0011, and a depth of -0.0005 adds nothing.
  if (dep > 0.01 * tau) return true;
  const cnvHull* hull = static_cast<const cnvHull*>(b->hull);
  append(patch, Frame::of(b->transform).apply(point), dep, k, kCnvFace, 0, part, polygonIndex(hull, *face));
  return true;
}

namespace {

// A capsule of half height h (h = 0: a sphere) in frame A against hull B: the walk's tests.
struct RoundTests {
  cnvContactPatch* patch;
  const cnvHull* hull;
  Frame toA;     // B's coordinates into A's
  Frame frameA;  // A to the world
  V3 uA;
  double r, h;
  bool capsule;
  // Borrowed from the caller; it must outlive the walk, since testedEdges remembers edges from one
  // call of edge() to the next.
  Scratch* scratch;

  // Measured along uA, which points from the primitive towards the hull, so a smaller value means
  // a vertex deeper in the primitive.
  double height(const cnvVertex* v) const { return toA.apply(V3(v->position)).dot(uA); }

  // Segment against the primitive: the sphere's parameter range is closed, the capsule's open.
  bool cross(const V3& p, const V3& d, double* t, int32_t* part) const {
    if (capsule) return cnvSegmentCapsuleIntersect(&p.x, &d.x, r, h, t, part);
    *part = 0;
    return cnvSegmentSphereIntersect(&p.x, &d.x, r, t);
  }

  // Pushes the vertex out of the primitive along uA by at most -tau. False means no contact and,
  // for the sphere, that the vertex is not inside; true can also come without a contact, when the
  // sphere's surface lies beyond that reach.
  bool vertex(const cnvVertex* v, double tau) {
    const V3 p = toA.apply(V3(v->position));
    const int32_t vi = vertexIndex(hull, v);
    if (capsule) {
      double t = 0.0;
      int32_t part = 0;
      const V3 d = uA * -tau;
      if (!cnvSegmentCapsuleIntersect(&p.x, &d.x, r, h, &t, &part)) return false;
      markVertex(append(patch, frameA.apply(p), tau * t, kCnvCurved, kCnvVertex, 1, part, vi), v);
      return true;
    }
    if (p.dot(p) >= r * r) return false;
    const V3 deeper = p - uA * tau;
    if (deeper.dot(deeper) <= r * r) return true;
    double lambda = 0.0;
    // Solves |p + lambda * uA| = r for the way out. With r = 1 and p = 0.9 * uA the roots are 0.1
    // and -1.9, and the exit at 0.1 means a separation of -0.1.
    if (!cnvQuadraticRoot(1.0, 2.0 * uA.dot(p), p.dot(p) - r * r, &lambda)) return true;
    markVertex(append(patch, frameA.apply(p), -lambda, kCnvCurved, kCnvVertex, 1, 0, vi), v);
    return true;
  }

  // Neighbouring vertices can offer the same edge again, so its index is recorded first and a
  // repeat is dropped. The crossing lies on both surfaces, hence the separation of zero.
  void edge(const cnvVertex* w, const cnvVertex* v) {
    const int32_t id = cnvDirectedEdgeIndex(hull, w, v);
    if (!scratch->testedEdges.insert(id)) return;
    const V3 a = toA.apply(V3(w->position)), b = toA.apply(V3(v->position));
    double t = 0.0;
    int32_t part = 0;
    if (!cross(a, b - a, &t, &part)) return;
    append(patch, frameA.apply(a + (b - a) * t), 0.0, kCnvCurved, kCnvEdge, -1, part, id);
  }

  // Where the primitive's surface meets the two faces of edge v-w, starting from m (world).
  void facesAtEdge(const cnvVertex* v, const cnvVertex* w, const V3& m) {
    const V3 mA = frameA.inverseApply(m);
    const V3 e = unitOrSame(V3(w->position) - V3(v->position));
    const cnvPolygon* faces[2];
    facesOfEdge(v, w, faces);
    for (const cnvPolygon* f : faces) {
      if (!f) continue;
      const V3 n = towardInsideFacet(f, v, w, e);
      // The length of dir limits the search: a crossing farther from m than r for a sphere, or r +
      // h for a capsule, is not found.
      const V3 dir = toA.rotate(n) * (capsule ? r + h : r);
      double t = 0.0;
      int32_t part = 0;
      if (capsule) {
        if (!cnvSegmentCapsuleIntersect(&mA.x, &dir.x, r, h, &t, &part)) continue;
      } else {
        if (!cnvQuadraticRoot(dir.dot(dir), 2.0 * mA.dot(dir), mA.dot(mA) - r * r, &t) || !(t >= 0.0 && t <= 1.0))
          continue;
      }
      const V3 pA = mA + dir * t;
      const V3 pB = toA.inverseApply(pA);
      // The ray runs in the face's unbounded plane, so the point goes back to B's coordinates to
      // check that it lies within the face itself.
      if (cnvFaceContainsPoint(f, &pB.x))
        append(patch, frameA.apply(pA), 0.0, kCnvCurved, kCnvFace, -1, part, polygonIndex(hull, f));
    }
  }

  // The vertex and edge tests run first because pairEdgeContacts is handed the patch they append
  // to. Its limit is the square of 0.1 * delta, so the sign of delta drops out.
  void walk(const cnvVertex* sv, double delta) {
    walkPrimitive(*this, patch, *scratch, sv, delta);
    pairEdgeContacts(patch, hull, 0.01 * delta * delta,
                     [this](const cnvVertex* v, const cnvVertex* w, const V3& m) { facesAtEdge(v, w, m); });
  }
};

RoundTests roundTests(cnvContactPatch* patch, const cnvHull* hull, const Frame& frameA, const Frame& frameB,
                      const double uA[3], double r, double h, bool capsule, Scratch* scratch) {
  return RoundTests{patch, hull, Frame::relative(frameB, frameA), frameA, V3(uA), r, h, capsule, scratch};
}

// One end cap of a capsule, a hemisphere of radius r around e (B's frame).
void addCapsuleCapContacts(cnvContactPatch* patch, const V3& e, double r, const V3& uB, const ZancGjkShape* b,
                           const cnvPolygon* start, double delta, const V3& axis, int32_t part, bool outer) {
  const cnvHull* hull = static_cast<const cnvHull*>(b->hull);
  const Frame frameB = Frame::of(b->transform);
  const cnvPolygon* face = start;
  bool ran = false, ok = false;
  V3 p;
  double x[3];
  // The pole of the outer end is tested at any depth. The inner end's pole points away from the
  // hull, so it is tried once the overlap exceeds r.
  if (outer || -delta > r) {
    p = outer ? e + axis * r : e - axis * r;
    const V3 q = p - uB * (1.1 * delta);
    ran = true;
    ok = cnvSegmentSurfaceWalk(&p.x, &q.x, &uB.x, &face, x);
    if (ok) append(patch, frameB.apply(p), (p - V3(x)).dot(uB), kCnvCurved, kCnvFace, 0, part, polygonIndex(hull, face));
  }
  // The cap's deepest point against a face is r from e against the face normal. When the normal is
  // within about 8 degrees of opposing the axis, that point nearly coincides with the outer pole,
  // so the second walk is skipped.
  if (face && V3(face->normal).dot(axis) > -0.99) {
    p = e - V3(face->normal) * r;
    const V3 q = e - uB * delta;
    ran = true;
    ok = cnvSegmentSurfaceWalk(&p.x, &q.x, &uB.x, &face, x);
  }
  // Without a walk p and x were never set, and ok speaks for the last walk that ran.
  if (!ran || !ok || !face) return;
  // A cap meets a face at its deepest point. The points of the circle where it cuts the face's
  // plane are not contacts: held at no gap, the one ahead of a rolling capsule lifts it off the
  // face at every step, and it hops.
  if (outer) append(patch, frameB.apply(p), (p - V3(x)).dot(uB), kCnvCurved, kCnvFace, 0, part, polygonIndex(hull, face));
}

}  // namespace

// Finds the sphere's contacts in B's frame, starting from the best face at svB, then walks the
// hull's vertices and edges if the patch holds anything. uA and uB are one line seen in the two
// frames, pointing towards the other shape; delta is negative for overlap.
void addSphereConvexContacts(cnvContactPatch* patch, const double* transformA, double r, const ZancGjkShape* b,
                             const double uA[3], const double uB[3], const double d[3], double delta,
                             const cnvVertex* svB, bool deep) {
  const cnvHull* hull = static_cast<const cnvHull*>(b->hull);
  const Frame frameA = Frame::of(transformA), frameB = Frame::of(b->transform);
  const V3 u(uB);
  const V3 o = frameB.inverseApply(frameA.t);
  const cnvPolygon* face = cnvBestFaceAtVertex(svB, uB);
  Ky::KyAssertImplementation("Zanc/src/ConvexConvex", 2535, face != nullptr,
                             "addSphereConvexContacts: convex support vertex inapropriate\n");
  double x[3];
  const V3 s = o - u * r;
  // A tenth more than the overlap, so the segment ends past the surface rather than on it: delta =
  // -0.1 gives a length of 0.11.
  const V3 e = s - u * (1.1 * delta);
  if (face && cnvSegmentSurfaceWalk(&s.x, &e.x, uB, &face, x)) {
    const V3 xp(x), n(face->normal);
    const int32_t fi = polygonIndex(hull, face);
    append(patch, frameB.apply(s), (s - xp).dot(u), kCnvCurved, kCnvFace, 0, 0, fi);
    // Once the overlap exceeds the diameter the far side is buried too. It lies 2r further along
    // u, so with r = 0.1 a first separation of -0.25 leaves -0.05 there.
    if (deep && -delta > 2.0 * r) {
      const V3 s2 = s + u * (2.0 * r);
      if ((s2 - xp).dot(u) < 0.0) append(patch, frameB.apply(s2), (s2 - xp).dot(u), kCnvCurved, kCnvFace, 0, 0, fi);
    }
    // A sphere meets a face at one point. The points of the circle where it cuts the face's plane
    // are not contacts: held at no gap, the one ahead of a rolling sphere lifts it off the face
    // at every step, and it hops.
    if (deep && -delta > r) {
      // The centre itself is now below the surface, so four points a quarter turn apart on a great
      // circle are tested as well. The nearest edge gives the circle's first direction, and
      // crossing it with the face normal gives the second.
      double edge[3];
      cnvFaceContainsPointNearestEdge(face, x, edge);
      const V3 t1 = unitOrSame(V3(edge)), t2 = t1.cross(n);
      for (const V3& point : {o + t1 * r, o - t1 * r, o + t2 * r, o - t2 * r})
        cnvAddPrimitivePointContact(&point.x, kCnvCurved, 0, patch, uB, delta, b, &face);
    }
  }
  if (patch->count > 0) {
    Scratch scratch;
    RoundTests tests = roundTests(patch, hull, frameA, frameB, uA, r, 0.0, false, &scratch);
    tests.walk(svB, delta);
  }
  setNormals(patch, 0, d);
  if (patch->result)
    for (int i = 0; i < 3; ++i) patch->result->contactsNormal[i] = d[i];
}

void cnvCollectCapsuleContacts(cnvContactPatch* patch, const ZancGjkShape* a, const ZancGjkShape* b,
                               const double uA[3], const double uB[3], const double d[3], double delta,
                               const cnvVertex* svB) {
  const cnvHull* capsuleHull = static_cast<const cnvHull*>(a->hull);
  const cnvHull* hull = static_cast<const cnvHull*>(b->hull);
  const Frame frameA = Frame::of(a->transform), frameB = Frame::of(b->transform);
  // The capsule lies along its local z axis, and the half height is read from vertex 0, so that
  // vertex must be the +z end.
  const double r = a->fatness, h = capsuleHull->vertices[0].position[2];
  const V3 ua(uA), ub(uB);
  // Chooses the end facing B; axis and part follow this sign, and a capsule lying exactly level
  // takes the +z end.
  const double s = ua.z >= 0.0 ? 1.0 : -1.0;
  const int32_t part = ua.z >= 0.0 ? 1 : -1;
  const V3 axisWorld = frameA.column(2) * s;
  const V3 axis = frameB.inverseRotate(axisWorld);
  // Rounding can bring ua.z slightly above 1, and fmax keeps the root from becoming NaN.
  const double sinTheta = std::sqrt(std::fmax(0.0, 1.0 - ua.z * ua.z));

  // The cylinder's wall starts (1 - sinTheta) * r above the cap's deepest point, so a shallower
  // overlap involves the cap alone. With r = 0.1 and ua.z = 0.8, sinTheta is 0.6 and the limit
  // 0.04: an overlap of 0.03 goes to the sphere, 0.05 goes on to the full tests.
  if (r > -delta && (std::fabs(ua.z) > 0.9999999 || (1.0 - sinTheta) * r > -delta)) {
    // Only the end facing B can touch: a sphere there.
    double cap[16];
    // The sphere keeps the capsule's rotation because uA is given in the capsule's frame; just the
    // origin moves to the cap's centre.
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) cap[4 * j + i] = frameA.r[3 * j + i];
    cap[3] = cap[7] = cap[11] = 0.0;
    const V3 centre = frameA.t + axisWorld * h;
    store(centre, cap + 12);
    cap[15] = 1.0;
    const uint32_t first = patch->count;
    addSphereConvexContacts(patch, cap, r, b, uA, uB, d, delta, svB, false);
    // The sphere code labels its contacts as part 0; those it has just added are relabelled with
    // the end they belong to.
    for (uint32_t k = first; k < patch->count; ++k) patch->buffer[k].index1 = part;
    return;
  }

  const cnvPolygon* f0 = cnvBestFaceAtVertex(svB, uB);
  Ky::KyAssertImplementation("Zanc/src/ConvexConvex", 2850, f0 != nullptr,
                             "CnvGetContactListWalkForCapsule: support vertex inapropriate\n");
  if (f0) {
    const V3 o = frameB.inverseApply(frameA.t);
    const V3 z(0.0, 0.0, s);
    const V3 dir1A = unitOrSame(z.cross(ua));
    // This double cross product points opposite to the part of ua square to the axis, so top -
    // dir3 * r, the first line tried below, is the side nearest B.
    const V3 dir3A = z.cross(dir1A);
    const V3 dir1 = frameB.inverseRotate(frameA.rotate(dir1A));
    const V3 dir3 = frameB.inverseRotate(frameA.rotate(dir3A));
    const V3 top = o + axis * h;
    const cnvPolygon* face = f0;
    const double tau = 1.1 * delta;
    double x[3];
    // Four lines along the cylinder, a quarter turn apart, are walked both ways for surface
    // crossings. pTried and qTried stop an end being tested twice: with no crossing both ends are
    // tested, with one crossing one end, and with two crossings both ends again.
    for (const V3& p : {top - dir3 * r, top + dir3 * r, top - dir1 * r, top + dir1 * r}) {
      const V3 q = p - axis * (2.0 * h);
      bool pTried = false, qTried = false;
      if (cnvEdgeSurfaceWalk(&p.x, &q.x, &face, x)) {
        append(patch, frameB.apply(V3(x)), 0.0, kCnvCurved, kCnvFace, -1, 0, polygonIndex(hull, face));
        cnvAddPrimitivePointContact(&q.x, kCnvEdge, 0, patch, uB, tau, b, &face);
        qTried = true;
      } else {
        cnvAddPrimitivePointContact(&p.x, kCnvCurved, 0, patch, uB, tau, b, &face);
        pTried = true;
      }
      if (cnvEdgeSurfaceWalk(&q.x, &p.x, &face, x)) {
        append(patch, frameB.apply(V3(x)), 0.0, kCnvCurved, kCnvFace, -1, 0, polygonIndex(hull, face));
        if (!pTried) cnvAddPrimitivePointContact(&p.x, kCnvEdge, 0, patch, uB, tau, b, &face);
      } else if (!qTried) {
        cnvAddPrimitivePointContact(&q.x, kCnvEdge, 0, patch, uB, tau, b, &face);
      }
    }
    addCapsuleCapContacts(patch, top, r, ub, b, f0, delta, axis, part, true);
    // The far cap's centre is 2h * |ua.z| further from the hull than the near one. With h = 0.5
    // and ua.z = 0.1 that is 0.1, so an overlap of 0.12 includes it and 0.05 does not.
    if (2.0 * h * std::fabs(ua.z) <= -delta) addCapsuleCapContacts(patch, o - axis * h, r, ub, b, f0, delta, axis, -part, false);
  }
  if (patch->count > 0) {
    Scratch scratch;
    RoundTests tests = roundTests(patch, hull, frameA, frameB, uA, r, h, true, &scratch);
    tests.walk(svB, delta);
  }
  setNormals(patch, 0, d);
  if (patch->result)
    for (int i = 0; i < 3; ++i) patch->result->contactsNormal[i] = d[i];
}

// Without a buffer for the patch nothing is collected or finished. finishPatch must come last,
// since it works on the whole patch.
void CnvGetContactListWalkForCapsule(ZancIntersectResult* result, const ZancGjkShape* a, const ZancGjkShape* b,
                                     const double uA[3], const double uB[3], const double d[3], double delta,
                                     const cnvVertex* svB) {
  PoolPatch pooled(result);
  if (!pooled.patch.buffer) return;
  cnvCollectCapsuleContacts(&pooled.patch, a, b, uA, uB, d, delta, svB);
  finishPatch(&pooled.patch, d, delta);
}
