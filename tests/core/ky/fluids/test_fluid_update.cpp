// The universe's fluid update: which fluid acts on which geometry, threaded shares, and a sphere
// floating in water against the closed form.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <cmath>
#include <vector>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"

using namespace Ky;
using Vec = KyMath::Vector3T<double>;

namespace fluid_update {

constexpr double kPi = 3.14159265358979323846;
constexpr double kG = 9.80665;

class FluidUpdate : public ::testing::Test, protected KyTest::FrameWithUniverse {
 protected:
  void SetUp() override {
    startFrame(1.0 / 60.0);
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

// The octahedron of unit vertices (volume 4/3), its faces split in four `levels` times:
// 8 * 4^levels triangles, wound outwards; null when the mesh does not build.
KyGeometry* octahedron(int levels) {
  const Vec octant[8][3] = {{Vec(1, 0, 0), Vec(0, 1, 0), Vec(0, 0, 1)},   {Vec(0, 1, 0), Vec(-1, 0, 0), Vec(0, 0, 1)},
                            {Vec(-1, 0, 0), Vec(0, -1, 0), Vec(0, 0, 1)}, {Vec(0, -1, 0), Vec(1, 0, 0), Vec(0, 0, 1)},
                            {Vec(0, 1, 0), Vec(1, 0, 0), Vec(0, 0, -1)},  {Vec(-1, 0, 0), Vec(0, 1, 0), Vec(0, 0, -1)},
                            {Vec(0, -1, 0), Vec(-1, 0, 0), Vec(0, 0, -1)}, {Vec(1, 0, 0), Vec(0, -1, 0), Vec(0, 0, -1)}};
  std::vector<std::array<Vec, 3>> faces;
  for (const auto& f : octant) faces.push_back({f[0], f[1], f[2]});
  for (int level = 0; level < levels; ++level) {
    std::vector<std::array<Vec, 3>> finer;
    for (const auto& f : faces) {
      const Vec a = (f[0] + f[1]) * 0.5, b = (f[1] + f[2]) * 0.5, c = (f[2] + f[0]) * 0.5;
      finer.push_back({f[0], a, c});
      finer.push_back({a, f[1], b});
      finer.push_back({c, b, f[2]});
      finer.push_back({a, b, c});
    }
    faces.swap(finer);
  }
  auto* mesh = new KyTriangleMeshBVTree();
  for (const auto& f : faces) {
    const double a[3] = {f[0].x, f[0].y, f[0].z}, b[3] = {f[1].x, f[1].y, f[1].z}, c[3] = {f[2].x, f[2].y, f[2].z};
    mesh->addMergedTriangleByVertexCopy(a, b, c, 1e-9);
  }
  if (mesh->build()) return mesh;
  delete mesh;
  return nullptr;
}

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

// Shares end with their part's run; sleeping parts are woken before the units run (on the
// calling thread: a unit waking one would race on the world's lists).
TEST_F(FluidUpdate, ThreadedSharesNeverSplitAPart) {
  frame->setMaxThreadCount(4);
  universe->addFluidState(new KyPlanarFluidState(0.0));
  universe->setFluidInteractionMultithreaded(true);
  std::vector<KyPart*> parts;
  for (int i = 0; i < 6; ++i) {
    auto* part = new KyPart(1e6);
    ball(part, 0.3, Vec(3.0 * i, 0, 0));
    ball(part, 0.2, Vec(3.0 * i, 0, 0));
    part->wakeDynamics(false);
    ASSERT_FALSE(part->isDynamicsAwake());
    parts.push_back(part);
  }
  update()->step();
  for (KyPart* part : parts) {
    EXPECT_TRUE(part->isDynamicsAwake());
    EXPECT_GT(part->getForce().z, 0.0);
  }
  ASSERT_EQ(update()->getWorkUnitCount(), 4);
  int total = 0;
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(update()->getWorkUnitShare(k) % 2, 0) << k;
    total += update()->getWorkUnitShare(k);
  }
  EXPECT_EQ(total, 12);
}

// A mesh call costs about as much as two thousand sphere calls: the shares follow the cost, so
// three meshes among nine spheres land in three different units.
TEST_F(FluidUpdate, ThreadedSharesFollowTheCostOfTheCalls) {
  frame->setMaxThreadCount(4);
  universe->addFluidState(new KyPlanarFluidState(0.0));
  universe->setFluidInteractionMultithreaded(true);
  // 2,048 triangles.
  KySmartPtr<KyGeometry> mesh = octahedron(4);
  ASSERT_TRUE(mesh.get());

  // The meshes go on the three parts of lowest address, which the shares by count would hand to
  // the first unit together.
  std::vector<KyPart*> parts;
  for (int i = 0; i < 12; ++i) parts.push_back(new KyPart(1e6));
  std::vector<KyPart*> byAddress = parts;
  std::sort(byAddress.begin(), byAddress.end(), std::less<KyPart*>());
  for (int i = 0; i < 12; ++i) {
    KyPart* part = parts[static_cast<size_t>(i)];
    const bool meshed = part <= byAddress[2];
    auto* g = new KyCollisionGeometry(meshed ? mesh.get() : new KySphere(0.5));
    part->addCollisionGeometry(g);
    part->setPosition(3.0 * i, 0, 0.1);
    part->setLinearVelocity(Vec(0.4, 0.1, 0));
    universe->addPart(part);
    g->enableFluidInteraction(true);
  }
  update()->step();
  ASSERT_EQ(update()->getWorkUnitCount(), 4);
  const auto& order = update()->getCollisionGeometries();
  size_t at = 0;
  for (int k = 0; k < 4; ++k) {
    int meshes = 0;
    for (int i = 0; i < update()->getWorkUnitShare(k); ++i) meshes += order[at++]->getGeometry() == mesh.get();
    EXPECT_EQ(meshes, k < 3 ? 1 : 0) << k;
  }
  EXPECT_EQ(at, order.size());
  std::vector<Vec> force, torque;
  for (KyPart* p : parts) {
    force.push_back(p->getForce());
    torque.push_back(p->getTorque());
    p->addForce(-p->getForce());
    p->addTorque(-p->getTorque());
  }
  universe->setFluidInteractionMultithreaded(false);
  update()->step();
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_NE(force[i], Vec()) << i;
    EXPECT_EQ(parts[i]->getForce(), force[i]) << i;
    EXPECT_EQ(parts[i]->getTorque(), torque[i]) << i;
  }
}

// Composites whose children share one mesh, wholly under water, on four threads: the shape's
// volume, computed lazily, is computed before the units run (two units would compute it at
// once), and every part gets the serial sums.
TEST_F(FluidUpdate, ThreadedCompositesSharingAMeshMatchTheSerialRun) {
  frame->setMaxThreadCount(4);
  universe->addFluidState(new KyPlanarFluidState(0.0));
  universe->setFluidInteractionMultithreaded(true);
  KySmartPtr<KyGeometry> mesh = octahedron(2);
  ASSERT_TRUE(mesh.get());
  std::vector<KyPart*> parts;
  for (int i = 0; i < 12; ++i) {
    auto* part = new KyPart(1e6);
    auto* composite = new KyCompositeCollisionGeometry();
    ASSERT_TRUE(composite->addCollisionGeometry(new KyCollisionGeometry(mesh.get())));
    part->addCollisionGeometry(composite);
    part->setPosition(3.0 * i, 0, -3.0);
    universe->addPart(part);
    composite->enableFluidInteraction(true);
    parts.push_back(part);
  }
  update()->step();
  ASSERT_EQ(update()->getWorkUnitCount(), 4);
  std::vector<Vec> force, torque;
  for (KyPart* p : parts) {
    EXPECT_NEAR(p->getForce().z, 1000.0 * kG * 4.0 / 3.0, 1e-6);
    force.push_back(p->getForce());
    torque.push_back(p->getTorque());
    p->addForce(-p->getForce());
    p->addTorque(-p->getTorque());
  }
  universe->setFluidInteractionMultithreaded(false);
  update()->step();
  for (size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(parts[i]->getForce(), force[i]) << i;
    EXPECT_EQ(parts[i]->getTorque(), torque[i]) << i;
  }
}

// A composite's children have no part of their own: they float with the composite's part and
// get what the same shapes placed on that part directly get, from the densest fluid only.
TEST_F(FluidUpdate, CompositeChildrenFloatWithTheCompositesPart) {
  universe->addFluidState(new KyPlanarFluidState(0.0));
  auto* air = new KyPlanarFluidState(100.0);
  air->setDefaultDensity(1.2);
  universe->addFluidState(air);

  const Vec places[3] = {Vec(1, 0, 0), Vec(-1, 0.5, 0), Vec(0, -1, 0)};
  const double radii[3] = {0.5, 0.3, 0.4};
  auto placed = [](const Vec& at) {
    KyTransform t;
    t.setTranslation(at);
    return t;
  };
  auto* withComposite = new KyPart(1e6);
  auto* composite = new KyCompositeCollisionGeometry();
  std::vector<KyCollisionGeometry*> children;
  for (int i = 0; i < 3; ++i) {
    auto* child = new KyCollisionGeometry(new KySphere(radii[i]));
    child->setTransformRelative(placed(places[i]));
    ASSERT_TRUE(composite->addCollisionGeometry(child));
    children.push_back(child);
  }
  withComposite->addCollisionGeometry(composite);
  universe->addPart(withComposite);
  composite->enableFluidInteraction(true);
  ASSERT_EQ(composite->getFluidInteractionForceFn(), KyAddCompositeFluidInteractionForce);
  ASSERT_EQ(children[0]->getFluidInteractionForceFn(), KyAddSphereFluidInteractionForce);
  children[2]->enableFluidInteraction(false);  // this one floats no more
  ASSERT_TRUE(update()->hasCollisionGeometry(composite));
  EXPECT_FALSE(update()->hasCollisionGeometry(children[0]));

  // The same spheres straight on a part of the same mass, the third not floating either.
  auto* direct = new KyPart(1e6);
  for (int i = 0; i < 3; ++i) {
    auto* g = new KyCollisionGeometry(new KySphere(radii[i]));
    g->setTransformRelative(placed(places[i]));
    direct->addCollisionGeometry(g);
  }
  universe->addPart(direct);
  for (KyCollisionGeometry* g : direct->getCollisionGeometries())
    g->enableFluidInteraction(g->getTransformRelative().getTranslation().y >= 0.0);

  for (double z : {0.1, -0.2}) {
    SCOPED_TRACE(z);
    for (KyPart* p : {withComposite, direct}) {
      p->addForce(-p->getForce());
      p->addTorque(-p->getTorque());
      p->setTransform(KyTransform(0.8, 0.6, 0, 0, -0.6, 0.8, 0, 0, 0, 0, 1, 0, 5, 2, z, 1));
      p->setLinearVelocity(Vec(0.5, -0.2, 0.1));
      p->setAngularVelocity(Vec(0, 0, 0.4));
    }
    update()->step();
    EXPECT_GT(withComposite->getForce().z, 0.0);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(withComposite->getForce()[i], direct->getForce()[i], 1e-9 * direct->getForce().norm()) << i;
      EXPECT_NEAR(withComposite->getTorque()[i], direct->getTorque()[i], 1e-9 * direct->getTorque().norm()) << i;
    }
  }

  // Wholly above the water: the composite ends its search at the water, so the air never acts.
  withComposite->addForce(-withComposite->getForce());
  withComposite->setPosition(5, 2, 10);
  update()->step();
  EXPECT_EQ(withComposite->getForce(), Vec());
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
    const KyTest::AllocationCalls calls = KyTest::steadyAllocationCalls([&] { update()->step(); });
    EXPECT_EQ(calls.heap, 0u) << threaded;
    EXPECT_EQ(calls.memory, 0u) << threaded;
  }
}

}  // namespace fluid_update
