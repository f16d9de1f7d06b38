// Solver data: sizing, copies and the text dumps.
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Ky/KySolverData.h"
#include "KyTestSupport.h"

namespace {

using Ky::KySolverData;

// Round trip through a temporary file, since printContent takes a path. The file is removed after
// reading, so each call sees only its own dump; if nothing could be read, the result is an empty
// string.
std::string dump(const KySolverData& data) {
  const std::string path = ::testing::TempDir() + "ky_solver_data_dump.txt";
  data.printContent(path.c_str());
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path.c_str());
  return text.str();
}

class SolverDataDump : public KyTest::LogTest {};

TEST_F(SolverDataDump, ZeroCountsPrintOnlyTheCountLine) {
  KySolverData data;
  // No section headings follow when there are no elements to print.
  EXPECT_EQ(dump(data), "Part count 0, constraint count 0, row count 0\n");
}

TEST_F(SolverDataDump, ASmallerSizeKeepsTheArraysAndZeroesTheLeadingElementsZeroFreesThem) {
  KySolverData data(4, 2, 6);
  // Non-zero values, so the zeros found after the reset prove that it cleared them.
  for (int i = 0; i < 4; ++i) data.mass[i] = 1.0 + i;
  double* kept = data.mass;
  data.reset(2, 1, 3);
  // Same address: shrinking from four parts to two reuses the allocation.
  EXPECT_EQ(data.mass, kept);
  EXPECT_EQ(data.mass[0], 0.0);
  EXPECT_EQ(data.mass[1], 0.0);
  EXPECT_EQ(data.partCount, 2);
  data.reset(0, 0, 0);
  EXPECT_EQ(data.mass, nullptr);
  EXPECT_EQ(data.phi, nullptr);
}

TEST_F(SolverDataDump, TheLargestDoublesPrintAsInfinities) {
  KySolverData data(1, 1, 2);
  data.low[0] = -DBL_MAX;
  data.upp[0] = DBL_MAX;
  data.rcount[0] = 2;
  data.bcount[0] = 1;
  data.bidsCount = 1;
  const std::string text = dump(data);
  // low has one element per row. Row 0 holds -DBL_MAX and prints as -inf; row 1 was never set and
  // prints as zero.
  EXPECT_NE(text.find("low:\n  -inf  0.000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("upp:\n  inf  0.000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("mass:\n  0.000\n"), std::string::npos) << text;
}

TEST_F(SolverDataDump, CopiesCarryTheHeaderArraysAndResult) {
  KySolverData source(2, 1, 3);
  source.timeStep = 0.01;
  source.mass[1] = 7.0;
  source.jac[5] = 2.5;
  // Creates the result that the next two lines write through.
  source.resetResult();
  source.getResult()->solverName = "std_constraint_solver";
  source.getResult()->lambda[2] = 0.75;

  KySolverData copy;
  // The target starts with zero counts, so the copy has to size its arrays as well as fill them.
  // With true the result comes along too.
  copy.copySolverData(source, true);
  EXPECT_EQ(copy.timeStep, 0.01);
  EXPECT_EQ(copy.mass[1], 7.0);
  EXPECT_EQ(copy.jac[5], 2.5);
  ASSERT_NE(copy.getResult(), nullptr);
  EXPECT_EQ(copy.getResult()->solverName, "std_constraint_solver");
  EXPECT_EQ(copy.getResult()->lambda[2], 0.75);

  // A source without a result changes nothing.
  KySolverData empty(2, 1, 3);
  // Its counts equal the target's, so only the absent result can stop the copy. That is logged at
  // debug level and the earlier lambda stays.
  copy.copySolverResult(empty);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KySolverData::copySolverResult: source has no result.\n"));
  EXPECT_EQ(copy.getResult()->lambda[2], 0.75);
}

}  // namespace
