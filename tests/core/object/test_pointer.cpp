/*
 * Checks that an observing pointer lets go of its target when the target is deleted, and that it
 * refuses a target of the wrong type. Each pointer subscribes to its target, and the target's
 * deletion notifies the subscribers, which then read null. Retargeting, clearing or destroying a
 * pointer has to end that subscription, or the target would later call a dead object. Log lines
 * are captured, so the tests can also check for silence.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "Ky/util/KyPointer.h"
#include "KyTestSupport.h"
#include "object_test_classes.h"

using namespace KyObjectTest;
using Ky::KyBase;
using Ky::KyPointer;

namespace {

const std::string kEmptyForm =
    "KyPointer::changeTo(): Trying to assign [b] of type [KyObjectTest::Crane] into a KyPointer of type "
    "[KyObjectTest::Rover]. Those two types are incompatible. Setting pointer to NULL instead of crashing.\n";
// Expected when the pointer held a target before the refused assignment; the text then names the
// old target as well.
const std::string kHeldForm =
    "KyPointer::changeTo(): Trying to assign [b] of type [KyObjectTest::Crane] into a KyPointer of type "
    "[KyObjectTest::Rover] which already contains [a]. Those two types are incompatible. Setting pointer to NULL "
    "instead of crashing.\n";

}  // namespace

class KyPointerTest : public KyTest::LogTest {};

TEST_F(KyPointerTest, DeletingTheTargetEmptiesEveryPointerOnIt) {
  auto* rover = new Rover;
  KyPointer<Rover> p(rover);
  KyPointer<Rover> copy(p);
  KyPointer<Rover> assigned;
  assigned = copy;
  KyPointer<Machine> base;
  base = rover;  // a Rover is a Machine
  auto heapCopy = std::make_unique<KyPointer<Rover>>(p);
  heapCopy.reset();  // a copy that goes first leaves the others subscribed
  EXPECT_EQ(p.get(), rover);
  EXPECT_EQ(copy.get(), rover);
  EXPECT_EQ(assigned.get(), rover);
  EXPECT_EQ(base.get(), rover);

  delete rover;
  EXPECT_EQ(p.get(), nullptr);
  EXPECT_EQ(copy.get(), nullptr);
  EXPECT_EQ(assigned.get(), nullptr);
  EXPECT_EQ(base.get(), nullptr);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(KyPointerTest, WrongTypeIntoAnEmptyPointer) {
  Crane b;
  b.setName("b");
  KyPointer<Rover> p;
  // Crane and Rover share the base Machine but neither derives from the other, so the assignment
  // compiles, fails the type test at run time and leaves no subscription on b.
  p = &b;
  EXPECT_EQ(p.get(), nullptr);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, Ky::KY_LOG_DEBUG);
  EXPECT_EQ(log.lines()[0].text, kEmptyForm);
  EXPECT_FALSE(b.hasSubscriber(0, &p));
}

TEST_F(KyPointerTest, WrongTypeIntoAHeldPointerUnsubscribesFromTheOldTarget) {
  auto* a = new Rover;
  a->setName("a");
  Crane b;
  b.setName("b");
  {
    KyPointer<Rover> p(a);
    EXPECT_TRUE(a->hasSubscriber(0, &p));
    p.changeTo(&b);
    EXPECT_EQ(p.get(), nullptr);
    EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG), std::vector<std::string>{kHeldForm});
    EXPECT_FALSE(a->hasSubscriber(0, &p));
  }
  // The pointer is gone; deleting its old target must not reach it (ASan would see it).
  delete a;
}

TEST_F(KyPointerTest, RetargetingMovesTheSubscription) {
  Rover a, b;
  // The pointer is declared after both targets and so is destroyed before them, while they can
  // still take an unsubscribe.
  KyPointer<Rover> p(&a);
  p = &a;  // same target: nothing changes
  EXPECT_TRUE(a.hasSubscriber(0, &p));
  p = &b;
  EXPECT_FALSE(a.hasSubscriber(0, &p));
  EXPECT_TRUE(b.hasSubscriber(0, &p));
  p = nullptr;
  EXPECT_EQ(p.get(), nullptr);
  EXPECT_FALSE(b.hasSubscriber(0, &p));
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(KyPointerTest, ReadingAndComparing) {
  Rover a, b;
  a.setName("a");
  KyPointer<Rover> pa(&a), pa2(&a), pb(&b), empty;
  EXPECT_STREQ(pa->getName(), "a");
  Rover* raw = pa;
  EXPECT_EQ(raw, &a);
  EXPECT_EQ(&*pa, &a);
  EXPECT_TRUE(pa);
  EXPECT_FALSE(empty);
  EXPECT_EQ(pa, pa2);
  EXPECT_NE(pa, pb);

  // Pointers key an ordered map by target address.
  std::map<KyPointer<Rover>, int> byTarget;
  byTarget[pa] = 1;
  // pa2 has the same target as pa, so this overwrites the 1 instead of adding a key; a new pointer
  // on a finds the same entry.
  byTarget[pa2] = 2;
  byTarget[pb] = 3;
  EXPECT_EQ(byTarget.size(), 2u);
  EXPECT_EQ(byTarget[KyPointer<Rover>(&a)], 2);
}

namespace {
// Deletes a pointer that watches the same target, from inside the target's deletion.
class PointerKiller : public KyBase::Subscriber {
 public:
  KyPointer<Rover>* victim = nullptr;
  // Runs while the target is being deleted. Clearing victim makes a repeated call harmless and
  // lets the test see that the call happened.
  void notify(int, KyBase*) override {
    delete victim;
    victim = nullptr;
  }
};
}  // namespace

TEST_F(KyPointerTest, PointerDeletedDuringTheTargetsDeletionIsNotCalled) {
  auto* target = new Rover;
  PointerKiller killer;
  // The killer subscribes before the victim, so with calls made in that order the victim is still
  // waiting for its own when it is destroyed. The target has to skip it and yet reach survivor,
  // which subscribed last.
  target->addSubscriber(0, &killer);
  killer.victim = new KyPointer<Rover>(target);  // subscribed after the killer
  KyPointer<Rover> survivor(target);
  delete target;  // ASan would catch a call on the deleted pointer
  EXPECT_EQ(killer.victim, nullptr);
  EXPECT_EQ(survivor.get(), nullptr);
}
