// Solver data: sizing, copies and the text dumps.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Ky/universe/KySolverData.h"
#include "KyTestSupport.h"

namespace {

using Ky::KySolverData;

// Goes through a file because printContent takes a path. The file is removed once read, so the
// next dump, which uses the same name, starts without leftovers.
std::string dump(const KySolverData& data) {
  const std::string path = ::testing::TempDir() + "ky_solver_data_dump.txt";
  data.printContent(path.c_str());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path.c_str());
  return text.str();
}

// The LogTest base supplies the log that the copy test searches for its debug message.
class SolverDataDump : public KyTest::LogTest {};

TEST_F(SolverDataDump, ZeroCountsPrintOnlyTheCountLine) {
  KySolverData data;
  EXPECT_EQ(dump(data), "Part count 0, constraint count 0, row count 0\n");
}

// Shrinking must reuse the storage: the pointer taken before reset is compared with the one after
// it. The masses start at 1, 2, 3 and 4, so the zeros read back in the first two can only come
// from the reset.
TEST_F(SolverDataDump, ASmallerSizeKeepsTheArraysAndZeroesTheLeadingElementsZeroFreesThem) {
  KySolverData data(4, 2, 6);
  for (int i = 0; i < 4; ++i) data.mass[i] = 1.0 + i;
  double* kept = data.mass;
  data.reset(2, 1, 3);
  EXPECT_EQ(data.mass, kept);
  EXPECT_EQ(data.mass[0], 0.0);
  EXPECT_EQ(data.mass[1], 0.0);
  EXPECT_EQ(data.partCount, 2);
  // With all counts zero the arrays are given up altogether, so the pointers themselves become
  // null and must not be indexed.
  data.reset(0, 0, 0);
  EXPECT_EQ(data.mass, nullptr);
  EXPECT_EQ(data.phi, nullptr);
}

// Only row 0 gets bounds, so each dumped line shows an infinity next to the untouched 0.000 of row
// 1. The text is matched with its spacing and newlines, which makes a change of the dump's format
// fail here too.
TEST_F(SolverDataDump, TheLargestDoublesPrintAsInfinities) {
  KySolverData data(1, 1, 2);
  data.low[0] = -DBL_MAX;
  data.upp[0] = DBL_MAX;
  // One constraint of two rows on one body, in step with the one part, one constraint and two rows
  // the data was sized for.
  data.rcount[0] = 2;
  data.bcount[0] = 1;
  data.bidsCount = 1;
  const std::string text = dump(data);
  EXPECT_NE(text.find("low:\n  -inf  0.000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("upp:\n  inf  0.000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("mass:\n  0.000\n"), std::string::npos) << text;
}

TEST_F(SolverDataDump, CopiesCarryTheHeaderArraysAndResult) {
  KySolverData source(2, 1, 3);
  source.timeStep = 0.01;
  source.mass[1] = 7.0;
  // Rows of the Jacobian are six wide, so element 5 is the last entry of row 0.
  source.jac[5] = 2.5;
  // Freshly sized data has no result, so resetResult must come before getResult is dereferenced.
  source.resetResult();
  source.getResult()->solverName = "std_constraint_solver";
  source.getResult()->lambda[2] = 0.75;

  // The target starts without any size, so the copy has to bring the counts and storage along with
  // the values.
  KySolverData copy;
  copy.copySolverData(source, true);
  EXPECT_EQ(copy.timeStep, 0.01);
  EXPECT_EQ(copy.mass[1], 7.0);
  EXPECT_EQ(copy.jac[5], 2.5);
  ASSERT_NE(copy.getResult(), nullptr);
  EXPECT_EQ(copy.getResult()->solverName, "std_constraint_solver");
  EXPECT_EQ(copy.getResult()->lambda[2], 0.75);

  // A source without a result changes nothing.
  KySolverData empty(2, 1, 3);
  // The source was sized but never given a result: the copy only logs, and the 0.75 copied before
  // must survive.
  copy.copySolverResult(empty);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KySolverData::copySolverResult: source has no result.\n"));
  EXPECT_EQ(copy.getResult()->lambda[2], 0.75);
}

}  // namespace

#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandcPointJoints.h"
#include "ZandsConstraints.h"

namespace {

// A pendulum part hung from the world by a ball-and-socket record, stepped by the frame: the
// solved partition is recorded with its result.
TEST_F(SolverDataDump, RecordsAPendulumPartition) {
  auto* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  auto* bob = new Ky::KyPart(3.0);
  universe->addPart(bob);
  bob->setPosition(1.0, 0.0, 0.0);
  {
    Ky::KyMassProperties mp = bob->getMassProperties();
    Ky::KyMassProperties::Matrix6 added = {};
    added[0][0] = added[1][1] = added[2][2] = 0.5;
    added[0][4] = added[4][0] = 0.25;
    mp.setAddedMassTensor(added);
    bob->setMassProperties(mp);
  }
  ZandWorld* world = universe->getZandWorld();
  // The joint is built directly on the solver's records, so the test itself sets its world and
  // raises the record count. Bodies and attachment positions are filled in before the insertion.
  ZandBaseConstraint* joint = ZandBallAndSocketCreate(&world->constraintPool);
  joint->world = world;
  ++world->constraintRecordCount;
  ZandConstraintSetBodies(joint, bob->getZandBody(), nullptr);
  ZandConstraintSetAttachmentPosition(joint, 0, 0.0, 0.0, 0.0);
  ZandConstraintSetAttachmentPosition(joint, 1, 0.0, 0.0, 0.0);
  ZandWorldInsertConstraint(joint);
  frame->step();

  // The filter is made after the step, when the partition has been solved and holds its
  // multipliers.
  Ky::KyPartitionFilter filter(universe);
  ASSERT_EQ(filter.getPartitionCount(), 1);
  const Ky::KyPartitionFilter::Partition partition = filter.getPartition(0);
  KySolverData data(partition, true);
  EXPECT_EQ(data.partCount, 1);
  EXPECT_EQ(data.constraintCount, 1);
  EXPECT_EQ(data.rowCount, 3);
  EXPECT_EQ(data.mass[0], 3.0);
  EXPECT_EQ(data.bcount[0], 1);
  // Three rows times six columns times one body; the world side adds no columns.
  EXPECT_EQ(data.jacobianCount, 18);
  // The bob is the first body of a primary partition.
  EXPECT_EQ(data.idxInPrimary[0], 0);
  EXPECT_EQ(data.primaryIdx[0], partition.getPartitionID());
  EXPECT_EQ(data.hasAddedMass[0], 1);
  // The tensor is flattened as 6 * row + column: 4 is [0][4], 24 is [4][0], 14 is [2][2], and 1 is
  // [0][1], which was left zero.
  EXPECT_EQ(data.addedMass[0], 0.5);
  EXPECT_EQ(data.addedMass[4], 0.25);
  EXPECT_EQ(data.addedMass[24], 0.25);
  EXPECT_EQ(data.addedMass[1], 0.0);
  EXPECT_EQ(data.addedMass[14], 0.5);
  EXPECT_EQ(data.geometricStiffnessCount, 0);  // a ball and socket has no stiffness block
  for (int r = 0; r < 3; ++r)
    for (int k = 0; k < 6; ++k)
      EXPECT_EQ(data.jac[6 * r + k], partition.getConstraint(0).getPartJacobianRow(0, r)[k]) << r << " " << k;
  ASSERT_NE(data.getResult(), nullptr);
  EXPECT_EQ(data.getResult()->solverName, "std_constraint_solver");
  for (int r = 0; r < 3; ++r) EXPECT_EQ(data.getResult()->lambda[r], partition.getLambdaVector()[r]) << r;
  // Absolute values are summed because multipliers of opposite sign could otherwise cancel.
  double held = 0.0;  // the joint holds the bob against gravity
  for (int r = 0; r < 3; ++r) held += std::fabs(data.getResult()->lambda[r]);
  EXPECT_GT(held, 0.0);
  const Ky::KyPartitionFilter::PartitionStatistics statistics = filter.getPartitionStatistics(0);
  EXPECT_EQ(data.getResult()->lcpIterationCount, statistics.iterationSum);
  EXPECT_EQ(data.getResult()->iterationMax, statistics.iterationMax);
  EXPECT_EQ(data.getResult()->failureCount, statistics.failureCount);
  EXPECT_EQ(data.getResult()->residual, statistics.residual);
  EXPECT_EQ(data.getResult()->solveTime, statistics.solveTime);

  // Velocity and position are taken from the part after the step; element 12 of the body's
  // transform is the x of its translation.
  KySolverData::copyIntegrationResult({bob}, data);
  EXPECT_EQ(data.getResult()->vel[2], bob->getLinearVelocity().z);
  EXPECT_EQ(data.getResult()->pos[0], bob->getZandBody()->solver.transform[12]);

  // No host-side constraint object stands for this joint, so the test detaches it before releasing
  // the frame.
  ZandBodyRemoveConstraints(bob->getZandBody());
  Ky::KyFrame::release();
}

// A bob hung below the world point by a ball-and-socket whose slot 0 is the world: the
// partition keeps the bob's terms in slot 1's groups, the solver data in its part's (first).
TEST_F(SolverDataDump, ABlockWithSlot0EmptyIsRecordedInItsPartsOrder) {
  auto* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  auto* bob = new Ky::KyPart(3.0);
  universe->addPart(bob);
  bob->setPosition(0.0, -1.0, 0.0);
  ZandWorld* world = universe->getZandWorld();
  ZandBaseConstraint* joint = ZandBallAndSocketCreate(&world->constraintPool);
  joint->world = world;
  ++world->constraintRecordCount;
  ZandConstraintSetBodies(joint, nullptr, bob->getZandBody());
  ZandConstraintSetAttachmentPosition(joint, 0, 0.0, 0.0, 0.0);
  ZandConstraintSetAttachmentPosition(joint, 1, 0.0, 0.0, 0.0);
  // Asks for the stiffness block, which the joint of the test above, without this flag, did not
  // produce.
  joint->core.hasGeometricStiffness = 1;
  ZandWorldInsertConstraint(joint);
  frame->step();  // the block of a step reads the multipliers of the one before
  frame->step();

  Ky::KyPartitionFilter filter(universe);
  ASSERT_EQ(filter.getPartitionCount(), 1);
  const Ky::KyPartitionFilter::Partition partition = filter.getPartition(0);
  const ZandsConstraints* rows = partition.getZandsConstraints();
  ASSERT_EQ(rows->geometricStiffnessCount, 1);
  EXPECT_EQ(rows->geometricStiffnessFirstSlot[0], 1);
  KySolverData data(partition, true);
  ASSERT_EQ(data.geometricStiffnessCount, 1);
  const double* k = rows->geometricStiffnessBlocks[0].values;
  double largest = 0.0;
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 12; ++j) {
      // Adding 6 modulo 12 swaps the two six-wide body groups in both rows and columns: i = 2, j =
      // 9 reads row 8, column 3 of the partition's block, element 99.
      EXPECT_EQ(data.geometricStiffnessBlocks[12 * i + j], k[12 * ((i + 6) % 12) + (j + 6) % 12]) << i << "," << j;
      // Tracks the largest term of slot 1's last three rows and columns, since two blocks full of
      // zeros would also compare equal.
      if (i >= 9 && j >= 9) largest = std::fmax(largest, std::fabs(k[12 * i + j]));
    }
  EXPECT_GT(largest, 1.0) << "the bob's point term is in K[A1, A1]";

  ZandBodyRemoveConstraints(bob->getZandBody());
  Ky::KyFrame::release();
}

}  // namespace
