// The cylinder member of the contact walks: the hull's vertices near the support vertex first,
// then the cylinder's rim points, side lines and rim circles against the hull's faces.
#include <cmath>

#include "convex/ConvexConvexWalkScratch.h"
#include "ZancPrimitives.h"

using namespace CnvWalk;

namespace {

// Part 0 is the round side; a cap carries a nonzero part, passed below as s or -s for its end of
// the axis.
int32_t kindOfPart(int32_t part) { return part != 0 ? kCnvFace : kCnvCurved; }

struct CylinderTests {
  cnvContactPatch* patch;
  const cnvHull* hull;
  Frame toA;     // B's coordinates into A's
  Frame frameA;  // A to the world
  V3 uA;
  double r, h;
  Scratch* scratch;

  double height(const cnvVertex* v) const { return toA.apply(V3(v->position)).dot(uA); }

  // Casts from the hull vertex in A's frame along uA by tau, with the sign turned. As uA is unit,
  // t is a fraction of |tau| and tau * t the signed separation: tau = -0.2 and t = 0.5 give -0.1.
  bool vertex(const cnvVertex* v, double tau) {
    const V3 p = toA.apply(V3(v->position));
    const V3 d = uA * -tau;
    double t = 0.0;
    int32_t part = 0;
    if (!cnvSegmentCylinderIntersect(&p.x, &d.x, r, h, &t, &part)) return false;
    markVertex(append(patch, frameA.apply(p), tau * t, kindOfPart(part), kCnvVertex, 1, part, vertexIndex(hull, v)), v);
    return true;
  }

  // The id stands for the edge from w towards v, and testedEdges lets it through once however
  // often the walk comes by. The crossing is stored at separation 0 with the id, which
  // cnvCollectCylinderContacts may later read back from index2 to orient the rim points.
  void edge(const cnvVertex* w, const cnvVertex* v) {
    const int32_t id = cnvDirectedEdgeIndex(hull, w, v);
    if (!scratch->testedEdges.insert(id)) return;
    const V3 a = toA.apply(V3(w->position)), b = toA.apply(V3(v->position));
    const V3 d = b - a;
    double t = 0.0;
    int32_t part = 0;
    if (!cnvSegmentCylinderIntersect(&a.x, &d.x, r, h, &t, &part)) return;
    append(patch, frameA.apply(a + d * t), 0.0, kindOfPart(part), kCnvEdge, -1, part, id);
  }

  // From the world point m on edge v-w, probes each of the two adjoining faces inwards for the
  // place where it meets the cylinder.
  void facesAtEdge(const cnvVertex* v, const cnvVertex* w, const V3& m) {
    const V3 mA = frameA.inverseApply(m);
    const V3 e = unitOrSame(V3(w->position) - V3(v->position));
    const cnvPolygon* faces[2];
    facesOfEdge(v, w, faces);
    for (const cnvPolygon* f : faces) {
      if (!f) continue;
      const V3 dir = toA.rotate(towardInsideFacet(f, v, w, e)) * (r + h);
      double t = 0.0;
      int32_t part = 0;
      if (!cnvSegmentCylinderIntersect(&mA.x, &dir.x, r, h, &t, &part)) continue;
      const V3 pA = mA + dir * t;
      const V3 pB = toA.inverseApply(pA);
      // The probe follows the face's plane and may run past its rim before it meets the cylinder,
      // so the hit has to lie within the polygon to count.
      if (cnvFaceContainsPoint(f, &pB.x))
        append(patch, frameA.apply(pA), 0.0, kindOfPart(part), kCnvFace, -1, part, polygonIndex(hull, f));
    }
  }
};

// Two unit vectors completing the unit vector n to a right-handed frame.
void planeSpace(const V3& n, V3& p, V3& q) {
  // The branch keeps the root away from zero: for a unit n the sum under it is at least 1/3 here
  // and at least 1/2 in the other case. For n = (0, 1, 0) the first form would divide by zero; the
  // second gives p = (0, 0, 1) and q = (1, 0, 0).
  if (std::fabs(n.x) + std::fabs(n.z) > std::fabs(n.y)) {
    const double s = 1.0 / std::sqrt(n.x * n.x + n.z * n.z);
    p = V3(n.z * s, 0.0, -n.x * s);
  } else {
    const double s = 1.0 / std::sqrt(n.y * n.y + n.z * n.z);
    p = V3(0.0, -n.z * s, n.y * s);
  }
  q = n.cross(p);
}

}  // namespace

void cnvCollectCylinderContacts(cnvContactPatch* patch, const ZancGjkShape* a, const ZancGjkShape* b,
                                const double uA[3], const double uB[3], const double d[3], double delta,
                                const cnvVertex* svB) {
  const ZancCylinder* cylinder = static_cast<const ZancCylinder*>(a->hull);
  const cnvHull* hull = static_cast<const cnvHull*>(b->hull);
  const Frame frameA = Frame::of(a->transform), frameB = Frame::of(b->transform);
  const double r = cylinder->radius, h = cylinder->halfHeight;
  const V3 ua(uA), ub(uB);
  // uA points from A towards B, so its z sign picks the cap nearer B; z and axis point to that
  // cap, and index s names it in the rim contacts.
  const int32_t s = ua.z >= 0.0 ? 1 : -1;
  const V3 z(0.0, 0.0, static_cast<double>(s));
  const V3 axis = frameB.inverseRotate(frameA.column(2) * static_cast<double>(s));
  const V3 o = frameB.inverseApply(frameA.t);

  // The walk has to come before the rim points: when the cylinder stands straight along the
  // direction, they are oriented by an edge contact the walk has left in the patch.
  Scratch scratch;
  CylinderTests tests{patch, hull, Frame::relative(frameB, frameA), frameA, ua, r, h, &scratch};
  walkPrimitive(tests, patch, scratch, svB, delta);
  pairEdgeContacts(patch, hull, 0.01 * delta * delta,
                   [&tests](const cnvVertex* v, const cnvVertex* w, const V3& m) { tests.facesAtEdge(v, w, m); });

  const cnvPolygon* face = cnvBestFaceAtVertex(svB, uB);
  Ky::KyAssertImplementation("Zanc/src/ConvexConvex", 3017, face != nullptr,
                             "CnvGetContactListWalkForCylinder: support vertex inapropriate\n");
  if (face) {
    // Radial directions: dir3 points away from B, so R0 is the near cap's rim point nearest B.
    V3 dir1, dir3;
    // The length of c is the sine of the tilt between the axis and uA. For s = 1 and ua = (0.6, 0,
    // 0.8), c becomes (0, 1, 0) and z x c is (-1, 0, 0), opposite to ua's radial part.
    V3 c = z.cross(ua);
    const double len = std::sqrt(c.dot(c));
    if (len >= 1e-7) {
      c /= len;
      dir1 = frameB.inverseRotate(frameA.rotate(c));
      dir3 = frameB.inverseRotate(frameA.rotate(z.cross(c)));
    } else {
      // Without a tilt no rim point is nearest B. The first hull edge found crossing the cylinder
      // then sets the frame, dir3 square to it and to the axis; with no such edge a frame about
      // the axis serves.
      const ZancContact* edge = nullptr;
      for (uint32_t k = 0; k < patch->count && !edge; ++k)
        if (patch->buffer[k].dimension1 == kCnvEdge) edge = &patch->buffer[k];
      if (edge) {
        const cnvVertex* v = &hull->vertices[cnvDirectedEdgeStart(edge->index2)];
        const cnvVertex* w = v->neighbours[cnvDirectedEdgeSlot(edge->index2)];
        dir3 = unitOrSame((V3(w->position) - V3(v->position)).cross(axis));
        dir1 = unitOrSame(dir3.cross(axis));
      } else {
        planeSpace(axis, dir1, dir3);
      }
    }
    const V3 top = o + axis * h;
    const V3 across = axis * (2.0 * h);
    V3 rim[8] = {top - dir3 * r, top + dir3 * r, top - dir1 * r, top + dir1 * r};
    // Point k + 4 is straight across from point k, so the pair bounds one side line of the
    // cylinder; the loop over the side lines relies on this pairing.
    for (int k = 0; k < 4; ++k) rim[k + 4] = rim[k] - across;
    const cnvPolygon* handles[4] = {face, face, face, face};
    const double tau = 1.1 * delta;
    bool touching[8] = {};
    // R0 and R4 move their own handle; the other rim points start from F and leave it there.
    touching[0] = cnvAddPrimitivePointContact(&rim[0].x, kCnvEdge, s, patch, uB, tau, b, &handles[0]);
    // When the near cap's point nearest B does not touch, its other three points are not tried;
    // their touching flags stay false and their side lines take the crossing search below.
    for (int k = 1; k < 4 && touching[0]; ++k) {
      const cnvPolygon* copy = handles[k];
      touching[k] = cnvAddPrimitivePointContact(&rim[k].x, kCnvEdge, s, patch, uB, tau, b, &copy);
    }
    const cnvPolygon* farHandle = face;
    touching[4] = cnvAddPrimitivePointContact(&rim[4].x, kCnvEdge, -s, patch, uB, tau, b, &farHandle);
    for (int k = 5; k < 8 && touching[4]; ++k) {
      const cnvPolygon* copy = face;
      touching[k] = cnvAddPrimitivePointContact(&rim[k].x, kCnvEdge, -s, patch, uB, tau, b, &copy);
    }
    // A rim meets a face at its deepest point, a lying cylinder along its deepest line. The
    // points of the circle where a rim cuts the face's plane are not contacts: held at no gap,
    // the one ahead of a rolling cylinder lifts it off the face at every step, and it hops.
    for (int k = 0; k < 4; ++k) {
      const cnvPolygon*& fk = handles[k];
      const V3& rk = rim[k];
      const V3& far = rim[k + 4];
      double x[3];
      if (touching[k]) {
        // The near end is in the hull. Either the side line leaves the hull before the far end,
        // giving a contact at that exit, or the far end is inside too and is probed itself, along
        // +ub because tau is negative.
        if (cnvSegmentSurfaceWalk(&rk.x, &far.x, uB, &fk, x)) {
          append(patch, frameB.apply(V3(x)), 0.0, kCnvCurved, kCnvFace, -1, 0, polygonIndex(hull, fk));
        } else {
          const V3 down = far - ub * tau;
          if (cnvSegmentSurfaceWalk(&far.x, &down.x, uB, &fk, x))
            append(patch, frameB.apply(far), -std::fabs((far - rk).dot(ub)), kCnvFace, kCnvFace, -1, -s,
                   polygonIndex(hull, fk));
        }
      } else {
        // With the near end clear of the hull, the side line is searched from both ends, so that
        // it can give the point where it enters and the point where it leaves.
        if (cnvEdgeSurfaceWalk(&far.x, &rk.x, &fk, x))
          append(patch, frameB.apply(V3(x)), 0.0, kCnvCurved, kCnvFace, -1, 0, polygonIndex(hull, fk));
        if (cnvEdgeSurfaceWalk(&rk.x, &far.x, &fk, x))
          append(patch, frameB.apply(V3(x)), 0.0, kCnvCurved, kCnvFace, -1, 0, polygonIndex(hull, fk));
        // Once the overlap is deeper than the radius, the side line nearest B is enough here and
        // the other three are skipped.
        if (k == 0 && -delta > r) break;
      }
    }
  }
  setNormals(patch, 0, d);
  if (patch->result)
    for (int i = 0; i < 3; ++i) patch->result->contactsNormal[i] = d[i];
}

void CnvGetContactListWalkForCylinder(ZancIntersectResult* result, const ZancGjkShape* a, const ZancGjkShape* b,
                                      const double uA[3], const double uB[3], const double d[3], double delta,
                                      const cnvVertex* svB) {
  PoolPatch pooled(result);
  // Without a buffer for the patch the result is left without contacts from this walk.
  if (!pooled.patch.buffer) return;
  cnvCollectCylinderContacts(&pooled.patch, a, b, uA, uB, d, delta, svB);
  finishPatch(&pooled.patch, d, delta);
}
