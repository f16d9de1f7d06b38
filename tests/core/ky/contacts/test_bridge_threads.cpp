// The threaded narrow phase: when it runs, how the batch is cut into work units, the same answers
// as the serial pass, and units for a pool grown after the bridge was made.
#include <thread>
#include <tuple>

#include "ZancContactBuffer.h"
#include "../fixtures/bridge_test_fixture.h"

namespace {

using BridgeTest::BareBridge;
using BridgeTest::Call;

const char* const kThreadedMessage = "KyBridge::handleCollisions running in threaded mode.\n";

class BridgeThreads : public BareBridge {
 protected:
  // n touching pairs, each of two boxes far from the others.
  void addPairs(int n, double x0 = 0.0) {
    for (int k = 0; k < n; ++k) {
      add(x0 + 10.0 * k, 0, 0);
      add(x0 + 10.0 * k, 0, 0.9);
    }
  }
  bool threadedMessage() const { return log.contains(Ky::KY_LOG_TRACE, kThreadedMessage); }
};

TEST_F(BridgeThreads, EightPairsRunSeriallyNineOnThePool) {
  Ky::KyFrame::instance()->setMaxThreadCount(4);
  makeBridge();
  install(0, 0);
  addPairs(8);
  step();
  EXPECT_FALSE(threadedMessage());
  EXPECT_EQ(bridge->getWorkUnitCount(), 0u);
  EXPECT_EQ(rec.of("active").size(), 8u);

  addPairs(1, 1000.0);
  step();
  EXPECT_TRUE(threadedMessage());
  EXPECT_EQ(bridge->getWorkUnitCount(), 4u);  // min(9, 4) units ran
  EXPECT_EQ(rec.of("active").size(), 8u + 9u);
  EXPECT_EQ(BridgeTest::badThreadLinks().load(), 0);
}

// A batch goes to the pool once the share of its pairs' work the pool takes off the calling thread
// pays for answering their results there afterwards (box pairs count five units each).
TEST_F(BridgeThreads, ABatchGoesToThePoolOnlyWhenItsPairsPayForIt) {
  Ky::KyFrame::instance()->setMaxThreadCount(4);
  Ky::KyBridge::narrowPassUnits = 75;  // 100 units on 4 threads: 20 box pairs
  makeBridge();
  install(0, 0);
  addPairs(19);
  step();
  EXPECT_FALSE(threadedMessage());
  EXPECT_EQ(bridge->getWorkUnitCount(), 0u);
  EXPECT_EQ(rec.of("active").size(), 19u);

  addPairs(1, 1000.0);
  step();
  EXPECT_TRUE(threadedMessage());
  EXPECT_EQ(bridge->getWorkUnitCount(), 4u);
  EXPECT_EQ(rec.of("active").size(), 19u + 20u);
  EXPECT_EQ(BridgeTest::badThreadLinks().load(), 0);
}

// Units share the batch by the pairs' cost: ten like pairs on four threads, three or two each.
TEST_F(BridgeThreads, TenLikePairsOnFourThreadsAreCutThreeTwoThreeTwo) {
  Ky::KyFrame::instance()->setMaxThreadCount(4);
  makeBridge();
  addPairs(10);
  step();
  const int b = bridge->getPairBatch()->activeBegin;
  ASSERT_EQ(bridge->getWorkUnitCount(), 4u);
  const int expected[4][2] = {{b, b + 3}, {b + 3, b + 5}, {b + 5, b + 8}, {b + 8, b + 10}};
  for (size_t k = 0; k < 4; ++k) {
    int first = -1, last = -1;
    bridge->getWorkUnitRange(k, &first, &last);
    EXPECT_EQ(first, expected[k][0]) << k;
    EXPECT_EQ(last, expected[k][1]) << k;
  }
}

// Pairs whose routine must not run on a pool thread are handled on the host after the units.
TEST_F(BridgeThreads, PairsThatMustRunSeriallyAreDeferredToTheHost) {
  Ky::KyFrame::instance()->setMaxThreadCount(4);
  makeBridge();
  install(0, 0);
  addPairs(12);
  for (int k : {1, 6, 11}) script(models[2 * k], models[2 * k + 1]).serial = true;
  step();
  step();
  EXPECT_EQ(bridge->getWorkUnitCount(), 4u);
  for (int k = 0; k < 12; ++k)
    EXPECT_EQ(rec.events("active", pairOf(models[2 * k], models[2 * k + 1])), (std::vector<int>{2, 0})) << k;
  EXPECT_EQ(BridgeTest::badThreadLinks().load(), 0);
}

// A canonical record of one run: calls by model indices, sorted, and the safe time of each step.
using Entry = std::tuple<std::string, int, int, int, int, int, int>;

class BridgeThreadsCompare : public BridgeThreads {
 protected:
  // With `inOrder` the calls stay in the order they came.
  std::vector<Entry> run(bool threaded, std::vector<double>* safeTimes, unsigned bufferSize = 1025, bool inOrder = false) {
    clearScene();
    makeScene();
    bridge->setMultithreaded(threaded);
    bridge->setContactBufferSize(bufferSize, 2);
    install(0, 0);
    install(0, 2);
    for (int k = 0; k < 200; ++k) {
      ZancModel* a = add(10.0 * k, 0, 0, {0});
      ZancModel* b = add(10.0 * k, 0, 0.9, {k % 2 ? 2u : 0u});  // 2: no sensor
      BridgeTest::Script& s = script(a, b);
      s.contacts = 1 + k % 7;
      s.touching = k % 5 != 0;
      if (k % 13 == 0) {
        a->fastMotion = 1;
        s.firstContact = 0.001 * (1 + k % 9);
      }
    }
    std::vector<Entry> out;
    for (int stepIndex = 0; stepIndex < 3; ++stepIndex) {
      if (stepIndex == 1)
        for (int k = 0; k < 200; k += 3) script(models[2 * k], models[2 * k + 1]).touching ^= true;
      step();
      safeTimes->push_back(bridge->getCollisionSafeTime());
    }
    auto index = [this](const ZancModel* m) {
      return static_cast<int>(std::find(models.begin(), models.end(), m) - models.begin());
    };
    for (const Call& c : rec.calls) {
      const int i0 = index(c.pair->model[0]), i1 = index(c.pair->model[1]);
      out.emplace_back(c.kind, std::min(i0, i1), std::max(i0, i1), c.a, c.b, c.event, c.contacts);
    }
    if (!inOrder) std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(BridgeThreadsCompare, TwoHundredPairsOnEightThreadsAnswerAsTheSerialPass) {
  Ky::KyFrame::instance()->setMaxThreadCount(8);
  std::vector<double> serialSafe, threadedSafe;
  const std::vector<Entry> serial = run(false, &serialSafe);
  const std::vector<Entry> threaded = run(true, &threadedSafe);
  EXPECT_TRUE(threadedMessage());
  EXPECT_EQ(bridge->getWorkUnitCount(), 8u);
  ASSERT_FALSE(serial.empty());
  EXPECT_EQ(serial, threaded);
  EXPECT_EQ(serialSafe, threadedSafe);
  EXPECT_DOUBLE_EQ(serialSafe[0], 0.001);
}

// Buffers of 16 contacts, far fewer than a unit's pairs give: each unit takes more buffers of its
// pool rather than answering on its thread whenever one runs out, so the answers come in the
// serial pass's order, whichever thread gets there first.
TEST_F(BridgeThreadsCompare, UnitsOutOfContactSpaceStillAnswerInTheSerialOrder) {
  Ky::KyFrame::instance()->setMaxThreadCount(8);
  std::vector<double> serialSafe, threadedSafe;
  const std::vector<Entry> serial = run(false, &serialSafe, 16, true);
  log.clear();
  const std::vector<Entry> threaded = run(true, &threadedSafe, 16, true);
  EXPECT_EQ(bridge->getWorkUnitCount(), 8u);
  ASSERT_FALSE(serial.empty());
  EXPECT_EQ(serial, threaded);
  EXPECT_EQ(serialSafe, threadedSafe);
  EXPECT_FALSE(log.contains(Ky::KY_LOG_TRACE,
                            "KyBridge::_handleFinalPairResponse: flushing results as contactMaxCount reached max value\n"));
  EXPECT_EQ(BridgeTest::badThreadLinks().load(), 0);
}

// The pool grew from 2 to 8 threads after the bridge was made: 8 units, each with its own pool
// and triangle list.
TEST_F(BridgeThreads, APoolGrownAfterConstructionGetsUnitsPoolsAndListsForEveryThread) {
  Ky::KyFrame::instance()->setMaxThreadCount(2);
  makeBridge();
  EXPECT_EQ(bridge->getContactPoolCount(), 2u);
  Ky::KyFrame::instance()->setMaxThreadCount(8);
  install(0, 0);
  addPairs(16);
  step();
  step();
  EXPECT_EQ(bridge->getWorkUnitCount(), 8u);
  EXPECT_GE(bridge->getContactPoolCount(), 8u);
  for (int k = 0; k < 8; ++k) EXPECT_NE(bridge->_getUserTriangleList(k), nullptr) << k;
  EXPECT_EQ(rec.of("active").size(), 32u);
  EXPECT_EQ(BridgeTest::badThreadLinks().load(), 0);
}

// Two routines that fill one exported size at once, both having read it, double it once.
TEST(ExportedContactBufferSize, TwoOverflowsOfOneReadDoubleItOnce) {
  KyTest::LogCapture log;
  for (int round = 0; round < 50; ++round) {
    int size = 100;
    const int32_t seen = ZancContactBufferSizeRead(&size);
    std::atomic<int> ready{0};
    std::atomic<int> doubled{0};
    auto overflow = [&] {
      ++ready;
      while (ready.load() < 2) {
      }
      if (ZancContactBufferSizeDouble(&size, seen, "Test")) ++doubled;
    };
    std::thread t1(overflow), t2(overflow);
    t1.join();
    t2.join();
    ASSERT_EQ(size, 200);
    ASSERT_EQ(doubled.load(), 1);
  }
  int big = INT32_MAX / 2 + 1;
  EXPECT_TRUE(ZancContactBufferSizeDouble(&big, big, "Test"));
  EXPECT_EQ(big, INT32_MAX);  // saturates
}

}  // namespace
