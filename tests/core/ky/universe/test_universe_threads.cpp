// The universe's step on several threads: the same bits whatever the thread count, and the work on
// a pool the host hands in rather than the frame's.
#include <gtest/gtest.h>

#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "Ky/contacts/KyBridge.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyPlane.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/joints/KyBallAndSocket.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/parts/KyPart.h"
#include "Ky/responses/FrictionDirectionSubscriber.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/universe/KyPartitionFilter.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"
#include "KyPlatform/ThreadPool.h"
#include "frame/KyFrameTestHooks.h"

namespace {

using Ky::KyPart;
using Vec = KyMath::Vector3T<double>;

// A static ground plane.
void addGroundPlane(Ky::KyUniverse* universe) {
  auto* ground = new KyPart(1.0);
  ground->setControl(KyPart::kStatic);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane()));
  universe->addPart(ground);
}

// A cube of mass m and edge `side` at (x, y, z) with its own inertia, added to the universe and
// to `parts`.
KyPart* addCube(Ky::KyUniverse* universe, std::vector<KyPart*>& parts, double m, double side, double x, double y,
                double z) {
  const double j = m * side * side / 6.0;
  auto* part = new KyPart(m);
  const double inertia[3][3] = {{j, 0, 0}, {0, j, 0}, {0, 0, j}};
  part->setMassAndInertia(m, inertia);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(side, side, side)));
  part->setPosition(x, y, z);
  universe->addPart(part);
  parts.push_back(part);
  return part;
}

// Islands apart from each other, each with contacts and joints: a stack of three boxes on the
// ground, and beside it a chain of three boxes hinged to the world and to each other, let go
// sideways so that it swings down into the ground and the stack.
std::vector<KyPart*> buildIslands(Ky::KyUniverse* universe, int islands) {
  addGroundPlane(universe);
  std::vector<KyPart*> parts;
  const auto box = [&](double x, double y, double z, double side) {
    return addCube(universe, parts, 1.0 + 0.1 * static_cast<double>(parts.size() % 7), side, x, y, z);
  };
  for (int i = 0; i < islands; ++i) {
    const double x = 6.0 * (i % 4), y = 6.0 * (i / 4);
    for (int level = 0; level < 3; ++level) box(x, y, 0.25 + 0.501 * level, 0.5);
    KyPart* previous = nullptr;
    for (int link = 0; link < 3; ++link) {
      KyPart* part = box(x + 0.8 + 0.45 * link, y + 0.05 * i, 1.6, 0.4);
      const double anchor[3] = {x + 0.6 + 0.45 * link, y + 0.05 * i, 1.6}, axis[3] = {0, 1, 0};
      if (link == 0)
        universe->addConstraint(new Ky::KyHinge(part, nullptr, anchor, axis));
      else
        universe->addConstraint(new Ky::KyBallAndSocket(previous, part, anchor, nullptr));
      previous = part;
    }
  }
  return parts;
}

// Islands apart from each other, each a pile of boxes with friction dropped askew onto the
// ground, of 4 to 14 boxes: their contacts come and go as they settle, so the direct solver
// leaves its fill for later and then has to fill after all, in one partition after another.
std::vector<KyPart*> buildPiles(Ky::KyUniverse* universe, int islands) {
  Ky::KySmartPtr<Ky::KyMaterial> material = new Ky::KyMaterial();
  material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);
  auto* ground = new KyPart(1.0);
  ground->setControl(KyPart::kStatic);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane(), material.get()));
  universe->addPart(ground);
  std::vector<KyPart*> parts;
  for (int i = 0; i < islands; ++i) {
    const double x0 = 6.0 * (i % 4), y0 = 6.0 * (i / 4);
    const int boxes = 4 + (5 * i) % 11;
    for (int k = 0; k < boxes; ++k) {
      const double side = 0.4, m = 1.0 + 0.3 * (k % 3), j = m * side * side / 6.0;
      auto* part = new KyPart(m);
      const double inertia[3][3] = {{j, 0, 0}, {0, j, 0}, {0, 0, j}};
      part->setMassAndInertia(m, inertia);
      part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(side, side, side), material.get()));
      part->setPosition(x0 + 0.5 * (k % 3) + 0.03 * (k / 3), y0 + 0.02 * k, 0.25 + 0.45 * (k / 3));
      part->setOrientationEulerAngles(0.05 * (k % 4), 0.04 * (k % 5), 0.07 * (k % 3),
                                      Ky::KyEulerAngles::kEulerOrderDefault);
      universe->addPart(part);
      parts.push_back(part);
    }
  }
  return parts;
}

// Pyramids of boxes `layers` high, 8 m apart, and `loose` boxes alone on the ground beyond them;
// sleeping off, so every step does the whole work.
std::vector<KyPart*> buildPyramids(Ky::KyUniverse* universe, int pyramids, int layers, int loose) {
  universe->setAutoSleep(false);
  addGroundPlane(universe);
  std::vector<KyPart*> parts;
  const auto box = [&](double x, double y, double z) {
    addCube(universe, parts, 2.0 + 0.5 * static_cast<double>(parts.size() % 5), 0.5, x, y, z);
  };
  for (int p = 0; p < pyramids; ++p)
    for (int level = 0; level < layers; ++level)
      for (int i = 0; i < layers - level; ++i)
        box(0.5005 * (i - 0.5 * (layers - level - 1)), 8.0 * p, 0.25 + 0.5005 * level);
  for (int k = 0; k < loose; ++k) box(-10.0 - 2.0 * k, 0.0, 0.25);
  return parts;
}

// A friction direction subscriber that leaves the directions as they are.
class KeepDirection : public Ky::FrictionDirectionSubscriber {
 public:
  void notify(KyPart*, Ky::KyDynamicsContact*) override {}
};

// How the contacts of a step are answered: in the batch's order on the calling thread (the
// bridge's serial pass), or after the pool's narrow phase, those that only refill their pair's
// contacts side by side; and with every island's middle box merging automatically (its answers
// reach the merge state: the ones put off before it run first), or steering its friction.
enum class Answers { kThreaded, kSerialBridge, kSomeMerging, kSomeSteering };

// Every bit of every part's position, orientation and velocities after `steps` steps on `threads`,
// with the bridge's counts of touching pairs and contacts. With `counts`, the host changes the
// thread count every 7 steps, taking the next count of the list each time.
std::vector<double> trajectoryBits(int threads, int islands, int steps, Answers answers = Answers::kThreaded,
                                   bool piles = false, const std::vector<int>& counts = {}) {
  // These batches are too small to pay for the pool's narrow phase: it is made to take them.
  const int32_t passUnits = Ky::KyBridge::narrowPassUnits;
  Ky::KyBridge::narrowPassUnits = 1;
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
  Ky::KyFrame::instance()->setMaxThreadCount(threads);
  const std::vector<KyPart*> parts = piles ? buildPiles(universe, islands) : buildIslands(universe, islands);
  if (answers == Answers::kSerialBridge) universe->getBridge()->setMultithreaded(false);
  if (answers == Answers::kSomeMerging)
    for (size_t i = 1; i < parts.size(); i += 6) parts[i]->enableAutoMerge(true);
  if (answers == Answers::kSomeSteering)
    for (size_t i = 1; i < parts.size(); i += 6) parts[i]->setFrictionDirectionSubscriber(new KeepDirection);
  std::vector<double> out;
  const double top = parts[5]->getPosition()[2];
  for (int s = 0; s < steps; ++s) {
    if (!counts.empty() && s % 7 == 0)
      Ky::KyFrame::instance()->setMaxThreadCount(counts[static_cast<size_t>(s / 7) % counts.size()]);
    Ky::KyFrame::instance()->step();
    if (s % 10 != 9) continue;
    const Ky::KyBridge* bridge = universe->getBridge();
    out.insert(out.end(), {static_cast<double>(bridge->getTouchingPairCount()), static_cast<double>(bridge->getContactCount())});
    for (KyPart* p : parts) {
      const Vec x = p->getPosition(), v = p->getLinearVelocity(), w = p->getAngularVelocity();
      double q[4];
      p->getOrientationQuaternion(q);
      out.insert(out.end(), {x[0], x[1], x[2], v[0], v[1], v[2], w[0], w[1], w[2], q[0], q[1], q[2], q[3]});
    }
  }
  if (piles) {
    // Every box on the ground or on another box, none through it.
    for (KyPart* p : parts) EXPECT_GT(p->getPosition()[2], 0.17);
  } else {
    // Every island its own partition at least, and the chains swung down.
    EXPECT_GE(universe->getLastPartitionCount(), islands);
    EXPECT_LT(parts[5]->getPosition()[2], top - 0.5);
  }
  Ky::KyFrame::release();
  Ky::KyBridge::narrowPassUnits = passUnits;
  return out;
}

// What `bits` records of a run on one thread, and again on 2, 4 and 8: the same bits each time.
template <typename Bits>
void expectTheSameBitsOnEveryCount(Bits bits) {
  const std::vector<double> one = bits(1);
  ASSERT_FALSE(one.empty());
  for (int threads : {2, 4, 8}) {
    const std::vector<double> many = bits(threads);
    ASSERT_EQ(many.size(), one.size());
    EXPECT_EQ(std::memcmp(many.data(), one.data(), one.size() * sizeof(double)), 0) << threads << " threads";
  }
}

TEST(UniverseThreads, TheSameBitsOnOneTwoFourAndEightThreads) {
  expectTheSameBitsOnEveryCount([](int threads) { return trajectoryBits(threads, 12, 90); });
}

// Enough islands that the step resets its records and bodies, and runs its parts' post steps, in
// slices on the pool.
TEST(UniverseThreads, ManyIslandsGiveTheSameBitsOnOneTwoFourAndEightThreads) {
  expectTheSameBitsOnEveryCount([](int threads) { return trajectoryBits(threads, 96, 40); });
}

// A host may change the thread count between any two steps: the new pool carries on the same bits.
TEST(UniverseThreads, AThreadCountChangedBetweenStepsKeepsTheBits) {
  constexpr int kIslands = 12, kSteps = 90;
  for (const bool piles : {false, true}) {
    const std::vector<double> one = trajectoryBits(1, kIslands, kSteps, Answers::kThreaded, piles);
    const std::vector<double> changed =
        trajectoryBits(4, kIslands, kSteps, Answers::kThreaded, piles, {4, 1, 8, 2, 3});
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(changed.size(), one.size());
    EXPECT_EQ(std::memcmp(changed.data(), one.data(), one.size() * sizeof(double)), 0) << (piles ? "piles" : "chains");
  }
}

// Lifts the host moves, each carrying a stack of boxes down and up again: their contacts reach
// across the lifts' travel over the step. The same bits on any thread count.
TEST(UniverseThreads, LiftsTheHostMovesGiveTheSameBitsOnOneTwoFourAndEightThreads) {
  const auto bits = [](int threads) {
    const int32_t passUnits = Ky::KyBridge::narrowPassUnits;
    Ky::KyBridge::narrowPassUnits = 1;
    Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
    Ky::KyFrame::instance()->setMaxThreadCount(threads);
    universe->setAutoSleep(false);
    std::vector<KyPart*> lifts, boxes;
    for (int k = 0; k < 8; ++k) {
      KyPart* lift = addCube(universe, lifts, 1.0, 1.0, 3.0 * k, 0.0, 1.0);
      lift->setControl(KyPart::kAnimated);
      for (int level = 0; level < 3; ++level)
        addCube(universe, boxes, 1.0 + 0.2 * level, 0.4, 3.0 * k + 0.05 * level, 0.03 * k, 1.7 + 0.401 * level);
    }
    std::vector<double> out;
    for (int s = 1; s <= 90; ++s) {
      // Down at up to 1 m/s and up again, each lift at its own pace.
      for (size_t k = 0; k < lifts.size(); ++k) {
        const double t = s / 60.0, rate = 1.0 + 0.5 * static_cast<double>(k % 3);
        const double at[3] = {3.0 * static_cast<double>(k), 0.0, 1.0 - 0.3 * std::sin(rate * t)};
        lifts[k]->setPositionKinematic(at, 1.0 / 60.0);
      }
      Ky::KyFrame::instance()->step();
      for (KyPart* b : boxes) {
        const Vec x = b->getPosition(), v = b->getLinearVelocity();
        out.insert(out.end(), {x[0], x[1], x[2], v[0], v[1], v[2]});
      }
    }
    // Each stack rode its lift: its bottom box on the lift's top face.
    for (size_t k = 0; k < lifts.size(); ++k)
      EXPECT_NEAR(boxes[3 * k]->getPosition()[2] - lifts[k]->getPosition()[2], 0.7, 2e-3) << "lift " << k;
    Ky::KyFrame::release();
    Ky::KyBridge::narrowPassUnits = passUnits;
    return out;
  };
  expectTheSameBitsOnEveryCount(bits);
}

// One pile, one partition: its narrow phase goes to the pool on the first step only (no step
// has solved it yet), then stays on the calling thread, at the default threshold.
TEST(UniverseThreads, OnePileGivesTheSameBitsOnOneTwoFourAndEightThreads) {
  const auto bits = [](int threads) {
    Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
    Ky::KyFrame::instance()->setMaxThreadCount(threads);
    const std::vector<KyPart*> parts = buildPyramids(universe, 1, 10, 0);
    std::vector<double> out;
    for (int s = 0; s < 40; ++s) {
      Ky::KyFrame::instance()->step();
      for (KyPart* p : parts) {
        const Vec x = p->getPosition(), v = p->getLinearVelocity(), w = p->getAngularVelocity();
        out.insert(out.end(), {x[0], x[1], x[2], v[0], v[1], v[2], w[0], w[1], w[2]});
      }
    }
    EXPECT_EQ(universe->getLastPartitionCount(), 1);
    // Standing: the top box no lower than its stack of boxes allows.
    EXPECT_GT(parts.back()->getPosition()[2], 0.25 + 0.5 * 9 - 0.01);
    Ky::KyFrame::release();
    return out;
  };
  expectTheSameBitsOnEveryCount(bits);
}

// The frame's pool, counting the narrow phase's units it runs.
class NarrowCountingPool : public KyPlatform::ThreadPool {
 public:
  explicit NarrowCountingPool(int threads) : ThreadPool(static_cast<uint32_t>(threads)) {}
  void execute(const std::vector<WorkUnit*>& units) override {
    for (WorkUnit* unit : units)
      if (unit && std::strstr(typeid(*unit).name(), "HandleCollision")) narrowUnits.fetch_add(1);
    ThreadPool::execute(units);
  }
  std::atomic<int> narrowUnits{0};
};

// Contacts of a partition that held most of the last step's rows are made on the calling thread,
// which solves it: made on the pool, they are read from other cores' caches. A world of several
// like partitions still has its narrow phase on the pool.
TEST(UniverseThreads, ThePoolMakesNoContactsOfAPartitionSolvedOnTheCallingThread) {
  struct Case {
    int pyramids, layers, loose;
    bool onPool;
  };
  for (const Case c : {Case{1, 10, 0, false}, Case{1, 10, 3, false}, Case{1, 14, 0, false}, Case{6, 6, 0, true}}) {
    SCOPED_TRACE(testing::Message() << c.pyramids << " pyramids of " << c.layers << ", " << c.loose << " loose");
    Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
    Ky::KySmartPtr<NarrowCountingPool> pool(new NarrowCountingPool(4));
    Ky::KyFrameSetThreadPoolForTest(Ky::KySmartPtr<KyPlatform::ThreadPool>(pool.get()));
    buildPyramids(universe, c.pyramids, c.layers, c.loose);
    for (int s = 0; s < 5; ++s) Ky::KyFrame::instance()->step();
    EXPECT_EQ(universe->getLastPartitionCount(), c.pyramids + c.loose);
    const int before = pool->narrowUnits.load();
    for (int s = 0; s < 10; ++s) Ky::KyFrame::instance()->step();
    EXPECT_EQ(pool->narrowUnits.load() > before, c.onPool);
    Ky::KyFrame::release();
  }
}

// Piles settling: the direct solver's hint to fill at once goes with each partition, not with the
// frame or thread that solves it.
TEST(UniverseThreads, SettlingPilesGiveTheSameBitsOnOneTwoFourAndEightThreads) {
  expectTheSameBitsOnEveryCount([](int threads) { return trajectoryBits(threads, 12, 60, Answers::kThreaded, true); });
}

// The contacts answered after the pool's narrow phase, many of them side by side, leave the bits
// of every answer made in the batch's order, on any thread count; so do they when some answers
// reach the merge state or a host's subscriber and the others must wait for them. Enough islands
// for the pool's floods.
TEST(UniverseThreads, ContactsAnsweredSideBySideGiveTheBitsOfTheSerialOrder) {
  constexpr int kIslands = 44, kSteps = 30;
  for (Answers answers : {Answers::kThreaded, Answers::kSomeMerging, Answers::kSomeSteering}) {
    const Answers serial = answers == Answers::kThreaded ? Answers::kSerialBridge : answers;
    const std::vector<double> inOrder = trajectoryBits(1, kIslands, kSteps, serial);
    ASSERT_FALSE(inOrder.empty());
    for (int threads : {1, 2, 4, 8}) {
      const std::vector<double> many = trajectoryBits(threads, kIslands, kSteps, answers);
      ASSERT_EQ(many.size(), inOrder.size());
      EXPECT_EQ(std::memcmp(many.data(), inOrder.data(), inOrder.size() * sizeof(double)), 0)
          << threads << " threads, answers " << static_cast<int>(answers);
    }
  }
}

// Parts whose contacts' answers may reach further than their own contacts (merging automatically,
// steering their friction) keep the pool's units from answering contacts themselves while they
// live: a count left behind would keep every later step on the slower path.
TEST(UniverseThreads, PartsAnsweringBeyondTheirContactsAreCountedWhileTheyLive) {
  const int32_t before = KyPart::_partsAnsweringBeyondContacts();
  auto* merging = new KyPart(1.0);
  merging->enableAutoMerge(true);
  merging->enableAutoMerge(true);
  auto* steering = new KyPart(1.0);
  steering->setFrictionDirectionSubscriber(new KeepDirection);
  steering->setFrictionDirectionSubscriber(new KeepDirection);
  auto* both = new KyPart(1.0);
  both->enableAutoMerge(true);
  both->setFrictionDirectionSubscriber(new KeepDirection);
  EXPECT_EQ(KyPart::_partsAnsweringBeyondContacts(), before + 3);
  both->enableAutoMerge(false);
  EXPECT_EQ(KyPart::_partsAnsweringBeyondContacts(), before + 3);
  both->setFrictionDirectionSubscriber(nullptr);
  EXPECT_EQ(KyPart::_partsAnsweringBeyondContacts(), before + 2);
  both->enableAutoMerge(true);
  delete merging;
  delete steering;
  delete both;
  EXPECT_EQ(KyPart::_partsAnsweringBeyondContacts(), before);
}

// Each partition's passes and rows, in the step order, after `steps` steps on `threads` threads
// under the point-force coupling, whose partitions share a frame per thread on several threads.
std::vector<int> partitionFigures(int threads, int steps) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
  Ky::KyFrame::instance()->setMaxThreadCount(threads);
  universe->setPartitionCouplingMethod(Ky::KyUniverse::kPartitionCouplingPointForce);
  buildIslands(universe, 12);
  for (int s = 0; s < steps; ++s) Ky::KyFrame::instance()->step();
  std::vector<Ky::KyPartitionFilter::PartitionStatistics> statistics;
  Ky::KyPartitionFilter(universe).getPartitionStatistics(statistics);
  std::vector<int> out;
  for (const auto& st : statistics) out.insert(out.end(), {st.rowCount, st.iterationSum, st.partCount});
  Ky::KyFrame::release();
  return out;
}

// What each partition's solve took stays readable after the step however its rows were solved.
TEST(UniverseThreads, EveryPartitionsStatisticsAfterAStepInLanes) {
  const std::vector<int> one = partitionFigures(1, 30);
  ASSERT_GE(one.size(), 3u * 12u);
  for (size_t k = 0; k < one.size(); k += 3) {
    EXPECT_GT(one[k], 0) << "rows of partition " << k / 3;
    EXPECT_GT(one[k + 1], 0) << "passes of partition " << k / 3;
  }
  for (int threads : {2, 4}) EXPECT_EQ(partitionFigures(threads, 30), one) << threads << " threads";
}

// A host's pool on its own arena: every unit it is given runs there, through a task group.
class HostPool : public KyPlatform::ThreadPool {
 public:
  explicit HostPool(int threads) : ThreadPool(static_cast<uint32_t>(threads)), m_arena(threads) {}

  void execute(const std::vector<WorkUnit*>& units) override {
    executes.fetch_add(1);
    m_arena.execute([&] {
      tbb::task_group group;
      for (WorkUnit* unit : units)
        group.run([this, unit] {
          if (tbb::this_task_arena::max_concurrency() != m_arena.max_concurrency()) strayUnits.fetch_add(1);
          unit->execute();
          units_.fetch_add(1);
        });
      group.wait();
    });
  }
  void run(const std::function<void()>& body) override {
    runs.fetch_add(1);
    m_arena.execute(body);
  }

  std::atomic<int> executes{0}, runs{0}, units_{0}, strayUnits{0};

 private:
  tbb::task_arena m_arena;
};

// The frame's pool, counted: the universe given the host's pool must not touch it.
class CountingPool : public KyPlatform::ThreadPool {
 public:
  explicit CountingPool(int threads) : ThreadPool(static_cast<uint32_t>(threads)) {}
  void execute(const std::vector<WorkUnit*>& units) override {
    calls.fetch_add(1);
    ThreadPool::execute(units);
  }
  void run(const std::function<void()>& body) override {
    calls.fetch_add(1);
    ThreadPool::run(body);
  }
  std::atomic<int> calls{0};
};

TEST(UniverseThreads, AHostPoolRunsThePartitionsAndTheFramePoolIsNotUsed) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
  Ky::KySmartPtr<CountingPool> framePool(new CountingPool(4));
  Ky::KyFrameSetThreadPoolForTest(Ky::KySmartPtr<KyPlatform::ThreadPool>(framePool.get()));
  Ky::KySmartPtr<HostPool> hostPool(new HostPool(3));
  universe->setThreadPool(Ky::KySmartPtr<KyPlatform::ThreadPool>(hostPool.get()));
  const std::vector<KyPart*> parts = buildIslands(universe, 8);
  for (int s = 0; s < 30; ++s) Ky::KyFrame::instance()->step();
  EXPECT_GT(hostPool->executes.load(), 0);
  EXPECT_GT(hostPool->units_.load(), 8);  // at least the islands' partitions
  EXPECT_EQ(hostPool->strayUnits.load(), 0);
  EXPECT_EQ(framePool->calls.load(), 0);
  // The scene still steps as on the frame's pool: the chains fell from the height they started at.
  EXPECT_LT(parts[5]->getPosition()[2], 1.1);

  // Given back to the frame, the next steps run on the frame's pool.
  const int before = hostPool->executes.load() + hostPool->runs.load();
  universe->setThreadPool(Ky::KySmartPtr<KyPlatform::ThreadPool>());
  for (int s = 0; s < 5; ++s) Ky::KyFrame::instance()->step();
  EXPECT_EQ(hostPool->executes.load() + hostPool->runs.load(), before);
  EXPECT_GT(framePool->calls.load(), 0);
  Ky::KyFrame::release();
}

}  // namespace

// A warm step on four threads, its contacts answered side by side and its islands flooded on the
// pool, takes no memory: the answers' list and the pool's tasks live in what the first steps made.
// With enough parts their post steps go to the pool too.
TEST(UniverseThreads, AWarmThreadedStepAllocatesNothing) {
  for (int islands : {44, 96}) {
    SCOPED_TRACE(islands);
    Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
    Ky::KyFrame* frame = Ky::KyFrame::instance();
    frame->setMaxThreadCount(4);
    buildIslands(universe, islands);
    for (int s = 0; s < 120; ++s) frame->step();
    const KyTest::AllocationCalls calls = KyTest::steadyAllocationCalls([frame] { frame->step(); });
    EXPECT_EQ(calls.heap, 0u);
    EXPECT_EQ(calls.memory, 0u);
    Ky::KyFrame::release();
  }
}

// Enough parts that their post steps go to the pool in slices: after each step every part's
// offset ball reports where its part now is, whichever slice and thread stepped it.
TEST(UniverseThreads, ManyPartsLeaveTheirOffsetGeometriesWhereThePartsAre) {
  for (int threads : {2, 4, 8}) {
    SCOPED_TRACE(testing::Message() << threads << " threads");
    Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
    Ky::KyFrame::instance()->setMaxThreadCount(threads);
    std::vector<std::pair<KyPart*, Ky::KyCollisionGeometry*>> balls;
    for (int k = 0; k < 600; ++k) {
      Ky::KyTransform above = Ky::KyTransform::createIdentity();
      above.setTranslation(Vec(0.0, 0.0, 1.0));
      auto* part = new KyPart(1.0);
      auto* ball = new Ky::KyCollisionGeometry(new Ky::KySphere(0.1), nullptr, above);
      part->addCollisionGeometry(ball);
      part->setPosition(3.0 * (k % 25), 3.0 * (k / 25), 5.0);
      part->setLinearVelocity(Vec(0.01 * (k % 7), 0.0, 0.0));
      universe->addPart(part);
      balls.emplace_back(part, ball);
    }
    for (int s = 0; s < 3; ++s) {
      Ky::KyFrame::instance()->step();
      int misplaced = 0;
      for (const auto& [part, ball] : balls) {
        const Vec p = part->getPosition(), q = ball->getTransformAbsolute().getTranslation();
        misplaced +=
            std::fabs(q[0] - p[0]) > 1e-12 || std::fabs(q[1] - p[1]) > 1e-12 || std::fabs(q[2] - p[2] - 1.0) > 1e-9;
      }
      EXPECT_EQ(misplaced, 0) << "step " << s;
    }
    Ky::KyFrame::release();
  }
}
