// A host swaps the shape under a geometry that floats: the force function installed for the old
// kind of shape must never read the new one as its own kind. A shape of the same kind floats by
// its own size at once; another kind gets nothing from the old function and floats by its own
// volume once the host installs its default function again.
#include <gtest/gtest.h>

#include <cmath>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace fluid_shape_swap {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;
constexpr double kRho = 1000.0;

enum Kind { kSphere, kBox, kCylinder, kCapsule, kHull, kKinds };
const char* kindName(int k) {
  static const char* const names[] = {"sphere", "box", "cylinder", "capsule", "hull"};
  return names[k];
}

// One shape of kind k at scale s; `other` picks a second size of the same kind.
Ky::KyGeometry* makeShape(int k, double s, bool other) {
  const double f = other ? 1.3 * s : s;
  switch (k) {
    case kSphere: return new Ky::KySphere(0.3 * f);
    case kBox: return new Ky::KyBox(f, 0.6 * f, 0.4 * f);
    case kCylinder: return new Ky::KyCylinder(0.25 * f, f);
    case kCapsule: return new Ky::KyCapsule(0.2 * f, 0.8 * f);
    default: {
      double v[8][3];
      for (int i = 0; i < 8; ++i) {
        v[i][0] = (i & 1 ? 0.5 : -0.5) * f;
        v[i][1] = (i & 2 ? 0.3 : -0.3) * f;
        v[i][2] = (i & 4 ? 0.2 : -0.2) * f;
      }
      return new Ky::KyConvexMesh(v, 8, 0.0);
    }
  }
}

// The upward acceleration the fluid gives the part over one step from rest, deep under.
double fluidAcceleration(Ky::KyPart* part, double depth, double h) {
  part->setLinearVelocity(Vec(0.0, 0.0, 0.0));
  part->setAngularVelocity(Vec(0.0, 0.0, 0.0));
  part->setPosition(0.0, 0.0, -depth);
  Ky::KyFrame::instance()->step();
  return part->getLinearVelocity().z / h + kG;
}

TEST(FluidShapeSwap, ASwappedShapeFloatsByItsOwnVolumeOrNotAtAll) {
  for (int from = 0; from < kKinds; ++from)
    for (int to = 0; to < kKinds; ++to)
      for (double s : {0.1, 1.0, 10.0})
        for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
          SCOPED_TRACE(testing::Message() << kindName(from) << " -> " << kindName(to) << " x" << s << " at 1/"
                                          << std::lround(1.0 / h) << " s");
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          u->setGravity(0.0, 0.0, -kG);
          u->setAutoSleep(false);
          u->addFluidState(new Ky::KyPlanarFluidState(0.0));
          auto* part = new Ky::KyPart(100.0 * s * s * s);
          auto* g = new Ky::KyCollisionGeometry(makeShape(from, s, false));
          part->addCollisionGeometry(g);
          u->addPart(part);
          g->enableFluidInteraction(true);
          const double depth = 3.0 * s;
          auto archimedes = [&]() {
            return kRho * g->getGeometry()->getVolume() * kG / part->getMassProperties().getMass();
          };
          ASSERT_NEAR(fluidAcceleration(part, depth, h), archimedes(), 1e-6 * archimedes());

          g->setGeometry(makeShape(to, s, from == to));
          const double a = fluidAcceleration(part, depth, h);
          if (from == to) {
            EXPECT_NEAR(a, archimedes(), 1e-6 * archimedes()) << "the same kind floats by its new size";
            Ky::KyFrame::release();
            continue;
          }
          EXPECT_NEAR(a, 0.0, 1e-9 * archimedes()) << "the old kind's function reads nothing of another kind";
          ASSERT_TRUE(g->setDefaultFluidInteractionForceFn());
          EXPECT_NEAR(fluidAcceleration(part, depth, h), archimedes(), 1e-6 * archimedes());
          Ky::KyFrame::release();
        }
}

}  // namespace fluid_shape_swap
