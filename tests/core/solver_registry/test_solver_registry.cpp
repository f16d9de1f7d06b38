// The constraint-solver registry as a host finds it. Every test runs in a process of its own
// (CTest), so each one starts right after KyCore loaded.
#include <gtest/gtest.h>

#include <string>
#include <typeinfo>
#include <vector>

#include "Ky/frame/KyConstraintSolverFactory.h"
#include "Ky/frame/KyConstraintSolverRegistry.h"
#include "Ky/universe/KySolverParameters.h"
#include "KyTestSupport.h"
#include "ZandsHybridSolver.h"
#include "ZandsParameters.h"
#include "ZandsSolverSet.h"

using Ky::KyConstraintSolverFactory;
using Ky::KyConstraintSolverFactoryImpl;
using Ky::KyConstraintSolverRegistry;

namespace {

// The smallest solver a host can supply. It does no work, and its own type lets typeid tell it
// apart from the engine's solvers.
class HostSolver : public constraint_solver {
 public:
  int32_t solve() override { return 0; }
  void cleanup() override {}
};

typedef KyConstraintSolverFactoryImpl<HostSolver> HostFactory;

}  // namespace

TEST(SolverRegistry, EngineSolversAreRegisteredAtLoad) {
  // Nothing of the engine was called before these lines.
  KyConstraintSolverRegistry& registry = KyConstraintSolverRegistry::instance();
  // IDs follow the order of registration, and the numbers asserted in the later tests build on
  // these three: the first host factory gets 3.
  EXPECT_EQ(registry.getId("std_constraint_solver"), 0u);
  EXPECT_EQ(registry.getId("itr_constraint_solver"), 1u);
  EXPECT_EQ(registry.getId("HybridDirectIterativeConstraintSolver"), 2u);
  EXPECT_STREQ(registry.getSolverName(0), "std_constraint_solver");
  EXPECT_STREQ(registry.getSolverName(2), "HybridDirectIterativeConstraintSolver");
  // An ID past the last one gives a null name, so callers must check before they use it as text.
  EXPECT_EQ(registry.getSolverName(3), nullptr);
  EXPECT_TRUE(registry.isIdValid(2));
  EXPECT_FALSE(registry.isIdValid(3));
  EXPECT_EQ(registry.getFactories().size(), 3u);
  KyConstraintSolverFactory* hybrid = registry.getFactory("HybridDirectIterativeConstraintSolver");
  ASSERT_NE(hybrid, nullptr);
  // The factory reports the type it makes without creating a solver.
  EXPECT_EQ(hybrid->getSolverType(), typeid(HybridDirectIterativeConstraintSolver));
}

TEST(SolverRegistry, UnknownNameIsInvalidAndLogged) {
  KyTest::LogCapture log;
  KyConstraintSolverRegistry& registry = KyConstraintSolverRegistry::instance();
  EXPECT_EQ(registry.getId("nope"), 0xFFFFFFFFu);
  EXPECT_EQ(KyConstraintSolverRegistry::INVALID_ID, 0xFFFFFFFFu);
  const std::vector<std::string> lines = log.texts(Ky::KY_LOG_DEBUG);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "The name [nope] is not the name of a valid constraint solver.\n");
  // A name longer than the message buffer is cut, not overrun.
  log.clear();
  EXPECT_EQ(registry.getId(std::string(2000, 'x')), 0xFFFFFFFFu);
  ASSERT_EQ(log.texts(Ky::KY_LOG_DEBUG).size(), 1u);
  // The fixed words before the name take 10 characters, so 501 of the 2000 x's fit. The closing
  // words and the newline are lost, which matters to code that splits the log by lines.
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG)[0].size(), 511u);
}

TEST(SolverRegistry, HostFactoriesGetNewIdsThatAreNeverReused) {
  KyConstraintSolverRegistry& registry = KyConstraintSolverRegistry::instance();
  // Constructing a factory registers it and deleting it takes it out again, with no separate call
  // for either.
  HostFactory* factory = new HostFactory("test_solver");
  EXPECT_EQ(registry.getId("test_solver"), 3u);
  EXPECT_STREQ(registry.getSolverName(3), "test_solver");
  delete factory;
  EXPECT_EQ(registry.getFactory("test_solver"), nullptr);
  EXPECT_FALSE(registry.isIdValid(3));
  factory = new HostFactory("test_solver");
  // The name is the same as before, but the ID moves from 3 to 4. An ID kept from the deleted
  // factory thus stays invalid instead of pointing to a different one.
  EXPECT_EQ(registry.getId("test_solver"), 4u);
  delete factory;
}

TEST(SolverRegistry, DuplicateNameIsAcceptedWithADebugLine) {
  KyTest::LogCapture log;
  HostFactory first("twice");
  HostFactory second("twice");
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "ConstraintSolverRegistry: Registering more than one factory with the name \"twice\" "
                           "causes undefined behavior.\n"));
  // Both factories stay registered, with IDs 3 and 4, and the lookup by name finds the later one.
  // The list therefore holds 3 + 2 = 5 entries.
  EXPECT_EQ(KyConstraintSolverRegistry::instance().getId("twice"), 4u);
  EXPECT_EQ(KyConstraintSolverRegistry::instance().getFactories().size(), 5u);
}

// A factory tracks the solvers it created. Deleting one directly, without telling the factory,
// must still take it out of that set, or destroyAll() would delete it a second time.
TEST(SolverRegistry, DeletedSolversLeaveTheirFactorysSet) {
  HostFactory factory("test_solver");
  constraint_solver* a = factory.create();
  constraint_solver* b = factory.create();
  EXPECT_EQ(factory.getConstraintList().size(), 2u);
  EXPECT_EQ(KyConstraintSolverFactory::findFactoryCreatorOf(a), &factory);
  delete a;
  EXPECT_EQ(factory.getConstraintList().size(), 1u);
  EXPECT_TRUE(factory.getConstraintList().contains(b));
  // The deletion already took a out of the set, so a further notice for it finds nothing and
  // answers false.
  EXPECT_FALSE(factory.onConstraintSolverDestroyed(a));
  // A solver made without a factory belongs to no set.
  HostSolver* plain = new HostSolver();
  // Null is the answer for a solver no factory knows, so the caller deletes it itself, as here.
  EXPECT_EQ(KyConstraintSolverFactory::findFactoryCreatorOf(plain), nullptr);
  delete plain;
  factory.destroyAll();  // deletes b
  EXPECT_TRUE(factory.getConstraintList().empty());
}

TEST(SolverRegistry, SolverSetOutlivesADeletedHostFactory) {
  // The set owns the solvers in its slots: deleting the factory first frees nothing twice.
  HostFactory* factory = new HostFactory("test_solver");
  ZandsParameters p;
  ZandsParametersInit(&p);
  ZandsStepperDataCreate(&p);
  // Slots are indexed by solver ID, so the first host factory's solver sits in slot 3.
  ASSERT_NE(p.lcp.solverSet->solvers[3], nullptr);
  EXPECT_EQ(typeid(*p.lcp.solverSet->solvers[3]), typeid(HostSolver));
  delete factory;
  // Runs after the factory is gone: the solver in slot 3 must still be there to be freed, and
  // freed just once.
  ZandsStepperDataDestroy(&p);
}

TEST(SolverRegistry, IdsFromTwentyOnGetNoSlot) {
  KyTest::LogCapture log;
  std::vector<HostFactory*> factories;
  // With the engine's IDs 0 to 2 this fills IDs 3 to 19 and goes one past them, so ID 20 is the
  // first without a slot.
  for (unsigned int id = 3; id <= 20; ++id) {
    factories.push_back(new HostFactory("host_" + std::to_string(id)));
    EXPECT_EQ(KyConstraintSolverRegistry::instance().getId("host_" + std::to_string(id)), id);
  }
  // Drops whatever was logged during registration, so the single line counted below comes from
  // setting up the stepper data.
  log.clear();
  ZandsParameters p;
  ZandsParametersInit(&p);
  ZandsStepperDataCreate(&p);
  for (uint32_t i = 0; i < kZandsSolverSlotCount; ++i) EXPECT_NE(p.lcp.solverSet->solvers[i], nullptr) << i;
  const std::vector<std::string> lines = log.texts(Ky::KY_LOG_DEBUG);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("host_20"), std::string::npos);
  // The factory of id 20 made no solver.
  EXPECT_TRUE(factories.back()->getConstraintList().empty());
  // Here the solver set goes before the factories, the reverse of the order in the previous test.
  // Both orders must work.
  ZandsStepperDataDestroy(&p);
  for (HostFactory* factory : factories) delete factory;
}

TEST(SolverRegistry, SolverParametersChooseTheSolverByName) {
  KyTest::LogCapture log;
  Ky::KySolverParameters parameters;
  // A fresh parameter object selects ID 0, the first solver registered.
  EXPECT_STREQ(parameters.getConstraintSolverName(), "std_constraint_solver");
  EXPECT_TRUE(parameters.setConstraintSolverByName("HybridDirectIterativeConstraintSolver"));
  EXPECT_EQ(parameters.getConstraintSolver(), 2u);
  EXPECT_STREQ(parameters.getConstraintSolverName(), "HybridDirectIterativeConstraintSolver");
  EXPECT_FALSE(parameters.setConstraintSolverByName("nope"));
  // A failed lookup leaves the previous choice in place, so the caller keeps a usable solver.
  EXPECT_EQ(parameters.getConstraintSolver(), 2u);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KySolverParameters::setConstraintSolver: solver nope not found, make sure all the solver "
                           "are being registered prior calling this function. Registered solvers: "
                           "std_constraint_solver, itr_constraint_solver, HybridDirectIterativeConstraintSolver."));
  // No factory has ID 17 in this process. The call by number reports nothing back, and the problem
  // shows only as a null name.
  parameters.setConstraintSolver(17);
  EXPECT_EQ(parameters.getConstraintSolverName(), nullptr);
}
