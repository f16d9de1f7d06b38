// Drag and lift of cylinder ends and sides and of box faces against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fluids/KyFluidDrag.h"

namespace {

using namespace Ky::FluidDrag;
using Ky::FluidImmersion::BoxFrame;
using Ky::FluidImmersion::makeBoxFrame;

// The tests hand a force routine a body, water of constant density and a Recorder, then compare
// the recorded force and point pairs with hand-worked values, mostly half density times
// coefficient times area times speed squared. The plain routines take one relative flow for the
// whole body. The sampled ones ask callbacks for level, density and velocity, and must reach the
// same numbers when nothing spins. Hits are kept in call order, so a test that indexes them relies
// on drag being reported before lift, while one that uses total does not care how the force is
// split.
constexpr double kRho = 1000.0;
// The default face and cylinder drag coefficients, stored as floats.
const double kFaceDrag = static_cast<double>(1.0f);
// 0.6f widens to about 0.6000000238, so the side forces below are 2400.0000954 rather than 2400.
// 1.0f is exact and leaves no such trace.
const double kCylinderDrag = static_cast<double>(0.6f);

struct Hit {
  Vector3 force, point;
};

// Holds a pointer so that a copy of the functor still writes to the test's own vector, which must
// outlive the call.
struct Recorder {
  std::vector<Hit>* hits;
  void operator()(const Vector3& f, const Vector3& p) const { hits->push_back({f, p}); }
};

// Drops the points, so a test using this checks the net force but not where it acts.
Vector3 total(const std::vector<Hit>& hits) {
  Vector3 s(0, 0, 0);
  for (const Hit& h : hits) s += h.force;
  return s;
}

// Gives the same density above the surface too, so a dry part can only be told by the separate
// level callback.
const auto kWater = [](const Vector3&) { return kRho; };

TEST(FluidDrag, CylinderInAxialFlowFeelsOnlyItsLeadingEnd) {
  std::vector<Hit> hits;
  const Vector3 axis(0, 0, 1);
  // A half length of 1 about z = -3 puts the ends at -4 and -2. Drag coefficients go in already
  // multiplied by -0.5, which turns the force against the motion.
  cylinderPlainDrag(Vector3(0, 0, -3), axis, 0.5, 1.0, Vector3(0, 0, 2), -0.5 * kFaceDrag,
                    -0.5 * kCylinderDrag, 0.3, kWater, Recorder{&hits});
  ASSERT_EQ(2u, hits.size());  // end drag and a vanishing end lift; the side is left out
  // The end disc at speed 2: 0.5 * 1000 * 1 * (pi * 0.5^2) * 2^2 = 1570.796.
  EXPECT_NEAR(-1570.79633, hits[0].force.z, 1e-5);
  EXPECT_DOUBLE_EQ(-2.0, hits[0].point.z);  // the end that meets the flow
  EXPECT_EQ(0.0, hits[1].force.norm());
  // A cable segment has no end drag.
  hits.clear();
  // The flow has no part across the axis, so without end coefficients nothing remains. The sum is
  // checked because zero forces may still be recorded.
  cylinderPlainDrag(Vector3(0, 0, -3), axis, 0.5, 1.0, Vector3(0, 0, 2), 0.0, -0.5 * kCylinderDrag,
                    0.0, kWater, Recorder{&hits});
  EXPECT_EQ(0.0, total(hits).norm());
}

TEST(FluidDrag, CylinderInCrossFlowFeelsItsSideAtTheSurfacePoint) {
  std::vector<Hit> hits;
  const Vector3 o(1, 2, -3);
  cylinderPlainDrag(o, Vector3(0, 0, 1), 0.5, 1.0, Vector3(2, 0, 0), -0.5 * kFaceDrag,
                    -0.5 * kCylinderDrag, 0.0, kWater, Recorder{&hits});
  ASSERT_EQ(1u, hits.size());
  // The side counts as its silhouette, diameter 1 by length 2: 0.5 * 1000 * 0.6000000238 * 2 *
  // 2^2.
  EXPECT_NEAR(-2400.0000954, hits[0].force.x, 1e-6);
  EXPECT_EQ(0.0, hits[0].force.y);
  // The centre's x of 1 plus the radius 0.5 towards the motion; y stays at the centre's.
  EXPECT_DOUBLE_EQ(1.5, hits[0].point.x);
  EXPECT_DOUBLE_EQ(2.0, hits[0].point.y);
}

TEST(FluidDrag, ObliqueFlowLiftsTheLeadingEnd) {
  std::vector<Hit> hits;
  const Vector3 r(1, 0, 1);
  // With both drag coefficients zero, hits[0] is a zero drag and only the lift coefficient 0.5 can
  // produce force.
  cylinderPlainDrag(Vector3(0, 0, 0), Vector3(0, 0, 1), 0.5, 1.0, r, 0.0, 0.0, 0.5, kWater,
                    Recorder{&hits});
  // Lift is across the flow, in the plane of flow and axis.
  ASSERT_GE(hits.size(), 2u);
  const Vector3 l = hits[1].force;
  // A zero force would pass both perpendicularity checks below, so the lift must first be shown to
  // exist.
  EXPECT_GT(l.norm(), 1.0);
  EXPECT_NEAR(0.0, l.dot(r), 1e-9);
  EXPECT_NEAR(0.0, l.y, 1e-12);
}

TEST(FluidDrag, SpinLiftTakesOnlyTheSpinAcrossTheFlowAlongTheAxis) {
  const Vector3 axis(0, 0, 1), r(2, 0, 0);
  // Flow is along x and the axis along z: spin about z lifts, while spin along the flow or about
  // y, across both, must record no hit at all.
  struct Case {
    Vector3 omega;
    bool lifts;
  } cases[] = {{Vector3(0, 0, 3), true}, {Vector3(3, 0, 0), false}, {Vector3(0, 3, 0), false}};
  for (const Case& c : cases) {
    std::vector<Hit> hits;
    cylinderSpinLift(Vector3(0, 0, 0), axis, 0.5, r, c.omega, 0.25, kRho, Recorder{&hits});
    EXPECT_EQ(c.lifts, !hits.empty());
    if (c.lifts) {
      ASSERT_EQ(1u, hits.size());
      // The 0.125 is the radius 0.5 cubed, 3 the spin and 2 the flow speed, which gives about
      // 2356.2.
      EXPECT_NEAR(4.0 * kPi * 0.25 * kRho * 0.125 * 3.0 * 2.0, hits[0].force.norm(), 1e-9);
      EXPECT_NEAR(0.0, hits[0].force.dot(r), 1e-9);
    }
  }
}

// The same cylinder as in the plain tests, so their expected forces carry over. Fields not set
// here, such as sliced and endLever, keep their defaults unless a test changes them.
CylinderSampling upright(bool submerged) {
  CylinderSampling c;
  c.frame = Ky::FluidImmersion::makeCylinderFrame(Vector3(0, 0, -3), Vector3(0, 0, 1), 0.5, 1.0,
                                                  Vector3(0, 0, 1));
  c.localX = Vector3(1, 0, 0);
  c.localY = Vector3(0, 1, 0);
  c.up = Vector3(0, 0, 1);
  c.fluidVelocity = Vector3(0, 0, 0);
  c.submerged = submerged;
  c.endDrag = kFaceDrag;
  c.sideDrag = kCylinderDrag;
  return c;
}

TEST(FluidDrag, SampledCylinderWithoutSpinMatchesThePlainPath) {
  const auto level = [](const Vector3&) { return 0.0; };
  struct Case {
    Vector3 v, force;
  } cases[] = {{Vector3(0, 0, 2), Vector3(0, 0, -1570.79632679)},
               {Vector3(2, 0, 0), Vector3(-2400.0000954, 0, 0)},
               {Vector3(0, 0, -2), Vector3(0, 0, 1570.79632679)}};
  for (const Case& k : cases) {
    std::vector<Hit> hits;
    // The velocity callback ignores the point, so every sample sees one flow, as on the plain
    // path.
    cylinderSampledDrag(upright(true), level, kWater, [&](const Vector3&) { return k.v; },
                        Recorder{&hits});
    const Vector3 f = total(hits);
    EXPECT_NEAR(k.force.x, f.x, 1e-6);
    EXPECT_NEAR(k.force.y, f.y, 1e-6);
    EXPECT_NEAR(k.force.z, f.z, 1e-6);
  }
}

TEST(FluidDrag, HalfSubmergedHorizontalCylinderInCrossFlowGetsItsWholeSide) {
  CylinderSampling c = upright(false);
  // The axis now lies along x at the water level, so localX and localY must be replaced as well to
  // stay across it.
  c.frame = Ky::FluidImmersion::makeCylinderFrame(Vector3(0, 0, 0), Vector3(1, 0, 0), 0.5, 1.0,
                                                  Vector3(0, 0, 1));
  c.localX = Vector3(0, 1, 0);
  c.localY = Vector3(0, 0, 1);
  c.sliced = true;
  std::vector<Hit> hits;
  cylinderSampledDrag(c, [](const Vector3&) { return 0.0; }, kWater,
                      [](const Vector3&) { return Vector3(0, 2, 0); }, Recorder{&hits});
  ASSERT_EQ(2u, hits.size());
  // The full 2400 is expected although the upper half is dry: the side force is not scaled by the
  // wet share here.
  EXPECT_NEAR(-2400.0000954, total(hits).y, 1e-6);
  // Lifted above the water, the side samples facing sideways drop out.
  c.frame.center = Vector3(0, 0, 0.6);
  hits.clear();
  // With the centre at 0.6 and radius 0.5 the lowest point is at 0.1, clear of the level 0.
  cylinderSampledDrag(c, [](const Vector3&) { return 0.0; }, kWater,
                      [](const Vector3&) { return Vector3(0, 2, 0); }, Recorder{&hits});
  EXPECT_TRUE(hits.empty());
}

TEST(FluidDrag, SampledEndLeversScaleTowardsTheFaceCentre) {
  CylinderSampling c = upright(true);
  c.sideDrag = 0.0;
  // A lever of 0 pulls the end samples' points onto the axis, hence x = 0 below, while their
  // forces are still reported one by one.
  c.endLever = 0.0;
  std::vector<Hit> hits;
  // Moving up: only the top face advances into the fluid.
  cylinderSampledDrag(c, [](const Vector3&) { return 0.0; }, kWater,
                      [](const Vector3&) { return Vector3(0, 0, 1); }, Recorder{&hits});
  ASSERT_EQ(8u, hits.size());  // four samples, drag and (zero) lift each
  for (const Hit& h : hits) {
    EXPECT_DOUBLE_EQ(-2.0, h.point.z);
    EXPECT_DOUBLE_EQ(0.0, h.point.x);
  }
}

// The half extents are 1, so the box is 2 wide and each face has area 4.
BoxFrame unitBox(const Vector3& center) {
  const Vector3 axes[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
  const double half[3] = {1, 1, 1};
  return makeBoxFrame(center, axes, half, Vector3(0, 0, 1));
}

TEST(FluidDrag, SubmergedBoxMovingAlongXFeelsItsLeadingFaceOnly) {
  const double drag[3] = {kFaceDrag, kFaceDrag, kFaceDrag};
  const double lift[3] = {0.4, 0.4, 0.4};
  std::vector<Hit> hits;
  boxPlainDrag(unitBox(Vector3(0, 0, -5)), Vector3(2, 0, 0), drag, lift, kWater, Recorder{&hits});
  ASSERT_EQ(2u, hits.size());
  // 0.5 * 1000 * 1 * 4 * 2^2 = 8000 on the +x face, applied at that face, 1 from the centre.
  EXPECT_DOUBLE_EQ(-8000.0, hits[0].force.x);
  EXPECT_DOUBLE_EQ(1.0, hits[0].point.x);
  EXPECT_EQ(0.0, hits[1].force.norm());  // no lift along a face normal
  // The sampled path agrees when the box does not spin.
  const double lever[3] = {1, 1, 1};
  std::vector<Hit> sampled;
  boxSampledDrag(unitBox(Vector3(0, 0, -5)), Vector3(0, 0, 1), true, Vector3(0, 0, 0), drag, lift,
                 lever, [](const Vector3&) { return 0.0; }, kWater,
                 [](const Vector3&) { return Vector3(2, 0, 0); }, Recorder{&sampled});
  EXPECT_NEAR(-8000.0, total(sampled).x, 1e-9);
  EXPECT_NEAR(0.0, total(sampled).y, 1e-9);
  EXPECT_NEAR(0.0, total(sampled).z, 1e-9);
  // Every recorded point lies on the +x face, so the faces that slide or recede add no hits.
  for (const Hit& h : sampled) EXPECT_DOUBLE_EQ(1.0, h.point.x);
}

TEST(FluidDrag, HalfSubmergedBoxSidesFeelOnlyTheirWetHalf) {
  const double drag[3] = {kFaceDrag, kFaceDrag, kFaceDrag};
  const double none[3] = {0, 0, 0};
  const double lever[3] = {1, 1, 1};
  std::vector<Hit> hits;
  boxSampledDrag(unitBox(Vector3(0, 0, 0)), Vector3(0, 0, 1), false, Vector3(0, 0, 0), drag, none,
                 lever, [](const Vector3&) { return 0.0; }, kWater,
                 [](const Vector3&) { return Vector3(2, 0, 0); }, Recorder{&hits});
  // Only z from -1 to 0 of the leading face is wet, area 2 instead of 4, which halves the 8000 of
  // the submerged box.
  EXPECT_NEAR(-4000.0, total(hits).x, 1e-9);
}

}  // namespace
