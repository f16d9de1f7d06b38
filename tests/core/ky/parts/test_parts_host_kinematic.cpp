// Kinematic (animated) parts as a host drives them, under every solver, steps of 1/60 and 1/240 s,
// masses and sizes 0.1 to 10 times: a part moved by setTransformKinematic takes the velocities that
// reach its target over the step, whatever the turn; what it carries follows it by friction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "KyPartsHostScene.h"

namespace parts_host_kinematic {

using namespace KyPartsHost;
using Ky::KyPart;

constexpr double kPi = 3.14159265358979323846;

// The pose turned by angle about the unit axis, at p.
Ky::KyTransform turned(const Vec& axis, double angle, const Vec& p) {
  Ky::KyTransform t;
  t.makeRotation(Ky::KyTransform::Quaternion(axis, angle));
  t.setTranslation(p);
  return t;
}

// v turned by angle about the unit axis (Rodrigues).
Vec rotated(const Vec& axis, double angle, const Vec& v) {
  return v * std::cos(angle) + axis.cross(v) * std::sin(angle) + axis * (axis.dot(v) * (1 - std::cos(angle)));
}

// A turntable turned through theta a step, whole turns over: its angular velocity is theta / h
// about the axis at every step, and the velocity of a point of its rim is omega x r. Beyond half
// a turn a step, the shortest way round is the one meant.
TEST(PartsHostKinematic, ATurnGivesTheAngularVelocityOfItsAngle) {
  const Vec axes[] = {Vec(0, 0, 1), Vec(0.6, 0.0, -0.8), Vec(1, 2, 2) * (1.0 / 3.0)};
  for (const Case& c : grid()) {
    if (c.size != 1.0 && c.mass != 0.1) continue;
    SCOPED_TRACE(describe(c));
    Scene s(c, false);
    const double L = c.size;
    const Vec at(0, 0, 5 * L);
    KyPart* table = s.box(c.mass, Vec(4 * L, 4 * L, 0.2 * L), at, KyPart::kAnimated);
    for (const Vec& axis : axes) {
      for (double theta : {1e-3, 0.05, 0.3, 1.0, 2.0, 3.0, 3.5, -1.5}) {
        SCOPED_TRACE(theta);
        const double shortest = theta > kPi ? theta - 2 * kPi : theta;
        double angle = 0.0;
        table->setTransform(turned(axis, angle, at));
        const int n = static_cast<int>(std::ceil(2.2 * kPi / std::fabs(theta)));
        double worst = 0.0, worstRim = 0.0;
        for (int i = 0; i < n; ++i) {
          angle += theta;
          const Ky::KyTransform t = turned(axis, angle, at);
          table->setTransformKinematic(t, c.h);
          s.step();
          const Vec w = table->getAngularVelocity();
          worst = std::max(worst, (w - axis * (shortest / c.h)).norm());
          // A corner of the table top, at its place after the turn.
          const Vec r = rotated(axis, angle, Vec(2 * L, 2 * L, 0.1 * L));
          const Vec rim = table->getLinearVelocityAtAbsolutePosition(at + r);
          worstRim = std::max(worstRim, (rim - (axis * (shortest / c.h)).cross(r)).norm());
          ASSERT_LT(worst, 1e-6 * std::fabs(shortest) / c.h) << "step " << i << ", turned " << angle;
        }
        EXPECT_LT(worstRim, 1e-6 * std::fabs(shortest) / c.h * L);
      }
    }
  }
}

}  // namespace parts_host_kinematic
