// Resting piles on the default solver: a face's contact points share its load in many equally
// valid ways, and the solve must still settle on one split in a few passes, the same every step
// (the warm states of the last step are the answer, whatever the row count).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "../fixtures/resting_checks.h"

namespace resting_pile_passes {

struct Row {
  Ky::KyUniverse* universe = nullptr;
  std::vector<Ky::KyPart*> boxes;
};

// `count` cubes of `side` m and `mass` kg side by side in touch on the ground, one partition; with
// friction (0.5, scaled box) or without.
Row row(int count, double mass, double side, double h, bool friction = true) {
  Row r;
  r.universe = KyTest::startFrameWithUniverse(h);
  r.universe->setEarthGravity();
  r.universe->setAutoSleep(false);
  Ky::KySmartPtr<Ky::KyMaterial> material = new Ky::KyMaterial();
  if (friction) {
    material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);
  }
  KyTest::addGround(r.universe, material.get());
  for (int i = 0; i < count; ++i) {
    auto* box = new Ky::KyPart(mass);
    box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(side, side, side), material.get()));
    box->resetInertiaAndCOMFromCollisionGeometry();
    box->setPosition(side * i, 0.0, 0.5 * side);
    r.universe->addPart(box);
    r.boxes.push_back(box);
  }
  return r;
}

// Seconds a row rests for in the family below: its passes grew after the first.
constexpr double kRestingSeconds = 2.0;

// A row at rest costs a few passes a step however long it is.
TEST(RestingPilePasses, ARowAtRestTakesFewPassesWhateverItsLength) {
  for (int count : {10, 50, 200}) {
    Row r = row(count, 100.0, 0.5, 1.0 / 60.0);
    for (int i = 0; i < 30; ++i) Ky::KyFrame::instance()->step();
    int most = 0;
    for (int i = 0; i < 10; ++i) {
      Ky::KyFrame::instance()->step();
      most = std::max(most, KyTest::mostPassesOfTheStep(r.universe));
    }
    EXPECT_LE(most, 4) << count << " boxes";
    Ky::KyFrame::release();
  }
}

// Rows over masses and steps, with friction and without, for seconds: where the pivoting stalls on
// the row's nearly dependent side contacts, the solve goes on from the last step's forces and stays
// near them. From its best pass the descent bound hundreds of side rows back one a pass: without
// friction 445 passes a step for 200 cubes of 1 kg at 1/60 s, 632 of 0.1 kg; with it a median of
// 366 a step for 50 cubes of 0.1 kg at 1/60 s and 1,013 for 200. With friction the rows are of 50,
// and of 200 for cubes of 0.1 kg at 1/60 s: the first solve left the contacts between the cubes at
// nanonewtons and the row crept for a third of a second, 300 to 660 passes a step (the other rows
// of 200 with friction take seconds to run).
TEST(RestingPilePasses, RowsOfEveryMassAndStepStayInFewPasses) {
  for (bool friction : {false, true}) {
    for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
      for (double mass : {0.1, 1.0, 10.0}) {
        const bool longRow = !friction || (mass == 0.1 && h == 1.0 / 60.0);
        for (int count : longRow ? std::vector<int>{50, 200} : std::vector<int>{50}) {
          Row r = row(count, mass, 1.0, h, friction);
          std::vector<int> passes;
          const int steps = static_cast<int>(std::lround(kRestingSeconds / h));
          for (int i = 0; i < steps; ++i) {
            Ky::KyFrame::instance()->step();
            passes.push_back(KyTest::mostPassesOfTheStep(r.universe));
          }
          double drift = 0.0;
          for (const Ky::KyPart* box : r.boxes) drift = std::max(drift, std::fabs(box->getPosition()[2] - 0.5));
          Ky::KyFrame::release();
          std::sort(passes.begin(), passes.end());
          const std::string which = std::to_string(count) + " cubes of " + std::to_string(mass) + " kg at 1/" +
                                    std::to_string(std::lround(1.0 / h)) + (friction ? " with friction" : "");
          EXPECT_LE(passes[passes.size() / 2], 25) << which;
          EXPECT_LE(passes[passes.size() * 9 / 10], 60) << which;
          EXPECT_LT(drift, 5e-6) << which;
        }
      }
    }
  }
}

// The normal forces on a box resting on its four corners, by contact in the universe's order.
std::vector<double> normalForces(Ky::KyUniverse* universe) {
  std::vector<double> f;
  for (auto it = universe->dynamicsContactBegin(); it != universe->dynamicsContactEnd(); ++it) {
    double v[3], n[3];
    it->getForce(0, v[0], v[1], v[2]);
    it->getNormal(n[0], n[1], n[2]);
    f.push_back(v[0] * n[0] + v[1] * n[1] + v[2] * n[2]);
  }
  return f;
}

// Four points share a resting box's weight in many ways; at rest the split found stays put.
TEST(RestingPilePasses, ABoxOnFourPointsKeepsItsForcesAtRest) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
    for (double mass : {1.0, 100.0}) {
      Row r = row(1, mass, 1.0, h);
      const int settle = static_cast<int>(std::lround(0.5 / h));
      for (int i = 0; i < settle; ++i) Ky::KyFrame::instance()->step();
      const std::vector<double> first = normalForces(r.universe);
      ASSERT_EQ(first.size(), 4u);
      double sum = 0.0;
      for (double f : first) sum += f;
      EXPECT_NEAR(sum * h, mass * 9.80665 * h, 1e-6 * mass * 9.80665 * h) << "impulse against the weight";
      for (int i = 0; i < 20; ++i) {
        Ky::KyFrame::instance()->step();
        const std::vector<double> now = normalForces(r.universe);
        ASSERT_EQ(now.size(), first.size());
        for (size_t k = 0; k < now.size(); ++k)
          EXPECT_NEAR(now[k], first[k], 1e-6 * std::fabs(sum)) << "h " << h << " mass " << mass << " point " << k;
      }
      Ky::KyFrame::release();
    }
  }
}

}  // namespace resting_pile_passes
