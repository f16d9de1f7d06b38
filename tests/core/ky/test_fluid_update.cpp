// The universe's fluid update: which fluid acts on which geometry, threaded shares, and a sphere
// floating in water against the closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "Ky/KyCollisionGeometry.h"
#include "Ky/KyFluidInteractionUniverseUpdate.h"
#include "Ky/KyFluidState.h"
#include "Ky/KyFrame.h"
#include "Ky/KyFrameStepperOption.h"
#include "Ky/KyPart.h"
#include "Ky/KySphere.h"
#include "Ky/KyUniverse.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"

using namespace Ky;
using Vec = KyMath::Vector3T<double>;

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kG = 9.80665;

class FluidUpdate : public ::testing::Test {
 protected:
  KyFrame* frame = nullptr;
  KyUniverse* universe = nullptr;

  void SetUp() override {
    KyFrame::release();
    KyFrameStepperOption::instance()->resetStepperMode();
    frame = KyFrame::instance();
    frame->setTimeStep(1.0 / 60.0);
    universe = new KyUniverse();
    frame->addUniverse(universe);
    universe->setGravity(0.0, 0.0, -kG);
  }
  void TearDown() override { KyFrame::release(); }

  KyCollisionGeometry* ball(KyPart* part, double radius, const Vec& at) {
    auto* g = new KyCollisionGeometry(new KySphere(radius));
    part->addCollisionGeometry(g);
    part->setPosition(at.x, at.y, at.z);
    if (!part->getUniverse()) universe->addPart(part);
    g->enableFluidInteraction(true);
    return g;
  }
  KyPart* heavyBall(double radius, const Vec& at) {
    auto* part = new KyPart(1e6);
    ball(part, radius, at);
    return part;
  }
  KyFluidInteractionUniverseUpdate* update() { return universe->fluidInteractionStepper(); }
};

double halfBall(double density, double r) { return density * 2.0 / 3.0 * kPi * r * r * r * kG; }

}  // namespace

TEST_F(FluidUpdate, DensestFluidFirstAndOnlyThatOne) {
  auto* water = new KyPlanarFluidState(0.0);
  auto* air = new KyPlanarFluidState(100.0);
  air->setDefaultDensity(1.2);
  universe->addFluidState(air);
  universe->addFluidState(water);
  ASSERT_EQ(update()->getFluidState(0), water);
  EXPECT_EQ(update()->getFluidState(2), nullptr);

  KyPart* wet = heavyBall(0.5, Vec(0, 0, 0));
  KyPart* dry = heavyBall(0.5, Vec(5, 0, 10));
  KyPart* held = heavyBall(0.5, Vec(-5, 0, 0));
  held->setControl(KyPart::kAnimated);
  ASSERT_TRUE(update()->hasCollisionGeometry(wet->getCollisionGeometries()[0]));
  update()->step();
  EXPECT_NEAR(wet->getForce().z, halfBall(1000, 0.5), 1e-9);
  EXPECT_NEAR(dry->getForce().z, 2 * halfBall(1.2, 0.5), 1e-9);
  EXPECT_EQ(held->getForce(), Vec());
}

TEST_F(FluidUpdate, AmongEqualDensitiesTheNewestIsAskedFirst) {
  auto* deep = new KyPlanarFluidState(10.0);
  auto* shallow = new KyPlanarFluidState(0.0);
  universe->addFluidState(deep);
  universe->addFluidState(shallow);
  KyPart* p = heavyBall(0.5, Vec(0, 0, 0));
  update()->step();
  EXPECT_NEAR(p->getForce().z, halfBall(1000, 0.5), 1e-9);

  // A density change moves the state at once.
  deep->setDefaultDensity(2000.0);
  EXPECT_EQ(update()->getFluidState(0), deep);
}

TEST_F(FluidUpdate, ThreadedSharesKeepPartsWholeAndMatchTheSerialSums) {
  frame->setMaxThreadCount(4);
  ASSERT_EQ(frame->getThreadPool()->getThreadCount(), 4u);
  universe->addFluidState(new KyPlanarFluidState(0.0));
  universe->setFluidInteractionMultithreaded(true);

  std::vector<KyPart*> parts;
  for (int i = 0; i < 11; ++i) parts.push_back(heavyBall(0.3 + 0.01 * i, Vec(3.0 * i, 0, 0.05 * i - 0.2)));
  update()->step();
  EXPECT_EQ(update()->getWorkUnitCount(), 0);  // 11 / 4 = 2: serial

  parts.push_back(heavyBall(0.45, Vec(40, 0, 0.1)));
  for (KyPart* p : parts) p->setLinearVelocity(Vec(0.3, -0.2, 0.1));
  auto clear = [&] {
    for (KyPart* p : parts) {
      p->addForce(-p->getForce());
      p->addTorque(-p->getTorque());
    }
  };
  clear();
  update()->step();
  ASSERT_EQ(update()->getWorkUnitCount(), 4);
  EXPECT_EQ(update()->getWorkUnitShare(0), 4);
  EXPECT_EQ(update()->getWorkUnitShare(1), 3);
  EXPECT_EQ(update()->getWorkUnitShare(2), 3);
  EXPECT_EQ(update()->getWorkUnitShare(3), 2);
  std::vector<Vec> force, torque;
  for (KyPart* p : parts) {
    force.push_back(p->getForce());
    torque.push_back(p->getTorque());
  }
  // The same step serially adds the same sums bit for bit.
  universe->setFluidInteractionMultithreaded(false);
  clear();
  update()->step();
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_NE(force[i], Vec()) << i;
    EXPECT_EQ(parts[i]->getForce(), force[i]) << i;
    EXPECT_EQ(parts[i]->getTorque(), torque[i]) << i;
  }
}

TEST_F(FluidUpdate, ThreadedSharesNeverSplitAPart) {
  frame->setMaxThreadCount(4);
  universe->addFluidState(new KyPlanarFluidState(0.0));
  universe->setFluidInteractionMultithreaded(true);
  for (int i = 0; i < 6; ++i) {
    auto* part = new KyPart(1e6);
    ball(part, 0.3, Vec(3.0 * i, 0, 0));
    ball(part, 0.2, Vec(3.0 * i, 0, 0));
  }
  update()->step();
  ASSERT_EQ(update()->getWorkUnitCount(), 4);
  int total = 0;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(update()->getWorkUnitShare(k) % 2, 0) << k;
    total += update()->getWorkUnitShare(k);
  }
  EXPECT_EQ(total, 12);
}

// A sphere of half the water's density floats with its centre at the level and bobs with the
// period of the linearised buoyancy, 2 pi sqrt(2R / (3g)).
TEST_F(FluidUpdate, FloatingSphereOscillatesWithTheClosedFormPeriod) {
  const double R = 0.5;
  universe->addFluidState(new KyPlanarFluidState(0.0));
  KySmartPtr<KySphere> shape = new KySphere(R);
  const double mass = 500.0 * 4.0 / 3.0 * kPi * R * R * R;
  for (double start : {0.0, -0.01}) {
    SCOPED_TRACE(start);
    auto* part = new KyPart(mass);
    auto* g = new KyCollisionGeometry(shape.get());
    part->addCollisionGeometry(g);
    part->setPosition(0, 0, start);
    universe->addPart(part);
    g->setFluidInteractionForceFn(KyAddSphereFluidInteractionForce);
    // The default subscriber's limit (196 m/s^2) is far above these accelerations.
    double prevZ = start, maxDev = 0.0;
    std::vector<double> upCrossings;
    const double h = 1.0 / 60.0;
    const int steps = start == 0.0 ? 300 : 800;
    ASSERT_TRUE(update()->hasCollisionGeometry(g));
    for (int i = 1; i <= steps; ++i) {
      frame->step();
      const double z = part->getPosition().z;
      maxDev = std::max(maxDev, std::fabs(z));
      if (prevZ < 0.0 && z >= 0.0) upCrossings.push_back((i - 1 + (-prevZ) / (z - prevZ)) * h);
      prevZ = z;
    }
    if (start == 0.0) {
      EXPECT_LT(maxDev, 1e-3);
    } else {
      ASSERT_GE(upCrossings.size(), 11u);
      const double period = (upCrossings[10] - upCrossings[0]) / 10.0;
      EXPECT_NEAR(period, 2.0 * kPi * std::sqrt(2.0 * R / (3.0 * kG)), 0.02 * 1.1584);
    }
    universe->removePart(part);
    delete part;
  }
}

// A state deleted by the host leaves the update; the ones left go with the universe, each one's
// universe cleared first so none unregisters itself while the update walks them.
TEST_F(FluidUpdate, StatesLeaveOnDeletionAndDieWithTheUniverse) {
  auto* a = new KyPlanarFluidState(0.0);
  auto* b = new KyPlanarFluidState(1.0);
  auto* c = new KyPlanarFluidState(2.0);
  universe->addFluidState(a);
  universe->addFluidState(b);
  universe->addFluidState(c);
  delete b;
  ASSERT_EQ(update()->getFluidStateCount(), 2);
  EXPECT_EQ(update()->getFluidState(0), c);
  EXPECT_EQ(update()->getFluidState(1), a);
  frame->removeUniverse(universe);
  delete universe;  // deletes a and c (the sanitizer build checks the walk)
  universe = nullptr;
}

// Once the work units exist a fluid step allocates nothing, threaded or not.
TEST_F(FluidUpdate, AStepAllocatesNothing) {
  frame->setMaxThreadCount(4);
  universe->addFluidState(new KyPlanarFluidState(0.0));
  universe->setFluidInteractionMultithreaded(true);
  for (int i = 0; i < 16; ++i) heavyBall(0.4, Vec(2.0 * i, 0, 0.05 * i - 0.3))->setLinearVelocity(Vec(0.5, 0, 0));
  // Warm up: every pool thread has run a unit before the count starts.
  for (int i = 0; i < 20; ++i) update()->step();
  for (bool threaded : {true, false}) {
    universe->setFluidInteractionMultithreaded(threaded);
    // A pool thread the scheduler starts late makes its first memory calls during the count;
    // a steady step is one that, within three tries, calls nothing.
    size_t heapCalls = 0, memoryCalls = 0;
    for (int attempt = 0; attempt < 3; ++attempt) {
      KyTest::MemoryApiCounter memory;
      KyTest::HeapCounter heap;
      update()->step();
      heapCalls = heap.stop();
      memoryCalls = memory.allocations();
      if (heapCalls == 0 && memoryCalls == 0) break;
    }
    EXPECT_EQ(heapCalls, 0u) << threaded;
    EXPECT_EQ(memoryCalls, 0u) << threaded;
  }
}
