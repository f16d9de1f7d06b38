// Geometric-stiffness blocks of loaded joints from their last multipliers, their list and row
// thresholds, the damping they raise on stiff rows, and stepping worlds with them.
#include <cfloat>
#include <cmath>
#include <vector>

#include "ZanMemoryPool.h"
#include "ZandcCoordinateJoints.h"
#include "ZandsBodyDynamics.h"
#include "ZandsGeometricStiffness.h"
#include "ZandsGeometricStiffnessApply.h"
#include "ZandsStableStepper.h"
#include "test_joint_harness.h"
#include "test_step_fixture.h"

namespace {

using namespace JointTest;

// A ball-and-socket at world point (0, 1, 0): its lever arm from body 0 at the origin is
// (0, 1, 0); body 1 sits at the point (no lever arm) or slot 0 is empty.
struct LoadedBall {
  Scene scene;
  ZandBody* body0 = nullptr;
  ZandBody* body1;
  ZandBaseConstraint* r;
  Rows* rows = nullptr;

  explicit LoadedBall(bool emptySlot0 = false, ZandConstraintCreator create = ZandBallAndSocketCreate) {
    const double point[3] = {0, 1, 0};
    // With slot 0 in use, body 1 is placed at the joint point and gets no lever arm. With slot 0
    // empty, body 1 stays at the origin, so it is the one with the arm (0, 1, 0).
    if (!emptySlot0) body0 = scene.addBody(1.0, 0.4);
    body1 = scene.addBody(1.0, 0.4, nullptr, emptySlot0 ? nullptr : point);
    r = scene.addJoint(create, body0, body1);
    ZandConstraintSetAttachmentPosition(r, 0, 0, 1, 0);
    ZandConstraintSetAttachmentPosition(r, 1, 0, 1, 0);
    scene.link(r);
    r->core.hasGeometricStiffness = 1;
    // Rows takes only the bodies that exist, so with slot 0 empty body 1 becomes index 0 of the
    // partition while still holding slot 1 of the joint.
    std::vector<ZandBody*> present;
    if (body0) present.push_back(body0);
    present.push_back(body1);
    rows = new Rows(present);
  }
  // The destructor body runs before the members are destroyed, so the rows go before the scene and
  // the bodies they were made for. Copying is deleted because two owners would delete rows twice.
  ~LoadedBall() { delete rows; }
  LoadedBall(const LoadedBall&) = delete;
  LoadedBall& operator=(const LoadedBall&) = delete;

  // Builds the joint's rows first, then writes the three multipliers as if a solve had left them,
  // and computes the block for constraint 0 from both. The returned reference points into storage
  // held by rows, so it must not outlive this object.
  const ZandsGeometricStiffnessBlock& build(double m0, double m1, double m2) {
    EXPECT_GT(r->rowBuilder(rows->c, &r->core, scene.constants(kH)), 0);
    r->core.rowForces[0] = m0;
    r->core.rowForces[1] = m1;
    r->core.rowForces[2] = m2;
    ZandsConstraintsComputeGeometricStiffness(rows->c, r, 0);
    return rows->c->geometricStiffnessBlocks[0];
  }
};

// Indices of the non-zero entries.
std::vector<int> nonZero(const ZandsGeometricStiffnessBlock& k) {
  std::vector<int> out;
  // A block is a 12 by 12 matrix stored row by row: index 12 * row + column. Each body takes six
  // entries, linear then angular, so the angular groups start at 3 for slot 0 and at 9 for slot 1.
  for (int i = 0; i < 144; ++i)
    if (k.values[i] != 0.0) out.push_back(i);
  return out;
}

TEST(GeometricStiffnessBlocks, ALoadedBallGetsThePointTermOnly) {
  LoadedBall ball;
  const ZandsGeometricStiffnessBlock& k = ball.build(2.0, 0.0, 0.0);
  // The force is (2, 0, 0) and the arm (0, 1, 0). A small turn about x moves the arm towards z,
  // and z cross 2x is 2y, so torque y (row 4) against turn x (column 3) is 2. Turns about y or z
  // leave the torque unchanged. Body 1 has no arm and adds nothing.
  EXPECT_EQ(nonZero(k), std::vector<int>{12 * 4 + 3});
  EXPECT_DOUBLE_EQ(k.values[12 * 4 + 3], 2.0);
  ASSERT_EQ(ball.rows->c->geometricStiffnessCount, 1);
  EXPECT_EQ(ball.rows->c->geometricStiffnessList[0], 0);
  for (int j = 0; j < 3; ++j) EXPECT_EQ(ball.rows->c->geometricStiffnessRows[j], 1.0) << "threshold of row " << j;
}

TEST(GeometricStiffnessBlocks, SmallMultipliersGiveAListedZeroBlock) {
  LoadedBall ball;
  // The magnitudes add up to just 0.9, below the limit of 1 under which a term is skipped. The
  // joint is listed all the same: the list records that its type has a block builder, not that the
  // block holds anything.
  const ZandsGeometricStiffnessBlock& k = ball.build(0.4, 0.3, 0.2);
  EXPECT_TRUE(nonZero(k).empty());
  EXPECT_EQ(ball.rows->c->geometricStiffnessCount, 1);
}

TEST(GeometricStiffnessBlocks, AnUnsupportedTypeGetsNoEntry) {
  LoadedBall line(false, ZandLinear1Create);
  line.build(5.0, 5.0, 5.0);
  // Readers walk the list, so a joint left out of it adds no stiffness even though a zeroed block
  // exists at its index.
  EXPECT_EQ(line.rows->c->geometricStiffnessCount, 0);
  EXPECT_NE(line.rows->c->geometricStiffnessBlocks, nullptr) << "the storage is still made";
  EXPECT_TRUE(nonZero(line.rows->c->geometricStiffnessBlocks[0]).empty());
}

TEST(GeometricStiffnessBlocks, WithSlot0EmptyBody1KeepsItsOwnGroups) {
  // Slot 0 is the world: body 1's term sits in K[A1, A1] although its block is the only one.
  LoadedBall ball(true);
  const ZandsGeometricStiffnessBlock& k = ball.build(2.0, 0.0, 0.0);
  // The arm is again (0, 1, 0), but body 1 takes the opposite force, so the entry changes sign. It
  // sits at row 10, column 9, the angular groups of slot 1, and not at row 4, column 3.
  EXPECT_EQ(nonZero(k), std::vector<int>{12 * 10 + 9});
  EXPECT_DOUBLE_EQ(k.values[12 * 10 + 9], -2.0);
  // With a single registered block, the first slot tells readers which half of the columns belongs
  // to that body.
  EXPECT_EQ(ball.rows->c->geometricStiffnessFirstSlot[0], 1);
  // The row stiffness of body 1 (index 0 in its partition) reads columns 6 to 11.
  const double j[6] = {0, 0, 0, 1, 0, 0};
  // j has a 1 in its angular x place, which picks column 9 (6 + 3). That column holds the single
  // entry -2, and its square is 4. Reading columns 0 to 5 instead would give 0.
  EXPECT_DOUBLE_EQ(ZandsConstraintsGeometricStiffnessSquaredNorm(ball.rows->c, j, 0), 4.0);
}

TEST(GeometricStiffnessApply, AStiffRowGetsItsDampingRaised) {
  LoadedBall ball;
  ZandsConstraints* c = ball.rows->c;
  // A multiplier of 1e6 makes the one block entry 1e6, large enough to pass the stiffness test
  // further down.
  ball.build(1e6, 0.0, 0.0);
  ZandsBody* solver[2] = {&ball.body0->solver, &ball.body1->solver};
  const double h = kH;
  // The order matters: the stabilized inverse mass starts from the world inertia, and the products
  // of Jacobian and inverse mass need both. The expected values below and the fold read those
  // products.
  ZandsBodiesUpdateWorldInertia(solver, 2, 1);
  ZandsBodiesComputeStabilizedInverseMass(solver, 2, h, 1);
  ZandsConstraintsComputeJacobianInvM(c, solver, 1);
  // Per row: its compliance and damping before, and what the fold must give.
  double sigma[3], damping[3], keff[3] = {}, invMeff[3] = {}, t = 0.0;
  for (int r = 0; r < 3; ++r) {
    const double e = c->epsilon[r], g = c->gamma[r];
    // Inverts the softness formulas used further down. From epsilon = sigma * gamma / h^2 follows
    // sigma = h^2 * epsilon / gamma, and from gamma = 1 / (sigma * damping / h + 1) follows
    // damping = (1 - gamma) / (h * epsilon). Epsilon must not be 0 here.
    sigma[r] = h * h * e / g;
    damping[r] = (1.0 - g) / (h * e);
  }
  for (int b = 0; b < 2; ++b) {
    for (int r = 0; r < 3; ++r) {
      const double* J = c->blockJacobian[b] + 6 * r;
      const double* G = c->blockJacobianInvM[b] + 6 * r;
      // q is the squared length of this row's Jacobian on this body, and gj is the row's inverse
      // effective mass from this body. Dividing by q makes both independent of how the row is
      // scaled.
      double q = 0.0, gj = 0.0;
      for (int i = 0; i < 6; ++i) {
        q += J[i] * J[i];
        gj += G[i] * J[i];
      }
      // t runs over the three rows and both bodies together, so the damping of a raised row
      // depends on the whole joint and not on that row alone.
      t += q;
      // Sums |K J|^2 / |J|^2 over the bodies. Its square root, taken after the loop, is the
      // stiffness estimate for the row.
      keff[r] += ZandsConstraintsGeometricStiffnessSquaredNorm(c, J, b) / q;
      invMeff[r] += gj / q;
    }
  }
  // Copied because the fold writes epsilon and gamma in place.
  const double epsilonBefore[3] = {c->epsilon[0], c->epsilon[1], c->epsilon[2]};
  // Scratch memory for the fold's work arrays, static so that 64 KiB do not land on the stack.
  alignas(64) static char region[1 << 16];
  ZanMemoryPool pool;
  pool.init(region, sizeof(region));
  ZandsConstraintsApplyGeometricStiffness(c, h, &pool);
  int raised = 0;
  for (int r = 0; r < 3; ++r) {
    const double s = std::sqrt(keff[r]);
    // A row counts as stiff when stiffness times inverse mass times h^2 exceeds four times its
    // threshold, which is 1 for this joint. The comparison is strict.
    if (s * invMeff[r] * h * h > 4.0 * c->geometricStiffnessRows[r]) {
      ++raised;
      // The larger of the two dampings wins; they are not added. A row already damped more
      // strongly than s * h * sqrt(t) keeps its own value.
      const double d = std::max(damping[r], s * h * std::sqrt(t));
      const double g = 1.0 / (sigma[r] / h * d + 1.0);
      EXPECT_NEAR(c->gamma[r], g, 1e-9 * g) << r;
      // The compliance sigma stays as it was. Gamma and epsilon are both worked out again from it,
      // since changing one without the other would change the compliance too.
      EXPECT_NEAR(c->epsilon[r], sigma[r] * g / (h * h), 1e-9 * c->epsilon[r]) << r;
    } else {
      // Exact equality: a row under the limit must not be rewritten, not even with a value that
      // differs only by rounding.
      EXPECT_EQ(c->epsilon[r], epsilonBefore[r]) << "row " << r << " stays";
    }
  }
  // The block's only filled column is the turn about x, and of the three point rows just row 2,
  // along z, has a moment about x on an arm along y.
  EXPECT_EQ(raised, 1) << "only the row across the lever arm is stiff";
}

TEST(GeometricStiffnessApply, WithoutWorkArraysTheRowsStay) {
  class EmptyPool : public ZanMemoryPool {
   public:
    // Hands out null for each request, which stands for a pool that has run out of memory.
    void* create_aligned_zeroed(uint64_t, uint64_t, const char*) override { return nullptr; }
  };
  LoadedBall ball;
  ball.build(1e6, 0.0, 0.0);
  ZandsBody* solver[2] = {&ball.body0->solver, &ball.body1->solver};
  ZandsConstraintsComputeJacobianInvM(ball.rows->c, solver, 1);
  // Row 2 is the one the fold raises under this load when it has its work arrays, so it is the row
  // that would show a partial write.
  const double before = ball.rows->c->gamma[2];
  EmptyPool pool;
  ZandsConstraintsApplyGeometricStiffness(ball.rows->c, kH, &pool);
  EXPECT_EQ(ball.rows->c->gamma[2], before);
}

class GeometricStiffnessStep : public StepTest::StepWorld {
 protected:
  // A hinge about z at the origin holding a heavy bob 1 m out along x, swung for 2 s; returns
  // where the bob ends.
  std::vector<double> swing(bool stiffness) {
    ZandWorldSetGravity(world, 0, -9.81, 0);
    ZandBody* bob = makeMassBody(100.0, 1.0, 1, 0, 0);
    // The hinge is taken straight from the pool, so its world pointer and the world's record count
    // are set by hand before it is used.
    ZandBaseConstraint* hinge = ZandHingeCreate(&world->constraintPool);
    hinge->world = world;
    ++world->constraintRecordCount;
    ZandConstraintSetBodies(hinge, bob, nullptr);
    const double z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
    // Both sides get the same point and axes, with the bob's side in world terms, so the hinge
    // starts without error and the motion comes from gravity alone.
    for (int s = 0; s < 2; ++s) {
      ZandConstraintSetAttachmentPosition(hinge, s, 0, 0, 0);
      ZandConstraintSetAttachmentAxes(hinge, s, z, x);
    }
    hinge->core.hasGeometricStiffness = stiffness ? 1 : 0;
    // Threshold 0 and soft rows without damping: every loaded row has its damping raised.
    for (double& t : hinge->core.geometricStiffnessScales[0]) t = 0.0;
    // A hinge has five rows: 0 to 2 hold the point, 3 and 4 hold the axis. With their own damping
    // at 0, a raised damping always wins the maximum in the fold, and the open force range keeps
    // clamping out of the comparison.
    for (int r = 0; r < 5; ++r) {
      hinge->core.relaxationEnabled[r] = 1;
      hinge->core.relaxationCompliance[r] = 1e-6;
      hinge->core.relaxationDamping[r] = 0.0;
      hinge->core.relaxationMinimumForce[r] = -DBL_MAX;
      hinge->core.relaxationMaximumForce[r] = DBL_MAX;
    }
    ZandWorldInsertConstraint(hinge);
    owned.push_back(hinge);
    for (int i = 0; i < 120; ++i) round();
    // Elements 12 to 14 of the transform hold the position.
    const double* p = bob->solver.transform + 12;
    return {p[0], p[1], p[2]};
  }
};

TEST_F(GeometricStiffnessStep, AHingeWithABlockIsSteppedWithRaisedDamping) {
  const std::vector<double> plain = swing(false);
  // The second swing needs a world in the same starting state. The old one is torn down, and the
  // lists are cleared so that no pointer from the first run is left in them when the runner tears
  // down again at the end.
  TearDown();
  world = ZandWorldCreate();
  bodies.clear();
  owned.clear();
  SetUp();
  const std::vector<double> stiff = swing(true);
  for (const std::vector<double>& p : {plain, stiff}) {
    // The hinge must hold the bob at its 1 m radius within 2 cm in both runs, so the raised
    // damping may not loosen the joint.
    EXPECT_NEAR(std::sqrt(p[0] * p[0] + p[1] * p[1]), 1.0, 2e-2);
    EXPECT_LT(p[1], -0.5) << "it swings down";
  }
  // The bound of 1e-9 asks only that the block reaches the solver at all; it says nothing about
  // how large the change should be.
  EXPECT_GT(std::fabs(stiff[0] - plain[0]) + std::fabs(stiff[1] - plain[1]), 1e-9)
      << "the raised damping changes the motion";
}

}  // namespace

namespace {

// The orientation rows' block is the change of their torque on body 0 as either body turns:
// prismatic rows 2 to 4 (three rows) and a free-rotating angular 3 (two rows), frames aligned.
TEST(GeometricStiffnessBlocks, OrientationRowsGiveTheRateOfTheirTorque) {
  const struct {
    ZandConstraintCreator create;
    int32_t first, count;
  } cases[] = {{ZandPrismaticCreate, 2, 3}, {ZandAngular3Create, 0, 2}};
  for (const auto& c : cases) {
    Scene scene;
    double q[4];
    // The axis (0.3, 0.5, 0.8) has length sqrt(0.98), so it is divided by that to give a unit
    // quaternion.
    const double n = std::sqrt(0.09 + 0.25 + 0.64);
    const double axis[3] = {0.3 / n, 0.5 / n, 0.8 / n};
    axisAngle(axis, 0.7, q);
    ZandBody* body[2] = {scene.addBody(1.0, 0.4, q), scene.addBody(1.0, 0.4, q)};
    ZandBaseConstraint* r = scene.addJoint(c.create, body[0], body[1]);
    SCOPED_TRACE(r->core.innerType);
    if (r->core.innerType == kZandAngular3) reinterpret_cast<ZandAngular3Constraint*>(r)->rotationEnabled = 1;
    scene.link(r);
    const double lambda[3] = {3.0, -2.0, 5.0};
    for (int k = 0; k < c.count; ++k) r->core.rowForces[c.first + k] = lambda[k];
    // Torque on body 0 for the bodies' current poses: fresh rows are built and their angular
    // Jacobians are summed with the fixed multipliers. Since lambda stays constant, a difference
    // of two calls shows only how the row directions turn.
    auto torque = [&](double out[3]) {
      Rows rows({body[0], body[1]});
      r->rowBuilder(rows.c, &r->core, scene.constants(kH));
      for (int i = 0; i < 3; ++i) out[i] = 0.0;
      for (int k = 0; k < c.count; ++k)
        for (int i = 0; i < 3; ++i) out[i] += lambda[k] * rows.jacobian(0, 0, c.first + k)[3 + i];
    };
    Rows rows({body[0], body[1]});
    r->rowBuilder(rows.c, &r->core, scene.constants(kH));
    ZandsConstraintsComputeGeometricStiffness(rows.c, r, 0);
    const ZandsGeometricStiffnessBlock& k = rows.c->geometricStiffnessBlocks[0];
    double before[3];
    torque(before);
    // A one-sided difference. With a step of 1e-6 its error is of the order of the step times the
    // multipliers, well inside the 1e-4 allowed.
    const double eps = 1e-6, origin[3] = {0, 0, 0};
    for (int s = 0; s < 2; ++s) {
      for (int d = 0; d < 3; ++d) {
        const double e[3] = {d == 0 ? 1.0 : 0.0, d == 1 ? 1.0 : 0.0, d == 2 ? 1.0 : 0.0};
        double turn[4], turned[4], after[3];
        axisAngle(e, eps, turn);
        ZandTest::qmul(turn, q, turned);
        placeBody(body[s], turned, origin);
        torque(after);
        // The body goes back to its starting pose before the next axis, so each difference is
        // against the same baseline. The checks read rows 3 to 5 (torque on body 0) and columns 3
        // to 5 or 9 to 11, depending on which body was turned.
        placeBody(body[s], q, origin);
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(k.values[12 * (3 + i) + (s == 0 ? 3 : 9) + d], (after[i] - before[i]) / eps, 1e-4)
              << "body " << s << " about " << d << ", torque " << i;
      }
    }
  }
}

}  // namespace

namespace {

TEST(GeometricStiffnessSquaredNorm, MatchesBruteForceAndCountsABodyInBothSlotsOnce) {
  // Two listed blocks of random entries; constraint 0 joins bodies 3 and 5, constraint 1 holds
  // body 3 in both slots, constraint 2 (unlisted) also names body 3.
  ZandsGeometricStiffnessBlock blocks[3];
  uint32_t seed = 12345u;
  auto next = [&seed] {
    // The unsigned product wraps modulo 2^32, which is well defined, so the sequence is the same
    // on each run. The top 24 bits divided by 2^24 and shifted give values from -0.5 up to, but
    // not including, 0.5.
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) - 0.5;
  };
  for (auto& b : blocks)
    for (double& v : b.values) v = next();
  // Constraint i owns blockCount[i] entries of bodyIndex starting at firstBlock[i]: constraint 0
  // reads {3, 5}, and constraints 1 and 2 read {3, 3}.
  int32_t firstBlock[3] = {0, 2, 4}, blockCount[3] = {2, 2, 2}, bodyIndex[6] = {3, 5, 3, 3, 3, 3};
  int32_t list[2] = {0, 1};
  ZandsConstraints c{};
  c.constraintFirstBlock = firstBlock;
  c.constraintBlockCount = blockCount;
  c.blockBodyIndex = bodyIndex;
  c.geometricStiffnessBlocks = blocks;
  c.geometricStiffnessList = list;
  const double j[6] = {0.3, -1.2, 0.7, 2.0, -0.4, 0.9};
  // Reference value: multiplies all twelve rows by the six columns of one slot and sums the
  // squares, so the effect on both bodies of the joint counts.
  auto slotNorm = [&j](const ZandsGeometricStiffnessBlock& k, int slot) {
    double sum = 0.0;
    for (int r = 0; r < 12; ++r) {
      double x = 0.0;
      for (int i = 0; i < 6; ++i) x += k.values[12 * r + 6 * slot + i] * j[i];
      sum += x * x;
    }
    return sum;
  };
  c.geometricStiffnessCount = 0;
  EXPECT_EQ(ZandsConstraintsGeometricStiffnessSquaredNorm(&c, j, 3), 0.0) << "empty list";
  c.geometricStiffnessCount = 2;
  EXPECT_NEAR(ZandsConstraintsGeometricStiffnessSquaredNorm(&c, j, 5), slotNorm(blocks[0], 1), 1e-12);
  // Body 3 gets slot 0 of block 0 and slot 0 of block 1. Slot 1 of block 1 also names it but must
  // not be added again, and constraint 2 names it without being listed.
  EXPECT_NEAR(ZandsConstraintsGeometricStiffnessSquaredNorm(&c, j, 3),
              slotNorm(blocks[0], 0) + slotNorm(blocks[1], 0), 1e-12);
  EXPECT_EQ(ZandsConstraintsGeometricStiffnessSquaredNorm(&c, j, 7), 0.0) << "a body no block names";
  // Constraint 2 listed with one registered block: slot 1's when slot 0 is empty, else slot 0's.
  int32_t firstSlot[3] = {0, 0, 1};
  int32_t list3[3] = {0, 1, 2};
  // Constraint 2 now has one block, bodyIndex[4] = 9. The 3 left in bodyIndex[5] is past its
  // count, and the last check makes sure body 3 gains nothing from it.
  blockCount[2] = 1;
  bodyIndex[4] = 9;
  c.geometricStiffnessList = list3;
  c.geometricStiffnessCount = 3;
  c.geometricStiffnessFirstSlot = firstSlot;
  EXPECT_NEAR(ZandsConstraintsGeometricStiffnessSquaredNorm(&c, j, 9), slotNorm(blocks[2], 1), 1e-12);
  // The struct points at this array, so the change takes effect at once: the same body now reads
  // columns 0 to 5 instead of 6 to 11.
  firstSlot[2] = 0;
  EXPECT_NEAR(ZandsConstraintsGeometricStiffnessSquaredNorm(&c, j, 9), slotNorm(blocks[2], 0), 1e-12);
  EXPECT_NEAR(ZandsConstraintsGeometricStiffnessSquaredNorm(&c, j, 3),
              slotNorm(blocks[0], 0) + slotNorm(blocks[1], 0), 1e-12)
      << "a single-block constraint on another body adds nothing";
}

}  // namespace

namespace {

void fillBlock(ZandsGeometricStiffnessBlock& k, double v) {
  for (double& x : k.values) x = v;
}

// Adds m into the block's angular sub-block (row group, column group), both 3 or 9.
void expectAngular(const ZandsGeometricStiffnessBlock& k, int row, int col, const double m[3][3]) {
  // Looks at nine entries only; anything written elsewhere in the block goes unnoticed here.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(k.values[12 * (row + i) + col + j], m[i][j], 1e-15) << row << "," << col << " " << i << j;
}

TEST(GeometricStiffnessAngularKernels, WorkedExamples) {
  // Quaternions are stored scalar first. With h = cos 45 degrees, {h, h, 0, 0} is a quarter turn
  // about x and {h, 0, h, 0} a quarter turn about y.
  const double id[4] = {1, 0, 0, 0}, h = std::sqrt(0.5);
  ZandsGeometricStiffnessBlock k;
  {
    fillBlock(k, 0.0);
    const double m[2] = {2, 4};
    ZandsGeometricStiffnessAddAngular2Term(id, id, id, id, m, &k);
    // With aligned frames each entry is half a multiplier: 4 / 2 = 2 for the z row and 2 / 2 = 1
    // for the y row. The rows of body 1 are the negative of those of body 0, as the two torques
    // are opposite.
    const double p[3][3] = {{0, 2, -1}, {-2, 0, 0}, {1, 0, 0}}, n[3][3] = {{0, -2, 1}, {2, 0, 0}, {-1, 0, 0}};
    expectAngular(k, 3, 3, p);
    expectAngular(k, 3, 9, p);
    expectAngular(k, 9, 3, n);
    expectAngular(k, 9, 9, n);
  }
  {
    fillBlock(k, 0.0);
    const double qx[4] = {h, h, 0, 0}, m[2] = {2, 0};
    ZandsGeometricStiffnessAddAngular2Term(qx, id, id, id, m, &k);
    const double p[3][3] = {{0, h, -h}, {-h, 0, 0}, {h, 0, 0}}, n[3][3] = {{0, -h, h}, {h, 0, 0}, {-h, 0, 0}};
    expectAngular(k, 3, 3, p);
    expectAngular(k, 3, 9, p);
    expectAngular(k, 9, 3, n);
    expectAngular(k, 9, 9, n);
  }
  {
    fillBlock(k, 0.0);
    const double qy[4] = {h, 0, h, 0}, m[2] = {2, 0};
    ZandsGeometricStiffnessAddAngular2Term(qy, id, id, id, m, &k);
    // Here the y row itself is off zero, so the diagonals fill. K00 + K11 has -2h on its diagonal
    // and K01 + K10 has 2h, while the off-diagonal entries cancel in each sum.
    const double k00[3][3] = {{-h, 0, -h}, {0, -h, 0}, {h, 0, -h}}, k01[3][3] = {{h, 0, -h}, {0, h, 0}, {h, 0, h}},
                 k10[3][3] = {{h, 0, h}, {0, h, 0}, {-h, 0, h}}, k11[3][3] = {{-h, 0, h}, {0, -h, 0}, {-h, 0, -h}};
    expectAngular(k, 3, 3, k00);
    expectAngular(k, 3, 9, k01);
    expectAngular(k, 9, 3, k10);
    expectAngular(k, 9, 9, k11);
  }
}

TEST(GeometricStiffnessAngularKernels, SkipThresholdAndFootprint) {
  const double q0[4] = {0.9, 0.1, -0.3, 0.2}, q1[4] = {0.7, -0.4, 0.2, 0.5}, a0[4] = {0.8, 0.0, 0.6, 0.0},
               a1[4] = {0.6, 0.8, 0.0, 0.0};
  const double nan = std::nan("");
  const struct {
    // The magnitudes are summed in index order, and rounding decides: 0.1 + 0.2 + 0.7 reaches 1.0
    // and adds, whereas 0.7 + 0.2 + 0.1 ends just below 1 and is skipped. A sum of exactly 1 adds.
    double m[3];
    bool adds;
  } cases[] = {{{0.1, 0.2, 0.7}, true}, {{0.7, 0.2, 0.1}, false}, {{0.9999999999999999, 0, 0}, false},
               {{1.0, 0, 0}, true},     {{-1.0, 0, 0}, true},      {{nan, 0, 0}, true}};
  for (const auto& c : cases) {
    ZandsGeometricStiffnessBlock k;
    // A fill value other than 0 reveals a kernel that overwrites or clears entries, and not just
    // one that adds in the wrong place.
    fillBlock(k, 7.25);
    ZandsGeometricStiffnessAddAngular3(q0, q1, a0, a1, c.m, &k);
    int changed = 0, nans = 0;
    for (int r = 0; r < 12; ++r)
      for (int col = 0; col < 12; ++col) {
        const double v = k.values[12 * r + col];
        const bool angular = (r % 6) >= 3 && (col % 6) >= 3;
        if (!angular) {
          EXPECT_EQ(v, 7.25) << "outside the angular sub-blocks " << r << "," << col;
        }
        // A NaN compares unequal to 7.25, so it counts as changed too.
        changed += v != 7.25;
        nans += std::isnan(v);
      }
    SCOPED_TRACE(c.m[0]);
    if (c.adds) {
      EXPECT_GT(changed, 0);
    } else {
      EXPECT_EQ(changed, 0);
    }
    if (std::isnan(c.m[0])) {
      // A NaN multiplier is not skipped, since "1.0 > NaN" is false. It spreads through the four
      // angular sub-blocks of nine entries, 4 * 9 = 36, and no further.
      EXPECT_EQ(nans, 36);
    }
  }
  ZandsGeometricStiffnessBlock k;
  fillBlock(k, 7.25);
  const double below[2] = {0.5, 0.4999}, at[2] = {0.5, 0.5};
  ZandsGeometricStiffnessAddAngular2Term(q0, q1, a0, a1, below, &k);
  for (double v : k.values) EXPECT_EQ(v, 7.25);
  ZandsGeometricStiffnessAddAngular2Term(q0, q1, a0, a1, at, &k);
  EXPECT_NE(k.values[12 * 3 + 3], 7.25);
}

// Quaternion product p q, scalar part first. It is written out here so that the reference does not
// lean on the kernels under test.
void hamilton(const double p[4], const double q[4], double o[4]) {
  o[0] = p[0] * q[0] - p[1] * q[1] - p[2] * q[2] - p[3] * q[3];
  o[1] = p[0] * q[1] + q[0] * p[1] + p[2] * q[3] - p[3] * q[2];
  o[2] = p[0] * q[2] + q[0] * p[2] + p[3] * q[1] - p[1] * q[3];
  o[3] = p[0] * q[3] + q[0] * p[3] + p[1] * q[2] - p[2] * q[1];
}

void expHalf(const double v[3], double o[4]) {
  const double n = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  // Most rotation vectors passed in are zero, and without this branch sin(0) / 0 would turn the
  // whole energy into NaN.
  if (n == 0.0) {
    o[0] = 1.0;
    o[1] = o[2] = o[3] = 0.0;
    return;
  }
  const double s = std::sin(0.5 * n) / n;
  o[0] = std::cos(0.5 * n);
  o[1] = s * v[0];
  o[2] = s * v[1];
  o[3] = s * v[2];
}

// sum_t lambda_t 2 r_t with r = conj(q1' a1) (q0' a0), each qi' = exp(ui/2) exp(wi/2) qi.
double rowEnergy(const double q0[4], const double q1[4], const double a0[4], const double a1[4], const double l[3],
                 const double u[12], const double w[12]) {
  // Only the angular parts of u and w are read, at offsets 3 and 9. For each body w turns first
  // and u second; that order makes u the row side and w the column side of the mixed derivative.
  double b[2][4];
  const double* q[2] = {q0, q1};
  for (int s = 0; s < 2; ++s) {
    double eu[4], ew[4], t[4];
    expHalf(u + 6 * s + 3, eu);
    expHalf(w + 6 * s + 3, ew);
    hamilton(ew, q[s], t);
    hamilton(eu, t, b[s]);
  }
  double g0[4], g1[4], r[4];
  hamilton(b[0], a0, g0);
  hamilton(b[1], a1, g1);
  const double c1[4] = {g1[0], -g1[1], -g1[2], -g1[3]};
  hamilton(c1, g0, r);
  return 2.0 * (l[0] * r[1] + l[1] * r[2] + l[2] * r[3]);
}

TEST(GeometricStiffnessAngularKernels, EqualTheMixedDerivativesOfTheRows) {
  uint32_t seed = 99u;
  auto rnd = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(seed >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
  };
  int transposedMatches = 0;
  for (int trial = 0; trial < 200; ++trial) {
    double q0[4], q1[4], a0[4], a1[4], l[3];
    // The quaternions are deliberately left without normalising: the rows are products of the
    // four, so the derivative formula must hold for other lengths too.
    for (double* q : {q0, q1, a0, a1})
      for (int i = 0; i < 4; ++i) q[i] = rnd();
    for (double& x : l) x = 5.0 * rnd();
    // Below a sum of 1 the kernel would add nothing and the block could not match the derivative,
    // so one multiplier is lifted over the limit.
    if (1.0 > std::fabs(l[0]) + std::fabs(l[1]) + std::fabs(l[2])) l[2] = 3.0;
    ZandsGeometricStiffnessBlock k, k2, k3;
    fillBlock(k, 0.0);
    ZandsGeometricStiffnessAddAngular3(q0, q1, a0, a1, l, &k);
    double largest = 0.0;
    for (double v : k.values) largest = std::max(largest, std::fabs(v));
    // A mixed central difference of the rows' functions; a wider step keeps rounding below 1e-7.
    const double eps = 2e-4;
    double worst = 0.0, worstT = 0.0;
    for (int a = 0; a < 12; ++a) {
      if (a % 6 < 3) continue;
      for (int b = 0; b < 12; ++b) {
        if (b % 6 < 3) continue;
        // Zeroed anew for each pair, so just one component of u and one of w differ from zero.
        double u[12] = {}, w[12] = {};
        double f[4];
        int n = 0;
        for (double su : {1.0, -1.0})
          for (double sw : {1.0, -1.0}) {
            u[a] = su * eps;
            w[b] = sw * eps;
            f[n++] = rowEnergy(q0, q1, a0, a1, l, u, w);
          }
        // The loops fill f in the order ++, +-, -+, --, which is why the middle two are
        // subtracted.
        const double d = (f[0] - f[1] - f[2] + f[3]) / (4.0 * eps * eps);
        worst = std::max(worst, std::fabs(k.values[12 * a + b] - d));
        // The same derivative against the mirrored entry. The block is not symmetric, so this
        // should fail in nearly all of the 200 trials; a swap of rows and columns would show up
        // here.
        worstT = std::max(worstT, std::fabs(k.values[12 * b + a] - d));
      }
    }
    EXPECT_LT(worst, 1e-6 * std::max(1.0, largest)) << trial;
    transposedMatches += worstT < 1e-6 * std::max(1.0, largest);
    // The two-row term is the three-row kernel without its x row.
    const double m2[2] = {l[1], l[2]}, m3[3] = {0.0, l[1], l[2]};
    // Under the limit both kernels leave their blocks at zero and there is nothing to compare, so
    // the trial ends here.
    if (1.0 > std::fabs(l[1]) + std::fabs(l[2])) continue;
    fillBlock(k2, 0.0);
    fillBlock(k3, 0.0);
    ZandsGeometricStiffnessAddAngular2Term(q0, q1, a0, a1, m2, &k2);
    ZandsGeometricStiffnessAddAngular3(q0, q1, a0, a1, m3, &k3);
    double big = 0.0;
    for (double v : k3.values) big = std::max(big, std::fabs(v));
    for (int i = 0; i < 144; ++i) EXPECT_NEAR(k2.values[i], k3.values[i], 1e-14 * big);
    // Invariants: K00 + K11 = -2 sigma I and K01 + K10 = 2 sigma I, off-diagonals cancel.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        // Checks how the four sub-blocks balance: turning both bodies together changes nothing
        // between them, so the sums over the row groups must cancel.
        const double s00 = k.values[12 * (3 + i) + 3 + j] + k.values[12 * (9 + i) + 9 + j];
        const double s01 = k.values[12 * (3 + i) + 9 + j] + k.values[12 * (9 + i) + 3 + j];
        EXPECT_NEAR(s00 + s01, 0.0, 1e-12 * std::max(1.0, largest));
        if (i != j) {
          EXPECT_NEAR(s00, 0.0, 1e-12 * std::max(1.0, largest));
        }
      }
  }
  EXPECT_LT(transposedMatches, 10) << "the transposed form must not match";
}

}  // namespace

namespace {

// Sub-block (row group, column group) of a block minus the same sub-block of a reference.
void expectAdded(const ZandsGeometricStiffnessBlock& k, double base, int row, int col, const double m[3][3]) {
  // Compares the increase over the fill value, so it also proves that the term adds to what the
  // block held before.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(k.values[12 * (row + i) + col + j] - base, m[i][j], 1e-15) << row << "," << col << " " << i << j;
}

TEST(GeometricStiffnessTerms, CoordinateAndAxisPairWorkedExamplesAndSkips) {
  const double x[3] = {1, 0, 0}, y[3] = {0, 1, 0};
  ZandsGeometricStiffnessBlock k;
  fillBlock(k, 0.5);
  ZandsGeometricStiffnessAddCoordinateTerm(x, 2.0, 1, &k);
  // The axis belongs to slot 1, so only turns of body 1 (columns 9 to 11) matter. The torque of 2
  // along x on body 0 gives -2 [x], with [x] the cross-product matrix, and body 1 gets the
  // opposite. Two entries in each of two sub-blocks make the four changes.
  const double c[3][3] = {{0, 0, 0}, {0, 0, -2}, {0, 2, 0}}, cn[3][3] = {{0, 0, 0}, {0, 0, 2}, {0, -2, 0}};
  expectAdded(k, 0.5, 3, 9, cn);
  expectAdded(k, 0.5, 9, 9, c);
  int changed = 0;
  for (double v : k.values) changed += v != 0.5;
  EXPECT_EQ(changed, 4) << "only K[A0,A1] and K[A1,A1]";

  fillBlock(k, 0.5);
  ZandsGeometricStiffnessAddAxisPairTerm(x, y, 1.0, &k);
  // Turning body 0 about x changes the y torque by 1 on body 0 and by -1 on body 1. Turning body 1
  // about y changes the x torque by -1 on body 0 and by 1 on body 1.
  const double p[3][3] = {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}, pn[3][3] = {{0, 0, 0}, {-1, 0, 0}, {0, 0, 0}};
  const double q[3][3] = {{0, 1, 0}, {0, 0, 0}, {0, 0, 0}}, qn[3][3] = {{0, -1, 0}, {0, 0, 0}, {0, 0, 0}};
  expectAdded(k, 0.5, 3, 3, p);
  expectAdded(k, 0.5, 9, 3, pn);
  expectAdded(k, 0.5, 3, 9, qn);
  expectAdded(k, 0.5, 9, 9, q);

  // 0.9999 skips bit for bit; 1.0 and -1.0 add.
  const double r0[3] = {0.1, 0.2, 0.3}, r1[3] = {-0.2, 0.4, 0.1}, d[3] = {0.5, -0.1, 0.2};
  for (double m : {0.9999, -0.9999, 1.0, -1.0}) {
    for (int term = 0; term < 3; ++term) {
      // Refilled for each term, so the count below belongs to one term and one multiplier. The
      // limit applies to the magnitude and includes 1 itself.
      fillBlock(k, 0.5);
      if (term == 0) ZandsGeometricStiffnessAddCoordinateTerm(x, m, 0, &k);
      if (term == 1) ZandsGeometricStiffnessAddAxisPairTerm(x, y, m, &k);
      if (term == 2) ZandsGeometricStiffnessAddLinearRowTerm(y, r0, r1, d, m, &k);
      int n = 0;
      for (double v : k.values) n += v != 0.5;
      EXPECT_EQ(n > 0, std::fabs(m) >= 1.0) << "term " << term << " multiplier " << m;
    }
  }
}

}  // namespace

namespace {

TEST(GeometricStiffnessAngularKernels, ThreeRowWorkedExamples) {
  const double id[4] = {1, 0, 0, 0}, halfX[4] = {0, 1, 0, 0};
  ZandsGeometricStiffnessBlock k;
  fillBlock(k, 0.0);
  const double m[3] = {1, 2, 3};
  ZandsGeometricStiffnessAddAngular3(id, id, id, id, m, &k);
  // With aligned frames the body 0 rows are minus the cross-product matrix of half the
  // multipliers, (0.5, 1, 1.5).
  const double p[3][3] = {{0, 1.5, -1}, {-1.5, 0, 0.5}, {1, -0.5, 0}},
               n[3][3] = {{0, -1.5, 1}, {1.5, 0, -0.5}, {-1, 0.5, 0}};
  expectAngular(k, 3, 3, p);
  expectAngular(k, 3, 9, p);
  expectAngular(k, 9, 3, n);
  expectAngular(k, 9, 9, n);
  // A relative half turn about x in the second attachment frame.
  fillBlock(k, 0.0);
  const double h[3] = {1, 0.5, 0.25};
  ZandsGeometricStiffnessAddAngular3(id, id, id, halfX, h, &k);
  const double rows[3][6] = {
      {0.5, 0.25, 0.125, -0.5, 0.25, 0.125}, {-0.25, 0.5, 0, -0.25, -0.5, 0}, {-0.125, 0, 0.5, -0.125, 0, -0.5}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 6; ++j) {
      // The table holds the two angular column groups side by side: j from 0 to 2 maps to columns
      // 3 to 5, and j from 3 to 5 to columns 9 to 11.
      const int col = j < 3 ? 3 + j : 6 + j;
      EXPECT_NEAR(k.values[12 * (3 + i) + col], rows[i][j], 1e-15) << i << "," << j;
      EXPECT_NEAR(k.values[12 * (9 + i) + col], -rows[i][j], 1e-15) << i << "," << j;
    }
}

}  // namespace
