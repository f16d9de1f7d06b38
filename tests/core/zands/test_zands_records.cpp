/*
 * Checks the plain records of the solver: the defaults of parameters and bodies and, above all,
 * the constraint record that builders fill and a solver reads back. That record goes through a
 * cycle: Reserve allocates its arrays, Clear readies them for a request, a builder writes rows
 * from rowCount on through a view, and ZandsConstraintsAddConstraintRows registers them and
 * advances the counts. Registration gives each occupied body slot a block and chains the blocks
 * that belong to one body. Each constraint test works on a record of its own, ended by
 * ZandsConstraintsDestroy.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "KyTestSupport.h"
#include "ZandcRowView.h"
#include "ZandsBody.h"
#include "ZandsConstraints.h"
#include "ZandsParameters.h"

namespace {

// The record has to start zeroed, since Reserve takes null arrays and zero capacities as its
// starting point. memory is set by hand because zeroing leaves it null.
ZandsConstraints* createConstraints() {
  ZandsConstraints* c = static_cast<ZandsConstraints*>(ZanMemoryAPI.createZeroed(sizeof(ZandsConstraints)));
  c->memory = &ZanMemoryAPI;
  return c;
}

// Rows of one constraint as a builder leaves them, and its view.
struct Builder {
  // Six body slots per constraint, the same factor that the tests expect between
  // constraintCapacity and blockCapacity.
  static constexpr int kSlots = 6;
  std::vector<double> jacobian[kSlots];
  double* slots[kSlots] = {};
  ZandcRowView view{};

  // The view aims straight at the record's row arrays from rowCount on, so a Builder must be made
  // after the previous constraint was registered; one made earlier would overwrite that
  // constraint's rows. The Jacobians lie in the Builder itself, which must therefore stay alive
  // and in place until its rows are added.
  Builder(ZandsConstraints* c, int rows, double seed) {
    for (int s = 0; s < kSlots; ++s) {
      jacobian[s].resize(6 * rows);
      // Six columns per row. The step of 10 between slots exposes a copy from the wrong slot: with
      // seed 100, slot 2 starts at 120.0 and its second row at 120.06.
      for (int i = 0; i < 6 * rows; ++i) jacobian[s][i] = seed + 10 * s + 0.01 * i;
      slots[s] = jacobian[s].data();
    }
    const int first = c->rowCount;
    view = {c->phi + first,     c->velocityTerm + first, c->lower + first, c->upper + first, c->epsilon + first,
            c->gamma + first,   slots,                   c->rowMode + first, c->lambda + first, c->indexSet + first};
  }
};

TEST(ZandsParameters, DefaultsAndLayout) {
  ZandsParameters p;
  std::memset(static_cast<void*>(&p), 0xab, sizeof(p));  // garbage the init must overwrite
  ZandsParametersInit(&p);
  EXPECT_EQ(p.timeStep, -1.0);
  EXPECT_EQ(p.maxCouplingIterations, 5);
  EXPECT_EQ(p.reserved1, 0);
  EXPECT_EQ(p.lcp.lcpFunctionIndex, 0);
  EXPECT_EQ(p.lcp.stdSolverMaxIteration, 35);
  EXPECT_EQ(p.lcp.stdSolverMaxBlockPivotingIterations, 20u);
  EXPECT_EQ(p.lcp.stdSolverTolerance, 0.001);
  EXPECT_EQ(p.lcp.reserved2, 1.01);
  EXPECT_EQ(p.lcp.cycleDetection, 1);
  EXPECT_EQ(p.lcp.scaleBoxMaxIteration, 1);
  // This is 1e-4 in single precision widened to double, and the iterative tolerance below is 1e-3
  // widened likewise. The plain double literals would fail these exact comparisons.
  EXPECT_EQ(p.lcp.scaleBoxTolerance, 9.999999747378752e-05);
  EXPECT_EQ(p.lcp.iterativeSolverMaxIteration, 20);
  EXPECT_EQ(p.lcp.iterativeSolverTolerance, 0.0010000000474974513);
  EXPECT_EQ(p.lcp.warmStarting, 0);
  EXPECT_EQ(p.lcp.poolBlock, nullptr);
  EXPECT_EQ(p.lcp.memoryPool, nullptr);
  EXPECT_EQ(p.lcp.poolBlockSize, 0u);
  EXPECT_EQ(p.lcp.poolOverflow, 0u);
  EXPECT_EQ(p.lcp.constraintSolver, 0u);
  EXPECT_EQ(p.lcp.solverSet, nullptr);
  EXPECT_EQ(p.lcp.scaleBoxFriction, 1);
  // The LCP functions get a view that starts at the function index.
  EXPECT_EQ(reinterpret_cast<char*>(&p.lcp) - reinterpret_cast<char*>(&p), 16);
}

TEST(ZandsBody, InitWritesTheInitialState) {
  ZandsBody b;
  std::memset(&b, 0xcd, sizeof(b));
  ZandsBodyInit(&b);
  EXPECT_EQ(b.kind, 100);
  EXPECT_EQ(b.size, 1064);
  EXPECT_EQ(b.solverGroup, -1);
  EXPECT_EQ(b.partitionIndex, 0);
  EXPECT_EQ(b.flags, 0u);
  EXPECT_EQ(b.mass, 1.0);
  EXPECT_EQ(b.inverseMass, 1.0);
  EXPECT_EQ(b.linearDamping, 0.0);
  EXPECT_EQ(b.angularDamping, 0.0);
  EXPECT_EQ(b.addedMass, nullptr);
  const double orientation[4] = {1, 0, 0, 0};
  const double spin[4] = {0, 1, 0, 0};
  // memcmp compares bits, so a -0.0 in these arrays fails where EXPECT_EQ would accept it.
  EXPECT_EQ(std::memcmp(b.orientation, orientation, sizeof(orientation)), 0);
  EXPECT_EQ(std::memcmp(b.spinAxis, spin, sizeof(spin)), 0);
  // Indices 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so this expects the identity.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b.transform[i], i % 5 == 0 ? 1.0 : 0.0);
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 4; ++k) {
      // bodyInertia and bodyInverseInertia start with a single 1, in the last column of row 0.
      const double corner = (r == 0 && k == 3) ? 1.0 : 0.0;
      EXPECT_EQ(b.worldInertia[r][k], 0.0);
      EXPECT_EQ(b.worldInverseInertia[r][k], 0.0);
      EXPECT_EQ(b.stabilizedInverseMass[r][k], 0.0);
      EXPECT_EQ(b.bodyInertia[r][k], corner);
      EXPECT_EQ(b.bodyInverseInertia[r][k], corner);
    }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(b.externalForce[i], 0.0);
    EXPECT_EQ(b.velocity[i], 0.0);
    EXPECT_EQ(b.acceleration[i], 0.0);
    EXPECT_EQ(b.momentum[i], 0.0);
    EXPECT_EQ(b.constraintForce[i], 0.0);
  }
}

TEST(ZandsConstraints, ReserveRoundsRowsAndKeepsLargerCapacities) {
  ZandsConstraints* c = createConstraints();
  // The arguments are constraints, bodies, rows. Without constraints the 5 rows get no arrays, yet
  // statistics exists afterwards and starts as converged.
  ZandsConstraintsReserve(c, 0, 0, 5);
  EXPECT_EQ(c->phi, nullptr);  // no constraints: no arrays
  EXPECT_EQ(c->geometricStiffnessBlocks, nullptr);
  ASSERT_NE(c->statistics, nullptr);
  EXPECT_EQ(c->statistics->converged, 1);

  // Thirteen rows round up to 24, while the 12 requested further down stay 12. The rest goes by
  // sixes: 24 rows x 6 slots = 144 Jacobian rows, and 4 constraints x 6 = 24 blocks.
  ZandsConstraintsReserve(c, 4, 3, 13);
  EXPECT_EQ(c->rowCapacity, 24);
  EXPECT_EQ(c->jacobianRowCapacity, 144);
  EXPECT_EQ(c->blockCapacity, 24);
  EXPECT_EQ(c->constraintCapacity, 4);
  EXPECT_EQ(c->bodyCapacity, 3);
  for (const void* p : {static_cast<const void*>(c->phi), static_cast<const void*>(c->jacobianRows),
                        static_cast<const void*>(c->blockForce), static_cast<const void*>(c->bodyFirstBlock)}) {
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
  }
  // Reserve does not make these blocks. They come zeroed from this separate call, which has to be
  // repeated once a Reserve has replaced the arrays.
  ZandsConstraintsAllocGeometricStiffness(c);
  ASSERT_NE(c->geometricStiffnessBlocks, nullptr);
  EXPECT_EQ(c->geometricStiffnessBlocks[3].values[143], 0.0);

  // The row capacity follows the request down from 24 to 12, but the constraint and body
  // capacities keep their larger 4 and 3.
  ZandsConstraintsReserve(c, 2, 1, 12);
  EXPECT_EQ(c->rowCapacity, 12);
  EXPECT_EQ(c->constraintCapacity, 4);
  EXPECT_EQ(c->bodyCapacity, 3);
  EXPECT_EQ(c->geometricStiffnessBlocks, nullptr);  // freed with the old arrays
  ZandsConstraintsDestroy(c);
}

TEST(ZandsConstraints, ReserveFailureRaisesAndLeavesNoArrays) {
  ZandsConstraints* c = createConstraints();
  {
    // The counter starts after the record exists, so the failure hits Reserve alone, and its scope
    // ends before the retry below, which must succeed.
    KyTest::MemoryApiCounter counter;
    counter.setFailing(true);
    EXPECT_THROW(ZandsConstraintsReserve(c, 4, 4, 24), std::bad_alloc);
  }
  EXPECT_EQ(c->phi, nullptr);
  EXPECT_EQ(c->rowCapacity, 0);
  EXPECT_EQ(c->constraintCapacity, 0);
  ZandsConstraintsReserve(c, 4, 4, 24);  // still usable
  EXPECT_NE(c->phi, nullptr);
  ZandsConstraintsDestroy(c);
}

// Three bodies whose partition indices run against their array order: bodies[0] has 2, bodies[1]
// has 1 and bodies[2] has 0. Code that takes the array position for the index is caught by the two
// outer ones.
class ZandsConstraintsBuild : public ::testing::Test {
 protected:
  ZandsBody bodies[3];
  ZandsBodyTableEntry entries[3];
  // The third member is left out: this table is a list sorted by address, whereas
  // HashedBodyTableFindsEveryBody passes a mask there.
  ZandsBodyTable table{3, entries};
  ZandsConstraints* c = nullptr;

  void SetUp() override {
    for (ZandsBody& b : bodies) ZandsBodyInit(&b);
    // Sorted by address, indices in the partition's order.
    for (int i = 0; i < 3; ++i) entries[i] = {&bodies[i], 2 - i};
    c = createConstraints();
    // Reserve takes constraints, bodies, rows, but Clear takes rows, constraints, bodies. A
    // swapped order still compiles.
    ZandsConstraintsReserve(c, 4, 3, 24);
    ZandsConstraintsClear(c, 24, 4, 3);
    c->bodyTable = &table;
  }
  void TearDown() override { ZandsConstraintsDestroy(c); }
};

TEST_F(ZandsConstraintsBuild, ClearResetsCountsAndLinks) {
  c->rowCount = 5;
  c->integrationState = 2;
  c->statistics->failureCount = 3;
  c->lambda[3] = 7.0;
  // The checks below look at the ends of this request: row 7 of 8, block 11 of 2 x 6 and body 2 of
  // 3. Empty links are -1 because 0 is a valid block.
  ZandsConstraintsClear(c, 8, 2, 3);
  EXPECT_EQ(c->rowCount, 0);
  EXPECT_EQ(c->integrationState, 0);
  EXPECT_EQ(c->statistics->failureCount, 0);
  EXPECT_EQ(c->statistics->converged, 1);
  EXPECT_EQ(c->lambda[3], 0.0);
  EXPECT_EQ(c->scaledBoxRefIndex[7], 0xffffffffu);
  EXPECT_EQ(c->blockNext[11], -1);
  EXPECT_EQ(c->bodyFirstBlock[2], -1);
  EXPECT_EQ(c->bodyLastBlock[0], -1);
}

// A clear writes only what builds wrote, yet leaves every row, block and Jacobian entry of the
// request as a full clear would, after builds of any size and a solver's writes to the blocks.
TEST_F(ZandsConstraintsBuild, ClearLeavesTheWholeRequestCleared) {
  auto build = [&](int constraints) {
    for (int k = 0; k < constraints; ++k) {
      ZandsBody* two[2] = {&bodies[k % 3], &bodies[(k + 1) % 3]};
      Builder b(c, 3, 1.0 + k);
      // A builder may write rows it does not register (here two past its three).
      for (int r = 0; r < 5 && c->rowCount + r < c->rowCapacity; ++r) {
        // With four constraints these writes reach row 13 (9 registered rows plus r = 4), two past
        // the final rowCount of 12.
        b.view.phi[r] = b.view.lower[r] = b.view.lambda[r] = 2.0;
        b.view.rowMode[r] = 7;
        b.view.indexSet[r] = 3;
      }
      ZandsConstraintsAddConstraintRows(c, &b.view, two, 2, 3, 1);
    }
    // Written after registration, so Clear has to reset forces that no builder touched.
    for (int s = 0; s < c->jacobianBlockCount; ++s) c->blockForce[s][0] = 5.0;
  };
  // An ASSERT leaves only this lambda, so later rounds still run; the SCOPED_TRACE in the loop
  // tells which one failed.
  auto expectCleared = [&](int rows, int constraints) {
    for (int s = 0; s < 6 * constraints; ++s) {
      ASSERT_EQ(c->blockRowCount[s], 0) << s;
      ASSERT_EQ(c->blockFirstRow[s], 0) << s;
      ASSERT_EQ(c->blockBody[s], nullptr) << s;
      ASSERT_EQ(c->blockBodyIndex[s], 0) << s;
      ASSERT_EQ(c->blockJacobian[s], nullptr) << s;
      ASSERT_EQ(c->blockNext[s], -1) << s;
      for (int i = 0; i < 8; ++i) ASSERT_EQ(c->blockForce[s][i], 0.0) << s;
    }
    // Six slots of six columns per row: 24 rows make 864 entries.
    for (int i = 0; i < 6 * 6 * rows; ++i) ASSERT_EQ(c->jacobianRows[i], 0.0) << i;
    for (int r = 0; r < rows; ++r) {
      ASSERT_EQ(c->phi[r], 0.0) << r;
      ASSERT_EQ(c->lower[r], 0.0) << r;
      ASSERT_EQ(c->lambda[r], 0.0) << r;
      ASSERT_EQ(c->rowMode[r], 0u) << r;
      ASSERT_EQ(c->indexSet[r], 0) << r;
      ASSERT_EQ(c->scaledBoxRefIndex[r], 0xFFFFFFFFu) << r;
    }
  };
  // Large, small, then large again: the small clear must not forget the large build's blocks.
  for (int constraints : {4, 1, 0, 4, 2}) {
    SCOPED_TRACE(constraints);
    build(constraints);
    ZandsConstraintsClear(c, 24, 4, 3);
    expectCleared(24, 4);
    build(constraints);
    // Now a clear for just the registered rows. After four constraints it covers rows 0 to 11,
    // while 12 and 13 were written too. The full clear of the next round must leave those zero as
    // well, although that round's build has written only rows 0 to 4.
    ZandsConstraintsClear(c, 3 * constraints, constraints, 3);
    if (constraints > 0) expectCleared(3 * constraints, constraints);
  }
}

TEST_F(ZandsConstraintsBuild, TwoConstraintsOnOneBodyChainInOrder) {
  ZandsBody* first[2] = {&bodies[0], &bodies[1]};
  Builder b1(c, 3, 1.0);
  ZandsConstraintsAddConstraintRows(c, &b1.view, first, 2, 3, 1);
  // The null slot takes no block, so bodies[0] gets block 2 and bodies[2] gets block 3.
  ZandsBody* second[3] = {nullptr, &bodies[0], &bodies[2]};
  // Made only now, so that its view starts at row 3, behind the first constraint's rows.
  Builder b2(c, 2, 100.0);
  ZandsConstraintsAddConstraintRows(c, &b2.view, second, 3, 2, 5);

  EXPECT_EQ(c->constraintCount, 2);
  EXPECT_EQ(c->rowCount, 5);
  EXPECT_EQ(c->jacobianBlockCount, 4);
  EXPECT_EQ(c->jacobianRowCount, 3 * 2 + 2 * 2);
  EXPECT_EQ(c->constraintType[1], 5);
  EXPECT_EQ(c->constraintFirstBlock[1], 2);
  EXPECT_EQ(c->constraintBlockCount[1], 2);
  EXPECT_EQ(c->blockFirstRow[2], 3);
  EXPECT_EQ(c->blockRowCount[3], 2);
  EXPECT_EQ(c->bodyCount, 3);

  // bodies[0] has partition index 2: blocks 0 and 2, in registration order.
  EXPECT_EQ(c->blockBodyIndex[0], 2);
  EXPECT_EQ(c->bodyFirstBlock[2], 0);
  EXPECT_EQ(c->blockNext[0], 2);
  EXPECT_EQ(c->blockNext[2], -1);
  EXPECT_EQ(c->bodyLastBlock[2], 2);
  EXPECT_EQ(c->bodyFirstBlock[0], 3);  // bodies[2]

  // The Jacobian rows were copied from the body's slot; J M^-1 shares the indexing.
  EXPECT_EQ(std::memcmp(c->blockJacobian[3], b2.jacobian[2].data(), sizeof(double) * 12), 0);
  EXPECT_EQ(c->blockJacobianInvM[3] - c->jacobianInvMRows, c->blockJacobian[3] - c->jacobianRows);
}

TEST_F(ZandsConstraintsBuild, EmptyConstraintsRegisterNothing) {
  // Two ways to be empty: rows without a body, and a body without rows. Neither may leave a
  // partial entry in the counts.
  ZandsBody* none[2] = {nullptr, nullptr};
  ZandsBody* one[1] = {&bodies[1]};
  Builder b(c, 2, 0.0);
  ZandsConstraintsAddConstraintRows(c, &b.view, none, 2, 2, 1);
  ZandsConstraintsAddConstraintRows(c, &b.view, one, 1, 0, 1);
  EXPECT_EQ(c->rowCount, 0);
  EXPECT_EQ(c->constraintCount, 0);
  EXPECT_EQ(c->jacobianBlockCount, 0);
  EXPECT_EQ(c->jacobianRowCount, 0);
}

// A failed lookup does not stop registration: the block gets index 0. Both blocks here share that
// index, so bodyCount is 1.
TEST_F(ZandsConstraintsBuild, MissingBodyTableOrBodyGivesIndexZero) {
  ZandsBody stranger;
  ZandsBodyInit(&stranger);
  ZandsBody* one[1] = {&stranger};
  Builder b(c, 1, 0.0);
  ZandsConstraintsAddConstraintRows(c, &b.view, one, 1, 1, 1);
  EXPECT_EQ(c->blockBodyIndex[0], 0);
  c->bodyTable = nullptr;
  ZandsBody* known[1] = {&bodies[0]};
  Builder b2(c, 1, 0.0);
  ZandsConstraintsAddConstraintRows(c, &b2.view, known, 1, 1, 1);
  EXPECT_EQ(c->blockBodyIndex[1], 0);
  EXPECT_EQ(c->bodyCount, 1);
}

// A hashed table, as a partition's row build makes it: probes that collide and wrap past the last
// slot still find each body's index; a body of another partition gets index 0.
TEST(ZandsConstraints, HashedBodyTableFindsEveryBody) {
  constexpr int kBodies = 24;
  constexpr uint32_t kSlots = 64, kMask = kSlots - 1;
  std::vector<ZandsBody> bodies(kBodies + 1);  // the last one only fills slots
  for (ZandsBody& b : bodies) ZandsBodyInit(&b);
  std::vector<ZandsBodyTableEntry> entries(kSlots, ZandsBodyTableEntry{nullptr, 0});
  // The slots from a body's own to the last are taken first: its probe must wrap to slot 0.
  int wrapping = -1;
  // Slots depend on where the bodies lie in memory, so perhaps none falls in the last 16. Then
  // wrapping stays -1 and the forced wrap is left out.
  for (int i = 0; i < kBodies && wrapping < 0; ++i) {
    if (ZandsBodyTableSlot(&bodies[i], kMask) >= kSlots - 16) wrapping = i;
  }
  if (wrapping >= 0) {
    // At most 16 fillers and 24 bodies take 40 of the 64 slots. Some must stay empty, because an
    // empty slot is what ends the probe below.
    for (uint32_t s = ZandsBodyTableSlot(&bodies[wrapping], kMask); s < kSlots; ++s)
      entries[s] = {&bodies[kBodies], 0};
  }
  for (int i = 0; i < kBodies; ++i) {
    // Linear probing, with the mask taking slot 63 on to 0. The record's lookup has to walk the
    // same way from the same start to find what is placed here.
    uint32_t s = ZandsBodyTableSlot(&bodies[i], kMask);
    while (entries[s].body) s = (s + 1) & kMask;
    entries[s] = {&bodies[i], kBodies - 1 - i};
    if (i == wrapping) {
      EXPECT_LT(s, ZandsBodyTableSlot(&bodies[i], kMask));
    }
  }
  ZandsBodyTable table{kBodies, entries.data(), kMask};
  ZandsConstraints* c = createConstraints();
  ZandsConstraintsReserve(c, kBodies + 1, kBodies, 4 * (kBodies + 1));
  ZandsConstraintsClear(c, 4 * (kBodies + 1), kBodies + 1, kBodies);
  c->bodyTable = &table;
  for (int i = 0; i < kBodies; ++i) {
    ZandsBody* one[1] = {&bodies[i]};
    Builder b(c, 1, 0.0);
    ZandsConstraintsAddConstraintRows(c, &b.view, one, 1, 1, 1);
    EXPECT_EQ(c->blockBodyIndex[i], kBodies - 1 - i) << "body " << i;
  }
  ZandsBody stranger;
  ZandsBodyInit(&stranger);
  ZandsBody* one[1] = {&stranger};
  Builder b(c, 1, 0.0);
  ZandsConstraintsAddConstraintRows(c, &b.view, one, 1, 1, 1);
  EXPECT_EQ(c->blockBodyIndex[kBodies], 0);
  ZandsConstraintsDestroy(c);
}

TEST_F(ZandsConstraintsBuild, RowResultsReportBoundsWithoutClearingBits) {
  // Slots 0 and 2 are occupied, so bodies[1] has block 0 and bodies[2] has block 1; the results
  // still come back by slot.
  ZandsBody* pair[3] = {&bodies[1], nullptr, &bodies[2]};
  Builder b(c, 3, 0.0);
  const double lower[3] = {-1.0, -1.0, -1.0};
  const double upper[3] = {1.0, 1.0, 1.0};
  const double lambda[3] = {1.0, -1.0, 0.5};
  for (int r = 0; r < 3; ++r) {
    b.view.lower[r] = lower[r];
    b.view.upper[r] = upper[r];
    b.view.phi[r] = 0.1 * r;
    b.view.indexSet[r] = 2 * r;
  }
  ZandsConstraintsAddConstraintRows(c, &b.view, pair, 3, 3, 2);
  for (int r = 0; r < 3; ++r) c->lambda[r] = lambda[r];
  for (int k = 0; k < 8; ++k) {
    c->blockForce[0][k] = 1.0 + k;
    c->blockForce[1][k] = 10.0 + k;
  }

  double force[3][4], torque[3][4], l[3], phi[3];
  int32_t indexSet[3];
  // Incoming bits must survive. Reaching the upper bound ORs in 3, so 8 becomes 11; reaching the
  // lower one ORs in 5.
  int32_t status[3] = {8, 0, 16};
  ZandsConstraintsGetRowResults(c, 0, pair, 3, force, torque, l, phi, indexSet, status);
  EXPECT_EQ(status[0], 8 | 3);
  EXPECT_EQ(status[1], 5);
  EXPECT_EQ(status[2], 16);  // between its bounds: unchanged
  // Values 0 to 3 of a block are the force and 4 to 7 the torque. Block 1 holds 10 + k, so
  // torque[2][2], its value 6, is 16.
  EXPECT_EQ(force[0][0], 1.0);
  EXPECT_EQ(torque[0][0], 5.0);
  EXPECT_EQ(force[1][0], 0.0);  // no body in that slot
  EXPECT_EQ(torque[1][3], 0.0);
  EXPECT_EQ(force[2][3], 13.0);
  EXPECT_EQ(torque[2][2], 16.0);
  EXPECT_EQ(l[2], 0.5);
  EXPECT_EQ(phi[1], 0.1);
  EXPECT_EQ(indexSet[2], 4);
}

TEST_F(ZandsConstraintsBuild, FillingAReservedRecordAllocatesNothing) {
  // Made after SetUp has reserved, so that work is not counted. The vectors inside each Builder do
  // allocate, but this counter does not see them.
  KyTest::MemoryApiCounter counter;
  for (int step = 0; step < 3; ++step) {
    ZandsConstraintsClear(c, 24, 4, 3);
    ZandsBody* pair[2] = {&bodies[0], &bodies[1]};
    for (int k = 0; k < 4; ++k) {
      // Four constraints of six rows fill the 24 reserved rows exactly, which must still be
      // accepted.
      Builder b(c, 6, k);
      ZandsConstraintsAddConstraintRows(c, &b.view, pair, 2, 6, 1);
    }
    EXPECT_EQ(c->rowCount, 24);
  }
  EXPECT_EQ(counter.allocations() + counter.destroys(), 0u);
}

TEST_F(ZandsConstraintsBuild, ConstraintsPastTheReservationAreRefused) {
  KyTest::LogCapture log;
  ZandsBody* one[1] = {&bodies[0]};
  Builder b(c, 13, 0.0);
  // One row more than the 24 reserved is enough for a refusal. It must come before any Jacobian is
  // copied, as the Builder holds only 13 rows.
  ZandsConstraintsAddConstraintRows(c, &b.view, one, 1, 25, 1);
  EXPECT_EQ(c->rowCount, 0);
  EXPECT_EQ(c->constraintCount, 0);
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
}

}  // namespace
