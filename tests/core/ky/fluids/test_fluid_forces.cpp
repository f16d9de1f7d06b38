// Fluid states, the per-call force accumulator and the triangle kernels.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KySphere.h"
#include "fluids/KyFluidForces.h"
#include "KyTestSupport.h"

using namespace Ky;
using Vec = KyMath::Vector3T<double>;

namespace {

// These tests cover three layers: the fluid state with its settings and subscriber, the
// accumulator that sums forces for one geometry, and the triangle kernels that compute volumes or
// feed an accumulator. On apply, the accumulator passes its summed force and torque to the state's
// subscriber, which may change them in place or veto them by returning false, and the rest goes to
// the part. Recording stands in for that subscriber: it counts calls, scales both vectors and
// returns a preset answer. The kernel tests never call apply and read the raw sums instead.
struct Recording : KyFluidState::Subscriber {
  bool result = true;
  int calls = 0;
  double scale = 1.0;
  bool filterForces(KyCollisionGeometry*, double f[3], double t[3], bool) override {
    ++calls;
    for (int i = 0; i < 3; ++i) {
      f[i] *= scale;
      t[i] *= scale;
    }
    return result;
  }
};

// The mass of 1 makes force and acceleration equal in number. box must stay declared before
// geometry, whose initializer uses it; geometry is handed to part and not deleted here.
struct PartWithBox {
  KySmartPtr<KyBox> box = new KyBox(1, 1, 1);
  KyPart part{1.0};
  KyCollisionGeometry* geometry = new KyCollisionGeometry(box.get());
  PartWithBox() { part.addCollisionGeometry(geometry); }
};

}  // namespace

TEST(FluidState, DefaultsAndCoefficients) {
  KyPlanarFluidState s;
  EXPECT_EQ(s.getUpVector(), Vec(0, 0, 1));
  EXPECT_EQ(s.getGravityMagnitude(), 9.80665);
  EXPECT_EQ(s.getDefaultDensity(), 1000.0);
  // Starts non-zero so that the check proves getVelocity writes its output.
  Vec v(1, 1, 1);
  s.getVelocity(Vec(3, 4, 5), v);
  EXPECT_EQ(v, Vec(0, 0, 0));
  EXPECT_EQ(s.getTemperature(Vec(1, 2, 3)), 0.0);
  EXPECT_STREQ(s.getClassName(), "KyFluidState");
  EXPECT_NE(dynamic_cast<KyFluidState::DefaultFluidStateSub*>(s.getSubscriber()), nullptr);
  // These are the floats 0.4 and 0.6 widened to double, so an exact comparison with 0.4 or 0.6
  // would fail.
  EXPECT_EQ(KyFluidState::getDefaultSphereDragCoefficient(), 0.4000000059604645);
  EXPECT_EQ(KyFluidState::getDefaultCylinderDragCoefficient(), 0.6000000238418579);
  EXPECT_EQ(KyFluidState::getDefaultFaceDragCoefficient(), 1.0);
  EXPECT_EQ(KyFluidState::getBoxSubdivisionSideMaxLengthXYZ(), Vec(1, 1, 1));

  double lo = 0, hi = 0;
  s.setLevel(2.5);
  // A flat surface has one level, so both bounds equal it whatever box is asked about.
  s.getMinMaxLevel(Vec(-9, -9, -9), Vec(9, 9, 9), lo, hi);
  EXPECT_EQ(lo, 2.5);
  EXPECT_EQ(hi, 2.5);
}

TEST(FluidState, GravitySetsUpAndMagnitude) {
  KyPlanarFluidState s;
  s.setGravity(0, 0, -9.81);
  EXPECT_EQ(s.getGravity(), Vec(0, 0, -9.81));
  EXPECT_EQ(s.getUpVector(), Vec(0, 0, 1));
  // Up is the reversed, normalised gravity: (0, -2, 0) gives (0, 1, 0), with the 2 kept as the
  // magnitude.
  s.setGravity(0, -2, 0);
  EXPECT_EQ(s.getUpVector(), Vec(0, 1, 0));
  s.setGravity(0, 0, 0);
  EXPECT_EQ(s.getGravityMagnitude(), 0.0);
  // Zero gravity has no direction, so up returns to +z rather than keeping the +y set just before.
  EXPECT_EQ(s.getUpVector(), Vec(0, 0, 1));
  EXPECT_EQ(s.getGravity(), Vec(0, 0, 0) * 1.0);
}

// Installing the installed subscriber again keeps it alive (it used to be deleted and then kept).
TEST(FluidState, ReinstallingTheSubscriberKeepsIt) {
  KyPlanarFluidState s;
  auto* sub = new Recording;
  s.setSubscriber(sub);
  s.setSubscriber(sub);
  ASSERT_EQ(s.getSubscriber(), sub);
  double f[3] = {1, 0, 0}, t[3] = {0, 0, 0};
  // Calling through the state's pointer shows that the object is still alive; sub must not be used
  // after the null subscriber is installed below.
  EXPECT_TRUE(s.getSubscriber()->filterForces(nullptr, f, t, false));
  EXPECT_EQ(sub->calls, 1);
  s.setSubscriber(nullptr);
  EXPECT_EQ(s.getSubscriber(), nullptr);
}

TEST(FluidState, DefaultSubscriberLimitsAcceleration) {
  PartWithBox pb;
  KyFluidState::DefaultFluidStateSub sub;
  // At mass 1 this is an acceleration of 300, above the limit of 196.
  double f[3] = {0, 180, 240}, t[3] = {1, 2, 3};  // |f| = 300
  EXPECT_TRUE(sub.filterForces(pb.geometry, f, t, false));
  const double s = 196.0 / 300.0;
  EXPECT_NEAR(std::sqrt(f[1] * f[1] + f[2] * f[2]), 196.0, 1e-12);
  EXPECT_NEAR(f[1] / f[2], 0.75, 1e-15);
  // Force shrinks by s = 196 / 300 and torque by s squared, about 0.427, while the ratio 180 / 240
  // shows that the force keeps its direction.
  EXPECT_NEAR(t[0], s * s, 1e-15);
  EXPECT_NEAR(s * s, 0.4268444, 1e-7);
  // 150 is under the limit, so force and torque must come back untouched.
  double g[3] = {150, 0, 0}, u[3] = {1, 2, 3};
  sub.filterForces(pb.geometry, g, u, false);
  EXPECT_EQ(g[0], 150);
  EXPECT_EQ(u[2], 3);

  KyMassProperties massless = pb.part.getMassProperties();
  massless.setMass(0.0);
  pb.part.setMassProperties(massless);
  // Makes sure the zero mass was really stored; otherwise the case below would test an ordinary
  // part.
  ASSERT_EQ(pb.part.getMassProperties().getMass(), 0.0);
  double h[3] = {5, 0, 0}, w[3] = {0, 7, 0};
  // Without mass there is no acceleration to limit: force and torque are zeroed, yet the call
  // still returns true.
  EXPECT_TRUE(sub.filterForces(pb.geometry, h, w, false));
  EXPECT_EQ(h[0], 0.0);
  EXPECT_EQ(w[1], 0.0);
}

TEST(FluidForceAccumulator, AppliesFilteredSumsOnce) {
  PartWithBox pb;
  KyPlanarFluidState state;
  auto* sub = new Recording;
  state.setSubscriber(sub);
  // The blocks below share one part and its forces add up, so each earlier block must leave it at
  // zero for the last one's exact sums to hold.
  const Vec com = pb.part.getCOMPositionAbsolute();

  {  // Nothing added: no subscriber call, nothing applied.
    FluidForceAccumulator acc(pb.geometry, &state);
    acc.apply();
    EXPECT_EQ(sub->calls, 0);
  }
  {  // A zero force still makes the hand-over, but nothing reaches the part.
    FluidForceAccumulator acc(pb.geometry, &state);
    acc.addForceAtPoint(Vec(0, 0, 0), com + Vec(1, 0, 0));
    acc.apply();
    EXPECT_EQ(sub->calls, 1);
    EXPECT_EQ(pb.part.getForce(), Vec(0, 0, 0));
  }
  {  // Vetoed.
    sub->result = false;
    FluidForceAccumulator acc(pb.geometry, &state);
    acc.addForceAtPoint(Vec(0, 0, 10), com + Vec(1, 0, 0));
    acc.apply();
    EXPECT_EQ(pb.part.getForce(), Vec(0, 0, 0));
    EXPECT_EQ(pb.part.getTorque(), Vec(0, 0, 0));
    // Put back for the next block, which needs its forces to get through.
    sub->result = true;
  }
  {  // Scaled.
    sub->scale = 0.5;
    FluidForceAccumulator acc(pb.geometry, &state);
    acc.addForceAtPoint(Vec(0, 0, 10), com + Vec(1, 0, 0));
    acc.addForceAtPoint(Vec(0, 0, 10), com);
    acc.apply();
    // The forces sum to 20 and are halved to 10. Only the first has a lever: (1, 0, 0) x (0, 0,
    // 10) = (0, -10, 0), halved to -5.
    EXPECT_EQ(pb.part.getForce(), Vec(0, 0, 10));
    EXPECT_EQ(pb.part.getTorque(), Vec(0, -5, 0));
  }
}

TEST(FluidKernels, ColumnVolumeOfFlatAndVerticalTriangles) {
  const Vec u(0, 0, 1);
  // Horizontal right triangle of area 0.5 at depth 2.
  const Vec a(0, 0, -2), b(1, 0, -2), c(0, 1, -2);
  Vec m;
  double v = 0;
  // The column above the triangle holds area 0.5 times depth 2 = 1. The swapped corners turn the
  // normal down, which counts as positive.
  accumulateColumnVolume(a, c, b, 2, 2, 2, u, m, v);  // facing down
  EXPECT_NEAR(v, 1.0, 1e-12);
  // m is weighted by volume, so it is divided by v; the column from the surface to depth 2 has its
  // centre at -1.
  EXPECT_NEAR(m.z / v, -1.0, 1e-12);
  v = 0;
  m = Vec();
  accumulateColumnVolume(a, b, c, 2, 2, 2, u, m, v);  // facing up
  // An upward face subtracts its column, so over a closed body only the volume between lower and
  // upper faces remains.
  EXPECT_NEAR(v, -1.0, 1e-12);
  v = 0;
  // A vertical triangle has no area seen from above, so it adds no volume at any depth. m is not
  // reset because only v is read.
  accumulateColumnVolume(Vec(0, 0, -1), Vec(1, 0, -1), Vec(0, 0, -2), 1, 1, 2, u, m, v);
  EXPECT_NEAR(v, 0.0, 1e-12);

  // A sloped triangle: volume = projected area times the mean depth.
  v = 0;
  m = Vec();
  accumulateColumnVolume(Vec(0, 0, -1), Vec(0, 1, -3), Vec(1, 0, -2), 1, 3, 2, u, m, v);
  // Depths 1, 3 and 2 average 2, over a projected area of 0.5.
  EXPECT_NEAR(v, 0.5 * 2.0, 1e-12);
}

// The twelve outward triangles of a unit cube sum to volume 1 about its centre, for any apex.
TEST(FluidKernels, TetrahedraOfAClosedCube) {
  const Vec p[8] = {Vec(0, 0, 0), Vec(1, 0, 0), Vec(1, 1, 0), Vec(0, 1, 0),
                    Vec(0, 0, 1), Vec(1, 0, 1), Vec(1, 1, 1), Vec(0, 1, 1)};
  const int tri[12][3] = {{0, 2, 1}, {0, 3, 2}, {4, 5, 6}, {4, 6, 7}, {0, 1, 5}, {0, 5, 4},
                          {1, 2, 6}, {1, 6, 5}, {2, 3, 7}, {2, 7, 6}, {3, 0, 4}, {3, 4, 7}};
  // The second apex lies outside the cube, where the total is right only if tetrahedra carry a
  // sign and the excess cancels.
  for (const Vec& apex : {Vec(0, 0, 0), Vec(3, -2, 7)}) {
    Vec m;
    double v = 0;
    for (const auto& t : tri) accumulateTetrahedronVolume(p[t[0]], p[t[1]], p[t[2]], apex, m, v);
    EXPECT_NEAR(v, 1.0, 1e-12);
    // m needs no division here because the volume is 1.
    EXPECT_NEAR(m.x, 0.5, 1e-12);
    EXPECT_NEAR(m.y, 0.5, 1e-12);
    EXPECT_NEAR(m.z, 0.5, 1e-12);
  }
}

TEST(FluidKernels, TriangleDragAndLift) {
  PartWithBox pb;
  KyPlanarFluidState state;
  state.setSubscriber(nullptr);
  const Vec n(1, 0, 0);
  const Vec a(0, 0, 0), b(0, 1, 0), c(0, 0, 1);  // area 0.5, counter-clockwise about +x
  const Vec ones(1, 1, 1), zero;
  {  // Advancing head-on: drag -0.5 rho A v^2, no lift.
    FluidForceAccumulator acc(pb.geometry, &state);
    acc.centerOfMass = zero;
    addTriangleDragAndLift(a, b, c, n, Vec(2, 0, 0), zero, zero, ones, ones, 1000, acc);
    // 0.5 * 1000 * 0.5 * 2^2 = 1000, against the motion.
    EXPECT_NEAR(acc.force.x, -0.5 * 1000 * 0.5 * 4, 1e-9);
    EXPECT_NEAR(acc.force.y, 0, 1e-9);
    EXPECT_NEAR(acc.force.z, 0, 1e-9);
  }
  {  // Receding or sliding: nothing, and the accumulator stays empty.
    FluidForceAccumulator acc(pb.geometry, &state);
    // The velocity's part along n is -2 here and 0 in the next call; only a positive one counts as
    // advancing.
    addTriangleDragAndLift(a, b, c, n, Vec(-2, 0, 0), zero, zero, ones, ones, 1000, acc);
    addTriangleDragAndLift(a, b, c, n, Vec(0, 2, 0), zero, zero, ones, ones, 1000, acc);
    EXPECT_TRUE(acc.empty);
  }
  {  // Oblique flow: lift across the flow; Cd zero on y removes that drag component.
    FluidForceAccumulator acc(pb.geometry, &state);
    // Coefficients are per axis, so the zero in y cancels that component exactly although the flow
    // has one, and zero lift coefficients leave drag alone.
    addTriangleDragAndLift(a, b, c, n, Vec(1, 1, 0), zero, zero, Vec(1, 0, 1), zero, 1000, acc);
    EXPECT_LT(acc.force.x, 0);
    EXPECT_EQ(acc.force.y, 0);
    FluidForceAccumulator lift(pb.geometry, &state);
    addTriangleDragAndLift(a, b, c, n, Vec(1, 1, 0), zero, zero, zero, ones, 1000, lift);
    EXPECT_NEAR(lift.force.dot(Vec(1, 1, 0)), 0.0, 1e-9);  // perpendicular to the relative flow
    // Guards the check above, which a zero force would also pass.
    EXPECT_GT(lift.force.norm(), 0.0);
  }
  {  // A degenerate triangle still clears empty.
    FluidForceAccumulator acc(pb.geometry, &state);
    addTriangleDragAndLift(a, a, a, n, Vec(2, 0, 0), zero, zero, ones, ones, 1000, acc);
    // empty tells whether anything was added, not whether the sum is non-zero. The triangle faces
    // the flow, so its zero force counts as added, like the zero force that still reached the
    // subscriber in the accumulator test.
    EXPECT_FALSE(acc.empty);
    EXPECT_EQ(acc.force, Vec(0, 0, 0) * 1.0);
  }
}
