// A host's cylinder stood on its cap on a static box, dropped a few millimetres with a small tilt,
// wholly on the top face or reaching past its edge, and a box set the same way on a static post's
// cap, narrower or wider than the cap: each settles where it was put, stops and falls asleep,
// under each solver, over sizes, masses and steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

// Two tests share these solvers and one pattern: a tilted body is released just above a static
// support, run for 2 s, checked for place, speed and tilt, then given up to 2 s more to fall
// asleep. The first stands a cylinder on a box, the second a box on a cylinder's cap, so the flat
// faces meet with the roles swapped. Each run starts its own frame and releases it at the end,
// after the last read of the body.
const char* const kStandSolvers[] = {nullptr, "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};

TEST(CylinderStandsOnABox, SettlesUprightAndSleeps) {
  struct Case {
    double radius, mass, step, reach;  // reach: how far the foot passes the box's edge, in radii
  };
  // The last two cases hang part of the foot over the edge. Their reach stays below 1, which keeps
  // the cylinder's centre above the box so that it can balance.
  const Case cases[] = {{0.1, 0.1, 1.0 / 60.0, 0.0},
                        {0.4, 1.0, 1.0 / 240.0, 0.0},
                        {1.0, 10.0, 1.0 / 60.0, 0.0},
                        {0.4, 10.0, 1.0 / 60.0, 0.5},
                        {1.0, 0.1, 1.0 / 240.0, 0.3}};
  const double half = 1.5;  // the box's half width; its top at z = 0
  for (const char* solver : kStandSolvers)
    for (const Case& c : cases) {
      const std::string where = std::string(solver ? solver : "direct") + " radius " + std::to_string(c.radius) +
                                " mass " + std::to_string(c.mass) + " step " + std::to_string(c.step) + " reach " +
                                std::to_string(c.reach);
      Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(c.step);
      universe->setEarthGravity();
      if (solver) universe->getSolverParameters(0)->setConstraintSolverByName(solver);
      Ky::KySmartPtr<Ky::KyMaterial> material(new Ky::KyMaterial());
      material->setName("standOnBox");
      material->setRestitution(0.0);
      material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear,
                                 Ky::KyMaterialBase::kFrictionModelScaledBox);
      material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);

      auto* table = new Ky::KyPart(1.0);
      table->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2 * half, 2 * half, 0.5), material.get()));
      table->setControl(Ky::KyPart::kStatic);
      table->setPosition(0.0, 0.0, -0.25);
      universe->addPart(table);

      // The height follows the radius but is never under 0.2: radius 0.1 gives 0.2, radius 1.0
      // gives 1.0.
      const double height = std::fmax(0.2, c.radius);
      auto* post = new Ky::KyPart(c.mass);
      post->addCollisionGeometry(
          new Ky::KyCollisionGeometry(new Ky::KyCylinder(c.radius, height), material.get()));
      post->resetInertiaAndCOMFromCollisionGeometry();
      // Places the far rim reach radii beyond the edge at x = 1.5: radius 0.4 and reach 0.5 give
      // x0 = 1.3, so the rim lies at 1.7, which is 0.2 past it. A reach of zero means the middle
      // of the box, not a rim flush with the edge.
      const double x0 = c.reach > 0.0 ? half - (1.0 - c.reach) * c.radius : 0.0;
      post->setPosition(x0, 0.0, 0.5 * height + 0.003);
      const double tilt = 0.01;
      // A turn of 0.01 rad about the level axis (0.6, 0.8, 0), scalar part first. The axis has
      // unit length, as 0.36 + 0.64 = 1, so the quaternion does too, and it lies along neither
      // side of the box.
      post->setOrientationQuaternion(std::cos(tilt / 2), 0.6 * std::sin(tilt / 2), 0.8 * std::sin(tilt / 2), 0.0);
      universe->addPart(post);

      const int steps = static_cast<int>(std::lround(2.0 / c.step));
      for (int i = 0; i < steps; ++i) Ky::KyFrame::instance()->step();
      const auto p = post->getPosition();
      // The body starts 3 mm above this height, so it passes only if it has really come down.
      EXPECT_NEAR(p.z, 0.5 * height, 0.001) << where;
      EXPECT_NEAR(p.x, x0, 0.01) << where;
      EXPECT_LT(post->getLinearVelocity().norm(), 1e-3) << where;
      EXPECT_LT(post->getAngularVelocity().norm(), 1e-2) << where;
      double q[4];
      post->getOrientationQuaternion(q);
      // The expression is the world z part of the body's own z axis, the cosine of its tilt. The
      // limit allows about 0.0045 rad; the starting 0.01 rad gives 0.99995 and would fail, so the
      // cylinder must have righted itself.
      EXPECT_GT(1.0 - 2.0 * (q[1] * q[1] + q[2] * q[2]), 1.0 - 1e-5) << where;  // upright
      // Sleep reached during the first 2 s counts, and the loop below then takes no step.
      bool asleep = !post->isDynamicsAwake();
      for (int i = 0; i < steps && !asleep; ++i) {
        Ky::KyFrame::instance()->step();
        asleep = !post->isDynamicsAwake();
      }
      EXPECT_TRUE(asleep) << where;
      Ky::KyFrame::release();
    }
}

TEST(CylinderStandsOnABox, BoxOnAPostSettlesLevelAndSleeps) {
  struct Case {
    double radius, width, mass, step, offset;  // offset: the box's centre off the post's axis
  };
  // Width 1.0 on radius 0.3 overhangs the cap all round, so the cap's rim bounds the support. In
  // the other cases the whole box face lies on the cap, even off centre: width 0.4 at offset 0.2
  // has its farthest corners at (0.4, 0.2), about 0.447 from the axis and inside radius 0.5.
  const Case cases[] = {{0.5, 0.2, 1.0, 1.0 / 60.0, 0.0},
                        {1.0, 0.3, 10.0, 1.0 / 240.0, 0.5},
                        {0.3, 1.0, 0.1, 1.0 / 60.0, 0.0},
                        {0.5, 0.4, 10.0, 1.0 / 60.0, 0.2}};
  for (const char* solver : kStandSolvers)
    for (const Case& c : cases) {
      const std::string where = std::string(solver ? solver : "direct") + " radius " + std::to_string(c.radius) +
                                " width " + std::to_string(c.width) + " mass " + std::to_string(c.mass) + " step " +
                                std::to_string(c.step) + " offset " + std::to_string(c.offset);
      Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(c.step);
      universe->setEarthGravity();
      if (solver) universe->getSolverParameters(0)->setConstraintSolverByName(solver);
      Ky::KySmartPtr<Ky::KyMaterial> material(new Ky::KyMaterial());
      material->setName("boxOnPost");
      material->setRestitution(0.0);
      material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear,
                                 Ky::KyMaterialBase::kFrictionModelScaledBox);
      material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);

      // The post: 1 m high, its cap at z = 0.
      auto* post = new Ky::KyPart(1.0);
      post->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCylinder(c.radius, 1.0), material.get()));
      post->setControl(Ky::KyPart::kStatic);
      post->setPosition(0.0, 0.0, -0.5);
      universe->addPart(post);

      auto* box = new Ky::KyPart(c.mass);
      box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(c.width, c.width, 0.2), material.get()));
      box->resetInertiaAndCOMFromCollisionGeometry();
      // Half the box's 0.2 height plus a 2 mm drop, twice the tolerance of the height check below.
      box->setPosition(c.offset, 0.0, 0.1 + 0.002);
      const double tilt = 0.01;
      box->setOrientationQuaternion(std::cos(tilt / 2), 0.6 * std::sin(tilt / 2), 0.8 * std::sin(tilt / 2), 0.0);
      universe->addPart(box);

      const int steps = static_cast<int>(std::lround(2.0 / c.step));
      for (int i = 0; i < steps; ++i) Ky::KyFrame::instance()->step();
      const auto p = box->getPosition();
      EXPECT_NEAR(p.z, 0.1, 0.001) << where;
      EXPECT_NEAR(p.x, c.offset, 0.01) << where;
      EXPECT_LT(box->getLinearVelocity().norm(), 1e-3) << where;
      EXPECT_LT(box->getAngularVelocity().norm(), 1e-2) << where;
      double q[4];
      box->getOrientationQuaternion(q);
      // The same tilt measure as for the cylinder; turning about the vertical leaves it unchanged,
      // so a box that has spun on the cap still counts as level.
      EXPECT_GT(1.0 - 2.0 * (q[1] * q[1] + q[2] * q[2]), 1.0 - 1e-5) << where;  // level
      bool asleep = !box->isDynamicsAwake();
      for (int i = 0; i < steps && !asleep; ++i) {
        Ky::KyFrame::instance()->step();
        asleep = !box->isDynamicsAwake();
      }
      EXPECT_TRUE(asleep) << where;
      // The checks above are all EXPECT, which carry on after a failure, so the frame is released
      // before the next run starts one.
      Ky::KyFrame::release();
    }
}

}  // namespace
