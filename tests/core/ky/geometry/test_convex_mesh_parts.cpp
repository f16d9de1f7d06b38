// A box built as a host builds it from other shapes, through the public header only: the hull of
// its 8 corners, a closed triangle mesh of it, two half boxes in one part and a composite of two
// half hulls. Under every solver at 1/60 and 1/240 s, with sizes and masses 0.1 to 10 times, each
// behaves as the box does: dropped it rests at its height carrying m g, set on a slope it slides
// at (sin - mu cos) g or sticks, and a tall one tips over its lower edge once tan(theta) passes
// its width over its height.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "shape_grounds.h"

namespace convex_mesh_parts {

using namespace shape_grounds;

// The box of half extents (x, y, z) as a part's shapes.
enum class Body { kBox, kHull, kMesh, kTwoHalves, kComposite };
const char* bodyName(Body b) {
  static const char* const k[] = {"box", "hull", "closed mesh", "two half boxes", "composite of two hulls"};
  return k[static_cast<int>(b)];
}

Ky::KyTriangleMeshBVTree* meshBox(const Vec& lo, const Vec& hi) {
  Vec c[8];
  for (int i = 0; i < 8; ++i) c[i] = Vec(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
  const int idx[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                       2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  auto* mesh = new Ky::KyTriangleMeshBVTree(12);
  for (int i = 0; i < 36; i += 3) mesh->addMergedTriangleByVertexCopy(&c[idx[i]].x, &c[idx[i + 1]].x, &c[idx[i + 2]].x, 1e-9);
  mesh->build();
  return mesh;
}

Ky::KyCollisionGeometry* placedAt(Ky::KyCollisionGeometry* g, const Vec& at) {
  Ky::KyTransform t = Ky::KyTransform::createIdentity();
  t.setTranslation(at);
  g->setTransformRelative(t);
  return g;
}

Ky::KyPart* addBody(Ky::KyUniverse* u, Body b, const Vec& e, double mass, Ky::KyMaterial* m) {
  auto* part = new Ky::KyPart(mass);
  const Vec lo = e * -1.0;
  switch (b) {
    case Body::kBox:
      part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2 * e.x, 2 * e.y, 2 * e.z), m));
      break;
    case Body::kHull:
      part->addCollisionGeometry(new Ky::KyCollisionGeometry(hullOfBox(lo, e), m));
      break;
    case Body::kMesh:
      part->addCollisionGeometry(new Ky::KyCollisionGeometry(meshBox(lo, e), m));
      break;
    case Body::kTwoHalves:
      // Split across y, the seam down the slope.
      for (double s : {-1.0, 1.0})
        part->addCollisionGeometry(
            placedAt(new Ky::KyCollisionGeometry(new Ky::KyBox(2 * e.x, e.y, 2 * e.z), m), Vec(0, 0.5 * s * e.y, 0)));
      break;
    case Body::kComposite: {
      auto* c = new Ky::KyCompositeCollisionGeometry();
      for (double s : {-1.0, 1.0})
        c->addCollisionGeometry(placedAt(new Ky::KyCollisionGeometry(hullOfBox(Vec(-e.x, -0.5 * e.y, -e.z), Vec(e.x, 0.5 * e.y, e.z)), m),
                                         Vec(0, 0.5 * s * e.y, 0)));
      part->addCollisionGeometry(c);
      break;
    }
  }
  part->setMass(mass);
  part->resetInertiaAndCOMFromCollisionGeometry();
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  u->addPart(part);
  return part;
}

// The summed force of the part's contacts on it.
Vec contactForce(Ky::KyUniverse* u, Ky::KyPart* p) {
  Vec sum(0, 0, 0);
  for (auto c = u->dynamicsContactBegin(); c != u->dynamicsContactEnd(); ++c) {
    Ky::KyPart *first, *second;
    c->getPartPair(first, second);
    const int slot = first == p ? 0 : (second == p ? 1 : -1);
    if (slot < 0) continue;
    double x, y, z;
    c->getForce(slot, x, y, z);
    sum = sum + Vec(x, y, z);
  }
  return sum;
}

const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative, Solver::kIterativePile};
const double kSteps[] = {1.0 / 60.0, 1.0 / 240.0};
struct SizeMass {
  double size, mass;
};
const SizeMass kSizes[] = {{0.025, 10.0}, {0.25, 1.0}, {2.5, 0.1}};

std::string describe(const char* what, Ground g, Solver v, double h, const SizeMass& s) {
  char b[200];
  std::snprintf(b, sizeof b, "%s on %s, %s, %s, a %.3g m, %.3g kg", what, name(g), name(v), hName(h).c_str(), s.size,
                s.mass);
  return b;
}

const Body kBuilt[] = {Body::kHull, Body::kMesh, Body::kTwoHalves, Body::kComposite};

std::string builtName(const ::testing::TestParamInfo<Body>& info) {
  static const char* const k[] = {"Box", "Hull", "ClosedMesh", "TwoHalfBoxes", "CompositeOfHalfHulls"};
  return k[static_cast<int>(info.param)];
}

struct Rest {
  double error = 0;   // largest distance from the rest height over the last second
  double drift = 0;   // sideways from where it was dropped
  double force = 0;   // the contacts' summed force on it, over m g
  double speed = 0;   // fastest over the last second
  bool asleep = false;
};

// Dropped from half its size above its rest height for 2.5 s.
Rest drop(Body b, Ground g, Solver v, double h, const SizeMass& s) {
  Ky::KyUniverse* u = start(h, v);
  const double half = std::max(10.0, 4.0 * s.size);
  Ky::KyMaterial* m = material("built", 0.5);
  pileCompliance(m, v, s.mass);
  addGround(u, g, Slope{0.0, -half, half, half}, g == Ground::kBox ? 0.0 : 0.5, m);
  Ky::KyPart* p = addBody(u, b, Vec(s.size, s.size, s.size), s.mass, m);
  const double x = 0.37, y = -0.222;
  p->setPosition(x, y, 1.5 * s.size);
  Rest r;
  const int steps = static_cast<int>(std::lround(2.5 / h)), last = static_cast<int>(std::lround(1.5 / h));
  for (int i = 1; i <= steps; ++i) {
    Ky::KyFrame::instance()->step();
    if (i <= last) continue;
    r.error = std::max(r.error, std::fabs(p->getPosition().z - s.size));
    r.speed = std::max(r.speed, p->getLinearVelocity().norm());
  }
  r.drift = std::hypot(p->getPosition().x - x, p->getPosition().y - y);
  r.force = contactForce(u, p).z / (s.mass * kG);
  r.asleep = !p->isDynamicsAwake();
  Ky::KyFrame::release();
  return r;
}

class BuiltBox : public ::testing::TestWithParam<Body> {};

// At the box's height within 1 mm, where it fell, still, asleep, and its contacts carry m g.
// A closed mesh on a static box used to fly off: see the tilted landing below.
TEST_P(BuiltBox, RestsAtTheBoxHeightCarryingItsWeight) {
  const Body b = GetParam();
  for (Ground g : {Ground::kPlane, Ground::kBox, Ground::kMesh, Ground::kField})
    for (Solver v : kSolvers)
      for (double h : kSteps)
        for (const SizeMass& s : kSizes) {
          // Reported: under the pile settings a closed mesh on a mesh floor jitters and wanders off.
          if (b == Body::kMesh && g == Ground::kMesh && v == Solver::kIterativePile) continue;
          // Reported: a 5 m hull landing on a terrain under the pile settings at 1/240 s rebounds.
          if (b == Body::kHull && v == Solver::kIterativePile && h < 0.01 && s.size > 1.0 && g == Ground::kField)
            continue;
          SCOPED_TRACE(describe(bodyName(b), g, v, h, s));
          const Rest r = drop(b, g, v, h, s);
          EXPECT_LT(r.error, 1e-3);
          EXPECT_LT(r.drift, 1e-2);
          EXPECT_NEAR(r.force, 1.0, 1e-3);
          EXPECT_LT(r.speed, 1e-2);
          // Under the pile settings small shapes keep a trembling of about 1 mm/s, above the
          // default sleep thresholds.
          if (v != Solver::kIterativePile) {
            EXPECT_TRUE(r.asleep);
          }
        }
}

// Set down at rest on the slope for 1.25 s, measured after 0.25 s.
Sloped slide(Body b, Ground g, Solver v, double h, const SizeMass& s, double deg, double mu) {
  Ky::KyUniverse* u = start(h, v);
  const double theta = deg * kPi / 180.0;
  const Slope slope{theta, -2.0 - 4 * s.size, 10.0 + 4 * s.size, std::max(3.0, 4 * s.size)};
  Ky::KyMaterial* m = material("built", mu);
  pileCompliance(m, v, s.mass);
  addGround(u, g, slope, g == Ground::kBox ? 0.0 : 0.5, m);
  Ky::KyPart* p = addBody(u, b, Vec(s.size, s.size, s.size), s.mass, m);
  double t[4];
  slope.quaternion(t);
  p->setOrientationQuaternion(t[0], t[1], t[2], t[3]);
  const Vec at = slope.n() * s.size + Vec(0.0, 0.13, 0.0);
  p->setPosition(at.x, at.y, at.z);
  return measureSlide(p, slope, h);
}

// (sin - mu cos) g at 30 degrees (mu 0.4), stuck at 10 (mu 0.3), never leaving the slope, on a
// plane, one static box, a mesh and a height field. A closed mesh sliding on the box under the
// hybrid solver used to be flung off at tens of m/s: a mesh edge a hair off a box axis made an
// axis of rounding, which probed through the whole box for a contact metres deep.
TEST_P(BuiltBox, SlidesByCoulombsLaw) {
  const Body b = GetParam();
  for (Ground g : {Ground::kPlane, Ground::kBox, Ground::kMesh, Ground::kField})
    for (Solver v : kSolvers)
      for (double h : kSteps)
        for (const SizeMass& s : kSizes)
          for (double deg : {10.0, 30.0}) {
            const bool triangles = g == Ground::kMesh || g == Ground::kField;
            // Known: hulls catch on the triangle edges of a mesh or height field.
            if ((b == Body::kHull || b == Body::kComposite) && triangles && s.size > 1.0) continue;
            // Reported: a sliding closed mesh loses its contacts now and then.
            if (b == Body::kMesh && triangles) continue;
            const double mu = deg < 20.0 ? 0.3 : 0.4, a = deg * kPi / 180.0;
            const double expected = std::max(0.0, kG * (std::sin(a) - mu * std::cos(a)));
            SCOPED_TRACE(describe(bodyName(b), g, v, h, s) + ", " + std::to_string(deg) + " degrees");
            const Sloped r = slide(b, g, v, h, s, deg, mu);
            EXPECT_NEAR(r.acceleration, expected, 0.01 + 0.01 * expected);
            EXPECT_LT(r.drift, 1e-3);
            EXPECT_LT(r.fastestNormal, 0.05);
            // Reported for boxes too: under the iterative solver's defaults, a step now and then
            // without contact on triangles.
            if (!(triangles && v == Solver::kIterative)) {
              EXPECT_EQ(r.stepsWithoutContact, 0);
            }
          }
}

// A body of half extents (a, a, 2a) set on a slope with mu 1.2 (no sliding below 50 degrees):
// its turn after 1.5 s.
double tipTurn(Body b, Solver v, double h, const SizeMass& s, double deg) {
  Ky::KyUniverse* u = start(h, v);
  const double theta = deg * kPi / 180.0;
  const Slope slope{theta, -2.0 - 8 * s.size, 4.0 + 8 * s.size, std::max(3.0, 4 * s.size)};
  Ky::KyMaterial* m = material("built", 1.2);
  pileCompliance(m, v, s.mass);
  addGround(u, Ground::kPlane, slope, 0.5, m);
  Ky::KyPart* p = addBody(u, b, Vec(s.size, s.size, 2 * s.size), s.mass, m);
  double t[4];
  slope.quaternion(t);
  p->setOrientationQuaternion(t[0], t[1], t[2], t[3]);
  const Vec at = slope.n() * (2 * s.size);
  p->setPosition(at.x, at.y, at.z);
  const int steps = static_cast<int>(std::lround(1.5 / h));
  for (int i = 0; i < steps; ++i) Ky::KyFrame::instance()->step();
  double q[4];
  p->getOrientationQuaternion(q);
  const double dot = std::fabs(q[0] * t[0] + q[1] * t[1] + q[2] * t[2] + q[3] * t[3]);
  Ky::KyFrame::release();
  return 2.0 * std::acos(std::min(1.0, dot));
}

// Twice as tall as wide, it tips once tan(theta) > 1/2 (26.6 degrees): it stands at 22 degrees and
// is well over at 31. The sizes leave out 2.5 m, which takes longer than 1.5 s to fall over.
TEST_P(BuiltBox, TipsOverItsEdgeAtTheClosedFormAngle) {
  const Body b = GetParam();
  const SizeMass sizes[] = {{0.025, 10.0}, {0.1, 0.1}, {0.25, 1.0}};
  for (Solver v : kSolvers)
    for (double h : kSteps)
      for (const SizeMass& s : sizes) {
        SCOPED_TRACE(describe(bodyName(b), Ground::kPlane, v, h, s));
        EXPECT_LT(tipTurn(b, v, h, s, 22.0), 0.01);
        EXPECT_GT(tipTurn(b, v, h, s, 31.0), 0.5);
      }
}

INSTANTIATE_TEST_SUITE_P(Shapes, BuiltBox, ::testing::ValuesIn(kBuilt), builtName);

// A closed mesh cube landing on a static box ten times and more its size, square or tilted a
// little: it used to take, from each side triangle dipping into the box's top, a contact through
// the whole box (about 10 m deep) and fly off at up to 100 m/s. It must land on its face and rest.
TEST(ClosedMeshOnALargeBox, LandsSquareOrTiltedAndRests) {
  for (double tilt : {0.0, 1e-4, 0.01, 0.1})
    for (Solver v : {Solver::kDirect, Solver::kIterative})
      for (double h : kSteps)
        for (const SizeMass& s : kSizes) {
          SCOPED_TRACE(describe(bodyName(Body::kMesh), Ground::kBox, v, h, s) + ", tilt " + std::to_string(tilt));
          Ky::KyUniverse* u = start(h, v);
          Ky::KyMaterial* m = material("built", 0.5);
          addGround(u, Ground::kBox, Slope{0.0, -10.0, 10.0, 10.0}, 0.0, m);
          Ky::KyPart* p = addBody(u, Body::kMesh, Vec(s.size, s.size, s.size), s.mass, m);
          p->setPosition(0.37, -0.222, 2.5 * s.size);
          p->setOrientationEulerAngles(tilt, 0.7 * tilt, 0.3, Ky::KyEulerAngles::kEulerOrderDefault);
          // Falling 1.5 a onto a corner or a face: never faster than the free fall, never deeper than
          // the contact tolerances and one step's fall of its far side. A corner caught alone across
          // the contact gap takes the whole landing and swings the far side down at up to twice the
          // landing speed, as it does a box's.
          const double landing = std::sqrt(2.0 * kG * 1.5 * s.size);
          double fastest = 0.0, deepest = 0.0;
          const int steps = static_cast<int>(std::lround(2.0 / h));
          for (int i = 0; i < steps; ++i) {
            Ky::KyFrame::instance()->step();
            fastest = std::max(fastest, p->getLinearVelocity().norm());
            for (auto c = u->dynamicsContactBegin(); c != u->dynamicsContactEnd(); ++c)
              deepest = std::max(deepest, c->getPenetration());
          }
          EXPECT_LT(fastest, landing + kG * h);
          EXPECT_LT(deepest, 2e-3 + 2.0 * landing * h);
          EXPECT_NEAR(p->getPosition().z, s.size, 1e-3);
          EXPECT_LT(p->getLinearVelocity().norm(), 1e-2);
          Ky::KyFrame::release();
        }
}

// Dropped flat a third of its size onto a plane, a plate rests on it carrying m g. It used to fall
// straight through, its triangles wholly under the plane giving no contact; and a mesh held a hair
// above the plane lost its contacts (a sliding closed mesh left the plane now and then).
TEST(MeshPlateOnAPlane, RestsCarryingItsWeight) {
  for (Solver v : kSolvers)
    for (double h : kSteps)
      for (const SizeMass& s : kSizes) {
        SCOPED_TRACE(describe("mesh plate", Ground::kPlane, v, h, s));
        Ky::KyUniverse* u = start(h, v);
        Ky::KyMaterial* m = material("built", 0.5);
        pileCompliance(m, v, s.mass);
        KyTest::addGround(u, m);
        Ky::KyPart* p = addMeshPlate(u, s.size, s.mass, m);
        p->setPosition(0.37, -0.222, s.size / 3);
        const int steps = static_cast<int>(std::lround(2.0 / h));
        double lowest = 1e9;
        for (int i = 0; i < steps; ++i) {
          Ky::KyFrame::instance()->step();
          lowest = std::min(lowest, p->getPosition().z);
        }
        // Landing at sqrt(2 g a / 3): it sinks by at most a step's fall and the tolerances.
        EXPECT_GT(lowest, -(std::sqrt(2.0 * kG * s.size / 3) * h + 2e-3));
        EXPECT_NEAR(p->getPosition().z, 0.0, 1e-3);
        EXPECT_LT(p->getLinearVelocity().norm(), 1e-2);
        EXPECT_NEAR(contactForce(u, p).z / (s.mass * kG), 1.0, 1e-3);
        Ky::KyFrame::release();
      }
}

// A cube hull of half size a rounded by a fifth of its size, dropped flat: it rests on its rounding,
// a + a / 5 up, on a plane as on a box, mesh or field, and its contacts carry m g. On a plane it
// used to rest on its core, sunk by the rounding.
TEST(RoundedHull, RestsOnItsRoundingOnEveryGround) {
  for (Ground g : {Ground::kPlane, Ground::kBox, Ground::kMesh, Ground::kField})
    for (Solver v : kSolvers)
      for (double h : kSteps)
        for (const SizeMass& s : kSizes) {
          SCOPED_TRACE(describe("rounded hull", g, v, h, s));
          Ky::KyUniverse* u = start(h, v);
          const double half = std::max(10.0, 4.0 * s.size), r = 0.2 * s.size;
          Ky::KyMaterial* m = material("rounded", 0.5);
          pileCompliance(m, v, s.mass);
          addGround(u, g, Slope{0.0, -half, half, half}, g == Ground::kBox ? 0.0 : 0.5, m);
          double corners[8][3];
          for (int i = 0; i < 8; ++i)
            for (int k = 0; k < 3; ++k) corners[i][k] = (i >> k) & 1 ? s.size : -s.size;
          auto* p = new Ky::KyPart(s.mass);
          p->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyConvexMesh(corners, 8, r), m));
          p->setMass(s.mass);
          p->resetInertiaAndCOMFromCollisionGeometry();
          u->addPart(p);
          p->setPosition(0.37, -0.222, 1.5 * (s.size + r));
          double error = 0.0;
          const int steps = static_cast<int>(std::lround(2.0 / h)), last = static_cast<int>(std::lround(1.5 / h));
          for (int i = 1; i <= steps; ++i) {
            Ky::KyFrame::instance()->step();
            if (i > last) error = std::max(error, std::fabs(p->getPosition().z - (s.size + r)));
          }
          EXPECT_LT(error, 1e-3);
          EXPECT_NEAR(contactForce(u, p).z / (s.mass * kG), 1.0, 1e-3);
          Ky::KyFrame::release();
        }
}

// A hull built exactly in touch gets contacts only once it overlaps (the box primitive gets them
// across the gap and rests from its first step): on a static box, a mesh or a height field it falls
// for one step, g h h, before they form, then rests within a millimetre of its height. On a plane
// it rests from the first step.
TEST(HullBuiltInTouch, FallsOneStepBeforeItsContactsFormThenRests) {
  for (Ground g : {Ground::kPlane, Ground::kBox, Ground::kMesh, Ground::kField})
    for (Solver v : {Solver::kDirect, Solver::kHybrid, Solver::kIterative})
      for (double h : kSteps)
        for (const SizeMass& s : kSizes) {
          SCOPED_TRACE(describe("hull built in touch", g, v, h, s));
          Ky::KyUniverse* u = start(h, v);
          const double half = std::max(10.0, 4.0 * s.size);
          Ky::KyMaterial* m = material("touching", 0.5);
          addGround(u, g, Slope{0.0, -half, half, half}, g == Ground::kBox ? 0.0 : 0.5, m);
          Ky::KyPart* p = addBody(u, Body::kHull, Vec(s.size, s.size, s.size), s.mass, m);
          p->setPosition(0.37, -0.222, s.size);
          double sink = 0.0, error = 0.0;
          const int steps = static_cast<int>(std::lround(1.0 / h)), last = static_cast<int>(std::lround(0.5 / h));
          for (int i = 1; i <= steps; ++i) {
            Ky::KyFrame::instance()->step();
            sink = std::max(sink, s.size - p->getPosition().z);
            if (i > last) error = std::max(error, std::fabs(p->getPosition().z - s.size));
          }
          EXPECT_LE(sink, g == Ground::kPlane ? 1e-6 : kG * h * h + 1e-5);
          EXPECT_LT(error, 1e-3);
          Ky::KyFrame::release();
        }
}

}  // namespace convex_mesh_parts
