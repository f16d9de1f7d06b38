// A machine in one solver group digging parts of another, as a host builds it: a carriage moved
// by the host, an arm hinged to it and a bucket hinged to the arm (both hinges held by their
// motors), in group 0 on the direct solver; boxes in front of the bucket in group 1, on the
// iterative, the hybrid or the direct solver. The bucket's contacts couple the two groups'
// partitions: by forces, each keeping its solver, or, all direct, through the Schur terms. The
// boxes go with the bucket and none goes through it, the machine's joints hold, and each step
// ends within the universe's coupling passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace {

using Vec = Ky::KyPart::Vector3;

constexpr double kStep = 1.0 / 60.0;
constexpr double kSpeed = 0.5;  // m/s, the carriage's
constexpr double kBox = 0.1;    // m, the boxes' side

Vec worldPointOf(const Ky::KyPart* part, const Vec& local) {
  const double* t = part->getTransformPtr();
  return Vec(t[12] + t[0] * local.x + t[4] * local.y + t[8] * local.z,
             t[13] + t[1] * local.x + t[5] * local.y + t[9] * local.z,
             t[14] + t[2] * local.x + t[6] * local.y + t[10] * local.z);
}

double lengthOf(const Vec& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

Ky::KyPart* addBox(Ky::KyUniverse* universe, Ky::KyMaterial* material, const double size[3], double mass,
                   const Vec& at) {
  auto* part = new Ky::KyPart(mass);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(size), material));
  const double inertia[3][3] = {{mass * (size[1] * size[1] + size[2] * size[2]) / 12.0, 0, 0},
                                {0, mass * (size[0] * size[0] + size[2] * size[2]) / 12.0, 0},
                                {0, 0, mass * (size[0] * size[0] + size[1] * size[1]) / 12.0}};
  part->setMassAndInertia(mass, inertia);
  part->setPosition(at.x, at.y, at.z);
  universe->addPart(part);
  return part;
}

struct Dig {
  double boxTravel = INFINITY;   // the least any box moved along the carriage's way
  double behindFace = -INFINITY;  // the most a box facing the bucket's plate sank into it
  double jointError = 0.0;        // the largest parting of either hinge
  double bucketTilt = 0.0;        // the largest turn of the bucket, rad
  unsigned passes = 0;            // the most coupling passes of a step
  unsigned passLimit = 0;
  int unsettledSteps = 0;         // steps the coupling reported not converged
  double lateSink = -INFINITY;    // the most a box sank into the bucket in the last 0.5 s
  int insidePlate = 0;            // box-steps with a box's centre inside the bucket's plate
};

// Group 0 (the direct solver, the default): a 60 kg arm level from the carriage at (-1.2, 0, 0.6)
// to the wrist at (-0.4, 0, 0.6), an 80 kg bucket (a plate 0.1 x 0.6 x 0.4 m) hanging from the
// wrist, 1 cm over the ground. Group 1 on `boxSolver`: `boxCount` boxes of 10 cm in rows of three,
// the first 5 cm in front of the bucket (six: two rows of 1 kg boxes; more: two layers of rows).
// With a `pileMass` the boxes weigh that and take the README's pile settings. The carriage moves
// at 0.5 m/s for 1.5 s.
// `groupPasses`, when given, sets each group's own coupling passes apart from the universe's (0:
// left as it is). Group 0's are written into the universe's too.
Dig dig(const char* boxSolver, unsigned passLimit = 0, int boxCount = 6, double pileMass = 0.0,
        const unsigned* groupPasses = nullptr) {
  const bool pile = pileMass > 0.0;
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(kStep);
  universe->setEarthGravity();
  if (passLimit > 0) {
    universe->setPartitionCouplingMaxIterationCount(passLimit);
    for (int g : {0, 1}) {
      const unsigned n = groupPasses ? groupPasses[g] : passLimit;
      if (n > 0) universe->getSolverParameters(g)->setConstraintSolverMaxCouplingIteration(static_cast<int32_t>(n));
    }
  }
  universe->getSolverParameters(1)->setConstraintSolverByName(boxSolver);
  if (pile) {  // the README's settings for a pile on the iterative solver
    universe->getSolverParameters(1)->enableWarmStarting(true);
    universe->getSolverParameters(1)->setConstraintIterativeSolverMaxIteration(50);
  }

  auto* material = new Ky::KyMaterial();
  material->setName("dig");
  material->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  material->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.6);
  auto* ground = new Ky::KyPart(1.0);
  ground->setControl(Ky::KyPart::kStatic);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane(), material));
  universe->addPart(ground);

  const Vec shoulder(-1.2, 0.0, 0.6), wrist(-0.4, 0.0, 0.6);
  auto* carriage = new Ky::KyPart(1.0);
  carriage->setControl(Ky::KyPart::kAnimated);
  carriage->setPosition(shoulder.x, shoulder.y, shoulder.z);
  universe->addPart(carriage);
  auto* arm = new Ky::KyPart(60.0);
  const double armInertia[3][3] = {{0.1, 0, 0}, {0, 3.3, 0}, {0, 0, 3.3}};
  arm->setMassAndInertia(60.0, armInertia);
  arm->setPosition(0.5 * (shoulder.x + wrist.x), 0.0, shoulder.z);
  universe->addPart(arm);
  const double plate[3] = {0.1, 0.6, 0.4};
  const Vec bucketAt(wrist.x, 0.0, 0.21);
  Ky::KyPart* bucket = addBox(universe, material, plate, 80.0, bucketAt);
  arm->setSolverGroup(0);
  bucket->setSolverGroup(0);

  const double axis[3] = {0.0, 1.0, 0.0};
  const double p0[3] = {shoulder.x, shoulder.y, shoulder.z}, p1[3] = {wrist.x, wrist.y, wrist.z};
  Ky::KyHinge* hinges[2] = {new Ky::KyHinge(arm, carriage, p0, axis), new Ky::KyHinge(bucket, arm, p1, axis)};
  for (Ky::KyHinge* h : hinges) {
    h->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
    h->setMotorParameters(Ky::KyHinge::kAngularCoordinate, 0.0, 2e4, 0.0);
    universe->addConstraint(h);
  }
  struct Point {
    const Ky::KyPart* a;
    Vec onA;
    const Ky::KyPart* b;
    Vec onB;
  };
  const Point points[2] = {{arm, shoulder - arm->getPosition(), nullptr, Vec(0, 0, 0)},
                           {bucket, wrist - bucket->getPosition(), arm, wrist - arm->getPosition()}};

  // Held here too: a dig without the pile settings gives it to no geometry.
  Ky::KySmartPtr<Ky::KyMaterial> pileMaterial = new Ky::KyMaterial();
  pileMaterial->setName("pile");
  pileMaterial->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  pileMaterial->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.6);
  if (pile) {
    pileMaterial->setCompliance(3e-5 / pileMass);
    pileMaterial->setDamping(0.03 / (3e-5 / pileMass));
  }
  const double side[3] = {kBox, kBox, kBox};
  std::vector<Ky::KyPart*> boxes;
  std::vector<double> startX;
  for (int i = 0; i < boxCount; ++i) {
    const int layer = (i / 6) % 2, j = i % 6 + (i / 12) * 6;
    const Vec at(bucketAt.x + 0.5 * plate[0] + 0.05 + 0.5 * kBox + (j / 3) * (kBox + 0.01), (j % 3 - 1) * 0.15,
                 0.5 * kBox + 0.001 + layer * (kBox + 0.001));
    boxes.push_back(addBox(universe, pile ? pileMaterial.get() : material, side, pile ? pileMass : 1.0, at));
    boxes.back()->setSolverGroup(1);
    startX.push_back(at.x);
  }

  Dig d;
  d.passLimit = universe->getPartitionCouplingMaxIterationCount();
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  const int steps = static_cast<int>(std::lround(1.5 / kStep));
  for (int i = 1; i <= steps; ++i) {
    const double to[3] = {shoulder.x + kSpeed * kStep * i, shoulder.y, shoulder.z};
    carriage->setPositionKinematic(to, kStep);
    frame->step();
    d.passes = std::max(d.passes, universe->getPartitionCouplingIterationCount());
    d.unsettledSteps += universe->hasPartitionCouplingConverged() ? 0 : 1;
    d.jointError = std::max(d.jointError, lengthOf(worldPointOf(points[1].a, points[1].onA) -
                                                   worldPointOf(points[1].b, points[1].onB)));
    // The carriage runs along x: the arm's end at the shoulder stays on that line.
    const Vec atShoulder = worldPointOf(points[0].a, points[0].onA);
    d.jointError = std::max(d.jointError, std::hypot(atShoulder.y - shoulder.y, atShoulder.z - shoulder.z));
    const double* t = bucket->getTransformPtr();
    d.bucketTilt = std::max(d.bucketTilt, std::acos(std::min(1.0, t[10])));
    double sink = -INFINITY;  // this step's
    for (const Ky::KyPart* box : boxes) {
      // The box's centre in the bucket's frame: how far it sank into the plate where it faces it.
      const Vec c = box->getPosition() - bucket->getPosition();
      const double x = t[0] * c.x + t[1] * c.y + t[2] * c.z, y = t[4] * c.x + t[5] * c.y + t[6] * c.z,
                   z = t[8] * c.x + t[9] * c.y + t[10] * c.z;
      if (std::fabs(y) > 0.5 * plate[1] || std::fabs(z) > 0.5 * plate[2]) continue;
      sink = std::max(sink, 0.5 * plate[0] + 0.5 * kBox - x);
      if (std::fabs(x) < 0.5 * plate[0]) ++d.insidePlate;
    }
    d.behindFace = std::max(d.behindFace, sink);
    if (i > steps - 30) d.lateSink = std::max(d.lateSink, sink);
  }
  for (size_t i = 0; i < boxes.size(); ++i) d.boxTravel = std::min(d.boxTravel, boxes[i]->getPosition().x - startX[i]);
  Ky::KyFrame::release();
  return d;
}

class SolverGroupCoupling : public ::testing::TestWithParam<const char*> {};

TEST_P(SolverGroupCoupling, AMachineOnTheDirectSolverPushesPartsOfAnotherGroup) {
  const Dig d = dig(GetParam());
  // The carriage went 0.75 m; the bucket met the first row after 5 cm and the second after 6 cm.
  EXPECT_GT(d.boxTravel, 0.6);
  EXPECT_LT(d.behindFace, 0.01);  // none went through the bucket: at most 1 cm into it
  EXPECT_LT(d.jointError, 1e-3);
  EXPECT_LT(d.bucketTilt, 0.05);
  EXPECT_LE(d.passes, d.passLimit);
}

// Groups coupled by forces settle only over passes: with one pass a step, the forces each group
// leaves the other are a pass behind, and every step the bucket pushes boxes ends unsettled. The
// coupling says so (it reported every such step converged). With its default passes the same dig
// settles some steps and not others, and the boxes still go with the bucket.
TEST(SolverGroupCouplingPasses, AGroupOutOfPassesIsNotConverged) {
  for (const char* solver : {"itr_constraint_solver", "HybridDirectIterativeConstraintSolver"}) {
    SCOPED_TRACE(solver);
    const Dig one = dig(solver, 1);
    EXPECT_EQ(one.passes, 1u);
    // The bucket reaches the first row after 0.1 s and pushes boxes for the other 1.4 s.
    EXPECT_GT(one.unsettledSteps, 60);
    const Dig some = dig(solver);
    EXPECT_GT(some.unsettledSteps, 0);
    EXPECT_LT(some.unsettledSteps, 90);
    EXPECT_GT(some.boxTravel, 0.6);
  }
}

// A heap on the iterative or the hybrid solver with the README's pile settings, dug by the machine
// on the direct solver: the coupled forces carry over from step to step, so what a step's passes
// leave unresolved does not pile up while the bucket pushes. No box's centre ever gets inside the
// bucket's plate, and no box sinks into it by 2 mm, at impact or while it pushes, on the hybrid
// solver and on the iterative one given 10 passes (20 for the heavy heap). On the iterative
// solver's default 5 passes the heap pushed as a whole runs out of passes most steps and its front
// goes up to 8 mm in. (Started cold every step, the passes left 60 boxes of 1 kg 1.4 cm in, and 24
// of 1 or 3 kg sinking 4 to 5 mm as the bucket pushed them.)
TEST(SolverGroupCouplingHeap, AHeapDugByAMachineStaysOutOfTheBucket) {
  struct Case {
    const char* solver;
    int boxes;
    double mass;
    unsigned passes;  // 0: the default
    double sink;  // m, the most a box sinks into the bucket
  };
  // A heap far heavier than the bucket (600 kg against 80) takes more passes to settle: with the
  // default 5 it sank 1.3 cm.
  for (const Case& c :
       {Case{"itr_constraint_solver", 60, 1.0, 0, 0.008}, Case{"itr_constraint_solver", 24, 3.0, 0, 0.008},
        Case{"itr_constraint_solver", 60, 1.0, 10, 0.002}, Case{"itr_constraint_solver", 24, 3.0, 10, 0.002},
        Case{"HybridDirectIterativeConstraintSolver", 24, 1.0, 0, 0.002},
        Case{"itr_constraint_solver", 60, 10.0, 20, 0.002}}) {
    SCOPED_TRACE(::testing::Message() << c.solver << ", " << c.boxes << " boxes of " << c.mass << " kg, passes "
                                      << c.passes);
    const Dig d = dig(c.solver, c.passes, c.boxes, c.mass);
    EXPECT_EQ(d.insidePlate, 0);
    EXPECT_LT(d.behindFace, c.sink);
    EXPECT_LT(d.lateSink, c.sink);
    EXPECT_GT(d.boxTravel, 0.5);
  }
}

INSTANTIATE_TEST_SUITE_P(BoxSolvers, SolverGroupCoupling,
                         ::testing::Values("itr_constraint_solver", "HybridDirectIterativeConstraintSolver", "std_constraint_solver"));

// A heap dug with the pile settings: 24 to 60 boxes of 1 kg pulse 3 to 7 mm into the bucket while
// it pushes, the passes running out (above); with the defaults (no warm start, rigid contacts) the
// coupled forces still carry over and 60 of them go 9 mm in (2.1 cm when each step's passes
// started afresh). 60 boxes of 10 kg, six times the bucket's mass, stay 1.1 cm in on the default
// 5 passes, and 20 passes bring them under 6 mm at impact and 2 mm while it pushes.
TEST(SolverGroupCouplingHeap, TheCoupledForcesCarryOverAlsoWithTheDefaults) {
  for (const int boxes : {24, 36, 60}) {
    SCOPED_TRACE(::testing::Message() << boxes << " boxes of 1 kg");
    const Dig d = dig("itr_constraint_solver", 0, boxes, 1.0);
    EXPECT_LT(d.behindFace, 0.008);
    EXPECT_LT(d.lateSink, 0.008);
  }
  const Dig cold = dig("itr_constraint_solver", 0, 60, 0.0);
  EXPECT_LT(cold.behindFace, 0.012);
  EXPECT_GT(dig("itr_constraint_solver", 0, 60, 10.0).lateSink, 0.005);
  const Dig heavy = dig("itr_constraint_solver", 20, 60, 10.0);
  EXPECT_LT(heavy.behindFace, 0.006);
  EXPECT_LT(heavy.lateSink, 0.002);
}

// A step takes at most the smaller of the universe's coupling passes and each touching group's:
// the heavy heap, which would take more, runs its steps to that limit and says so. (Group 0's
// setting is the universe's: it is written into the universe's default block.)
TEST(SolverGroupCouplingPasses, TheSmallerOfTheUniversesAndTheGroupsPassesBounds) {
  const struct {
    unsigned universe, groups[2], limit;
  } cases[] = {{8, {3, 20}, 3}, {8, {20, 6}, 6}, {4, {0, 20}, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "universe " << c.universe << ", groups " << c.groups[0] << " and "
                                      << c.groups[1]);
    const Dig d = dig("itr_constraint_solver", c.universe, 60, 10.0, c.groups);
    EXPECT_EQ(d.passes, c.limit);
    EXPECT_GT(d.unsettledSteps, 0);
  }
  EXPECT_EQ(dig("itr_constraint_solver", 0, 60, 10.0).passes, 5u) << "the default";
}

}  // namespace
