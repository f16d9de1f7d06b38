// Merged parts and mass properties as a host uses them, under every solver, steps of 1/60 and
// 1/240 s, masses and sizes 0.1 to 10 times: a merged group has the combined mass, centre and
// parallel-axis inertia, flies and spins as one rigid body (momentum and energy kept), lets its
// parts go on the rigid motion it had, and lands and rests as one; added mass slows a part by
// F / (m + added); a mass or shape changed mid-run takes effect from that step on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "KyPartsHostScene.h"

namespace parts_host_merge {

using namespace KyPartsHost;
using Ky::KyPart;
using Matrix = double[3][3];

Vec times(const Matrix m, const Vec& v) {
  return Vec(m[0][0] * v.x + m[0][1] * v.y + m[0][2] * v.z, m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z,
             m[2][0] * v.x + m[2][1] * v.y + m[2][2] * v.z);
}

// The inertia about the centre of a solid box of mass m and edges e, turned by `turn` (a
// rotation about z by a quarter turn when set), then carried by d (parallel axes), added to out.
void addBox(Matrix out, double m, const Vec& e, bool turn, const Vec& d) {
  Vec i(m * (e.y * e.y + e.z * e.z) / 12.0, m * (e.x * e.x + e.z * e.z) / 12.0, m * (e.x * e.x + e.y * e.y) / 12.0);
  if (turn) std::swap(i.x, i.y);
  const double dd = d.dot(d);
  const double dv[3] = {d.x, d.y, d.z};
  const double own[3] = {i.x, i.y, i.z};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r][c] += (r == c ? own[r] + m * dd : 0.0) - m * dv[r] * dv[c];
}

// The height of a box's lowest corner (edges e about the part's origin).
double lowestCorner(const KyPart* p, const Vec& e) {
  const double* t = p->getTransformPtr();
  return t[14] - 0.5 * (std::fabs(t[2]) * e.x + std::fabs(t[6]) * e.y + std::fabs(t[10]) * e.z);
}

struct Motion {
  Vec p;  // linear momentum
  Vec l;  // angular momentum about the origin
  double energy;
};

// The group's momentum and kinetic energy read through its root.
Motion motionOf(const KyPart* root) {
  const Ky::KyMassProperties& mp = root->getMergedMassProperties();
  double inertia[3][3];
  mp.getInertiaTensorAbsolute(inertia);
  const Vec c = mp.getCOMPositionAbsolute();
  const Vec v = root->getLinearVelocityAtAbsolutePosition(c);
  const Vec w = root->getAngularVelocity();
  const Vec iw = times(inertia, w);
  return {v * mp.getMass(), iw + c.cross(v) * mp.getMass(), 0.5 * mp.getMass() * v.dot(v) + 0.5 * w.dot(iw)};
}

// Two boxes, m of edges (L, L, L) and 3m of edges (2L, L, L) turned a quarter about z, side by
// side and merged: their combined mass, centre and inertia are the closed forms. In free flight
// the group keeps its momentum and energy while it tumbles; split, each part goes on with the
// group's velocity at its centre and the group's spin.
TEST(PartsHostMerge, AMergedGroupFliesAndSpinsAsOneRigidBodyAndSplitsOnItsMotion) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c, false);
    s.universe->setGravity(0.0, 0.0, 0.0);
    const double m = c.mass, L = c.size;
    KyPart* a = s.box(m, Vec(L, L, L), Vec(0, 0, 10 * L));
    KyPart* b = s.box(3 * m, Vec(2 * L, L, L), Vec(L, 1.0 * L, 10 * L));
    b->setOrientationQuaternion(std::sqrt(0.5), 0.0, 0.0, std::sqrt(0.5));
    ASSERT_TRUE(KyPart::merge(a, b));
    KyPart* root = a->getMergeRoot();
    ASSERT_EQ(b->getMergeRoot(), root);

    const Ky::KyMassProperties& mp = root->getMergedMassProperties();
    const Vec centre(0.75 * L, 0.75 * L, 10 * L);
    EXPECT_NEAR(mp.getMass(), 4 * m, 1e-12 * m);
    EXPECT_NEAR((mp.getCOMPositionAbsolute() - centre).norm(), 0.0, 1e-12 * L);
    double want[3][3] = {}, got[3][3];
    addBox(want, m, Vec(L, L, L), false, Vec(0, 0, 10 * L) - centre);
    addBox(want, 3 * m, Vec(2 * L, L, L), true, Vec(L, L, 10 * L) - centre);
    mp.getInertiaTensorAbsolute(got);
    for (int r = 0; r < 3; ++r)
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[r][k], want[r][k], 1e-12 * m * L * L) << r << k;

    // Tumbling near its middle axis, beside a lone part of the group's mass and inertia: the two
    // move alike, keep their linear momentum and gain no energy.
    auto* lone = new KyPart(4 * m);
    lone->setMassAndInertia(4 * m, want);
    lone->setLinearVelocityDamping(0.0);
    lone->setAngularVelocityDamping(0.0);
    lone->setPosition(centre.x, centre.y + 100 * L, centre.z);
    s.universe->addPart(lone);
    const Vec v0(1.0, -0.5, 2.0), w0(0.3, 2.0, 0.4);
    root->setLinearVelocity(v0);
    root->setAngularVelocity(w0);
    lone->setLinearVelocity(v0);
    lone->setAngularVelocity(w0);
    const Motion before = motionOf(root);
    double energyMost = before.energy;
    for (int n = s.steps(2.0); n > 0; --n) {
      s.step();
      energyMost = std::max(energyMost, motionOf(root).energy);
    }
    const Motion after = motionOf(root);
    EXPECT_NEAR((after.p - before.p).norm(), 0.0, 1e-9 * before.p.norm());
    EXPECT_LE(energyMost, before.energy * (1.0 + 1e-9)) << "energy gained";
    EXPECT_NEAR((root->getAngularVelocity() - lone->getAngularVelocity()).norm(), 0.0, 1e-6 * w0.norm());
    const Vec offset(0.0, 100 * L, 0.0);
    EXPECT_NEAR((root->getMergedMassProperties().getCOMPositionAbsolute() + offset - lone->getCOMPositionAbsolute()).norm(),
                0.0, 1e-9 * L);
    EXPECT_GT((root->getAngularVelocity() - w0).norm(), 0.1) << "tumbled";

    // Split: each part on the group's rigid motion.
    const Vec w = root->getAngularVelocity();
    const Vec va = root->getLinearVelocityAtAbsolutePosition(a->getCOMPositionAbsolute());
    const Vec vb = root->getLinearVelocityAtAbsolutePosition(b->getCOMPositionAbsolute());
    b->unMerge(true);
    ASSERT_FALSE(a->isMerged());
    ASSERT_FALSE(b->isMerged());
    EXPECT_NEAR((a->getLinearVelocity() - va).norm(), 0.0, 1e-9 * va.norm());
    EXPECT_NEAR((b->getLinearVelocity() - vb).norm(), 0.0, 1e-9 * vb.norm());
    EXPECT_NEAR((a->getAngularVelocity() - w).norm(), 0.0, 1e-9 * w.norm());
    EXPECT_NEAR((b->getAngularVelocity() - w).norm(), 0.0, 1e-9 * w.norm());
    // And they fly apart on it: no force between them.
    const Vec pa = a->getCOMPositionAbsolute();
    s.step(10);
    EXPECT_NEAR((a->getCOMPositionAbsolute() - (pa + va * (10 * c.h))).norm(), 0.0, 1e-9 * L);
  }
}

// The same group dropped askew onto the ground lands and comes to rest flat on it as one body:
// neither part sinks into the ground beyond its last step's travel, and the two stay where the
// merge put them.
TEST(PartsHostMerge, AMergedGroupLandsAndRestsAsOneBody) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double m = c.mass, L = c.size;
    KyPart* a = s.box(m, Vec(L, L, L), Vec(0, 0, 1.5 * L));
    KyPart* b = s.box(3 * m, Vec(2 * L, L, L), Vec(1.5 * L, 0, 1.5 * L));
    ASSERT_TRUE(KyPart::merge(a, b));
    KyPart* root = a->getMergeRoot();
    root->setAngularVelocity(Vec(0.5, 0.3, 0.0));
    const Vec apart = b->getPosition() - a->getPosition();
    double lowest = 0.0, drift = 0.0;
    for (int n = s.steps(3.0); n > 0; --n) {
      s.step();
      lowest = std::min({lowest, lowestCorner(a, Vec(L, L, L)), lowestCorner(b, Vec(2 * L, L, L))});
      drift = std::max(drift, std::fabs((b->getPosition() - a->getPosition()).norm() - apart.norm()));
    }
    EXPECT_NEAR(a->getPosition().z, L / 2, 2e-3 * L);
    EXPECT_NEAR(b->getPosition().z, L / 2, 2e-3 * L);
    EXPECT_LT(root->getLinearVelocity().norm(), 1e-3);
    EXPECT_LT(root->getAngularVelocity().norm(), 1e-3 / L);
    // Contacts come within the contact tolerances, so a fall goes on into the ground for at most
    // the step it arrives in, as a lone box's does.
    EXPECT_GT(lowest, -std::sqrt(2.0 * kG * 1.2 * L) * c.h) << "sank into the ground";
    EXPECT_LT(drift, 1e-9 * L);
  }
}

// Added mass: a force F and a torque T accelerate a part at F / (m + added) and T / (I + added);
// its weight m g pulls it down at m g / (m + added).
TEST(PartsHostMerge, AddedMassSlowsThePartsAcceleration) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c, false);
    const double m = c.mass, L = c.size;
    const double inertia = m * L * L / 6.0;
    const double added = 1.5 * m, addedInertia = 0.5 * inertia;
    const double tensor[6][6] = {{added, 0, 0, 0, 0, 0},        {0, added, 0, 0, 0, 0},
                                 {0, 0, added, 0, 0, 0},        {0, 0, 0, addedInertia, 0, 0},
                                 {0, 0, 0, 0, addedInertia, 0}, {0, 0, 0, 0, 0, addedInertia}};
    KyPart* p = s.unitBox(Vec(0, 0, 0));
    p->setAddedMassTensor(tensor);
    const Vec force(2.0 * m, 0.0, 0.0);
    const Vec torque(0.0, 0.0, 3.0 * inertia);
    const int n = s.steps(1.0);
    for (int i = 0; i < n; ++i) {
      p->addForce(force);
      p->addTorque(torque);
      s.step();
    }
    const double t = n * c.h;
    EXPECT_NEAR(p->getLinearVelocity().x, force.x / (m + added) * t, 1e-9);
    EXPECT_NEAR(p->getLinearVelocity().z, -m * kG / (m + added) * t, 1e-9);
    EXPECT_NEAR(p->getAngularVelocity().z, torque.z / (inertia + addedInertia) * t, 1e-9);
  }
}

// A part pushed by a steady force keeps its velocity when the host changes its mass and from then
// on speeds up at F over the new mass. A part resting on the ground made ten times heavier still
// rests; one whose box is swapped for a taller one in flight lands and rests on the new box.
TEST(PartsHostMerge, MassAndShapeChangedMidRunTakeEffectFromThatStep) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double m = c.mass, L = c.size;
    s.universe->setGravity(0.0, 0.0, 0.0);
    KyPart* pushed = s.unitBox(Vec(0, 0, 20 * L));
    const Vec force(3.0 * m, 0.0, 0.0);
    const int n = s.steps(0.5);
    for (int i = 0; i < n; ++i) {
      pushed->addForce(force);
      s.step();
    }
    const double v0 = pushed->getLinearVelocity().x;
    EXPECT_NEAR(v0, 3.0 * n * c.h, 1e-9);
    pushed->setMass(4.0 * m);
    EXPECT_EQ(pushed->getLinearVelocity().x, v0);
    for (int i = 0; i < n; ++i) {
      pushed->addForce(force);
      s.step();
    }
    EXPECT_NEAR(pushed->getLinearVelocity().x, v0 + 0.75 * n * c.h, 1e-9);
    s.universe->setEarthGravity();
    pushed->setPosition(50 * L, 0, 50 * L);
    pushed->setLinearVelocity(Vec());

    KyPart* resting = s.unitBox(Vec(0, 0, L / 2));
    s.step(s.steps(0.3));
    resting->setMass(10.0 * m);
    resting->resetInertiaAndCOMFromCollisionGeometry();
    s.step(s.steps(0.5));
    EXPECT_NEAR(resting->getPosition().z, L / 2, 2e-3 * L);
    EXPECT_LT(resting->getLinearVelocity().norm(), 1e-3);

    KyPart* swapped = s.unitBox(Vec(5 * L, 0, 3 * L));
    s.step(s.steps(0.2));
    Ky::KyCollisionGeometry* old = *swapped->getCollisionGeometries().begin();
    swapped->destroyCollisionGeometry(old);
    swapped->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(L, L, 2 * L), s.material.get()));
    swapped->resetInertiaAndCOMFromCollisionGeometry();
    s.step(s.steps(2.0));
    EXPECT_NEAR(swapped->getPosition().z, L, 2e-3 * L);
    EXPECT_LT(swapped->getLinearVelocity().norm(), 1e-3);
  }
}

}  // namespace parts_host_merge
