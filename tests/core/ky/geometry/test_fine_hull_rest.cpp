// A hull with a fine face (a prism of many sides) set face down on a hull floor or a plane, through
// the public header, when the pair may keep more than 8 contacts: it rests flat under each solver,
// at 1/60 and 1/240 s, over sizes and masses 0.1 to 10 times. Its contacts used to lie on one arc
// of the rim, or on the side of it nearest its deepest corner, and it rocked at up to 3.6 rad/s
// before it fell asleep.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "shape_grounds.h"

namespace fine_hull_rest {

using namespace shape_grounds;

const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative, Solver::kIterativePile};

// A prism of n sides about z, radius r, half height r / 3.
Ky::KyConvexMesh* prism(int sides, double r) {
  std::vector<double> p;
  for (int i = 0; i < sides; ++i) {
    const double t = 2.0 * kPi * i / sides;
    for (double z : {-r / 3.0, r / 3.0}) {
      p.push_back(r * std::cos(t));
      p.push_back(r * std::sin(t));
      p.push_back(z);
    }
  }
  return new Ky::KyConvexMesh(reinterpret_cast<double(*)[3]>(p.data()), 2 * sides, 0.0);
}

struct Rest {
  double restError = 0.0, speed = 0.0, rimSpeed = 0.0;
};

Rest settle(bool plane, int sides, Solver v, double h, double r, double mass, int contactMax) {
  Ky::KyUniverse* u = start(h, v);
  u->getPartPartCollisionPairRequest(0, 0)->setContactMaxCount(contactMax);
  Ky::KyMaterial* m = material("fine", 0.5);
  pileCompliance(m, v, mass);
  const double half = std::max(10.0, 4.0 * r);
  auto* ground = new Ky::KyPart(1.0);
  Ky::KyGeometry* floor = plane ? static_cast<Ky::KyGeometry*>(new Ky::KyPlane())
                                : hullOfBox(Vec(-half, -half, -1.0), Vec(half, half, 0.0));
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(floor, m));
  ground->setControl(Ky::KyPart::kStatic);
  u->addPart(ground);
  auto* p = new Ky::KyPart(mass);
  p->addCollisionGeometry(new Ky::KyCollisionGeometry(prism(sides, r), m));
  p->setMass(mass);
  p->resetInertiaAndCOMFromCollisionGeometry();
  p->setLinearVelocityDamping(0.0);
  p->setAngularVelocityDamping(0.0);
  u->addPart(p);
  const double rest = r / 3.0;
  p->setPosition(0.3, -0.2, rest + 1e-3 * r);
  Rest out;
  const int steps = static_cast<int>(std::lround(2.0 / h));
  for (int i = 0; i < steps; ++i) {
    Ky::KyFrame::instance()->step();
    if (i < steps / 2) continue;
    out.speed = std::max(out.speed, p->getLinearVelocity().norm());
    out.rimSpeed = std::max(out.rimSpeed, p->getAngularVelocity().norm() * r);
  }
  out.restError = p->getPosition().z - rest;
  Ky::KyFrame::release();
  return out;
}

TEST(FineHullFace, RestsFlatWhenThePairKeepsMoreThanEightContacts) {
  for (bool plane : {false, true})
    for (int sides : {16, 64})
      for (Solver v : kSolvers)
        for (double h : {1.0 / 60.0, 1.0 / 240.0})
          for (double r : {0.03, 0.3, 3.0})
            for (double mass : {0.1, 10.0}) {
              char where[160];
              std::snprintf(where, sizeof where, "%s, %d sides, %s, %s, r %.3g m, %.3g kg",
                            plane ? "plane" : "hull floor", sides, name(v), hName(h).c_str(), r, mass);
              SCOPED_TRACE(where);
              const Rest s = settle(plane, sides, v, h, r, mass, 12);
              EXPECT_LT(std::fabs(s.restError), 1e-3);
              EXPECT_LT(s.speed, 1e-4);
              EXPECT_LT(s.rimSpeed, 1e-4);
            }
}

}  // namespace fine_hull_rest
