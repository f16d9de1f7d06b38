// Rolling back a grip: a box held by friction between two fingers that squeeze it and lift it
// off the ground. Built as a host builds it, through the public headers only: save the universe,
// step, restore, step the same steps again, and the replay must give the first run's bits, and a
// second replay after the same restore the same bits again, under each solver.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace rollbackgrip {
namespace {

// Steps n times and records every part's position and velocities after each step, and whether
// it is awake where `sleep` asks for it.
std::vector<double> stepAndRecord(const std::vector<Ky::KyPart*>& parts, int n, bool sleep) {
  std::vector<double> out;
  for (int k = 0; k < n; ++k) {
    Ky::KyFrame::instance()->step();
    for (Ky::KyPart* b : parts) {
      const Ky::KyPart::Vector3 x = b->getPosition(), v = b->getLinearVelocity(), w = b->getAngularVelocity();
      for (double d : {x.x, x.y, x.z, v.x, v.y, v.z, w.x, w.y, w.z}) out.push_back(d);
      if (sleep) out.push_back(b->isDynamicsAwake() ? 1.0 : 0.0);
    }
  }
  return out;
}

constexpr double kG = 9.81;
constexpr double kMu = 0.8;
const char* const kDirect = "";
const char* const kIterative = "itr_constraint_solver";
const char* const kHybrid = "HybridDirectIterativeConstraintSolver";

struct Scene {
  const char* solver = kDirect;
  bool warmStart = false;
  double h = 1.0 / 60.0;
  double boxMass = 2.0;
  int saveAt = 60;
};

std::string nameOf(const Scene& s) {
  const std::string solver = s.solver;
  std::string name = solver.empty() ? "direct" : (solver == kIterative ? "iterative" : "hybrid");
  if (s.warmStart) name += "_warm";
  name += "_" + std::to_string(static_cast<int>(std::lround(1.0 / s.h))) + "Hz";
  name += "_box" + std::to_string(static_cast<int>(std::lround(s.boxMass * 10.0))) + "hg";
  name += "_save" + std::to_string(s.saveAt);
  return name;
}

// A 0.1 m box resting on a static slab, a hand on a vertical slide over it with a finger on each
// side on a horizontal slide. The fingers' motors close on the box with three times the squeeze
// Coulomb needs to hold it; from step `liftFrom` on the hand's motor lifts at a speed the host
// varies each step, so the grip carries the box up and swings its load.
class Gripper {
 public:
  explicit Gripper(const Scene& setup) : m_setup(setup) {
    Ky::LogSetLevel(Ky::KY_LOG_WARN);
    universe = KyTest::startFrameWithUniverse(setup.h);
    universe->setGravity(0.0, 0.0, -kG);
    Ky::KySolverParameters* p = universe->getSolverParameters(0);
    if (*setup.solver) p->setConstraintSolverByName(setup.solver);
    if (setup.warmStart) p->enableWarmStarting(true);
    material = new Ky::KyMaterial();
    material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, kMu);

    add(new Ky::KyBox(4.0, 4.0, 1.0), 1.0, 0.0, -0.5, Ky::KyPart::kStatic);
    box = add(new Ky::KyBox(0.1, 0.1, 0.1), setup.boxMass, 0.0, 0.05, Ky::KyPart::kDynamic);
    hand = add(nullptr, 5.0, 0.0, 0.2, Ky::KyPart::kDynamic);
    const double up[3] = {0.0, 0.0, 1.0}, at[3] = {0.0, 0.0, 0.2};
    lift = new Ky::KyPrismatic(hand, nullptr, at, up);
    universe->addConstraint(lift);
    lift->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlMotorized);
    lift->setMotorParameters(Ky::KyPrismatic::kLinearCoordinate, 0.0, 400.0, 0.0);
    const double squeeze = 3.0 * setup.boxMass * kG / (2.0 * kMu);
    for (int side : {-1, 1}) {
      Ky::KyPart* finger = add(new Ky::KyBox(0.08, 0.02, 0.12), 0.5, side * 0.07, 0.075, Ky::KyPart::kDynamic);
      fingers.push_back(finger);
      const double slideAt[3] = {0.0, side * 0.07, 0.075}, across[3] = {0.0, 1.0, 0.0};
      auto* slide = new Ky::KyPrismatic(finger, hand, slideAt, across);
      universe->addConstraint(slide);
      slide->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlMotorized);
      slide->setMotorParameters(Ky::KyPrismatic::kLinearCoordinate, -side * 0.1, squeeze, 0.0);
    }
  }
  ~Gripper() {
    Ky::KyFrame::release();
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  }

  // One step of the host: the lift's speed for step k, then the frame's step.
  void step(int k) {
    const double speed = k < kLiftFrom ? 0.0 : 0.25 + 0.15 * std::sin(0.2 * k);
    lift->setMotorParameters(Ky::KyPrismatic::kLinearCoordinate, speed, 400.0, 0.0);
    Ky::KyFrame::instance()->step();
  }

  // Every part's position, orientation and velocities after each of steps [from, from + n).
  std::vector<double> run(int from, int n) {
    std::vector<double> out;
    for (int k = from; k < from + n; ++k) {
      step(k);
      for (Ky::KyPart* part : {box, hand, fingers[0], fingers[1]}) {
        const Ky::KyPart::Vector3 x = part->getPosition(), v = part->getLinearVelocity(),
                                  w = part->getAngularVelocity();
        double q[4];
        part->getOrientationQuaternion(q);
        for (double value : {x.x, x.y, x.z, q[0], q[1], q[2], q[3], v.x, v.y, v.z, w.x, w.y, w.z})
          out.push_back(value);
      }
    }
    return out;
  }

  static constexpr int kLiftFrom = 30;
  static constexpr int kValuesPerPart = 13;
  Ky::KyUniverse* universe = nullptr;
  Ky::KySmartPtr<Ky::KyMaterial> material;
  Ky::KyPart* box = nullptr;
  Ky::KyPart* hand = nullptr;
  std::vector<Ky::KyPart*> fingers;
  Ky::KyPrismatic* lift = nullptr;

 private:
  Ky::KyPart* add(Ky::KyGeometry* shape, double mass, double y, double z, Ky::KyPart::EntityControlTypeEnum control) {
    auto* part = new Ky::KyPart(mass);
    if (shape) part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape, material.get()));
    part->setMass(mass);
    part->setControl(control);
    part->setPosition(0.0, y, z);
    universe->addPart(part);
    return part;
  }
  Scene m_setup;
};

// The largest difference of the velocities (the last six values of each part's record) and
// whether every value has the same bits.
struct Difference {
  double velocity = 0.0;
  bool sameBits = true;
};
Difference compare(const std::vector<double>& a, const std::vector<double>& b) {
  Difference d;
  if (a.size() != b.size()) return {HUGE_VAL, false};
  d.sameBits = std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (i % Gripper::kValuesPerPart >= 7) d.velocity = std::fmax(d.velocity, std::fabs(a[i] - b[i]));
  return d;
}

class RollbackGrip : public ::testing::TestWithParam<Scene> {};

// Saved while the box hangs in the grip (step 60), while it still sits on the ground and the
// fingers close on it (step 5), or before the first step: 120 steps, restored, the same 120 steps twice over. Before the
// contact history was kept, the replay of the grip ran up to 0.19 m/s off the first run on the
// direct solver and 0.46 m/s on the iterative one, and two replays differed from each other.
TEST_P(RollbackGrip, ReplaysTheGripBitForBitTwice) {
  const Scene setup = GetParam();
  Gripper g(setup);
  const int saveAt = setup.saveAt, n = 120;
  g.run(0, saveAt);
  std::unique_ptr<Ky::KyUniverseState> state(g.universe->createState());
  const std::vector<double> first = g.run(saveAt, n);
  // The box still in the grip, carried up with the hand (the iterative solver's sweeps let it
  // slip a little at this squeeze).
  const double slip = std::string(setup.solver) == kIterative ? 0.02 : 0.005;
  EXPECT_NEAR(g.box->getPosition().z - g.hand->getPosition().z, -0.15, slip);
  for (int replay = 1; replay <= 2; ++replay) {
    SCOPED_TRACE("replay " + std::to_string(replay));
    ASSERT_TRUE(g.universe->restoreState(state.get()));
    const Difference d = compare(first, g.run(saveAt, n));
    EXPECT_TRUE(d.sameBits) << "largest velocity difference " << d.velocity << " m/s";
  }
}

std::vector<Scene> setups() {
  std::vector<Scene> out;
  for (const char* solver : {kDirect, kHybrid, kIterative})
    for (bool warm : {false, true})
      for (int saveAt : {60, 5, 0}) {
        Scene s;
        s.solver = solver;
        s.warmStart = warm;
        s.saveAt = saveAt;
        out.push_back(s);
      }
  // Neighbouring scenes on the default solver: other steps and loads.
  for (double h : {1.0 / 120.0, 1.0 / 240.0}) {
    Scene s;
    s.h = h;
    out.push_back(s);
  }
  for (double mass : {0.2, 20.0}) {
    Scene s;
    s.boxMass = mass;
    out.push_back(s);
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Solvers, RollbackGrip, ::testing::ValuesIn(setups()),
                         [](const ::testing::TestParamInfo<Scene>& info) { return nameOf(info.param); });

// A heap: eight boxes of 1 to 8 kg dropped in a staggered column onto a static slab, and one box
// resting on it apart from them, counting its still steps towards sleep. The heap's pairs come
// and go, are made again with their sides the other way round, and change their order in the
// broad phase; the resting box falls asleep during the run.
class Heap {
 public:
  explicit Heap(const Scene& setup) {
    Ky::LogSetLevel(Ky::KY_LOG_WARN);
    universe = KyTest::startFrameWithUniverse(setup.h);
    universe->setGravity(0.0, 0.0, -kG);
    universe->setAutoSleep(true);
    Ky::KySolverParameters* p = universe->getSolverParameters(0);
    if (*setup.solver) p->setConstraintSolverByName(setup.solver);
    if (setup.warmStart) p->enableWarmStarting(true);
    material = new Ky::KyMaterial();
    material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.6);
    add(new Ky::KyBox(10.0, 10.0, 1.0), 1.0, 0.0, 0.0, -0.5, Ky::KyPart::kStatic);
    for (int i = 0; i < 8; ++i)
      boxes.push_back(add(new Ky::KyBox(0.3, 0.3, 0.3), 1.0 + i, 0.12 * (i % 3) - 0.1, 0.07 * (i % 2),
                          0.2 + 0.35 * i, Ky::KyPart::kDynamic));
    resting = add(new Ky::KyBox(0.3, 0.3, 0.3), 1.0, 4.5, 0.0, 0.15, Ky::KyPart::kDynamic);
    boxes.push_back(resting);
  }
  ~Heap() {
    Ky::KyFrame::release();
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  }

  // Every box's position, velocity and sleep after each of n steps.
  std::vector<double> run(int n) { return stepAndRecord(boxes, n, true); }

  Ky::KyUniverse* universe = nullptr;
  Ky::KySmartPtr<Ky::KyMaterial> material;
  std::vector<Ky::KyPart*> boxes;
  Ky::KyPart* resting = nullptr;

 private:
  Ky::KyPart* add(Ky::KyGeometry* shape, double mass, double x, double y, double z,
                  Ky::KyPart::EntityControlTypeEnum control) {
    auto* part = new Ky::KyPart(mass);
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape, material.get()));
    part->setMass(mass);
    part->setControl(control);
    part->setPosition(x, y, z);
    universe->addPart(part);
    return part;
  }
};

class RollbackHeap : public ::testing::TestWithParam<Scene> {};

// Saved while the column falls: 300 steps, restored, the same 300 steps twice over. (Without the
// broad phase's pair order the direct solver's replay left the first run at step 89; without the
// bodies' still counters the resting box fell asleep at another step; without the order of each
// body's records the iterative solver's replay differed from the first step.)
TEST_P(RollbackHeap, ReplaysTheHeapAndItsSleepBitForBitTwice) {
  Heap heap(GetParam());
  heap.run(10);
  ASSERT_TRUE(heap.resting->isDynamicsAwake());
  std::unique_ptr<Ky::KyUniverseState> state(heap.universe->createState());
  const std::vector<double> first = heap.run(300);
  EXPECT_FALSE(heap.resting->isDynamicsAwake()) << "the resting box falls asleep during the run";
  for (Ky::KyPart* b : heap.boxes) EXPECT_GT(b->getPosition().z, 0.149) << "above the slab";
  for (int replay = 1; replay <= 2; ++replay) {
    SCOPED_TRACE("replay " + std::to_string(replay));
    ASSERT_TRUE(heap.universe->restoreState(state.get()));
    const std::vector<double> again = heap.run(300);
    ASSERT_EQ(again.size(), first.size());
    EXPECT_EQ(std::memcmp(again.data(), first.data(), first.size() * sizeof(double)), 0);
  }
}

std::vector<Scene> heapSetups() {
  std::vector<Scene> out;
  for (const char* solver : {kDirect, kHybrid, kIterative})
    for (bool warm : {false, true}) {
      Scene s;
      s.solver = solver;
      s.warmStart = warm;
      s.saveAt = 10;
      out.push_back(s);
    }
  Scene fine;
  fine.h = 1.0 / 240.0;
  fine.saveAt = 10;
  out.push_back(fine);
  return out;
}

INSTANTIATE_TEST_SUITE_P(Solvers, RollbackHeap, ::testing::ValuesIn(heapSetups()),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                           std::string name = nameOf(info.param);
                           return name.substr(0, name.find("_box"));
                         });

// Content that changed since the save is skipped, never read: the gripped box destroyed, then
// the state restored, the fingers and the hand come back and step on without it; the heap with a
// box destroyed and another added restores and settles.
TEST(RollbackChangedContent, ARestoreSkipsWhatWentAwayAndStepsOn) {
  Gripper g{Scene()};
  g.run(0, 60);
  std::unique_ptr<Ky::KyUniverseState> state(g.universe->createState());
  const double handZ = g.hand->getPosition().z;
  g.run(60, 30);
  g.universe->destroyPart(g.box);
  g.box = nullptr;
  ASSERT_TRUE(g.universe->restoreState(state.get()));
  EXPECT_EQ(g.hand->getPosition().z, handZ);
  for (int k = 60; k < 120; ++k) g.step(k);
  EXPECT_GT(g.hand->getPosition().z, handZ + 0.1) << "lifted on without the box";
  for (Ky::KyPart* finger : g.fingers) EXPECT_LT(std::fabs(finger->getPosition().y), 0.07) << "closed on nothing";

  Heap heap{Scene()};
  heap.run(40);
  std::unique_ptr<Ky::KyUniverseState> heapState(heap.universe->createState());
  heap.run(20);
  heap.universe->destroyPart(heap.boxes[3]);
  heap.boxes.erase(heap.boxes.begin() + 3);
  auto* extra = new Ky::KyPart(1.0);
  extra->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.3, 0.3, 0.3), heap.material.get()));
  extra->setPosition(-2.0, 0.0, 0.15);
  heap.universe->addPart(extra);
  ASSERT_TRUE(heap.universe->restoreState(heapState.get()));
  heap.run(600);
  for (Ky::KyPart* b : heap.boxes) EXPECT_GT(b->getPosition().z, 0.149);
  EXPECT_NEAR(extra->getPosition().z, 0.15, 1e-3);
}

// Shapes of every kind the pair routines orient differently (boxes, spheres, cylinders, capsules
// and a composite of a bar and a ball) dropped in a column onto a wavy height field, saved while
// they tumble (step 120): 300 steps, restored, the same 300 steps twice over. (Before the pairs
// kept their sides and touch, pairs made again the other way round left the direct solver's
// replay at step 19.)
class RollbackShapes : public ::testing::TestWithParam<const char*> {};

TEST_P(RollbackShapes, ReplaysTumblingShapesOnAHeightFieldBitForBitTwice) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60.0);
  u->setGravity(0.0, 0.0, -kG);
  if (*GetParam()) u->getSolverParameters(0)->setConstraintSolverByName(GetParam());
  Ky::KySmartPtr<Ky::KyMaterial> m = new Ky::KyMaterial();
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.6);
  std::vector<Ky::KyPart*> parts;
  auto add = [&](Ky::KyCollisionGeometry* g, double mass, double x, double y, double z, bool isStatic) {
    auto* p = new Ky::KyPart(mass);
    p->addCollisionGeometry(g);
    p->setMass(mass);
    p->setControl(isStatic ? Ky::KyPart::kStatic : Ky::KyPart::kDynamic);
    p->setPosition(x, y, z);
    u->addPart(p);
    if (!isStatic) parts.push_back(p);
  };
  Ky::KyArray<double> heights;
  for (int j = 0; j <= 10; ++j)
    for (int i = 0; i <= 10; ++i) heights.push_back(0.05 * std::sin(0.7 * i) * std::cos(0.5 * j));
  add(new Ky::KyCollisionGeometry(new Ky::KyHeightField(10, 10, 1.0, 1.0, -5.0, -5.0, heights), m.get()), 1.0, 0.0,
      0.0, 0.0, true);
  for (int i = 0; i < 12; ++i) {
    Ky::KyGeometry* shape = nullptr;
    switch (i % 4) {
      case 0: shape = new Ky::KyBox(0.3, 0.3, 0.3); break;
      case 1: shape = new Ky::KySphere(0.15); break;
      case 2: shape = new Ky::KyCylinder(0.15, 0.3); break;
      default: shape = new Ky::KyCapsule(0.1, 0.3); break;
    }
    add(new Ky::KyCollisionGeometry(shape, m.get()), 1.0 + i % 3, 0.1 * (i % 3), 0.05 * (i % 2), 0.4 + 0.35 * i, false);
  }
  auto* composite = new Ky::KyCompositeCollisionGeometry();
  composite->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.6, 0.1, 0.1), m.get()));
  composite->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KySphere(0.1), m.get()));
  add(composite, 2.0, 0.0, 0.0, 5.0, false);
  auto run = [&](int n) { return stepAndRecord(parts, n, false); };
  run(120);
  std::unique_ptr<Ky::KyUniverseState> state(u->createState());
  const std::vector<double> first = run(300);
  for (Ky::KyPart* b : parts) EXPECT_GT(b->getPosition().z, -0.1) << "on the field";
  for (int replay = 1; replay <= 2; ++replay) {
    SCOPED_TRACE("replay " + std::to_string(replay));
    ASSERT_TRUE(u->restoreState(state.get()));
    const std::vector<double> again = run(300);
    ASSERT_EQ(again.size(), first.size());
    EXPECT_EQ(std::memcmp(again.data(), first.data(), first.size() * sizeof(double)), 0);
  }
  Ky::KyFrame::release();
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
}

INSTANTIATE_TEST_SUITE_P(Solvers, RollbackShapes, ::testing::Values(kDirect, kHybrid, kIterative),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           const std::string s = info.param;
                           return s.empty() ? std::string("direct") : (s == kIterative ? "iterative" : "hybrid");
                         });

// An arm of four hinged links, their hinges limited and the second one's motor driving it into
// its limit, swinging down onto a slab where it comes to rest and falls asleep; saved while it
// swings (step 40) or asleep (step 100): 300 steps, restored, the same 300 steps twice over.
// (The constraints' own restores woke the arm saved asleep, and its motor then moved it.)
class RollbackArm : public ::testing::TestWithParam<Scene> {};

TEST_P(RollbackArm, ReplaysTheArmAndItsSleepBitForBitTwice) {
  const Scene setup = GetParam();
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(setup.h);
  u->setGravity(0.0, 0.0, -kG);
  if (*setup.solver) u->getSolverParameters(0)->setConstraintSolverByName(setup.solver);
  if (setup.warmStart) u->getSolverParameters(0)->enableWarmStarting(true);
  Ky::KySmartPtr<Ky::KyMaterial> m = new Ky::KyMaterial();
  std::vector<Ky::KyPart*> links;
  Ky::KyPart* previous = nullptr;
  for (int i = 0; i < 4; ++i) {
    auto* link = new Ky::KyPart(2.0 - 0.3 * i);
    link->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 0.1, 0.1), m.get()));
    link->setPosition(0.25 + 0.5 * i, 0.0, 2.0);
    u->addPart(link);
    links.push_back(link);
    const double at[3] = {0.5 * i, 0.0, 2.0}, axis[3] = {0.0, i % 2 ? 0.0 : 1.0, i % 2 ? 1.0 : 0.0};
    auto* hinge = new Ky::KyHinge(link, previous, at, axis);
    u->addConstraint(hinge);
    hinge->setLimitPositions(Ky::KyHinge::kAngularCoordinate, -0.4, 0.5);
    hinge->setLimitsActive(Ky::KyHinge::kAngularCoordinate, true);
    if (i == 1) {
      hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
      hinge->setMotorParameters(Ky::KyHinge::kAngularCoordinate, 1.0, 30.0, 0.0);
    }
    previous = link;
  }
  auto* slab = new Ky::KyPart(1.0);
  slab->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(10.0, 10.0, 1.0), m.get()));
  slab->setControl(Ky::KyPart::kStatic);
  slab->setPosition(0.0, 0.0, 0.6);
  u->addPart(slab);
  auto run = [&](int n) { return stepAndRecord(links, n, true); };
  run(setup.saveAt);
  const bool asleep = !links.back()->isDynamicsAwake();
  std::unique_ptr<Ky::KyUniverseState> state(u->createState());
  const std::vector<double> first = run(300);
  EXPECT_GT(links.back()->getPosition().z, 1.1) << "resting on the slab";
  // The iterative solver's sweeps leave the arm creeping against its motor: it stays awake.
  if (std::string(setup.solver) != kIterative) {
    EXPECT_FALSE(links.back()->isDynamicsAwake()) << "asleep at the end";
  }
  for (int replay = 1; replay <= 2; ++replay) {
    SCOPED_TRACE("replay " + std::to_string(replay));
    ASSERT_TRUE(u->restoreState(state.get()));
    for (Ky::KyPart* link : links) EXPECT_EQ(!link->isDynamicsAwake(), asleep) << "the sleep it was saved in";
    const std::vector<double> again = run(300);
    ASSERT_EQ(again.size(), first.size());
    EXPECT_EQ(std::memcmp(again.data(), first.data(), first.size() * sizeof(double)), 0);
  }
  Ky::KyFrame::release();
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
}

std::vector<Scene> armSetups() {
  std::vector<Scene> out;
  for (const char* solver : {kDirect, kHybrid, kIterative})
    for (bool warm : {false, true})
      for (int saveAt : {40, 100}) {
        Scene s;
        s.solver = solver;
        s.warmStart = warm;
        s.saveAt = saveAt;
        out.push_back(s);
      }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Solvers, RollbackArm, ::testing::ValuesIn(armSetups()),
                         [](const ::testing::TestParamInfo<Scene>& info) {
                           std::string name = nameOf(info.param);
                           return name.replace(name.find("_box"), name.find("_save") - name.find("_box"), "");
                         });

}  // namespace
}  // namespace rollbackgrip
