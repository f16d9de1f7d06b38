// Level sets and hole shapes as parts of the scenes a host builds first, through the public
// header, under the direct, hybrid and iterative solvers at 1/60 and 1/240 s: solids made by
// subtraction with the mass properties of their closed forms, resting, sliding and holding a
// ball; a crate of a box with a box hole catching a ball, and a slab with a hole letting a small
// ball through while a large one sits on its rim.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "shape_grounds.h"

namespace level_set_parts {

using namespace shape_grounds;

const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative};
const double kSteps[] = {1.0 / 60.0, 1.0 / 240.0};
// Where a level set makes the step dear: the light body at the long step, the heavy at the short.
struct StepMass {
  double h, mass;
};
const StepMass kStepMasses[] = {{1.0 / 60.0, 0.1}, {1.0 / 240.0, 10.0}};

Ky::KyTransform at(const Vec& p) {
  Ky::KyTransform t = Ky::KyTransform::createIdentity();
  t.setTranslation(p);
  return t;
}

std::string where(Solver v, double h, double a, double mass) {
  char b[160];
  std::snprintf(b, sizeof b, "%s, %s, %.3g m, %.3g kg", name(v), hName(h).c_str(), a, mass);
  return b;
}

// The level set of `solid` less `cut` placed at `cutAt`, cells of `cell`.
Ky::KyLevelSetSDF* difference(Ky::KyGeometry* solid, Ky::KyGeometry* cut, const Vec& cutAt, double cell) {
  const uint32_t cells[3] = {4, 4, 4};
  Ky::KyLevelSetSDF* ls = Ky::KyLevelSetSDF::createFromGeometry(
      solid, Ky::KyTransform::createIdentity(), static_cast<float>(6 * cell), cells, cell, 8, Vec(0, 0, 0));
  auto* whole = new Ky::KyLevelSet::CSGGeometry(
      static_cast<const Ky::KyLevelSet::CSGGeometry*>(ls->getCSGTree())->getDistanceFieldDataID());
  auto* node = new Ky::KyLevelSet::CSGBoolean(Ky::KyLevelSet::kBooleanSubtraction);
  node->setChild(0, whole);
  node->setChild(1, ls->createCSGGeometry(cut, at(cutAt)));
  ls->setCSGTree(node);
  ls->flushCache();
  return ls;
}

// A slab 2a x 2a x a with a spherical dent of radius a/2 centred on its top face.
Ky::KyLevelSetSDF* dentedSlab(double a, double cell = 0.05) {
  Ky::KySmartPtr<Ky::KyBox> box(new Ky::KyBox(2 * a, 2 * a, a));
  Ky::KySmartPtr<Ky::KySphere> ball(new Ky::KySphere(0.5 * a));
  return difference(box.get(), ball.get(), Vec(0, 0, 0.5 * a), cell * a);
}

// A ring of outer radius a, inner radius 0.6 a and height 0.5 a about z.
Ky::KyLevelSetSDF* ring(double a) {
  Ky::KySmartPtr<Ky::KyCylinder> outer(new Ky::KyCylinder(a, 0.5 * a));
  Ky::KySmartPtr<Ky::KyCylinder> inner(new Ky::KyCylinder(0.6 * a, a));
  return difference(outer.get(), inner.get(), Vec(0, 0, 0), 0.05 * a);
}

Ky::KyPart* addBody(Ky::KyUniverse* u, Ky::KyGeometry* g, double mass, Ky::KyMaterial* m) {
  auto* part = new Ky::KyPart(mass);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(g, m));
  part->setMass(mass);
  part->resetInertiaAndCOMFromCollisionGeometry();
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  u->addPart(part);
  return part;
}

void stepFor(double seconds, double h, const std::function<void()>& each = {}) {
  const int steps = static_cast<int>(std::lround(seconds / h));
  for (int i = 0; i < steps; ++i) {
    Ky::KyFrame::instance()->step();
    if (each) each();
  }
}

// The slab with a dent loses a half ball: its volume and centre follow; the ring's inertia is the
// thick tube's, m (R^2 + r^2) / 2 about its axis and m (3 (R^2 + r^2) + H^2) / 12 across.
TEST(LevelSetParts, SolidsCutByATreeHaveTheirClosedFormMassProperties) {
  for (double a : {0.1, 1.0, 10.0}) {
    SCOPED_TRACE(std::to_string(a) + " m");
    Ky::KySmartPtr<Ky::KyLevelSetSDF> slab(dentedSlab(a));
    const double half = 2.0 / 3.0 * kPi * std::pow(0.5 * a, 3), v = 4 * a * a * a - half;
    EXPECT_NEAR(slab->getVolume(), v, 0.01 * v);
    EXPECT_NEAR(slab->getCOM().z, -half * (0.5 * a - 3.0 / 16.0 * a) / v, 0.002 * a);
    EXPECT_NEAR(std::hypot(slab->getCOM().x, slab->getCOM().y), 0.0, 1e-4 * a);

    Ky::KySmartPtr<Ky::KyLevelSetSDF> tube(ring(a));
    const double R2 = a * a, r2 = 0.36 * a * a, H = 0.5 * a;
    EXPECT_NEAR(tube->getVolume(), kPi * (R2 - r2) * H, 0.02 * kPi * (R2 - r2) * H);
    for (double mass : {0.1, 10.0}) {
      Ky::KyUniverse* u = start(1.0 / 60.0, Solver::kDirect);
      Ky::KyPart* p = addBody(u, tube.get(), mass, nullptr);
      const auto& I = p->getMassProperties().getInertiaTensorLocal();
      const double axial = mass * (R2 + r2) / 2, across = mass * (3 * (R2 + r2) + H * H) / 12;
      EXPECT_NEAR(I[2][2], axial, 0.03 * axial);
      EXPECT_NEAR(I[0][0], across, 0.03 * across);
      EXPECT_NEAR(I[1][1], across, 0.03 * across);
      EXPECT_NEAR(p->getCenterOfMassRelative().norm(), 0.0, 1e-3 * a);
      Ky::KyFrame::release();
    }
  }
}

// Built 1.5 mm above a static box, a level-set block comes down onto it within a few steps and
// rests there, as a box does. Its rim's slanted triangles have the large box's centre behind
// their planes, and their contacts across the gap used to be read as touching: the block stayed
// up, 1.5 mm above the ground, for good.
TEST(LevelSetParts, ABlockBuiltAboveAStaticBoxClosesTheGapAndRests) {
  Ky::KySmartPtr<Ky::KyBox> box(new Ky::KyBox(0.4, 0.4, 0.2));
  const uint32_t cells[3] = {4, 4, 4};
  Ky::KySmartPtr<Ky::KyGeometry> shapes[2] = {
      Ky::KyLevelSetSDF::createFromGeometry(box.get(), Ky::KyTransform::createIdentity(), 0.06f, cells, 0.02, 8,
                                            Vec(0, 0, 0)),
      dentedSlab(1.0, 0.1)};
  for (int kind = 0; kind < 2; ++kind)
    for (Solver v : kSolvers)
      for (const StepMass& s : kStepMasses) {
        const double a = kind == 0 ? 0.2 : 1.0;
        SCOPED_TRACE(std::string(kind == 0 ? "block, " : "dented slab, ") + where(v, s.h, a, s.mass));
        Ky::KyUniverse* u = start(s.h, v);
        addGround(u, Ground::kBox, Slope{0.0, -10, 10, 10}, 0.0, material("ground", 0.5));
        Ky::KyPart* p = addBody(u, shapes[kind].get(), s.mass, material("shape", 0.5));
        p->setPosition(0.37, -0.222, 0.5 * a + 1.5e-3);
        stepFor(0.25, s.h);
        EXPECT_NEAR(p->getPosition().z, 0.5 * a, 2e-4);
        EXPECT_LT(std::hypot(p->getPosition().x - 0.37, p->getPosition().y + 0.222), 1e-4);
        Ky::KyFrame::release();
      }
}

// On a static box turned by 30 degrees, friction 0.4: (sin - mu cos) g, never leaving it.
TEST(LevelSetParts, ABlockSlidesDownAnInclinedBoxByCoulombsLaw) {
  const double theta = 30.0 * kPi / 180.0, mu = 0.4, a = 0.25;
  const double expected = kG * (std::sin(theta) - mu * std::cos(theta));
  Ky::KySmartPtr<Ky::KyBox> box(new Ky::KyBox(2 * a, 2 * a, 2 * a));
  const uint32_t cells[3] = {4, 4, 4};
  Ky::KySmartPtr<Ky::KyLevelSetSDF> block(Ky::KyLevelSetSDF::createFromGeometry(
      box.get(), Ky::KyTransform::createIdentity(), static_cast<float>(0.6 * a), cells, 0.2 * a, 8, Vec(0, 0, 0)));
  for (Solver v : kSolvers)
    for (const StepMass& sm : kStepMasses) {
      const double h = sm.h, mass = sm.mass;
        SCOPED_TRACE(where(v, h, a, mass));
        Ky::KyUniverse* u = start(h, v);
        const Slope slope{theta, -2.0, 10.0, 3.0};
        addGround(u, Ground::kBox, slope, 0.0, material("ground", mu));
        Ky::KyPart* p = addBody(u, block.get(), mass, material("shape", mu));
        double q[4];
        slope.quaternion(q);
        p->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
        const Vec start = slope.n() * a;
        p->setPosition(start.x, start.y, start.z);
        double v0 = 0.0;
        int lost = 0;
        stepFor(0.25, h);
        v0 = p->getLinearVelocity().dot(slope.s());
        stepFor(1.0, h, [&] { lost += p->getContactCount() == 0 ? 1 : 0; });
        EXPECT_NEAR(p->getLinearVelocity().dot(slope.s()) - v0, expected, 0.02 * expected);
        EXPECT_EQ(lost, 0);
        EXPECT_LT(std::fabs(p->getPosition().y), 1e-3);
        Ky::KyFrame::release();
      }
}

// A ball let go on the dent's side rolls through its bottom and back, on the dent's surface (its
// centre 0.3 from the dent's), never rising above where it started, never leaving the dent.
TEST(LevelSetParts, ABallRollsInTheDentAndStaysInIt) {
  const double a = 1.0, r = 0.2;
  const Vec centre(0, 0, 0.5 * a), from = centre + Vec(std::sin(0.6), 0, -std::cos(0.6)) * (0.5 * a - r);
  for (Solver v : kSolvers)
    for (double h : kSteps)
      for (double mass : {0.1, 10.0}) {
        SCOPED_TRACE(where(v, h, r, mass));
        Ky::KyUniverse* u = start(h, v);
        KyTest::addStaticShape(u, dentedSlab(a), material("ground", 0.8));
        Ky::KyPart* ball = addBody(u, new Ky::KySphere(r), mass, material("shape", 0.8));
        ball->setPosition(from.x, from.y, from.z);
        double highest = -1e9, nearest = 1e9, farthest = 0.0, leftmost = 1e9;
        stepFor(2.0, h, [&] {
          const Vec p = ball->getPosition();
          highest = std::max(highest, p.z);
          nearest = std::min(nearest, (p - centre).norm());
          farthest = std::max(farthest, (p - centre).norm());
          leftmost = std::min(leftmost, p.x);
        });
        EXPECT_LT(highest, from.z + 1e-3);
        EXPECT_GT(nearest, 0.5 * a - r - 5e-3);
        EXPECT_LT(farthest, 0.5 * a - r + 5e-3);
        EXPECT_LT(leftmost, -0.5 * from.x);  // through the bottom and up the other side
        Ky::KyFrame::release();
      }
}

// A static crate: a 1 m box with a 0.8 m box hole, snapped flush with the box's top face and opened
// there. A ball dropped in through the opening lands on the hole's floor, 0.3 m below the centre.
TEST(LevelSetParts, ACrateOfABoxWithABoxHoleCatchesABall) {
  const double r = 0.1;
  for (Solver v : kSolvers)
    for (double h : kSteps)
      for (double mass : {0.1, 10.0}) {
        SCOPED_TRACE(where(v, h, r, mass));
        Ky::KyUniverse* u = start(h, v);
        auto* crate = new Ky::KyCompositeCollisionGeometry();
        crate->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1, 1, 1), material("crate", 0.5)));
        auto* hole = new Ky::KyBoxHole(0.8, 0.8, 0.8);
        hole->setFaceRemoved(2, true, false);
        crate->addCollisionGeometry(
            new Ky::KyCollisionGeometry(hole, material("crate", 0.5), at(Vec(0, 0, 0.1))));
        crate->snapHoleSurfaces();
        auto* part = new Ky::KyPart(1.0);
        part->addCollisionGeometry(crate);
        part->setControl(Ky::KyPart::kStatic);
        u->addPart(part);
        Ky::KyPart* ball = addBody(u, new Ky::KySphere(r), mass, material("shape", 0.5));
        ball->setPosition(0.13, -0.07, 1.0);
        double lowest = 1e9;
        stepFor(2.0, h, [&] { lowest = std::min(lowest, ball->getPosition().z); });
        const Vec p = ball->getPosition();
        EXPECT_NEAR(p.z, -0.3 + r, 1e-3);
        // Landing, it sinks by up to its last step's travel.
        EXPECT_GT(lowest, -0.3 + r - (std::sqrt(2.0 * kG * (1.0 + 0.3 - r)) * h + kG * h * h));
        EXPECT_LT(std::hypot(p.x - 0.13, p.y + 0.07), 1e-2);
        Ky::KyFrame::release();
      }
}

// A static slab 0.2 m thick with a 0.4 m square hole through it, both faces open: a ball of 0.1 m
// falls through untouched, by the closed form; one of 0.25 m sits on the hole's rim, its centre
// sqrt(0.25^2 - 0.2^2) = 0.15 above the slab's top, and stays centred.
TEST(LevelSetParts, ASlabWithAHoleLetsASmallBallThroughAndHoldsALargeOne) {
  for (double r : {0.1, 0.25})
    for (Solver v : kSolvers)
      for (double h : kSteps)
        for (double mass : {0.1, 10.0}) {
          SCOPED_TRACE(where(v, h, r, mass));
          Ky::KyUniverse* u = start(h, v);
          auto* slab = new Ky::KyCompositeCollisionGeometry();
          slab->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2, 2, 0.2), material("slab", 0.5)));
          auto* hole = new Ky::KyBoxHole(0.4, 0.4, 0.2);
          hole->setFaceRemoved(2, true, true);
          slab->addCollisionGeometry(new Ky::KyCollisionGeometry(hole, material("slab", 0.5)));
          auto* part = new Ky::KyPart(1.0);
          part->addCollisionGeometry(slab);
          part->setControl(Ky::KyPart::kStatic);
          u->addPart(part);
          Ky::KyPart* ball = addBody(u, new Ky::KySphere(r), mass, material("shape", 0.5));
          const double z0 = 0.1 + r + 0.2;
          ball->setPosition(0.0, 0.0, z0);
          int touched = 0;
          const double t = 0.5;
          stepFor(t, h, [&] { touched += ball->getContactCount() > 0 ? 1 : 0; });
          if (r < 0.2) {
            EXPECT_EQ(touched, 0);
            EXPECT_NEAR(ball->getPosition().z, z0 - 0.5 * kG * t * t, 0.5 * kG * t * h + 1e-6);
          } else {
            // The rim meets the ball only once they touch, not across a gap: each step it falls in
            // by g h^2 before the rim pushes, and it rests that much lower.
            EXPECT_NEAR(ball->getPosition().z, 0.1 + 0.15, kG * h * h);
            EXPECT_LT(std::hypot(ball->getPosition().x, ball->getPosition().y), 1e-3);
          }
          Ky::KyFrame::release();
        }
}

}  // namespace level_set_parts
