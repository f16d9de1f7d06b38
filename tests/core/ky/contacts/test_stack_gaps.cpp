// Boxes stacked with small gaps between them, released together on the ground: they fall
// together until the gaps close, every level at once, then rest. The top never sinks into the
// boxes below by more than the gaps, plus the first step's fall (g h^2, before any box moves),
// plus the contacts' tolerance, never rises above where it started, and ends within the gaps of
// its start.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace stack_gaps {

constexpr double kG = 9.81;

struct Track {
  double lowest;   // the top's lowest height over the run, from its start (negative: below)
  double highest;  // its highest
  double last;     // where it ends
};

// A tower of `count` unit cubes, or a pyramid of `count` rows of them side by side, `gap` apart
// (the lowest row on the ground), run for `seconds`; the top box's height from its start.
Track run(bool pyramid, int count, double gap, double mass, double h, const char* solver, double seconds) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  Ky::KyFrame::instance()->setMaxThreadCount(1);
  u->setGravity(0.0, 0.0, -kG);
  if (*solver) u->getSolverParameters(0)->setConstraintSolverByName(solver);
  KyTest::addGround(u);
  Ky::KyPart* top = nullptr;
  for (int level = 0; level < count; ++level) {
    const int across = pyramid ? count - level : 1;
    for (int i = 0; i < across; ++i) {
      auto* box = new Ky::KyPart(mass);
      box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0)));
      box->resetInertiaAndCOMFromCollisionGeometry();
      box->setMass(mass);
      box->setPosition((i - 0.5 * (across - 1)) * (1.0 + gap), 0.0, 0.5 + level * (1.0 + gap));
      u->addPart(box);
      top = box;
    }
  }
  const double z0 = top->getPosition().z;
  Track t{0.0, 0.0, 0.0};
  const int steps = static_cast<int>(std::lround(seconds / h));
  for (int n = 0; n < steps; ++n) {
    Ky::KyFrame::instance()->step();
    const double dz = top->getPosition().z - z0;
    t.lowest = std::min(t.lowest, dz);
    t.highest = std::max(t.highest, dz);
    t.last = dz;
  }
  Ky::KyFrame::release();
  return t;
}

// Each against the same stack built without gaps, which holds the solver's own give (the
// iterative solver's passes leave a tall tower sagging by millimetres at 1/60 s). A gap of 5 mm
// is run at steps whose fall stays within the contacts' reach (2 mm) while the gap closes: at
// 1/60 s a box falls 5.4 mm in its second step, past the reach before it has a contact, as any
// dropped box does.
TEST(StackGaps, ATowerOrPyramidBuiltWithGapsSettlesByItsGapsWithoutSinkingOrBouncing) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  struct Shape {
    bool pyramid;
    int count;
  };
  struct Spacing {
    double gap;
    double h;
  };
  const Spacing spacings[] = {{0.001, 1.0 / 60.0}, {0.001, 1.0 / 240.0}, {0.005, 1.0 / 120.0}, {0.005, 1.0 / 240.0}};
  for (const Shape shape : {Shape{false, 6}, Shape{true, 5}}) {
    for (const char* solver : {"", "itr_constraint_solver", "HybridDirectIterativeConstraintSolver"}) {
      for (const Spacing spacing : spacings) {
        const double gap = spacing.gap, h = spacing.h;
        const double gaps = (shape.count - 1) * gap;
        const Track flush = run(shape.pyramid, shape.count, 0.0, 10.0, h, solver, 0.75);
        for (const double mass : {1.0, 10.0, 1000.0}) {
          SCOPED_TRACE(testing::Message() << (shape.pyramid ? "pyramid" : "tower") << " of " << shape.count
                                          << ", gaps " << gap * 1e3 << " mm, " << (*solver ? solver : "direct")
                                          << ", step 1/" << std::lround(1.0 / h) << ", " << mass << " kg");
          const Track t = run(shape.pyramid, shape.count, gap, mass, h, solver, 0.75);
          EXPECT_GE(t.lowest - flush.lowest, -(gaps + kG * h * h + 0.002));
          EXPECT_LE(t.highest, 1e-6);
          EXPECT_NEAR(t.last - flush.last, -0.5 * gaps, 0.5 * gaps + 0.002);
        }
      }
    }
  }
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
}

}  // namespace stack_gaps
