// A stack of boxes whose parts alternate between two solver groups, one of them off the direct
// solver, as a host builds it: the groups are coupled by the forces on the boxes they share, pass
// after pass. Each pass solves the contacts between the groups with the floor's force on the lowest
// box held, so the support closes in by about (n-1)/n a pass and the stack's rocking on its lowest
// box slower still. The passes stopped once the forces moved by 1 % of the largest in a pass, which
// such a stack meets long before it is held: given 50 or 100 passes, a stack of five boxes still
// sank and rocked by millimetres to a metre in 4 s, gaining energy. Given enough passes the stack
// now stands: within 1 mm, and its energy never above where it began.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

constexpr double kSide = 0.1;  // m
constexpr double kG = 9.81;

const char* const kDirect = "std_constraint_solver";
const char* const kIterative = "itr_constraint_solver";
const char* const kHybrid = "HybridDirectIterativeConstraintSolver";

struct Standing {
  double drift = 0.0;  // the most the top box's centre moved, m
  double rise = 0.0;   // the most the stack's energy rose above where it began, J
};

// `n` boxes of `mass` stacked on the ground, touching, box i in group i % 2 (group 0 on `lower`,
// group 1 on `upper`), with friction `mu` (0: none), `passes` coupling passes, stepped 4 s at h.
Standing stand(int n, double mass, double h, const char* lower, const char* upper, double mu, unsigned passes) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
  universe->setEarthGravity();
  universe->setAutoSleep(false);
  universe->setPartitionCouplingMaxIterationCount(passes);
  universe->getSolverParameters(0)->setConstraintSolverByName(lower);
  universe->getSolverParameters(1)->setConstraintSolverByName(upper);
  for (int g : {0, 1}) universe->getSolverParameters(g)->setConstraintSolverMaxCouplingIteration(static_cast<int32_t>(passes));

  auto* material = new Ky::KyMaterial();
  material->setName("stack");
  if (mu > 0.0) {
    material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, mu);
  } else {
    material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelNone);
  }
  auto* ground = new Ky::KyPart(1.0);
  ground->setControl(Ky::KyPart::kStatic);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane(), material));
  universe->addPart(ground);

  const double side[3] = {kSide, kSide, kSide};
  const double inertia = mass * kSide * kSide / 6.0;
  const double tensor[3][3] = {{inertia, 0, 0}, {0, inertia, 0}, {0, 0, inertia}};
  std::vector<Ky::KyPart*> boxes;
  for (int i = 0; i < n; ++i) {
    auto* box = new Ky::KyPart(mass);
    box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(side), material));
    box->setMassAndInertia(mass, tensor);
    box->setPosition(0.0, 0.0, 0.5 * kSide + i * kSide);
    box->setSolverGroup(i % 2);
    universe->addPart(box);
    boxes.push_back(box);
  }
  auto energy = [&] {
    double e = 0.0;
    for (const Ky::KyPart* box : boxes) {
      const auto v = box->getLinearVelocity(), w = box->getAngularVelocity();
      e += 0.5 * mass * (v.x * v.x + v.y * v.y + v.z * v.z) + 0.5 * inertia * (w.x * w.x + w.y * w.y + w.z * w.z) +
           mass * kG * box->getPosition().z;
    }
    return e;
  };

  Standing s;
  const Ky::KyPart::Vector3 top = boxes.back()->getPosition();
  const double start = energy();
  const int steps = static_cast<int>(std::lround(4.0 / h));
  for (int k = 0; k < steps; ++k) {
    Ky::KyFrame::instance()->step();
    const Ky::KyPart::Vector3 at = boxes.back()->getPosition();
    s.drift = std::max(s.drift, std::sqrt((at.x - top.x) * (at.x - top.x) + (at.y - top.y) * (at.y - top.y) +
                                          (at.z - top.z) * (at.z - top.z)));
    s.rise = std::max(s.rise, energy() - start);
  }
  Ky::KyFrame::release();
  return s;
}

struct Pairing {
  const char* lower;  // group 0's solver, the lowest box's
  const char* upper;
  bool frictionless;  // also without friction
};

void PrintTo(const Pairing& p, std::ostream* out) { *out << p.lower << " under " << p.upper; }

class SolverGroupStack : public ::testing::TestWithParam<Pairing> {};

// Stacks of 2 to 5 boxes of 0.1 to 10 kg at 1/60 and 1/240 s, with and without friction.
TEST_P(SolverGroupStack, AStackAcrossGroupsStandsGivenEnoughPasses) {
  const Pairing p = GetParam();
  for (int n = 2; n <= 5; ++n) {
    for (double mass : {0.1, 1.0, 10.0}) {
      for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
        for (double mu : {0.0, 0.5}) {
          if (mu == 0.0 && !p.frictionless) continue;
          SCOPED_TRACE(::testing::Message() << p.lower << " under " << p.upper << ", " << n << " boxes of " << mass
                                            << " kg, h 1/" << std::lround(1.0 / h) << ", friction " << mu);
          const Standing s = stand(n, mass, h, p.lower, p.upper, mu, 50);
          EXPECT_LT(s.drift, 1e-3);
          EXPECT_LE(s.rise, n * mass * kG * 1e-4);  // a tenth of a millimetre of the stack's height
        }
      }
    }
  }
}

// The direct and the hybrid solver either way up; the iterative solver with friction only: on its
// own it lets a frictionless stack of three fall.
INSTANTIATE_TEST_SUITE_P(Pairings, SolverGroupStack,
                         ::testing::Values(Pairing{kDirect, kHybrid, true}, Pairing{kHybrid, kDirect, true},
                                           Pairing{kDirect, kIterative, false}));

}  // namespace
