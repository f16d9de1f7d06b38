// A capsule lying along a box's face past an edge, called directly: with one end beyond the edge
// and its centre over the face, or across a narrow box with both ends beyond, the end spheres
// beyond reach nothing. Overlapping the face or apart by less than the threshold, the segment over
// the face touches it: the contacts carry the capsule's centre between them, at the gap or overlap
// the shapes have, along the face's normal. Across a gap the part over the edge had no contact (one
// end's alone, or none and the pair reported apart).
#include <cmath>
#include <random>

#include "ZancBoxCylinder.h"
#include "../support/primitive_pair_util.h"

namespace {

using ZancTest::PrimitivePair;
using ZancTest::Transform;

// The row-vector product: `local` given in the frame `frame`, in world coordinates.
Transform inFrame(const Transform& local, const Transform& frame) {
  Transform out;
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 3; ++k) {
      double v = j == 3 ? frame.m[12 + k] : 0.0;
      for (int i = 0; i < 3; ++i) v += local.m[4 * j + i] * frame.m[4 * i + k];
      out.m[4 * j + k] = v;
    }
  return out;
}

// One pose: the box's frame turned at random, the capsule along (cos yaw, sin yaw) on its +z face,
// tipped by `tilt` (rad), the gap `share` times the threshold.
void checkPose(std::mt19937_64& rng, bool across, double r, double yawDeg, double tilt, double share) {
  constexpr double kPi = 3.14159265358979323846;
  PrimitivePair P;
  const double thr = P.threshold(), gap = share * thr;
  const double H = 4.0 * r, yaw = yawDeg * kPi / 180.0, c = std::cos(yaw), s = std::sin(yaw);
  // Each end beyond an edge lies a radius and more past it.
  const double hx = across ? H * c - 1.5 * r : 2.0 * H, hy = 2.0 * H, hz = 0.5 * r;
  const double x = across ? 0.0 : hx - 0.25 * H * c;
  P.useBox(0, hx, hy, hz);
  P.useCapsule(1, r, H);
  // The capsule's axis (local z) along (c, s, t) in the box frame, tipped by the tilt;
  // local x straight up the face's normal less the tilt.
  Transform local;
  const double axis[3] = {c, s, tilt}, up[3] = {-tilt * c, -tilt * s, 1.0};
  const double side[3] = {up[1] * axis[2] - up[2] * axis[1], up[2] * axis[0] - up[0] * axis[2],
                          up[0] * axis[1] - up[1] * axis[0]};
  for (int k = 0; k < 3; ++k) {
    local.m[k] = up[k];
    local.m[4 + k] = side[k];
    local.m[8 + k] = axis[k];
  }
  local.m[12] = x;
  local.m[13] = 0.0;
  local.m[14] = hz + r + gap;
  Transform frame = ZancTest::randomRotation(rng);
  frame.m[12] = 3.0;
  frame.m[13] = -2.0;
  frame.m[14] = 1.0;
  P.t[0] = frame;
  P.t[1] = inFrame(local, frame);
  SCOPED_TRACE(testing::Message() << (across ? "across" : "one end over") << ", r " << r << ", yaw "
                                  << yawDeg << ", tilt " << tilt << ", gap " << share << " thr");
  ASSERT_EQ(P.run(ZancBoxCapsule), 1);
  ASSERT_GE(P.result.contactCount, 2);
  const double down[3] = {-frame.m[8], -frame.m[9], -frame.m[10]};
  const double* a = P.t[1].m + 8;
  const double* centre = P.t[1].m + 12;
  double lo = 1e300, hi = -1e300;
  for (int i = 0; i < P.result.contactCount; ++i) {
    const ZancContact& k = P.result.contacts[i];
    EXPECT_NEAR(k.normal[0] * down[0] + k.normal[1] * down[1] + k.normal[2] * down[2], 1.0, 1e-9);
    EXPECT_NEAR(k.separation, gap, 1e-6 * r + H * std::fabs(tilt));
    double along = 0.0;
    for (int j = 0; j < 3; ++j) along += (k.position[j] - centre[j]) * a[j];
    lo = std::fmin(lo, along);
    hi = std::fmax(hi, along);
  }
  // The weight lies between the supports, each well apart from the centre.
  EXPECT_LT(lo, -0.2 * H);
  EXPECT_GT(hi, 0.2 * H);
}

TEST(CapsuleOverABoxEdge, TheSegmentOverTheFaceCarriesItWithinTheThreshold) {
  std::mt19937_64 rng(7);
  for (const bool across : {false, true})
    for (const double r : {0.01, 0.1, 1.0})
      for (const double yawDeg : {0.0, 30.0, 60.0})
        for (const double tilt : {0.0, 1e-7, -1e-7})
          for (const double share : {-0.5, 0.0, 0.3, 0.9}) checkPose(rng, across, r, yawDeg, tilt, share);
}

}  // namespace
