// A cylinder or a capsule dropped from 1 cm onto the edge or the corner of a static box, turned
// so that its rim, side or segment meets the edge or the corner, as a host builds it: it tips or
// rolls off and falls, never faster than its drop allows (no push out of an overstated depth
// throws it). One laid across the edge with its weight over the box rests.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../fixtures/host_solvers.h"
#include "Ky/Ky.h"

namespace {

struct OverEdgeCase {
  const char* what;
  bool capsule;
  double r, length;
  double q[4];   // orientation (w, x, y, z)
  double at[3];  // centre; the box's top is z = 0, its edges run along x = 1 and y = 1
};

const OverEdgeCase kOverEdgeCases[] = {
    {"cylinder on the edge", false, 0.289, 0.496, {-0.7435, 0.0011, -0.3074, -0.5940}, {1.078, 0.3, 0.3806}},
    {"short cylinder on the edge", false, 0.289, 0.325, {0.0262, -0.8797, -0.2821, 0.3819}, {1.060, 0.3, 0.3291}},
    {"cylinder on the corner", false, 0.135, 0.352, {-0.8876, -0.1933, -0.3368, -0.2476}, {1.140, 0.893, 0.2293}},
    {"disc on the corner", false, 0.223, 0.239, {0.2559, -0.8469, -0.4660, -0.0104}, {1.134, 1.084, 0.2246}},
    {"capsule on the corner", true, 0.208, 0.566, {0.8449, 0.0702, -0.3796, 0.3702}, {0.938, 0.996, 0.4162}},
};

Ky::KyPart* addOverEdgeScene(Ky::KyUniverse* u, bool capsule, double r, double length, double mass) {
  auto* ground = new Ky::KyPart(1.0);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2, 2, 1)));
  ground->setPosition(0.0, 0.0, -0.5);
  ground->setControl(Ky::KyPart::kStatic);
  u->addPart(ground);
  auto* part = new Ky::KyPart(mass);
  Ky::KyGeometry* shape = capsule ? static_cast<Ky::KyGeometry*>(new Ky::KyCapsule(r, length))
                                  : static_cast<Ky::KyGeometry*>(new Ky::KyCylinder(r, length));
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape));
  u->addPart(part);
  return part;
}

std::string overEdgeTrace(const char* what, KyTest::HostSolver solver, double h, double mass, double scale) {
  return std::string(what) + ", " + KyTest::name(solver) + ", h 1/" + std::to_string(std::lround(1.0 / h)) +
         ", mass " + std::to_string(mass) + ", scale " + std::to_string(scale);
}

TEST(CurvedOverABoxEdge, DroppedOnTheEdgeFallsOffNoFasterThanItsDrop) {
  const double g = 9.81;
  struct Variant {
    double mass, scale;
  };
  const Variant variants[] = {{5.0, 1.0}, {0.5, 0.5}, {50.0, 2.0}};
  for (const OverEdgeCase& c : kOverEdgeCases)
    for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
      for (const double h : KyTest::kHostSteps)
        for (const Variant& v : variants) {
          SCOPED_TRACE(overEdgeTrace(c.what, solver, h, v.mass, v.scale));
          Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, v.mass, g);
          Ky::KyPart* part = addOverEdgeScene(u, c.capsule, c.r * v.scale, c.length * v.scale, v.mass);
          part->setOrientationQuaternion(c.q[0], c.q[1], c.q[2], c.q[3]);
          // Scaled about the edge (or the corner) it meets, 1 cm above the box as at scale 1.
          const double edgeY = c.at[1] > 0.5 ? 1.0 : c.at[1];
          part->setPosition(1.0 + (c.at[0] - 1.0) * v.scale, edgeY + (c.at[1] - edgeY) * v.scale,
                            (c.at[2] - 0.01) * v.scale + 0.01);
          const double startZ = part->getPosition().z;
          double worst = -1e9;
          const int steps = static_cast<int>(std::lround(1.0 / h));
          for (int i = 0; i < steps; ++i) {
            Ky::KyFrame::instance()->step();
            // Its kinetic energy of translation per mass never exceeds what its centre's drop
            // released, with 3 mm of drop to spare for the contacts' correction.
            const Ky::KyPart::Vector3 vel = part->getLinearVelocity();
            const double drop = startZ - part->getPosition().z;
            worst = std::fmax(worst, 0.5 * vel.normSquared() - g * (drop + 0.003));
          }
          EXPECT_LE(worst, 0.0) << "faster than its drop allows";
          // Off the box and down within the second.
          EXPECT_LT(part->getPosition().z, startZ - 0.3 * v.scale);
          Ky::KyFrame::release();
        }
}

TEST(CurvedOverABoxEdge, LaidAcrossTheEdgeWithItsWeightOverTheBoxRests) {
  const double g = 9.81, s = std::sqrt(0.5);
  for (const bool capsule : {false, true})
    for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
      for (const double h : KyTest::kHostSteps)
        for (const double mass : {0.5, 50.0}) {
          SCOPED_TRACE(overEdgeTrace(capsule ? "capsule" : "cylinder", solver, h, mass, 1.0));
          Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, mass, g);
          const double r = capsule ? 0.1 : 0.2;
          Ky::KyPart* part = addOverEdgeScene(u, capsule, r, 0.6, mass);
          // Along x, a third of it beyond the edge x = 1.
          part->setOrientationQuaternion(s, 0.0, s, 0.0);
          part->setPosition(0.9, 0.1, r);
          const Ky::KyPart::Vector3 start = part->getPosition();
          for (int i = 0; i < static_cast<int>(std::lround(1.0 / h)); ++i) Ky::KyFrame::instance()->step();
          const Ky::KyPart::Vector3 end = part->getPosition();
          EXPECT_LT(std::fabs(end.z - start.z), 3e-3);
          EXPECT_LT(std::hypot(end.x - start.x, end.y - start.y), 1e-3);
          EXPECT_LT(part->getLinearVelocity().norm(), 1e-3);
          Ky::KyFrame::release();
        }
}

}  // namespace
