// The direct solver starts each persisting contact's rows from the last step's states by default.
// Its boxed problem has one answer, so a warm start may change only how the solve gets there: a
// host's scene moves as it does started cold, within the solve's tolerance. Built as a host
// builds it, through the public header only, at 1/60 s with friction 0.5: a stack of four boxes,
// a box sliding to rest beside it, and a row of slabs toppling in a chain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ky/Ky.h"

namespace warm_start {

constexpr double kStep = 1.0 / 60.0;
constexpr double kG = 9.81;
constexpr double kMu = 0.5;
constexpr double kSide = 0.5;   // the stack's and the slider's boxes, 100 kg
constexpr double kSlide = 2.0;  // m/s, the slider's start
// The leaning row: 1 kg slabs 5 x 50 x 100 cm, 50 cm apart, the first turning about its
// leading bottom edge at 1 rad/s.
constexpr int kSlabs = 4;
constexpr double kThick = 0.05, kWide = 0.5, kTall = 1.0, kSpacing = 0.5, kRowStart = 4.0;
constexpr int kParts = 5 + kSlabs;
constexpr int kValues = 6 * kParts;  // per step: every part's position, then its velocity

// An id the registry gives no solver: the direct solver solves it, started cold (the default warm
// start is the direct solver's own).
constexpr uint32_t kUnregisteredSolver = 77;

enum class Start { kDefault, kCold, kHost };

struct Scenario {
  Start start = Start::kDefault;
  int warmFrom = -1;  // a cold run turns to the default solver before this step
  // The slider and the row in group 1 on the iterative solver, the stack's group on `stackSolver`.
  bool split = false;
  bool crossGrouping = true;
  const char* stackSolver = nullptr;
};

// Every part's position and velocity after each step.
std::vector<double> run(const Scenario& setup, int steps) {
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  Ky::KyFrame::release();
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(kStep);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  universe->setGravity(0.0, 0.0, -kG);
  universe->setAutoSleep(false);
  if (!setup.crossGrouping) universe->setPartitionerCrossGroupingDepth(-1);
  Ky::KySolverParameters* p = universe->getSolverParameters(0);
  if (setup.start == Start::kCold) p->setConstraintSolver(kUnregisteredSolver);
  if (setup.start == Start::kHost) p->enableWarmStarting(true);
  if (setup.stackSolver) p->setConstraintSolverByName(setup.stackSolver);
  if (setup.split) universe->getSolverParameters(1)->setConstraintSolverByName("itr_constraint_solver");
  Ky::KySmartPtr<Ky::KyMaterial> material = new Ky::KyMaterial();
  material->setName("warm start");
  material->setRestitution(0.0);
  material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, kMu);
  auto* ground = new Ky::KyPart(1.0);
  ground->setControl(Ky::KyPart::kStatic);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane(), material.get()));
  universe->addPart(ground);
  std::vector<Ky::KyPart*> parts;
  const auto add = [&](double x, double dx, double dy, double dz, double mass) {
    auto* part = new Ky::KyPart(mass);
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(dx, dy, dz), material.get()));
    part->setMass(mass);
    part->setControl(Ky::KyPart::kDynamic);
    part->setLinearVelocityDamping(0.0);
    part->setAngularVelocityDamping(0.0);
    part->setPosition(x, 0.0, 0.5 * dz + (parts.size() < 4 ? kSide * parts.size() : 0.0));
    if (setup.split && parts.size() >= 4) part->setSolverGroup(1);
    universe->addPart(part);
    parts.push_back(part);
    return part;
  };
  for (int k = 0; k < 4; ++k) add(0.0, kSide, kSide, kSide, 100.0);
  add(1.5, kSide, kSide, kSide, 100.0)->setLinearVelocity(Ky::KyPart::Vector3(kSlide, 0.0, 0.0));
  for (int k = 0; k < kSlabs; ++k) add(kRowStart + kSpacing * k, kThick, kWide, kTall, 1.0);
  parts[5]->setAngularVelocity(Ky::KyPart::Vector3(0.0, 1.0, 0.0));
  parts[5]->setLinearVelocity(Ky::KyPart::Vector3(0.5 * kTall, 0.0, 0.0));

  std::vector<double> motion;
  for (int s = 0; s < steps; ++s) {
    if (s == setup.warmFrom) p->setConstraintSolver(0);
    frame->step();
    for (const Ky::KyPart* part : parts) {
      double x[3];
      part->getPosition(x);
      const double* v = part->getLinearVelocityPtr();
      motion.insert(motion.end(), {x[0], x[1], x[2], v[0], v[1], v[2]});
    }
  }
  Ky::KyFrame::release();
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  return motion;
}

// The largest difference of positions and velocities after step `step` (0: the first).
double differenceAt(const std::vector<double>& a, const std::vector<double>& b, int step, int first = 0,
                    int parts = kParts) {
  double d = 0.0;
  const size_t at = static_cast<size_t>(step) * kValues;
  for (int i = 6 * first; i < 6 * (first + parts); ++i) d = std::max(d, std::fabs(a[at + i] - b[at + i]));
  return d;
}

constexpr int kSteps = 240;

// Over 4 s the default (warm) solve moves the stack and the slider as the cold one does, to 1 um
// and 1 um/s, and as the host's warm start does; the motion is the physics: the stack stands,
// the slider stops after v^2 / (2 mu g), and every slab of the row falls.
TEST(DirectWarmStart, SameMotionAsStartedCold) {
  const std::vector<double> warm = run({}, kSteps);
  const std::vector<double> cold = run({Start::kCold}, kSteps);
  const std::vector<double> host = run({Start::kHost}, kSteps);
  ASSERT_EQ(warm.size(), static_cast<size_t>(kSteps * kValues));
  ASSERT_EQ(cold.size(), warm.size());
  ASSERT_EQ(host.size(), warm.size());
  for (int s = 0; s < kSteps; ++s) {
    ASSERT_LT(differenceAt(warm, cold, s, 0, 5), 1e-6) << "step " << s;
    ASSERT_LT(differenceAt(warm, host, s, 0, 5), 1e-6) << "step " << s;
  }
  const int last = kSteps - 1;
  for (const std::vector<double>* m : {&warm, &cold}) {
    for (int k = 0; k < 4; ++k) {
      const double* box = &(*m)[last * kValues + 6 * k];
      EXPECT_NEAR(box[0], 0.0, 1e-4) << "stacked box " << k;
      EXPECT_NEAR(box[2], kSide * (k + 0.5), 1e-3) << "stacked box " << k;
    }
    const double* slider = &(*m)[last * kValues + 6 * 4];
    EXPECT_NEAR(slider[0] - 1.5, kSlide * kSlide / (2.0 * kMu * kG), 0.03);
    EXPECT_NEAR(slider[3], 0.0, 1e-3);
    // A fallen slab lies on its face: its centre at half its thickness.
    for (int k = 0; k < kSlabs; ++k) EXPECT_LT((*m)[last * kValues + 6 * (5 + k) + 2], 0.1) << "slab " << k;
  }
}

// The toppling row is sensitive to the last bit (its impacts are events): over seconds a warm
// run strays from a cold one as much as two cold runs whose first slab differs by 1e-12 rad/s.
// What the warm start may change is one step: from the state of a cold run, the step started
// warm moves every part as the cold step does, within a tenth of the solve's tolerance on a
// row's velocity (1 mm/s), the impacts included.
TEST(DirectWarmStart, OneWarmStepFromAColdRunIsTheColdStep) {
  const std::vector<double> cold = run({Start::kCold}, kSteps);
  const double tolerance = Ky::KySolverParameters().getConstraintStdSolverTolerance();
  for (int s = 3; s < kSteps; s += 6) {
    const std::vector<double> turned = run({Start::kCold, s}, s + 1);
    ASSERT_EQ(differenceAt(turned, cold, s - 1), 0.0) << "step " << s;
    EXPECT_LT(differenceAt(turned, cold, s), 0.1 * tolerance) << "step " << s;
  }
}

// The iterative solver beside it starts cold to the bit, with cross grouping and without it
// (every group's partitions then share the default group's step settings): the slider and the
// row move the same whether the stack's group solves directly or iteratively.
TEST(DirectWarmStart, IterativeGroupBesideItStartsCold) {
  constexpr int kShort = 90;
  for (const bool crossGrouping : {true, false}) {
    Scenario direct;
    direct.split = true;
    direct.crossGrouping = crossGrouping;
    Scenario iterative = direct;
    iterative.stackSolver = "itr_constraint_solver";
    const std::vector<double> a = run(direct, kShort);
    const std::vector<double> b = run(iterative, kShort);
    ASSERT_EQ(a.size(), b.size());
    for (int s = 0; s < kShort; ++s) {
      ASSERT_EQ(differenceAt(a, b, s, 4, kParts - 4), 0.0) << "cross grouping " << crossGrouping << ", step " << s;
    }
  }
}

}  // namespace warm_start
