/*
 * Checks how numbered classes answer what they are: each has one static list with its own number
 * followed by its base's list, built on the first call. The tests look at the lists themselves, at
 * virtual queries through a base reference, at a class that adds no number, at a chain outside
 * KyBase and at a first call made by several threads together. The class definitions come first,
 * since the header only declares them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "object_test_classes.h"

namespace KyObjectTest {
// Each line names a class and the base whose numbers follow its own; the root form takes no base,
// so Controller's list holds just 268.
KY_DEFINE_CLASS_TYPE(Machine, Ky::KyBase)
KY_DEFINE_CLASS_TYPE(Rover, Machine)
KY_DEFINE_CLASS_TYPE(Crane, Machine)
KY_DEFINE_CLASS_TYPE(MeshTree, Machine)
KY_DEFINE_ROOT_CLASS_TYPE(Controller)
KY_DEFINE_CLASS_TYPE(LockController, Controller)
KY_DEFINE_CLASS_TYPE(FreshMachine, Rover)
}  // namespace KyObjectTest

using namespace KyObjectTest;
using Ky::KyBase;

namespace {
std::vector<int> ids(const Ky::KyArray<int>& a) { return std::vector<int>(a.begin(), a.end()); }
}  // namespace

TEST(ClassIdentity, ArraysChainToTheirBase) {
  EXPECT_EQ(ids(Machine::getIDVector()), (std::vector<int>{261, 1}));
  EXPECT_EQ(ids(Rover::getIDVector()), (std::vector<int>{262, 261, 1}));
  EXPECT_EQ(ids(KyBase::getIDVector()), (std::vector<int>{1}));
  EXPECT_EQ(ids(Controller::getIDVector()), (std::vector<int>{268}));
  EXPECT_EQ(ids(LockController::getIDVector()), (std::vector<int>{270, 268}));
  // The same array on every call.
  EXPECT_EQ(&Rover::getIDVector(), &Rover::getIDVector());
}

TEST(ClassIdentity, TypeTestsThroughTheBase) {
  Rover rover;
  const KyBase& base = rover;
  struct Case {
    int type;
    bool of;
    bool exact;
  };
  // The exact test accepts only the object's own number, while the other accepts its bases too;
  // 263 is a sibling and 0 is in neither answer.
  const Case cases[] = {{262, true, true}, {261, true, false}, {1, true, false}, {263, false, false}, {0, false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(base.isOfClassType(c.type), c.of) << c.type;
    EXPECT_EQ(base.isOfExactClassType(c.type), c.exact) << c.type;
  }
  EXPECT_EQ(base.getExactClassType(), 262);
  EXPECT_EQ(Rover::getStaticClassType(), 262);
  EXPECT_STREQ(base.getClassName(), "Rover");

  // A down-cast as the engine does it.
  KyBase* unknown = &rover;
  // The number test guards the static_cast, which checks nothing at run time.
  Rover* asRover = unknown->isOfClassType(Rover::getStaticClassType()) ? static_cast<Rover*>(unknown) : nullptr;
  EXPECT_EQ(asRover, &rover);
  EXPECT_FALSE(unknown->isOfClassType(Crane::getStaticClassType()));
}

TEST(ClassIdentity, UnnumberedClassAnswersAsItsBaseAndNamesCanDiffer) {
  QuietRover quiet;
  EXPECT_EQ(quiet.getExactClassType(), 262);
  EXPECT_STREQ(quiet.getClassName(), "Rover");
  EXPECT_TRUE(quiet.isOfClassType(261));

  MeshTree tree;
  EXPECT_STREQ(tree.getClassName(), "KyTriangleMesh");
  EXPECT_EQ(ids(MeshTree::getIDVector()), (std::vector<int>{307, 261, 1}));
}

TEST(ClassIdentity, ChainOfItsOwn) {
  LockController lock;
  const Controller& base = lock;
  EXPECT_TRUE(base.isOfClassType(268));
  EXPECT_TRUE(base.isOfClassType(270));
  EXPECT_FALSE(base.isOfClassType(1));  // no KyBase tail
  EXPECT_FALSE(base.isOfExactClassType(268));
  EXPECT_EQ(base.getExactClassType(), 270);
  EXPECT_STREQ(base.getClassName(), "LockController");
}

TEST(ClassIdentity, EightThreadsOnAFreshClassSeeOneArray) {
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::vector<const Ky::KyArray<int>*> seen(kThreads, nullptr);
  std::vector<std::vector<int>> contents(kThreads);
  std::vector<std::thread> threads;
  // The threads wait for each other so that their first calls to getIDVector meet while the list
  // is still unbuilt. Each writes only its own slot of vectors sized beforehand, so the results
  // need no lock.
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      seen[t] = &FreshMachine::getIDVector();
      contents[t] = ids(*seen[t]);
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(contents[t], (std::vector<int>{299, 262, 261, 1}));
  }
}
