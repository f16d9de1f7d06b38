// Content of a universe: adding, moving, removing and destroying the six kinds with observers
// told, replay on registration, observers deleted or registering inside a notification, deletion
// of the universe, and bulk destruction where one member deletes another.
#include <gtest/gtest.h>

#include <memory>

#include "universe/KyUniverseTestHooks.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/util/KyHybridArray.h"
#include "Ky/universe/KySolverParameters.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "../fixtures/universe_test_support.h"

namespace {

using Ky::KyUniverse;
using UniverseTest::Composite;
using UniverseTest::Extension;
using UniverseTest::Geometry;
using UniverseTest::named;
using UniverseTest::Recorder;

// Each test drives a KyUniverse from outside and compares what its observers heard, as text such
// as "+part:p" or "-geometry:g", with the exact list or count expected. Recorder keeps its own
// list, and two recorders may also share one log, which shows the order of events across two
// universes. Members are made with new: once added they may be destroyed by the universe, deleted
// directly, or taken back with removePart and deleted by the test. The Ky frame is released before
// and after each test so that no state passes from one to the next.
class UniverseContent : public KyTest::LogTest {
 protected:
  void SetUp() override { Ky::KyFrame::release(); }
  void TearDown() override { Ky::KyFrame::release(); }
};

TEST_F(UniverseContent, MovingAPartTellsTheOldUniverseThenTheNew) {
  std::vector<std::string> log;
  KyUniverse u1;
  KyUniverse u2;
  Recorder r1(&log, "u1");
  Recorder r2(&log, "u2");
  // The second argument asks for a replay of what the universe already holds; with false the
  // observer hears only later changes.
  u1.registerObserver(&r1, false);
  u2.registerObserver(&r2, false);
  Ky::KyPart* part = named(new Ky::KyPart(1.0), "p");
  ASSERT_TRUE(u1.addPart(part));
  EXPECT_EQ(part->getUniverse(), &u1);
  EXPECT_EQ(part->getZandBody()->world, u1.getZandWorld());
  EXPECT_FALSE(u1.addPart(part));  // twice: refused, nobody told
  // Drops what the first add wrote, so the comparison below covers the move alone.
  log.clear();
  ASSERT_TRUE(u2.addPart(part));
  // Both recorders write to the one log, which is what proves the order: u1 has let go before u2
  // announces the part.
  EXPECT_EQ(log, (std::vector<std::string>{"u1-part:p", "u2+part:p"}));
  EXPECT_EQ(part->getUniverse(), &u2);
  EXPECT_EQ(part->getZandBody()->world, u2.getZandWorld());
  EXPECT_TRUE(u1.getParts().empty());
  EXPECT_EQ(u2.getParts().size(), 1u);

  // The part now belongs to u2, so u1 answers null and false and leaves it alive; it is used again
  // below. Null is treated differently by each call: destroying it succeeds, adding it fails, and
  // removing it returns null.
  EXPECT_EQ(u1.removePart(part), nullptr);  // a stranger
  EXPECT_FALSE(u1.destroyPart(part));
  EXPECT_TRUE(u1.destroyPart(nullptr));
  EXPECT_FALSE(u1.addPart(nullptr));
  EXPECT_EQ(u1.removePart(nullptr), nullptr);
  // Removal hands the part back undeleted, with both its universe pointer and its body's world
  // cleared, so it can be added again.
  EXPECT_EQ(u2.removePart(part), part);
  EXPECT_EQ(part->getUniverse(), nullptr);
  EXPECT_EQ(part->getZandBody()->world, nullptr);
  ASSERT_TRUE(u2.addPart(part));
  EXPECT_TRUE(u2.destroyPart(part));
  // Only the recorder's text may be read here: the part itself is gone after destroyPart.
  EXPECT_EQ(r2.own.back(), "-part:p");
}

TEST_F(UniverseContent, ADynamicPartWakesInItsUniverseAndDeletingItLeaves) {
  KyUniverse universe;
  Recorder recorder;
  universe.registerObserver(&recorder, false);
  auto* dynamic = named(new Ky::KyPart(2.0), "d");
  auto* animated = named(new Ky::KyPart(0.0), "a");
  universe.addPart(dynamic);
  universe.addPart(animated);
  int active = 0;
  // Adds 1 for each visit to `dynamic` and 0 for another part, so a total of 1 means the walk met
  // it exactly once.
  for (auto it = universe.dynamicPartBegin(); it != universe.dynamicPartEnd(); ++it) active += *it == dynamic;
  EXPECT_EQ(active, 1);
  delete dynamic;  // leaves its universe
  EXPECT_EQ(universe.getParts().size(), 1u);
  // The name is still readable when the observer is told, although the part is already being
  // deleted.
  EXPECT_EQ(recorder.own.back(), "-part:d");
}

TEST_F(UniverseContent, EveryKindComesAndGoes) {
  KyUniverse u1;
  KyUniverse u2;
  Recorder r1;
  Recorder r2;
  u1.registerObserver(&r1, false);
  u2.registerObserver(&r2, false);

  auto* geometry = named(new Geometry(), "g");
  auto* assembly = named(new Ky::KyAssembly(), "s");
  auto* attachment = named(new Ky::KyAttachment(), "t");
  auto* extension = named(new Extension(), "e");
  EXPECT_TRUE(u1.addCollisionGeometry(geometry));
  EXPECT_TRUE(u1.addAssembly(assembly));
  EXPECT_TRUE(u1.addAttachment(attachment));
  EXPECT_TRUE(u1.addExtension(extension));
  EXPECT_EQ(geometry->getUniverse(), &u1);
  EXPECT_EQ(assembly->getUniverse(), &u1);
  EXPECT_EQ(attachment->getUniverse(), &u1);
  EXPECT_EQ(extension->getUniverse(), &u1);
  EXPECT_EQ(r1.own, (std::vector<std::string>{"+geometry:g", "+assembly:s", "+attachment:t", "+extension:e"}));

  // No removal from u1 comes first: each add has to take the member out of its old universe
  // itself, which gives four "-" entries in r1 and four "+" entries in r2.
  EXPECT_TRUE(u2.addCollisionGeometry(geometry));
  EXPECT_TRUE(u2.addAssembly(assembly));
  EXPECT_TRUE(u2.addAttachment(attachment));
  EXPECT_TRUE(u2.addExtension(extension));
  EXPECT_EQ(r1.count("-"), 4u);
  EXPECT_EQ(r2.count("+"), 4u);
  // A move reaches the extension as two changes, u1 to null and then null to u2, so a hook never
  // sees a direct step from one universe to another.
  EXPECT_EQ(extension->changes,
            (std::vector<std::pair<KyUniverse*, KyUniverse*>>{{nullptr, &u1}, {&u1, nullptr}, {nullptr, &u2}}));

  // Deleting each takes it out and tells the observers.
  delete geometry;
  delete assembly;
  delete attachment;
  delete extension;
  EXPECT_EQ(r2.count("-"), 4u);
  EXPECT_TRUE(u2.getCollisionGeometries().empty());
  EXPECT_TRUE(u2.getAssemblies().empty());
  EXPECT_TRUE(u2.getAttachments().empty());
  EXPECT_TRUE(u2.getExtensions().empty());
}

TEST_F(UniverseContent, AnAssemblyTakesItsExtensionsIntoItsUniverse) {
  KyUniverse universe;
  auto* assembly = new Ky::KyAssembly();
  auto* extension = new Extension();
  // The extension joins while the assembly has no universe; adding the assembly later must carry
  // it along.
  EXPECT_TRUE(assembly->addExtension(extension));
  EXPECT_EQ(extension->getContainer(), assembly);
  universe.addAssembly(assembly);
  EXPECT_EQ(extension->getUniverse(), &universe);
  EXPECT_TRUE(universe.getExtensions().contains(extension));
  // Two sets hold the extension at this point, the assembly's and the universe's, and its deletion
  // has to clear both.
  delete extension;  // leaves both before anything can call it again
  EXPECT_TRUE(universe.getExtensions().empty());
  EXPECT_TRUE(assembly->getExtensions().empty());
  EXPECT_TRUE(universe.destroyAssembly(assembly));
}

TEST_F(UniverseContent, ReplayTellsAssembliesFirstAndSolverGroupsLast) {
  KyUniverse universe;
  // Members go in as p, g, s, e, t but are replayed as s, p, g, t, e: the order goes by kind, not
  // by time of adding.
  universe.addPart(named(new Ky::KyPart(1.0), "p"));
  universe.addCollisionGeometry(named(new Geometry(), "g"));
  universe.addAssembly(named(new Ky::KyAssembly(), "s"));
  universe.addExtension(named(new Extension(), "e"));
  universe.addAttachment(named(new Ky::KyAttachment(), "t"));
  Recorder recorder;
  universe.registerObserver(&recorder, true);
  std::vector<std::string> expected = {"+assembly:s", "+part:p", "+geometry:g", "+attachment:t", "+extension:e"};
  // The test makes no material models or solver groups itself; the universe already has six and
  // ten of them to replay.
  for (int i = 0; i < 6; ++i) expected.push_back("+model");
  for (int i = 0; i < 10; ++i) expected.push_back("+group");
  EXPECT_EQ(recorder.own, expected);
  EXPECT_EQ(recorder.getUniverse(), &universe);

  recorder.own.clear();
  universe.registerObserver(&recorder, true);  // again: nothing
  EXPECT_TRUE(recorder.own.empty());

  universe.unregisterObserver(&recorder, true);
  // Nothing leaves the universe here. With true, unregistering tells the departing observer of a
  // removal for each member it could see, in the same order as the replay, but sends no removals
  // for the ten solver groups.
  expected = {"-assembly:s", "-part:p", "-geometry:g", "-attachment:t", "-extension:e"};
  for (int i = 0; i < 6; ++i) expected.push_back("-model");
  EXPECT_EQ(recorder.own, expected);
  EXPECT_EQ(recorder.getUniverse(), nullptr);
}

TEST_F(UniverseContent, ADeletedObserverIsUnregistered) {
  KyUniverse universe;
  auto recorder = std::make_unique<Recorder>();
  universe.registerObserver(recorder.get(), false);
  // Nobody calls unregisterObserver: the observer's own destruction must take it out of the
  // universe's set.
  recorder.reset();
  universe.addPart(new Ky::KyPart(1.0));  // would call the deleted observer
  Recorder second;
  universe.registerObserver(&second, false);
  // Ten groups exist, ids 0 to 9, so asking for id 11 creates 10 and 11 and the observer hears of
  // two.
  universe.getSolverParameters(11);
  EXPECT_EQ(second.count("+group"), 2u);
}

// Registers another observer from inside a notification; the set it walks must not change under it.
class Registering : public Recorder {
 public:
  KyUniverse* universe = nullptr;
  // Owns the observers made inside the hooks, which must stay alive for as long as they are
  // registered.
  std::vector<std::unique_ptr<Recorder>> made;
  void onSolverGroupAdded(Ky::KySolverParameters* p) override {
    Recorder::onSolverGroupAdded(p);
    for (int i = 0; i < 3; ++i) {
      made.push_back(std::make_unique<Recorder>());
      // Registering with false sends no replay, so the new observers are told nothing of existing
      // content from inside this hook.
      universe->registerObserver(made.back().get(), false);
    }
  }
  void onPartAdded(Ky::KyPart* p) override {
    Recorder::onPartAdded(p);
    made.push_back(std::make_unique<Recorder>());
    universe->registerObserver(made.back().get(), false);
  }
};

TEST_F(UniverseContent, AnObserverMayRegisterOthersInsideANotification) {
  KyUniverse universe;
  Registering registering;
  registering.universe = &universe;
  universe.registerObserver(&registering, false);
  // Id 10 is the first one beyond the ten present, so one group is created and one notification
  // goes out, during which three observers join.
  universe.getSolverParameters(10);
  EXPECT_EQ(registering.count("+group"), 1u);
  universe.addPart(new Ky::KyPart(1.0));
  // Still one call for one part, although the set has grown from one observer to four and gains a
  // fifth during this walk.
  EXPECT_EQ(registering.count("+part"), 1u);
  for (auto& r : registering.made) universe.unregisterObserver(r.get(), false);
}

TEST_F(UniverseContent, DeletingTheUniverseTellsObserversOnceThenTheRemovals) {
  auto* universe = new KyUniverse();
  universe->addPart(named(new Ky::KyPart(1.0), "p"));
  universe->addCollisionGeometry(named(new Geometry(), "g"));
  Recorder recorder;
  // Registered without replay after the members went in, so the list starts with the deletion and
  // holds no "+" entries.
  universe->registerObserver(&recorder, false);
  delete universe;
  // "destroyed" comes first, while the members are still there; the removals of members and of the
  // six models follow. Solver groups are not reported, as when unregistering.
  std::vector<std::string> expected = {"destroyed", "-part:p", "-geometry:g"};
  for (int i = 0; i < 6; ++i) expected.push_back("-model");
  EXPECT_EQ(recorder.own, expected);
  // The recorder outlives the universe, so its pointer to the universe must be cleared by now.
  EXPECT_EQ(recorder.getUniverse(), nullptr);
}

TEST_F(UniverseContent, AGeometryDeletingAnotherIsDeletedOnce) {
  KyUniverse universe;
  auto* composite = named(new Composite(), "c");
  auto* child = named(new Geometry(), "child");
  // The child is held by the composite and is also a member in its own right, so deleting the
  // composite takes a second member out of the set that the bulk destruction is working through.
  composite->child = child;
  auto* after = named(new Geometry(), "after");
  universe.addCollisionGeometry(composite);
  universe.addCollisionGeometry(child);
  universe.addCollisionGeometry(after);
  Recorder recorder;
  universe.registerObserver(&recorder, false);
  universe.destroyCollisionGeometries();  // ASan reports a second delete of child
  EXPECT_TRUE(universe.getCollisionGeometries().empty());
  // One removal each for c, child and after: the child is reported although the composite deletes
  // it.
  EXPECT_EQ(recorder.count("-geometry"), 3u);

  // The universe's own destructor walks the same way.
  auto* other = new KyUniverse();
  auto* c2 = new Composite();
  c2->child = new Geometry();
  other->addCollisionGeometry(c2);
  other->addCollisionGeometry(c2->child);
  delete other;
}

TEST_F(UniverseContent, APartDeletingAnotherIsDeletedOnce) {
  struct Owner : Ky::KyPart {
    Ky::KyPart* other = nullptr;
    Owner() : Ky::KyPart(1.0) {}
    // This body runs before the KyPart destructor, so the other part leaves the universe while its
    // owner is still halfway through its own deletion.
    ~Owner() override { delete other; }
  };
  KyUniverse universe;
  auto* owner = new Owner();
  owner->other = new Ky::KyPart(1.0);
  universe.addPart(owner);
  universe.addPart(owner->other);
  // A part with no tie to the others: the walk has to carry on to it after two members have gone
  // in one deletion.
  universe.addPart(new Ky::KyPart(1.0));
  universe.destroyParts();
  EXPECT_TRUE(universe.getParts().empty());
}

TEST_F(UniverseContent, GeometriesOfAPartFollowIt) {
  KyUniverse universe;
  auto* part = new Ky::KyPart(1.0);
  auto* geometry = new Geometry();
  // The geometry is attached before the part has a universe, so it can only get one through the
  // part.
  part->addCollisionGeometry(geometry);
  universe.addPart(part);
  EXPECT_EQ(geometry->getUniverse(), &universe);
  universe.removePart(part);
  EXPECT_EQ(geometry->getUniverse(), nullptr);
  delete part;
}

TEST_F(UniverseContent, InnerHooksMoveBodiesInAndOutOfTheWorld) {
  // The using declarations make the two inner hooks callable from the test.
  struct Probe : KyUniverse {
    using KyUniverse::insertZandBody;
    using KyUniverse::removeZandBody;
  };
  Probe universe;
  // The part is never added to the universe; only its body is moved, and only the body's world
  // pointer is checked.
  Ky::KyPart part(1.0);
  universe.insertZandBody(part.getZandBody());
  EXPECT_EQ(part.getZandBody()->world, universe.getZandWorld());
  universe.removeZandBody(part.getZandBody());
  EXPECT_EQ(part.getZandBody()->world, nullptr);
  universe.removeZandBody(nullptr);
  EXPECT_TRUE(log.texts(Ky::KY_LOG_DEBUG).empty());  // not stepping: no message
}

TEST_F(UniverseContent, ChangesWhileSteppingAreLoggedAndCarriedOut) {
  KyUniverse universe;
  // Lets debug messages through, since that is the level at which these changes are logged.
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  auto* part = new Ky::KyPart(1.0);
  // Marks the universe as stepping without running a step, so the calls below take the path of a
  // call made from inside one.
  Ky::KyUniverseSetSteppingForTest(&universe, true);
  EXPECT_TRUE(universe.addPart(part));
  EXPECT_EQ(part->getZandBody()->world, universe.getZandWorld());
  EXPECT_EQ(universe.removePart(part), part);
  EXPECT_EQ(part->getZandBody()->world, nullptr);
  // The mark is cleared before the part is deleted, so the deletion runs as an ordinary one.
  Ky::KyUniverseSetSteppingForTest(&universe, false);
  // The whole list is compared, order included: entering logs two messages and leaving logs one.
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG),
            std::vector<std::string>({"KyUniverse insert part: cannot be called while stepping (check intersect "
                                      "subscribers).\n",
                                      // the part's pending control is applied as it enters
                                      "KyPart::_freeze: cannot be called while stepping universe (check intersect "
                                      "subscribers).\n",
                                      "KyUniverse remove part: cannot be called while stepping (check intersect "
                                      "subscribers).\n"}));
  delete part;
}

TEST_F(UniverseContent, NotifyingFewObserversAndAddingToARoomySetMakeNoHeapAllocation) {
  KyUniverse universe;
  std::vector<std::unique_ptr<Recorder>> recorders;
  for (int i = 0; i < 8; ++i) {
    recorders.push_back(std::make_unique<Recorder>());
    recorders.back()->own.reserve(16);
    universe.registerObserver(recorders.back().get(), false);
  }
  std::vector<Ky::KyPart*> parts;
  // The parts are made ahead of the counter, so their own allocations are not counted.
  for (int i = 0; i < 4; ++i) parts.push_back(new Ky::KyPart(1.0));
  universe.addPart(parts[0]);
  universe.removePart(parts[0]);  // the set now has room
  struct Quiet : Ky::KyUniverseObserver {};
  // Observers that do not allocate in their hooks.
  for (auto& r : recorders) universe.unregisterObserver(r.get(), false);
  std::vector<std::unique_ptr<Quiet>> quiet;
  for (int i = 0; i < 8; ++i) {
    quiet.push_back(std::make_unique<Quiet>());
    universe.registerObserver(quiet.back().get(), false);
  }
  // Started only after the observers are registered and the set has room, so it measures the one
  // addPart and nothing that this thread allocated before.
  KyTest::HeapCounter counter(KyTest::HeapScope::thisThread);
  universe.addPart(parts[1]);
  EXPECT_EQ(counter.stop(), 0u);
  // parts[1] is still a member and leaves the universe through its own deletion.
  for (Ky::KyPart* p : parts) delete p;
}

}  // namespace

namespace {

// Deletes its victim when it hears of a part: the victim, later in address order, is not told.
struct Killer : Ky::KyUniverseObserver {
  Ky::KyUniverseObserver* victim = nullptr;
  void onPartAdded(Ky::KyPart*) override {
    delete victim;
    // Makes a second notification harmless, and lets the test see that the hook ran.
    victim = nullptr;
  }
};

struct Counting : Ky::KyUniverseObserver {
  // Points to a counter outside the observer, which can still be read after the observer is
  // deleted.
  int* parts = nullptr;
  void onPartAdded(Ky::KyPart*) override { ++*parts; }
};

TEST_F(UniverseContent, AnObserverDeletedInsideANotificationIsNotToldAfterwards) {
  KyUniverse universe;
  int heard = 0;
  auto killer = std::make_unique<Killer>();
  // A victim after the killer in address order, so the walk reaches it after the deletion.
  std::vector<std::unique_ptr<Counting>> spare;
  Counting* victim = nullptr;
  // Rejected candidates stay alive in `spare`, so the allocator cannot hand out the same low
  // address again and the loop moves on to new ones.
  while (!victim) {
    spare.push_back(std::make_unique<Counting>());
    // std::less orders unrelated pointers reliably, which a plain < does not promise. The release
    // passes the victim to the killer; left in `spare` it would be deleted twice.
    if (std::less<void*>()(killer.get(), spare.back().get())) victim = spare.back().release();
  }
  victim->parts = &heard;
  killer->victim = victim;
  universe.registerObserver(killer.get(), false);
  universe.registerObserver(victim, false);
  universe.addPart(new Ky::KyPart(1.0));  // ASan reports a call into the deleted victim
  EXPECT_EQ(heard, 0);
  // Null here proves that the killer was called, so the count of 0 above comes from the deletion
  // and not from a notification that never went out.
  EXPECT_EQ(killer->victim, nullptr);
}

}  // namespace
