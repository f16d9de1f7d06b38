// A car's cylinder wheels roll over the seams of a floor of static boxes laid end to end as over
// one long box, coasting or braked, under each solver: no wheel leaves the road and no hub rises
// off it. Sunk a hair into one box, a wheel met the next box's end edge inside its side, whose
// normal, tipped a degree or so, threw it up; on the iterative solver it hopped 1 to 3 mm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "../fixtures/host_solvers.h"
#include "KySlopedGround.h"
#include "Ky/Ky.h"

namespace wheels_over_box_seams {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81, kR = 0.3, kBase = 2.6, kHalfTrack = 0.8;

Ky::KyPart* addPart(Ky::KyUniverse* u, double m, const double (&inertia)[3], const Vec& at) {
  auto* part = new Ky::KyPart(m);
  const double tensor[3][3] = {{inertia[0], 0, 0}, {0, inertia[1], 0}, {0, 0, inertia[2]}};
  part->setMassAndInertia(m, tensor);
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  part->setPosition(at.x, at.y, at.z);
  u->addPart(part);
  return part;
}

struct Roll {
  int off = 0;         // wheel-steps without a contact
  double rise = -1.0;  // the highest a hub rises above a radius over the road, m
};

// A chassis of `mass` on four sprung car wheels (20 kg each at a 1.2 t chassis) rolling along +x
// at v0 over boxes `length` long, braked at `share` of each wheel's grip, for 1.5 s.
Roll roll(KyTest::HostSolver solver, double h, double mass, double length, double share) {
  const double v0 = 6.0, mu = 0.8, scale = mass / 1200.0;
  Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, mass * kG, kG);
  auto* road = new Ky::KyMaterial();
  road->setName("road");
  road->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  road->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, mu);
  const KyTest::Slope flat{0.0, -2.0, 20.0, 4.0};
  KyTest::addSlopedBoxes(u, flat, length, road);
  const double ci[3] = {mass * 0.4, mass * 1.5, mass * 1.7};
  Ky::KyPart* chassis = addPart(u, mass, ci, Vec(0.0, 0.0, kR + 0.3));
  chassis->setLinearVelocity(Vec(v0, 0.0, 0.0));
  Ky::KyTransform across;  // the cylinder's axis along the wheel part's y
  const double turn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
  across.set(turn);
  const double wheelMass = 20.0 * scale, spin = 0.5 * wheelMass * kR * kR;
  const double k = mass * kG / 4 / 0.05, up[3] = {0, 0, 1}, axis[3] = {0, 1, 0};
  std::vector<Ky::KyPart*> wheels;
  std::vector<std::unique_ptr<Ky::KyCarWheel>> joints;
  for (double x : {kBase / 2, -kBase / 2})
    for (double side : {-kHalfTrack, kHalfTrack}) {
      const double wi[3] = {0.6 * spin, spin, 0.6 * spin};
      Ky::KyPart* w = addPart(u, wheelMass, wi, Vec(x, side, kR));
      auto* g = new Ky::KyCollisionGeometry(new Ky::KyCylinder(kR, 0.2), road);
      g->setTransformRelative(across);
      w->addCollisionGeometry(g);
      w->setLinearVelocity(Vec(v0, 0.0, 0.0));
      w->setAngularVelocity(Vec(0.0, v0 / kR, 0.0));
      const double at[3] = {x, side, kR};
      auto* cw = new Ky::KyCarWheel(chassis, w, at, up, axis);
      cw->setSuspensionParams(k, 2.0 * std::sqrt(k * mass / 4), 0.05);
      cw->setPowerSteeringParameters(1.0, 0.0, 1e9, 0.0, 1e6 * scale);
      if (share > 0.0) {
        cw->setControl(Ky::KyCarWheel::kWheelCoordinate, Ky::KyConstraint::kControlMotorized);
        cw->setMotorParameters(Ky::KyCarWheel::kWheelCoordinate, 0.0, share * mu * (mass / 4) * kG * kR, 0.0);
      }
      u->addConstraint(cw);
      wheels.push_back(w);
      joints.emplace_back(cw);
    }
  Roll out;
  const int steps = static_cast<int>(std::lround(1.5 / h));
  for (int i = 0; i < steps; ++i) {
    Ky::KyFrame::instance()->step();
    for (const Ky::KyPart* w : wheels) {
      out.off += w->getContactCount() == 0;
      out.rise = std::max(out.rise, w->getPosition().z - kR);
    }
  }
  for (auto& j : joints) u->removeConstraint(j.get());
  Ky::KyFrame::release();
  return out;
}

// The hubs rise off the road no more than over one long box: a tenth of a millimetre, or a
// millimetre braked at 1/60 s, where the iterative solver's car yaws under its brakes on one box too.
TEST(WheelsOverBoxSeams, KeepTheRoadAsOverOneBox) {
  for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
    for (const double h : KyTest::kHostSteps)
      for (const double mass : {120.0, 12000.0})
        for (const double share : {0.0, 0.5}) {
          const Roll one = roll(solver, h, mass, 30.0, share);
          const double slack = share > 0.0 && h > 0.01 ? 1e-3 : 1e-4;
          for (const double length : {1.0, 0.7}) {
            SCOPED_TRACE(testing::Message() << KyTest::name(solver) << ", 1/" << std::lround(1.0 / h) << " s, "
                                            << mass << " kg, boxes " << length << " m, braked at " << share);
            const Roll r = roll(solver, h, mass, length, share);
            EXPECT_EQ(r.off, 0);
            EXPECT_LT(r.rise, std::max(one.rise, 0.0) + slack);
          }
        }
}

}  // namespace wheels_over_box_seams
