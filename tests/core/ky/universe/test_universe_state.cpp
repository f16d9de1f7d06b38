// Universe snapshots and the universe's forwarded settings.
#include <gtest/gtest.h>

#include <cfloat>
#include <memory>

#include "Ky/contacts/KyBridge.h"
#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/constraints/KyGenericConstraint.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KySolverParameters.h"
#include "Ky/universe/KyUniverse.h"
#include "Ky/universe/KyUniverseObserver.h"
#include "Ky/universe/KyUniverseState.h"
#include "KyTestSupport.h"
#include "ZandWorld.h"

namespace {

using Ky::KyPart;
using Ky::KyUniverse;
using Ky::KyUniverseState;
using Vec = KyMath::Vector3T<double>;

// Checks that a universe's state can be taken and put back, and that settings made on the universe
// reach the inner world, the solver groups and the fluid states. A state belongs to the universe
// it was taken from; restoring it covers parts, constraints, gravity and the bridge's default
// request, and then tells observers once, which Restored counts. The tests change things after
// taking the state, so that each value has to be written back to pass. Further tests cover the
// order and ownership of fluid states and the refusal of a user contact between two animated
// parts.
class Restored : public Ky::KyUniverseObserver {
 public:
  int count = 0;
  void onStateRestored() override { ++count; }
};

// A constraint that writes no rows: only its enabled request matters here.
class Link : public Ky::KyGenericConstraint {
 public:
  Link() : KyGenericConstraint(2, 6) {}
  void update(ConstraintInternal*) override {}
};

class UniverseState : public KyTest::LogTest {
 protected:
  // Runs after the test body has ended, so universes local to a test are gone before the frame is
  // released.
  void TearDown() override { Ky::KyFrame::release(); }
};

TEST_F(UniverseState, RestoresIntoItsOwnUniverseOnly) {
  KyUniverse u1, u2;
  std::unique_ptr<KyUniverseState> state(u1.createState());
  // The two universes are built alike, so the refusal rests on which universe the state came from,
  // not on its content.
  EXPECT_FALSE(u2.restoreState(state.get()));
  EXPECT_FALSE(u1.restoreState(nullptr));
  EXPECT_TRUE(u1.restoreState(state.get()));

  auto* doomed = new KyUniverse();
  // Here the state outlives its universe. Deleting the universe has to clear the state's pointer,
  // or the restore below would follow a dangling one.
  std::unique_ptr<KyUniverseState> orphan(doomed->createState());
  delete doomed;
  EXPECT_EQ(orphan->getUniverse(), nullptr);
  orphan->restore();  // nothing left to restore into
}

TEST_F(UniverseState, PutsBackPartsGravityAndTheDefaultRequestAndTellsObserversOnce) {
  KyUniverse universe;
  Restored observer;
  universe.registerObserver(&observer, false);
  KyPart* kept = new KyPart(1.0);
  KyPart* deleted = new KyPart(1.0);
  universe.addPart(kept);
  universe.addPart(deleted);
  kept->setPosition(1, 2, 3);
  universe.setGravity(0, 0, -9.81);
  std::unique_ptr<KyUniverseState> state(universe.createState());
  // Read after the state was taken but before any change, so it equals the saved value.
  const int32_t count = universe.getBridge()->getCollisionPairRequest(0, 0)->getContactMaxCount();

  kept->setPosition(7, 7, 7);
  // The state still has an entry for this part. Restoring has to get past it without touching the
  // deleted part, and still succeed.
  universe.destroyPart(deleted);
  universe.setGravity(1, 2, 3);
  // Adding 5 makes the value differ from the saved one whatever the default is.
  universe.getBridge()->getCollisionPairRequest(0, 0)->setContactMaxCount(count + 5);
  ASSERT_TRUE(universe.restoreState(state.get()));
  EXPECT_EQ(kept->getPosition(), Vec(1, 2, 3));
  EXPECT_EQ(universe.getGravity(), Vec(0, 0, -9.81));
  EXPECT_EQ(universe.getBridge()->getCollisionPairRequest(0, 0)->getContactMaxCount(), count);
  // One call for the whole restore, although a part, the gravity and a request were all put back.
  EXPECT_EQ(observer.count, 1);
  // The observer is declared after the universe and so is destroyed before it; it has to be taken
  // off the universe's list first.
  universe.unregisterObserver(&observer, false);
}

// Constraint states go to the constraint they were taken from, not to the one at their former
// position.
TEST_F(UniverseState, ConstraintStatesFollowTheirOwnConstraint) {
  KyUniverse universe;
  Link* c[3];
  // A reference to each pointer, so that the loop fills the array itself.
  for (Link*& l : c) {
    l = new Link();
    universe.addConstraint(l);
  }
  c[0]->enable(true);
  c[1]->enable(true);
  c[2]->enable(false);
  std::unique_ptr<KyUniverseState> state(universe.createState());
  // The saved flags are on, on, off. With the middle constraint gone, matching by position would
  // give c[2] the second flag and switch it on, while its own saved flag is off.
  universe.destroyConstraint(c[1]);
  // Both remaining flags are turned to the opposite of what was saved, so a restore that does
  // nothing would fail.
  c[0]->enable(false);
  c[2]->enable(true);
  ASSERT_TRUE(universe.restoreState(state.get()));
  EXPECT_TRUE(c[0]->isEnabled());
  EXPECT_FALSE(c[2]->isEnabled());

  std::unique_ptr<Ky::KyConstraintState> ofFirst(c[0]->createState());
  EXPECT_FALSE(c[2]->restoreState(ofFirst.get()));
  EXPECT_FALSE(c[2]->restoreState(nullptr));
}

TEST_F(UniverseState, Settings) {
  KyUniverse universe;
  // The getter joins two inner fields into one number: the depth while cross grouping is on, and
  // -1 while it is off.
  EXPECT_EQ(universe.getPartitionerCrossGroupingDepth(), universe.getZandWorld()->crossGroupingOn
                                                             ? universe.getZandWorld()->crossGroupingDepth
                                                             : -1);
  universe.setPartitionerCrossGroupingDepth(-1);
  EXPECT_EQ(universe.getPartitionerCrossGroupingDepth(), -1);
  universe.setPartitionerCrossGroupingDepth(3);
  EXPECT_EQ(universe.getPartitionerCrossGroupingDepth(), 3);
  const int solvers = universe.getMaxSimultaneousSolverCount();
  // Zero is ignored and the former count stays.
  universe.setMaxSimultaneousSolverCount(0);
  EXPECT_EQ(universe.getMaxSimultaneousSolverCount(), solvers);

  // The step is set to zero, yet the expected values below work out with a step of 1/60.
  Ky::KyFrame::instance()->setTimeStep(0.0);
  struct Case {
    double stiffness;
    double loss;
    double damping;
  };
  // For stiffness 1e10 the loss is 60 / 1e10 = 6e-9 and the damping is 5 / 60 * 1e10 =
  // 833333333.33. The largest double stands for a rigid constraint and gives zero for both.
  for (const Case& c : {Case{1e10, 6e-9, 833333333.3333333}, Case{DBL_MAX, 0.0, 0.0}}) {
    EXPECT_DOUBLE_EQ(universe.getCriticalLoss(c.stiffness, 5), c.loss) << c.stiffness;
    EXPECT_DOUBLE_EQ(universe.getCriticalDamping(c.stiffness, 5), c.damping) << c.stiffness;
  }
  // The default equals the critical damping for stiffness 1e10 and a count of 5, the first case
  // above.
  EXPECT_EQ(KyUniverse::getDefaultConstraintLinearDamping(), 833333333.3333333);

  Ky::KySolverParameters* p = universe.getSolverParameters(2);
  // Zero compliance would mean dividing by zero, so damping and loss are set to zero instead. The
  // angular compliance of 1e-6 takes the normal path: damping 5 / 60 / 1e-6, about 83333, and loss
  // 1e-6 * 60 = 6e-5.
  p->setConstraintLinearCompliance(0.0);
  p->setConstraintAngularCompliance(1e-6);
  universe.setCriticalConstraintParameters(2, 5.0);
  EXPECT_EQ(p->getConstraintLinearDamping(), 0.0);
  EXPECT_EQ(p->getConstraintLinearKineticLoss(), 0.0);
  EXPECT_DOUBLE_EQ(p->getConstraintAngularDamping(), 5.0 / 60.0 / 1e-6);
  EXPECT_DOUBLE_EQ(p->getConstraintAngularKineticLoss(), 1e-6 * 60.0);

  universe.setSolverPartitionSplitting(KyUniverse::kSolverPartitionSplittingByCoupledGroup);
  EXPECT_EQ(universe.getSolverPartitionSplitting(), KyUniverse::kSolverPartitionSplittingByCoupledGroup);
  universe.setPartitionCouplingMaxIterationCount(7);
  EXPECT_EQ(universe.getSolverMaxCouplingIteration(), 7);
  universe.setPartitionCouplingMethod(KyUniverse::kPartitionCouplingPointForce);
  EXPECT_EQ(universe.getPartitionCouplingMethod(), KyUniverse::kPartitionCouplingPointForce);
  universe.enableLCPPivotCounting(true);
  EXPECT_TRUE(universe.isLCPPivotCountingEnabled());
  universe.enableLCPMatrixProfiling(true);
  EXPECT_EQ(universe.getLCPMatrixPctEnvelopeSize(), 0.0);  // nothing solved: no rows
  EXPECT_EQ(universe.getLCPMatrixPctOfZeroInEnvelope(), 0.0);
  universe.reinitializeSimulation();
  EXPECT_EQ(universe.getPartitionCouplingIterationCount(), 0u);

  universe.setGravity(0, -9.81, 0);
  EXPECT_EQ(universe.getZandWorld()->gravity[1], -9.81);
  universe.setEarthGravity();
  EXPECT_EQ(universe.getGravity(), Vec(0, 0, -9.80665));
  universe.setAutoSleep(false);
  EXPECT_FALSE(universe.getAutoSleep());
  // The inner world has a partition callback only while auto sleep is on, so switching it must
  // also remove or install the callback.
  EXPECT_EQ(universe.getZandWorld()->partitionCallback, nullptr);
  universe.setAutoSleep(true);
  EXPECT_TRUE(universe.getAutoSleep());
  EXPECT_NE(universe.getZandWorld()->partitionCallback, nullptr);
}

}  // namespace

namespace {

TEST_F(UniverseState, FluidStatesAreKeptDensestFirstAndFollowGravity) {
  KyUniverse u1, u2;
  // Keeps its default density, which the order checked below shows to be equal to the 1000 set for
  // brine.
  auto* water = new Ky::KyPlanarFluidState();
  auto* air = new Ky::KyPlanarFluidState();
  air->setDefaultDensity(1.2);
  auto* brine = new Ky::KyPlanarFluidState();
  brine->setDefaultDensity(1000.0);
  // Added lightest first, so the order expected below cannot come from simply appending.
  u1.addFluidState(air);
  u1.addFluidState(water);
  u1.addFluidState(brine);
  ASSERT_EQ(u1.getFluidStateCount(), 3);
  EXPECT_EQ(u1.getFluidState(0), brine);  // the newest first among equal densities
  EXPECT_EQ(u1.getFluidState(1), water);
  EXPECT_EQ(u1.getFluidState(2), air);
  EXPECT_EQ(u1.getFluidState(-1), nullptr);
  EXPECT_EQ(u1.getFluidState(3), nullptr);

  u1.setGravity(0, -9.81, 0);
  // A change of gravity is passed on to the fluid states already in the universe.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(u1.getFluidState(i)->getGravity(), Vec(0, -9.81, 0)) << i;

  const char* moved =
      "KyUniverse::AddFluidState: A fluid state can only be in one universe at a time. fs was removed from other "
      "universe.\n";
  // Adding a state that is still in u1 is not refused: it is taken out of u1 and the move is
  // logged.
  u2.addFluidState(air);
  size_t logged = 0;
  // Counts matching messages instead of comparing the whole log, which may hold others.
  for (const std::string& t : log.texts(Ky::KY_LOG_DEBUG)) logged += t == moved ? 1 : 0;
  EXPECT_EQ(logged, 1u);
  EXPECT_EQ(air->getUniverse(), &u2);
  // The gravity that u1 had given it is replaced by that of u2.
  EXPECT_EQ(air->getGravity(), u2.getGravity());
  EXPECT_EQ(u1.getFluidStateCount(), 2);
  EXPECT_EQ(u2.getFluidStateCount(), 1);
  EXPECT_FALSE(u1.removeFluidState(air));
  EXPECT_TRUE(u2.removeFluidState(air));
  EXPECT_EQ(air->getUniverse(), nullptr);
  // A removed state belongs to the caller again, so it is deleted here; the two left in u1 are
  // not.
  delete air;
}

}  // namespace

namespace {

TEST_F(UniverseState, UserContactsNeedADynamicPart) {
  KyUniverse universe;
  KyPart* a = new KyPart(0.0);
  KyPart* b = new KyPart(0.0);
  universe.addPart(a);
  universe.addPart(b);
  // Parts made with 0.0 come out as animated, so neither of the two counts as dynamic.
  ASSERT_EQ(a->getEffectiveControl(), KyPart::kAnimated);
  EXPECT_EQ(universe.createUserDynamicsContact(a, b, nullptr, Vec(0, 0, 0), Vec(0, 0, 1), 0.01), nullptr);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyUniverse::createUserDynamicsContact: need at least one dynamic, non-frozen part for "
                           "the contact to be valid.\n"));
  // The refusal leaves no entry behind in the list of user contacts.
  EXPECT_TRUE(universe.getUserDynamicsContacts().empty());
}

}  // namespace
