// Materials are told apart by name: the universe's table keeps the first material given under a
// name, so two materials left unnamed are one, the first given, whatever the second holds.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "../fixtures/material_floor.h"

namespace {

using Vec = Ky::KyPart::Vector3;
using MB = Ky::KyMaterialBase;
constexpr double kG = 9.81;

Ky::KySmartPtr<Ky::KyMaterial> slippery(double mu, const char* name) {
  Ky::KySmartPtr<Ky::KyMaterial> m = new Ky::KyMaterial();
  if (name) m->setName(name);
  m->setFrictionModel(MB::kFrictionAxisLinear, MB::kFrictionModelScaledBox);
  m->setFrictionCoefficient(MB::kFrictionAxisLinear, mu);
  return m;
}

// Two boxes side by side on a floor of friction 0.8, each given its own material of friction
// `first` and `second` (the pair takes the smaller), pushed along at 0.5 g for 0.5 s: a box held
// by friction 0.8 stays, one of 0.1 speeds up at 0.4 g. Unnamed, the second box acts by the
// first's value; named apart, each by its own.
TEST(UnnamedMaterials, TwoLeftUnnamedAreTheFirstGiven) {
  struct Case {
    double first, second;
    bool named;
  };
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0})
        for (const Case& c : {Case{0.8, 0.1, false}, Case{0.1, 0.8, false}, Case{0.8, 0.1, true}}) {
          SCOPED_TRACE(::testing::Message() << (*solver ? solver : "direct") << ", 1/" << std::lround(1.0 / h)
                                            << " s, " << mass << " kg, " << c.first << " then " << c.second
                                            << (c.named ? ", named" : ", unnamed"));
          KyTest::MaterialFloor s(solver, h, kG);
          s.floor->setFrictionModel(MB::kFrictionAxisLinear, MB::kFrictionModelScaledBox);
          s.floor->setFrictionCoefficient(MB::kFrictionAxisLinear, 0.8);
          Ky::KySmartPtr<Ky::KyMaterial> a = slippery(c.first, c.named ? "a" : nullptr);
          Ky::KySmartPtr<Ky::KyMaterial> b = slippery(c.second, c.named ? "b" : nullptr);
          Ky::KyPart* boxes[2] = {s.add(new Ky::KyBox(0.5, 0.5, 0.5), a.get(), mass, Vec(-1.0, 0.0, 0.25)),
                                  s.add(new Ky::KyBox(0.5, 0.5, 0.5), b.get(), mass, Vec(1.0, 0.0, 0.25))};
          s.step(s.steps(0.25));
          const double v0[2] = {boxes[0]->getLinearVelocity().x, boxes[1]->getLinearVelocity().x};
          const double t = 0.5;
          for (int i = 0; i < s.steps(t); ++i) {
            for (Ky::KyPart* p : boxes)
              p->addForceAtAbsolutePosition(Vec(0.5 * kG * mass, 0.0, 0.0), p->getPosition());
            s.step();
          }
          const double mu[2] = {c.first, c.named ? c.second : c.first};
          for (int k = 0; k < 2; ++k) {
            const double a = (boxes[k]->getLinearVelocity().x - v0[k]) / t;
            EXPECT_NEAR(a, std::max(0.0, 0.5 - mu[k]) * kG, 0.05 * kG) << "box " << k;
          }
        }
}

}  // namespace
