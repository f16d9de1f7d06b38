// A part, a joint, a sub-assembly or an extension taken out of its universe on its own leaves the
// assembly it had there: the assembly no longer moves it, and deleting the assembly leaves it to
// its new owner. Seen as a
// host: a pendulum built in an assembly is moved piece by piece into a second universe, the first
// one's assembly is destroyed, and the pendulum swings on there under each solver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"

namespace assemblymemberleaves {
namespace {

constexpr double kG = 9.81;
constexpr double kLength = 1.0;  // pivot to the bob's centre
constexpr double kSide = 0.1;    // the bob is a cube of this side

struct PendulumCase {
  const char* solver;  // empty: the direct solver
  double mass;
  double h;
};

std::string caseName(const ::testing::TestParamInfo<PendulumCase>& info) {
  const std::string solver = !*info.param.solver ? "Direct"
                             : std::string(info.param.solver) == "itr_constraint_solver" ? "Iterative"
                                                                                           : "Hybrid";
  return solver + "Mass" + std::to_string(static_cast<int>(info.param.mass * 10)) + "Step" +
         std::to_string(static_cast<int>(std::lround(1.0 / info.param.h)));
}

class AssemblyMemberLeaves : public ::testing::TestWithParam<PendulumCase> {
 protected:
  void SetUp() override {
    Ky::LogSetLevel(Ky::KY_LOG_WARN);
    first = KyTest::startFrameWithUniverse(GetParam().h);
    frame = Ky::KyFrame::instance();
    second = new Ky::KyUniverse();
    frame->addUniverse(second);
    for (Ky::KyUniverse* u : {first, second}) {
      u->setGravity(0.0, 0.0, -kG);
      if (*GetParam().solver) u->getSolverParameters(0)->setConstraintSolverByName(GetParam().solver);
    }
    // Built in the first universe's assembly: a static anchor at the pivot, the bob level with
    // it, and a hinge about y.
    assembly = new Ky::KyAssembly();
    first->addAssembly(assembly);
    anchor = new Ky::KyPart(1.0);
    anchor->setControl(Ky::KyPart::kStatic);
    assembly->addPart(anchor);
    bob = new Ky::KyPart(GetParam().mass);
    bob->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(kSide, kSide, kSide)));
    bob->resetInertiaAndCOMFromCollisionGeometry();
    bob->setMass(GetParam().mass);
    bob->setPosition(kLength, 0.0, 0.0);
    assembly->addPart(bob);
    const double pivot[3] = {0.0, 0.0, 0.0}, axis[3] = {0.0, 1.0, 0.0};
    hinge = new Ky::KyHinge(anchor, bob, pivot, axis);
    assembly->addConstraint(hinge);
  }
  void TearDown() override {
    Ky::KyFrame::release();
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  }

  // Kinetic plus potential energy of the bob about the pivot, over m g L.
  double energy() const {
    const double m = GetParam().mass;
    const double inertia = m * (kLength * kLength + kSide * kSide / 6.0);
    const double w = bob->getAngularVelocity().y;
    return (0.5 * inertia * w * w + m * kG * bob->getPosition().z) / (m * kG * kLength);
  }

  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* first = nullptr;
  Ky::KyUniverse* second = nullptr;
  Ky::KyAssembly* assembly = nullptr;
  Ky::KyPart* anchor = nullptr;
  Ky::KyPart* bob = nullptr;
  Ky::KyHinge* hinge = nullptr;
};

TEST_P(AssemblyMemberLeaves, APendulumMovedOutOfItsAssemblySwingsOnAfterTheAssemblyGoes) {
  ASSERT_EQ(first->removePart(bob), bob);
  EXPECT_EQ(bob->getAssembly(), nullptr);
  ASSERT_EQ(first->removeConstraint(hinge), hinge);
  EXPECT_EQ(hinge->getAssembly(), nullptr);
  // Moved straight from one universe to the other, the anchor leaves the assembly as well.
  ASSERT_TRUE(second->addPart(anchor));
  EXPECT_EQ(anchor->getAssembly(), nullptr);
  EXPECT_TRUE(assembly->getParts().empty());
  EXPECT_TRUE(assembly->getConstraints().empty());
  ASSERT_TRUE(second->addPart(bob));
  ASSERT_TRUE(second->addConstraint(hinge));

  ASSERT_TRUE(first->destroyAssembly(assembly));
  ASSERT_EQ(second->getParts().size(), 2u);
  ASSERT_EQ(second->getConstraints().size(), 1u);
  EXPECT_EQ(first->getParts().size(), 0u);

  // Released level with the pivot, it swings down on its hinge for a second, its energy kept.
  const int steps = static_cast<int>(std::lround(1.0 / GetParam().h));
  // The hinge's drift and the energy it costs shrink with the step: by its square and in step.
  const double scale = 60.0 * GetParam().h;
  double lowest = 0.0;
  for (int k = 0; k < steps; ++k) {
    frame->step();
    const KyMath::Vector3T<double> x = bob->getPosition();
    ASSERT_NEAR(std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z), kLength, 0.02 * scale * scale) << "step " << k;
    ASSERT_NEAR(energy(), 0.0, 0.06 * scale) << "step " << k;
    lowest = std::min(lowest, x.z);
  }
  EXPECT_LT(lowest, -0.95 * kLength);
}

class PlainExtension : public Ky::KyDynamicsExtension {};

// The same for a sub-assembly and an extension moved on their own into the second universe: the
// pendulum built in a sub-assembly goes over whole, and destroying the first universe's assembly
// takes neither it nor the extension along.
TEST_P(AssemblyMemberLeaves, ASubAssemblyOrExtensionMovedOutLeavesItsParentAssembly) {
  auto* arm = new Ky::KyAssembly();
  ASSERT_TRUE(assembly->addSubAssembly(arm));
  ASSERT_TRUE(arm->addPart(anchor));
  ASSERT_TRUE(arm->addPart(bob));
  ASSERT_TRUE(arm->addConstraint(hinge));
  ASSERT_TRUE(assembly->getParts().empty());
  auto* extension = new PlainExtension();
  ASSERT_TRUE(assembly->addExtension(extension));
  ASSERT_EQ(extension->getUniverse(), first);

  ASSERT_TRUE(second->addAssembly(arm));
  EXPECT_EQ(arm->getParentAssembly(), nullptr);
  EXPECT_TRUE(assembly->getSubAssemblies().empty());
  ASSERT_TRUE(second->addExtension(extension));
  EXPECT_EQ(extension->getContainer(), nullptr);
  EXPECT_TRUE(assembly->getExtensions().empty());

  ASSERT_TRUE(first->destroyAssembly(assembly));
  ASSERT_EQ(second->getParts().size(), 2u);
  ASSERT_EQ(second->getConstraints().size(), 1u);
  ASSERT_EQ(second->getExtensions().size(), 1u);
  EXPECT_EQ(anchor->getAssembly(), arm);

  // It swings down on its hinge in the second universe.
  const int steps = static_cast<int>(std::lround(1.0 / GetParam().h));
  double lowest = 0.0;
  for (int k = 0; k < steps; ++k) {
    frame->step();
    lowest = std::min(lowest, bob->getPosition().z);
  }
  EXPECT_LT(lowest, -0.95 * kLength);
  EXPECT_NEAR(bob->getPosition().norm(), kLength, 0.02);
}

std::vector<PendulumCase> pendulumCases() {
  std::vector<PendulumCase> cases;
  for (const char* solver : {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"})
    for (double mass : {0.1, 10.0})
      for (double h : {1.0 / 60.0, 1.0 / 240.0}) cases.push_back({solver, mass, h});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Solvers, AssemblyMemberLeaves, ::testing::ValuesIn(pendulumCases()), caseName);

}  // namespace
}  // namespace assemblymemberleaves
