// Parts as a host drives them: resets, connected mass across merge links, and mass models that
// must never leave a dynamic body without a usable mass.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <unordered_set>

#include "Ky/Ky.h"
#include "KyPartsHostScene.h"

namespace {

using KyPartsHost::Case;
using KyPartsHost::Scene;
using KyPartsHost::Solver;
using KyPartsHost::Vec;
using Ky::KyPart;

Vec rotated(const Ky::KyTransform& t, const Vec& v) {
  const double* m = t.data();
  return Vec(m[0] * v.x + m[4] * v.y + m[8] * v.z, m[1] * v.x + m[5] * v.y + m[9] * v.z,
             m[2] * v.x + m[6] * v.y + m[10] * v.z);
}
Vec placed(const Ky::KyTransform& t, const Vec& p) { return rotated(t, p) + t.getTranslation(); }

bool finite(const Vec& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A resting stack of two boxes links itself; resetting the upper box's dynamics drops its
// automatic links, as a change of control or a restored state does.
TEST(PartAudit, ResetDynamicsDropsAutomaticMergeLinks) {
  for (Solver s : {Solver::kDirect, Solver::kIterative}) {
    SCOPED_TRACE(KyPartsHost::solverName(s));
    Scene scene(Case{s, 1.0 / 60.0, 1.0, 1.0});
    KyPart* lower = scene.unitBox(Vec(0, 0, 0.5));
    KyPart* upper = scene.unitBox(Vec(0, 0, 1.5));
    lower->enableAutoMerge(true);
    upper->enableAutoMerge(true);
    int n = 0;
    while (!upper->isAutoMerged() && n < 300) scene.step(), ++n;
    ASSERT_TRUE(upper->isAutoMerged());
    ASSERT_TRUE(upper->isMerged());
    upper->resetDynamics();
    EXPECT_FALSE(upper->isAutoMerged());
    EXPECT_FALSE(upper->isMerged());
    EXPECT_FALSE(lower->isMerged());
    EXPECT_TRUE(upper->getMergeLinks().empty());
    EXPECT_TRUE(lower->getMergeLinks().empty());
    // The stack still rests where it was.
    scene.step(30);
    EXPECT_NEAR(upper->getPosition().z, 1.5, 2e-2);
    EXPECT_NEAR(lower->getPosition().z, 0.5, 2e-2);
  }
}

// Parts held together only by a merge link are connected: their masses count together.
TEST(PartAudit, ConnectedMassFollowsMergeLinks) {
  Scene scene(Case{Solver::kDirect, 1.0 / 60.0, 1.0, 1.0}, false);
  KyPart* a = scene.box(1.0, Vec(1, 1, 1), Vec(0, 0, 5));
  KyPart* b = scene.box(2.0, Vec(1, 1, 1), Vec(1, 0, 5));
  KyPart* c = scene.box(4.0, Vec(1, 1, 1), Vec(2, 0, 5));
  ASSERT_NE(Ky::KyPartMerging::addLink(a, b), Ky::KyPartMerging::kInvalidLink);
  ASSERT_NE(Ky::KyPartMerging::addLink(b, c), Ky::KyPartMerging::kInvalidLink);
  EXPECT_DOUBLE_EQ(a->getConnectedMassProperties({}).getMass(), 7.0);
  // An excluded part still carries the walk across it.
  EXPECT_DOUBLE_EQ(a->getConnectedMassProperties({b}).getMass(), 5.0);
  EXPECT_DOUBLE_EQ(c->getConnectedMassProperties({a}).getMass(), 6.0);
}

// A mass model a body cannot integrate (no mass, a negative or NaN mass, no inertia) never reaches
// the body: the part keeps moving with its last mass until a usable model comes.
TEST(PartAudit, BodiesNeverGetAnUnusableMassModel) {
  const double unit[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const double none[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  struct Model {
    const char* name;
    double mass;
    const double (*inertia)[3];
  };
  for (const Model& m : {Model{"empty", 0.0, none}, Model{"negative", -2.0, unit}, Model{"NaN", std::nan(""), unit},
                         Model{"point mass", 1.0, none}}) {
    SCOPED_TRACE(m.name);
    const double h = 1.0 / 60.0;
    Scene scene(Case{Solver::kDirect, h, 1.0, 1.0}, false);
    KyPart* part = scene.box(3.0, Vec(1, 1, 1), Vec(0, 0, 5));
    const double before[3][3] = {{2, 0, 0}, {0, 3, 0}, {0, 0, 4}};
    part->setMassAndInertia(3.0, before);
    Ky::KyMassProperties model;
    model.setMass(m.mass);
    model.setInertiaTensorLocal(m.inertia);
    part->setMassProperties(model);
    // The model is the host's; only the body keeps its last usable mass.
    EXPECT_EQ(part->getMassProperties().getInertiaTensorLocal()[1][1], m.inertia[1][1]);
    part->setAngularVelocity(Vec(0.3, 0.2, 0.1));
    scene.step(10);
    EXPECT_NEAR(part->getPosition().z, KyPartsHost::fallen(5.0, 0.0, h, 10), 1e-9);
    EXPECT_TRUE(finite(part->getAngularVelocity()));
  }
  for (Solver s : {Solver::kDirect, Solver::kIterative}) {
    SCOPED_TRACE(KyPartsHost::solverName(s));
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      Scene scene(Case{s, h, 1.0, 1.0}, false);
      KyPart* part = scene.box(2.0, Vec(1, 1, 1), Vec(0, 0, 5));
      const Ky::KyMassProperties own(part->getMassProperties());
      part->subtractMassProperties(own, Ky::KyTransform());
      EXPECT_EQ(part->getMass(), 0.0);
      scene.step(3);
      EXPECT_NEAR(part->getPosition().z, KyPartsHost::fallen(5.0, 0.0, h, 3), 1e-9);
      // A model of mass 4 brought back: a push of 8 N over one step gives 2 m/s^2.
      Ky::KyMassProperties four(own);
      four.setMass(4.0);
      part->addMassProperties(four, Ky::KyTransform());
      EXPECT_EQ(part->getMass(), 4.0);
      const double vx = part->getLinearVelocity().x;
      part->addForce(Vec(8.0, 0, 0));
      scene.step();
      EXPECT_NEAR(part->getLinearVelocity().x - vx, 2.0 * h, 1e-9);
    }
  }
}

// A centre of mass that is not a finite point is refused; the part keeps its centre and its fall.
TEST(PartAudit, NonFiniteCentreOfMassIsRefused) {
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {std::nan(""), inf, -inf}) {
    const double h = 1.0 / 60.0;
    Scene scene(Case{Solver::kDirect, h, 1.0, 1.0}, false);
    KyPart* part = scene.box(2.0, Vec(1, 1, 1), Vec(0, 0, 5));
    part->setCOMOffset(0.1, 0.2, 0.3);
    part->setCOMOffset(0.0, bad, 0.0);
    const double world[3] = {bad, 0.0, 5.0};
    part->setCOMPosition(world);
    const Vec com = part->getMassProperties().getCOMPositionLocal();
    EXPECT_EQ(com.x, 0.1);
    EXPECT_EQ(com.y, 0.2);
    EXPECT_EQ(com.z, 0.3);
    part->setAngularVelocity(Vec(0.0, 0.0, 1.0));
    scene.step(6);
    EXPECT_NEAR(part->getMassProperties().getCOMPositionAbsolute().z, KyPartsHost::fallen(5.3, 0.0, h, 6), 1e-9);
    EXPECT_TRUE(finite(part->getPosition()));
  }
}

// An added mass that is not finite, or that leaves the body no positive mass, is refused: a push
// then still moves the part along itself, by the closed form of its own mass.
TEST(PartAudit, AddedMassMustLeaveAPositiveMass) {
  struct Added {
    const char* name;
    double diagonal;
    double offDiagonal;
    bool taken;
  };
  for (const Added& a : {Added{"minus the mass", -1.0, 0.0, false}, Added{"minus twice the mass", -2.0, 0.0, false},
                         Added{"NaN", std::nan(""), 0.0, false}, Added{"indefinite coupling", 0.5, 2.0, false},
                         Added{"half the mass", 0.5, 0.0, true}}) {
    SCOPED_TRACE(a.name);
    const double h = 1.0 / 60.0;
    Scene scene(Case{Solver::kDirect, h, 1.0, 1.0}, false);
    scene.universe->setGravity(0.0, 0.0, 0.0);
    KyPart* part = scene.box(1.0, Vec(1, 1, 1), Vec(0, 0, 5));
    double t[6][6] = {};
    for (int i = 0; i < 6; ++i) t[i][i] = a.diagonal;
    t[0][3] = a.offDiagonal;
    part->setAddedMassTensor(t);
    EXPECT_EQ(part->getMassProperties().getAddedMassTensorEnabled(), a.taken);
    part->addForce(Vec(3.0, 0, 0));
    scene.step();
    const double mass = a.taken ? 1.5 : 1.0;
    EXPECT_NEAR(part->getLinearVelocity().x, 3.0 / mass * h, 1e-9);
  }
}

// A mass set under an added mass that takes away a twentieth of it: a new mass below that
// twentieth would leave the body a negative one, and is not given to the body, by any of the
// mass operations; a push still moves the part along itself, by the closed form of the mass it
// keeps. A usable mass set afterwards takes effect. (A push moved the part backwards: at a
// twentieth of a fiftieth of its mass, 1 N over a step of 1/60 s gave -0.56 m/s.)
TEST(PartAudit, AMassChangeMustLeaveAPositiveMassWithTheAddedMass) {
  enum Change { kSetMass, kSetMassAndInertia, kSetMassProperties };
  for (Solver s : {Solver::kDirect, Solver::kIterative})
    for (const double h : {1.0 / 60.0, 1.0 / 240.0})
      for (const double m : {0.1, 1.0, 10.0})
        for (Change change : {kSetMass, kSetMassAndInertia, kSetMassProperties}) {
          SCOPED_TRACE(std::string(KyPartsHost::solverName(s)) + ", h " + std::to_string(h) + ", mass " +
                       std::to_string(m) + ", change " + std::to_string(change));
          Scene scene(Case{s, h, m, 1.0}, false);
          scene.universe->setGravity(0.0, 0.0, 0.0);
          KyPart* part = scene.box(m, Vec(1, 1, 1), Vec(0, 0, 5));
          double t[6][6] = {};
          for (int i = 0; i < 6; ++i) t[i][i] = -0.05 * m;
          part->setAddedMassTensor(t);
          ASSERT_TRUE(part->getMassProperties().getAddedMassTensorEnabled());
          const double small = 0.02 * m;
          const double tiny[3][3] = {{0.1 * small, 0, 0}, {0, 0.1 * small, 0}, {0, 0, 0.1 * small}};
          switch (change) {
            case kSetMass: part->setMass(small); break;
            case kSetMassAndInertia: part->setMassAndInertia(small, tiny); break;
            case kSetMassProperties: {
              Ky::KyMassProperties model(part->getMassProperties());
              model.setMass(small);
              part->setMassProperties(model);
              break;
            }
          }
          EXPECT_EQ(part->getMass(), small);
          part->addForce(Vec(m, 0, 0));
          scene.step();
          EXPECT_NEAR(part->getLinearVelocity().x, h / 0.95, 1e-9);
          part->setMass(2.0 * m);
          const double v = part->getLinearVelocity().x;
          part->addForce(Vec(m, 0, 0));
          scene.step();
          EXPECT_NEAR(part->getLinearVelocity().x - v, h / 1.95, 1e-9);
        }
}

// A pose or orientation with a non-number, or a quaternion of zero length, leaves the part where
// it was; a quaternion of another length is normalised in the caller's array.
TEST(PartAudit, PosesThatAreNotFiniteAreRefused) {
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const double h = 1.0 / 60.0;
  Scene scene(Case{Solver::kDirect, h, 1.0, 1.0}, false);
  KyPart* part = scene.box(1.0, Vec(1, 1, 1), Vec(1, 2, 5));
  part->setOrientationQuaternion(std::cos(0.25), 0.0, 0.0, std::sin(0.25));
  const Ky::KyTransform pose = part->getTransform();
  auto expectPose = [&](const char* what) {
    SCOPED_TRACE(what);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(part->getTransform().data()[i], pose.data()[i]) << i;
  };
  for (const double q0 : {0.0, nan, inf}) {
    double q[4] = {q0, 0.0, 0.0, 0.0};
    part->setOrientationQuaternion(q);
    expectPose("quaternion");
  }
  part->setPosition(nan, 0.0, 0.0);
  expectPose("position");
  Ky::KyTransform bad = pose;
  bad.data()[5] = inf;
  part->setTransform(bad);
  expectPose("transform");
  double two[4] = {2.0, 0.0, 0.0, 0.0};
  part->setOrientationQuaternion(two);
  EXPECT_EQ(two[0], 1.0);
  EXPECT_EQ(part->getTransform().data()[0], 1.0);
  scene.step(4);
  EXPECT_NEAR(part->getPosition().z, KyPartsHost::fallen(5.0, 0.0, h, 4), 1e-9);
  EXPECT_EQ(part->getPosition().x, 1.0);
}

// A push given in the part's own frame at a point of it moves and turns the part by Newton and
// Euler, and the accelerations read back at a point are those of the rigid motion.
TEST(PartAudit, PartFramePushAndPointAccelerations) {
  for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
    for (const double m : {0.2, 2.0, 20.0}) {
      Scene scene(Case{Solver::kDirect, h, 1.0, 1.0}, false);
      scene.universe->setGravity(0.0, 0.0, 0.0);
      KyPart* part = scene.box(m, Vec(1, 1, 1), Vec(1, 2, 3));
      const double k = 0.5 * m;  // the same moment about every axis
      const double inertia[3][3] = {{k, 0, 0}, {0, k, 0}, {0, 0, k}};
      part->setMassAndInertia(m, inertia);
      part->setCOMOffset(0.1, -0.2, 0.3);
      part->setOrientationQuaternion(std::cos(0.3), 0.0, std::sin(0.3), 0.0);
      const Ky::KyTransform pose = part->getTransform();
      const Vec fLocal(0.0, 3.0, 0.0), rLocal(0.5, 0.0, -0.4);
      const Vec f = rotated(pose, fLocal);
      const Vec arm = placed(pose, rLocal) - part->getCOMPositionAbsolute();
      part->addRelativeForceAtRelativePosition(fLocal, rLocal);
      scene.step();
      const Vec a = f * (1.0 / m), alpha = arm.cross(f) * (1.0 / k);
      const Vec v = part->getLinearVelocity(), w = part->getAngularVelocity();
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(v[i], a[i] * h, 1e-9);
        EXPECT_NEAR(w[i], alpha[i] * h, 1e-9);
        EXPECT_NEAR(part->getLinearAcceleration()[i], a[i], 1e-9);
        EXPECT_NEAR(part->getAngularAcceleration()[i], alpha[i], 1e-9);
      }
      const Vec r(0.3, 0.4, -0.5);
      const Vec d = placed(part->getTransform(), r) - part->getCOMPositionAbsolute();
      const Vec expected = a + alpha.cross(d) + w.cross(w.cross(d));
      const Vec got = part->getLinearAccelerationAtRelativePosition(r);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(got[i], expected[i], 1e-9);
      // The push is spent: the part now drifts and spins at a constant rate.
      scene.step(3);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(part->getLinearVelocity()[i], v[i], 1e-12);
    }
  }
}

// Stopping one member stops its whole group; the still-step count is set only on an awake part.
TEST(PartAudit, ResetVelocitiesStopsTheGroupAndEnabledStepsNeedAnAwakePart) {
  Scene scene(Case{Solver::kDirect, 1.0 / 60.0, 1.0, 1.0}, false);
  scene.universe->setGravity(0.0, 0.0, 0.0);
  KyPart* a = scene.box(1.0, Vec(1, 1, 1), Vec(0, 0, 5));
  KyPart* b = scene.box(3.0, Vec(1, 1, 1), Vec(1, 0, 5));
  a->setLinearVelocity(Vec(2, 0, 0));
  a->setAngularVelocity(Vec(0, 0, 1));
  ASSERT_TRUE(KyPart::merge(a, b));
  scene.step(2);
  ASSERT_GT(b->getLinearVelocity().norm(), 0.1);
  b->resetVelocities();
  scene.step(3);
  for (KyPart* p : {a, b}) {
    EXPECT_EQ(p->getLinearVelocity().norm(), 0.0);
    EXPECT_EQ(p->getAngularVelocity().norm(), 0.0);
  }
  const Vec at = a->getPosition();
  scene.step(3);
  EXPECT_EQ(a->getPosition().x, at.x);

  ASSERT_TRUE(a->isDynamicsAwake());
  a->setEnabledSteps(4);
  EXPECT_EQ(a->getEnabledSteps(), 4);
  EXPECT_EQ(b->getEnabledSteps(), 4);  // the group's count
  a->wakeDynamics(false);
  a->setEnabledSteps(7);
  EXPECT_EQ(a->getEnabledSteps(), -1);
  EXPECT_FALSE(a->isDynamicsAwake());
}

// A push on one member of a merged group acts on the group at the member's own centre of mass:
// the group moves by the total mass and turns about its own centre (both members, as root or not).
TEST(PartAudit, APushOnAMemberTurnsTheGroupAboutItsCentre) {
  for (const bool onRoot : {false, true}) {
    for (const bool impulse : {false, true}) {
      SCOPED_TRACE(std::string(onRoot ? "root" : "member") + (impulse ? ", impulse" : ", force"));
      const double h = 1.0 / 120.0;
      Scene scene(Case{Solver::kDirect, h, 1.0, 1.0}, false);
      scene.universe->setGravity(0.0, 0.0, 0.0);
      const double m1 = 1.0, m2 = 3.0, k1 = 0.4, k2 = 0.9, L = 2.0;
      KyPart* a = scene.box(m1, Vec(1, 1, 1), Vec(0, 0, 5));
      KyPart* b = scene.box(m2, Vec(1, 1, 1), Vec(L, 0, 5));
      const double i1[3][3] = {{k1, 0, 0}, {0, k1, 0}, {0, 0, k1}}, i2[3][3] = {{k2, 0, 0}, {0, k2, 0}, {0, 0, k2}};
      a->setMassAndInertia(m1, i1);
      b->setMassAndInertia(m2, i2);
      ASSERT_TRUE(KyPart::merge(a, b));
      ASSERT_EQ(a->getMergeRoot(), a);
      KyPart* pushed = onRoot ? a : b;
      const Vec f(0.0, 2.0, 0.0);
      if (impulse)
        pushed->addImpulse(f * h);
      else
        pushed->addForce(f);
      scene.step();
      const double m = m1 + m2, reduced = m1 * m2 / m;
      const double dx = onRoot ? -m2 / m * L : m1 / m * L;  // pushed centre from the group's centre
      const double wz = dx * f.y / (k1 + k2 + reduced * L * L) * h;
      for (KyPart* p : {a, b}) {
        EXPECT_NEAR(p->getAngularVelocity().z, wz, 1e-12);
        EXPECT_NEAR(p->getAngularVelocity().x, 0.0, 1e-12);
      }
      // The root's body is the group's, moving at its centre: by the push over the total mass. The
      // member's centre moves with the group's rigid motion.
      EXPECT_NEAR(a->getLinearVelocity().y, f.y / m * h, 1e-12);
      EXPECT_NEAR(a->getLinearVelocity().x, 0.0, 1e-12);
      const double armX = L - (m2 / m * L);  // the member's centre from the group's, along x
      EXPECT_NEAR(b->getLinearVelocity().y, f.y / m * h + wz * armX, 1e-6);
    }
  }
}

// A part held up by merging with a static, frozen or animated part falls by g once the holder is
// deleted, whichever of the two was the group's root.
TEST(PartAudit, DeletingTheHolderOfAGroupLetsTheRestFall) {
  for (const bool holderFirst : {false, true}) {
    for (int kind = 0; kind < 3; ++kind) {
      SCOPED_TRACE(std::string(kind == 0 ? "static" : kind == 1 ? "frozen" : "animated") +
                   (holderFirst ? ", holder as root" : ""));
      const double h = 1.0 / 60.0;
      Scene scene(Case{Solver::kDirect, h, 1.0, 1.0}, false);
      KyPart* holder = scene.box(1.0, Vec(1, 1, 1), Vec(0, 0, 5));
      KyPart* held = scene.box(1.0, Vec(1, 1, 1), Vec(1, 0, 5));
      if (kind == 0) holder->setControl(KyPart::kStatic);
      if (kind == 1) holder->freeze(true);
      if (kind == 2) holder->setControl(KyPart::kAnimated);
      ASSERT_TRUE(holderFirst ? KyPart::merge(holder, held) : KyPart::merge(held, holder));
      scene.step(3);
      EXPECT_EQ(held->getPosition().z, 5.0);
      delete holder;
      EXPECT_FALSE(held->isMerged());
      EXPECT_EQ(held->getEffectiveControl(), KyPart::kDynamic);
      scene.step(6);
      EXPECT_NEAR(held->getPosition().z, KyPartsHost::fallen(5.0, 0.0, h, 6), 1e-9);
      EXPECT_NEAR(held->getPosition().x, 1.0, 1e-12);
    }
  }
}

}  // namespace

namespace {

// Whoever leaves a merge group, each part and what remains of the group solve in the smallest
// solver group of their members, a group set on a member while merged included. (The root
// leaving handed the group to a member whose body kept the group it had been merged with: a
// part set to group 5 went on solving in group 2.)
TEST(PartAudit, SolverGroupsAfterAnyMemberLeaves) {
  Scene scene(Case{Solver::kDirect, 1.0 / 60.0, 1.0, 1.0}, false);
  KyPart* a = scene.box(1.0, Vec(1, 1, 1), Vec(0, 0, 5));
  KyPart* b = scene.box(1.0, Vec(1, 1, 1), Vec(2, 0, 5));
  KyPart* d = scene.box(1.0, Vec(1, 1, 1), Vec(4, 0, 5));
  a->setSolverGroup(3);
  b->setSolverGroup(1);
  d->setSolverGroup(2);
  ASSERT_TRUE(KyPart::merge(a, b));
  ASSERT_TRUE(KyPart::merge(a, d));
  for (KyPart* p : {a, b, d}) EXPECT_EQ(p->getEffectiveSolverGroup(), 1);
  b->unMerge(true);  // a member
  EXPECT_EQ(b->getEffectiveSolverGroup(), 1);
  EXPECT_EQ(a->getEffectiveSolverGroup(), 2);
  d->setSolverGroup(5);
  EXPECT_EQ(a->getEffectiveSolverGroup(), 3);
  a->unMerge(true);  // the root: d is left alone
  EXPECT_EQ(a->getEffectiveSolverGroup(), 3);
  EXPECT_EQ(d->getEffectiveSolverGroup(), 5);
  // The same through a link: the root split off.
  ASSERT_TRUE(KyPart::merge(b, d));
  ASSERT_NE(Ky::KyPartMerging::addLink(b, a), Ky::KyPartMerging::kInvalidLink);
  const Ky::KyPartMerging::Link link = Ky::KyPartMerging::addLink(b, d);
  ASSERT_NE(link, Ky::KyPartMerging::kInvalidLink);
  ASSERT_EQ(a->getMergeRoot(), b);
  d->setSolverGroup(7);
  a->setSolverGroup(6);
  EXPECT_EQ(d->getEffectiveSolverGroup(), 1);
  b->unMerge(true);
  EXPECT_EQ(b->getEffectiveSolverGroup(), 1);
  EXPECT_EQ(a->getEffectiveSolverGroup(), 6);
  EXPECT_EQ(d->getEffectiveSolverGroup(), 6);
}

}  // namespace
