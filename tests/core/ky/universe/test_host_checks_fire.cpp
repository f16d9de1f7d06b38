// A host turns the stepping checks on and makes them fire: a force that is not a number, a part
// put inside another, a part thrown too fast. Each check reports through its callback, the frame
// reacts as its options say, nothing crashes and no other part is harmed; through the public
// headers, under every solver.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "Ky/frame/KyStepChecks.h"
#include "KyFrameFixture.h"
#include "KyTestSupport.h"

namespace host_checks {

using Vec = Ky::KyPart::Vector3;
using Options = Ky::KyFrameStepperOption;
using Answer = Ky::KyCheckSubscriber::CheckSubscriberCB::ReturnTypeEnum;

enum class Solver { kDirect, kHybrid, kIterative };
const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative};

std::string name(Solver s, double h) {
  const char* names[] = {"direct", "hybrid", "iterative"};
  return std::string(names[static_cast<int>(s)]) + ", step 1/" + std::to_string(std::lround(1.0 / h));
}

Ky::KyUniverse* start(Solver s, double h) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -9.81);
  Ky::KySolverParameters* p = u->getSolverParameters(0);
  if (s == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
  if (s == Solver::kIterative) p->setConstraintSolverByName("itr_constraint_solver");
  return u;
}

Ky::KyPart* cube(Ky::KyUniverse* u, double m, double a, const Vec& c, const char* name) {
  auto* part = new Ky::KyPart(m);
  const double i = m * a * a / 6.0;
  const double inertia[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
  part->setMassAndInertia(m, inertia);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(a, a, a)));
  part->setPosition(c.x, c.y, c.z);
  part->setName(name);
  u->addPart(part);
  return part;
}

bool finite(const Vec& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Records every failure it is told of.
struct Reports : Ky::KyCheckSubscriber::CheckSubscriberCB {
  explicit Reports(Answer a = kContinue) : answer(a) {}
  Answer notifyCheckFailure(const Ky::KyCheckSubscriber::FailData& data) override {
    messages.push_back(data.message);
    if (auto* acc = dynamic_cast<const Ky::FailAccelerationData*>(&data)) accelerations.push_back(acc->getLinearAcceleration());
    if (auto* contact = dynamic_cast<const Ky::KyCheckContact::FailContactData*>(&data))
      penetrations.push_back(contact->penetration);
    return answer;
  }
  Answer answer;
  std::vector<std::string> messages;
  std::vector<Vec> accelerations;
  std::vector<double> penetrations;
};

class HostChecksFire : public KyTest::LogTest {
 protected:
  void TearDown() override {
    Options::instance()->getCheckSubscriberArray().clear();
    Options::instance()->resetStepperMode();
    Ky::KyFrame::release();
  }
};

// A force of NaN on one of two boxes resting side by side on the ground, with the acceleration
// check on: the check reports that part in the step the force acts, the step is aborted before
// anything moves (integration off, as the options' reaction to a failure without recovery), and
// the other box and the ground are untouched.
TEST_F(HostChecksFire, ANotANumberForceIsReportedByTheAccelerationCheck) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const Solver s : kSolvers) {
    for (const double h : {1.0 / 60, 1.0 / 240}) {
      for (const Vec f : {Vec(nan, 0, 0), Vec(0, 0, nan), Vec(std::numeric_limits<double>::infinity(), 0, 0)}) {
        SCOPED_TRACE(name(s, h) + ", force " + std::to_string(f.x) + " " + std::to_string(f.z));
        Ky::KyUniverse* u = start(s, h);
        KyTest::addGround(u);
        Ky::KyPart* bad = cube(u, 1.0, 0.5, Vec(0, 0, 0.25), "bad");
        Ky::KyPart* good = cube(u, 1.0, 0.5, Vec(0.5, 0, 0.25), "good");
        for (int i = 0; i < 30; ++i) Ky::KyFrame::instance()->step();
        const Vec goodAt = good->getPosition(), badAt = bad->getPosition();
        Options* options = Options::instance();
        options->setStepperMode(Options::kModeStandardWithCheck);
        options->setCheckAcceleration(true);
        Reports reports;
        options->getAccelerationCheckSubscriber()->setCheckSubscriberCB(&reports);
        bad->addForce(f);
        Ky::KyFrame::instance()->step();
        ASSERT_EQ(reports.messages.size(), 1u);
        EXPECT_EQ(reports.messages[0], "check acceleration failure");
        EXPECT_FALSE(finite(reports.accelerations[0]));
        EXPECT_TRUE(Ky::KyFrame::instance()->getStepAborted());
        EXPECT_EQ(options->getStepperMode(), Options::kModeCollisionAndDynamics);
        EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyFrame::step: Stability problem detected in stepper mode switched to "
                                                   "kModeCollisionAndDynamics\n"));
        // Nothing was integrated: both boxes are where they were.
        EXPECT_EQ(bad->getPosition(), badAt);
        EXPECT_EQ(good->getPosition(), goodAt);
        EXPECT_TRUE(finite(good->getLinearVelocity()));
        options->setCheckAcceleration(false);
      }
    }
  }
}

// A box the host puts half inside another (0.25 deep, the box 0.5), with the contact
// penetration check on: the check reports the pair with its depth and clamps the contacts to its
// threshold of 0.1, so the boxes are pushed apart by no more than that per step instead of being
// shot apart; over a second they end side by side, at rest, nothing anywhere not a number.
TEST_F(HostChecksFire, APartPutInsideAnotherIsReportedAndPushedOutGently) {
  for (const Solver s : kSolvers) {
    for (const double h : {1.0 / 60, 1.0 / 240}) {
      SCOPED_TRACE(name(s, h));
      Ky::KyUniverse* u = start(s, h);
      KyTest::addGround(u);
      Ky::KyPart* still = cube(u, 1.0, 0.5, Vec(0, 0, 0.25), "still");
      Ky::KyPart* moved = cube(u, 1.0, 0.5, Vec(3, 0, 0.25), "moved");
      for (int i = 0; i < 30; ++i) Ky::KyFrame::instance()->step();
      Options* options = Options::instance();
      options->setStepperMode(Options::kModeStandardWithCheck);
      options->setCheckContactPenetration(true);
      Reports reports;
      options->getContactCheckSubscriber()->setCheckSubscriberCB(&reports);
      moved->setPosition(0.25, 0, 0.25);
      Ky::KyFrame::instance()->step();
      ASSERT_FALSE(reports.penetrations.empty());
      for (const double d : reports.penetrations) EXPECT_GT(d, 0.1);
      EXPECT_NEAR(*std::max_element(reports.penetrations.begin(), reports.penetrations.end()), 0.25, 0.02);
      EXPECT_EQ(reports.messages[0], "check contact penetration failure");
      EXPECT_FALSE(Ky::KyFrame::instance()->getStepAborted());
      // Separating at no more than the clamped depth per step.
      const double separating = moved->getLinearVelocity().x - still->getLinearVelocity().x;
      EXPECT_GT(separating, 0.0);
      EXPECT_LE(separating, 0.1 / h * 1.01);
      for (int i = 0; i < static_cast<int>(1.0 / h); ++i) Ky::KyFrame::instance()->step();
      for (Ky::KyPart* p : {still, moved}) {
        EXPECT_TRUE(finite(p->getPosition()));
        EXPECT_NEAR(p->getPosition().z, 0.25, 0.01);
      }
      EXPECT_GE(moved->getPosition().x - still->getPosition().x, 0.5 - 0.01);
    }
  }
}

// With recovery on, the step whose acceleration fails is taken back and taken again in ten sub-steps
// of h / 10, the host's force acting in each: the pushed box gains a h in speed as in one step,
// but moves a h^2 (1 + 1/10) / 2 instead of a h^2; a box resting on the ground stays at rest
// through it. The next step, without the force, is an ordinary one.
TEST_F(HostChecksFire, AFailedStepIsTakenAgainInRecoverySubStepsWithTheHostsForce) {
  for (const Solver s : kSolvers) {
    for (const double h : {1.0 / 60, 1.0 / 240}) {
      for (const double m : {0.1, 10.0}) {
        SCOPED_TRACE(name(s, h) + ", m " + std::to_string(m));
        Ky::KyUniverse* u = start(s, h);
        KyTest::addGround(u);
        Ky::KyPart* resting = cube(u, m, 0.5, Vec(0, 0, 0.25), "resting");
        Ky::KyPart* pushed = cube(u, m, 0.5, Vec(3, 0, 5.0), "pushed");
        for (int i = 0; i < 30; ++i) Ky::KyFrame::instance()->step();
        const Vec at = pushed->getPosition(), restAt = resting->getPosition();
        const double v0 = pushed->getLinearVelocity().z;
        Options* options = Options::instance();
        options->setStepperMode(Options::kModeStandardWithCheckAndRecovery);
        options->setRecoverySubstepCount(10);
        options->setCheckAcceleration(true);
        Reports reports;
        options->getAccelerationCheckSubscriber()->setCheckSubscriberCB(&reports);
        const double a = 100.0 * 9.81 - 9.81;  // beyond the check's 316 m/s^2
        pushed->addForce(Vec(0, 0, 100.0 * m * 9.81));
        Ky::KyFrame::instance()->step();
        EXPECT_EQ(reports.messages.size(), 1u);
        EXPECT_FALSE(Ky::KyFrame::instance()->getStepAborted());
        EXPECT_TRUE(options->getUpdateActionCheck());
        EXPECT_TRUE(options->getUpdateActionRecovery());
        EXPECT_NEAR(pushed->getLinearVelocity().z, v0 + a * h, 1e-9);
        EXPECT_NEAR(pushed->getPosition().z - at.z, v0 * h + a * h * h * 0.55, 1e-9);
        EXPECT_LT((resting->getPosition() - restAt).norm(), 1e-5);
        // An ordinary step: gravity alone, checked and passed.
        const double v1 = pushed->getLinearVelocity().z, z1 = pushed->getPosition().z;
        Ky::KyFrame::instance()->step();
        EXPECT_EQ(reports.messages.size(), 1u);
        EXPECT_NEAR(pushed->getLinearVelocity().z, v1 - 9.81 * h, 1e-9);
        EXPECT_NEAR(pushed->getPosition().z, z1 + (v1 - 9.81 * h) * h, 1e-9);
        options->setCheckAcceleration(false);
      }
    }
  }
}

// A velocity check the host registers reports a part whose velocity it set to something that is
// not a number, or infinite, as it does one beyond its threshold; a part within it is not told.
TEST_F(HostChecksFire, AVelocityThatIsNotANumberIsReportedByTheVelocityCheck) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    Vec v, w;
    bool reported;
  } cases[] = {
      {Vec(nan, 0, 0), Vec(0, 0, 0), true},  {Vec(0, 0, 0), Vec(0, nan, 0), true},
      {Vec(0, inf, 0), Vec(0, 0, 0), true},  {Vec(2000, 0, 0), Vec(0, 0, 0), true},
      {Vec(999, 0, 0), Vec(0, 0, 0.5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.v.x) + " " + std::to_string(c.v.y) + " " + std::to_string(c.w.y));
    Ky::KyUniverse* u = start(Solver::kDirect, 1.0 / 60);
    u->setGravity(0.0, 0.0, 0.0);
    Ky::KyPart* p = cube(u, 1.0, 0.5, Vec(0, 0, 10), "thrown");
    cube(u, 1.0, 0.5, Vec(5, 0, 10), "calm");
    Ky::KyCheckVelocity check;
    Reports reports;
    check.setCheckSubscriberCB(&reports);
    Options::instance()->getCheckSubscriberArray().push_back(&check);
    Options::instance()->setStepperMode(Options::kModeStandardWithCheck);
    p->setLinearVelocity(c.v);
    p->setAngularVelocity(c.w);
    Ky::KyFrame::instance()->step();
    EXPECT_EQ(reports.messages, c.reported ? std::vector<std::string>{"check velocity failure"} : std::vector<std::string>{});
    Options::instance()->getCheckSubscriberArray().clear();
    Ky::KyFrame::release();
  }
}

}  // namespace host_checks
