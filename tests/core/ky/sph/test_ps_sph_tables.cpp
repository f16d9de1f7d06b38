// Sampled interaction tables and the SPH kernel tables: filling, lookup by truncation (reads past
// the samples contribute nothing), copies, the printed self-check, and the shape of each kernel.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "Ky/particles/KyPsInteractionTable.h"
#include "Ky/sph/KyPsSphKernels.h"

namespace {

using Ky::KyPsInteractionTable;

// f(x) = x, or x with one sample spoiled.
class Identity : public KyPsInteractionTable {
 public:
  // The fill runs in this body, not in the base constructor, because a virtual call made during
  // base construction would not reach this class's computeValue.
  Identity(int32_t samples, double min, double max) : KyPsInteractionTable(samples, min, max, 1.0) {
    setTableContent();
  }
  double computeValue(double x) const override { return x; }
  // Writes the stored sample directly, so table and function disagree at k and the self-check has
  // something to find.
  void spoil(int32_t k) { values[k] = 5.0; }
};

std::string printed(const KyPsInteractionTable& table) {
  testing::internal::CaptureStdout();
  table.testTable();
  return testing::internal::GetCapturedStdout();
}

TEST(PsInteractionTable, FillsCountsAndReadsByTruncation) {
  Identity t(100, 0.0, 1.0);
  EXPECT_EQ(t.getSampleCount(), 100);
  // 100 samples span 99 intervals, so the inverse step over a range of 1 is 99, not 100.
  EXPECT_DOUBLE_EQ(t.getInverseStep(), 99.0);
  EXPECT_NEAR(t.getSample(99), 1.0, 1e-15);
  EXPECT_NEAR(t.getSample(50), 50.0 / 99.0, 1e-15);
  // Exact equality holds because a lookup returns the lower sample, 49/99, without interpolating.
  EXPECT_EQ(t.getValue(0.5), t.getSample(49)) << "index (int)(0.5 * 99) = 49";
  // Past the last sample, negative or NaN: no contribution instead of a read outside the table.
  EXPECT_EQ(t.getValue(1.0 + 2.0 / 99.0), 0.0);
  // 1e300 * 99 does not fit an integer index, so the range has to be checked before the
  // conversion.
  EXPECT_EQ(t.getValue(1e300), 0.0);
  EXPECT_EQ(t.getValue(-0.5), 0.0);
  // NaN fails every ordered comparison, so a check that only rejects "too small" or "too large"
  // would let it through.
  EXPECT_EQ(t.getValue(std::numeric_limits<double>::quiet_NaN()), 0.0);

  // A request for 250 samples is cut to 100.
  EXPECT_EQ(Identity(250, 0.0, 1.0).getSampleCount(), 100);
  Identity shortTable(10, 0.0, 1.0);
  // 0.99 * 9 = 8.91 truncates to 8; below, 1.2 * 9 = 10.8 gives 10, so lookups stop at the table's
  // own count, not at 100.
  EXPECT_EQ(shortTable.getValue(0.99), shortTable.getSample(8));
  EXPECT_EQ(shortTable.getValue(1.2), 0.0) << "index 10 of a 10-sample table";

  // The base function is zero everywhere, whatever the last argument, yet the step still follows
  // from the range.
  KyPsInteractionTable base(100, 0.0, 1.0, 5.0);
  base.setTableContent();
  for (int32_t k = 0; k < 100; ++k) EXPECT_EQ(base.getSample(k), 0.0);
  EXPECT_DOUBLE_EQ(base.getInverseStep(), 99.0);
}

TEST(PsInteractionTable, CopyFromTakesTheOtherCountAndKeepsTheRest) {
  Identity target(100, 0.0, 1.0);
  Identity source(50, 0.0, 2.0);
  // Index 75 lies past the source's 50 samples, so the copy must leave it alone.
  const double kept = target.getSample(75);
  target.copyFrom(&source);
  EXPECT_EQ(target.getSampleCount(), 50);
  EXPECT_EQ(target.getMaxDist(), 2.0);
  EXPECT_DOUBLE_EQ(target.getInverseStep(), 49.0 / 2.0);
  for (int32_t k = 0; k < 50; ++k) EXPECT_EQ(target.getSample(k), source.getSample(k));
  // Only the first 50 samples are overwritten; the tail still holds the target's own k/99, which
  // getSample can read although the count is now 50.
  for (int32_t k = 50; k < 100; ++k) EXPECT_NEAR(target.getSample(k), k / 99.0, 1e-15);
  EXPECT_EQ(target.getSample(75), kept);
  EXPECT_EQ(target.computeValue(3.0), 3.0) << "the function stays the target's";
}

TEST(PsInteractionTable, SelfCheckPrintsOnlyRealDisagreements) {
  Identity t(100, 0.0, 1.0);
  // The first point sits on index 0; a correct table has no error.
  EXPECT_EQ(printed(t), "reach lower bound at i=1 with extracted index 0\n");
  Identity shorter(60, 0.0, 1.0);
  const std::string s = printed(shorter);
  EXPECT_EQ(s.find("table error"), std::string::npos);
  // The check walks on past a 60-sample table: point i extracts index i - 1, so i=61 is the first
  // beyond the last sample, 59.
  EXPECT_NE(s.find("reach upper bound at i=61 with extracted index 60\n"), std::string::npos);
  t.spoil(40);
  EXPECT_NE(printed(t).find("table error\n"), std::string::npos);
}

TEST(PsInteractionTable, LennardJonesTableFollowsTheInversePowerTwelve) {
  Ky::KyPsLennardJonesInteractionTable lj(100, 0.5, 2.0, 3.0);
  // 0.5^-12 is 4096, so the first sample is 12288; the last is 3/4096.
  EXPECT_DOUBLE_EQ(lj.getSample(0), 3.0 * std::pow(0.5, -12.0));
  EXPECT_NEAR(lj.getSample(99), 3.0 * std::pow(2.0, -12.0), 1e-15);
}

TEST(PsSphKernels, RangesCoefficientsAndFirstSamples) {
  const double h = 0.1, k = 1.5666814710608448;
  Ky::KyPsKernelPoly6 poly6(100, 0.0, h, k);
  Ky::KyPsKernelSpiky spiky(100, 0.0, h, k);
  // Poly6's range ends at h * h = 0.01 but spiky's at h = 0.1, so a lookup argument for one does
  // not suit the other.
  EXPECT_NEAR(poly6.getMaxDist(), h * h, 1e-18);
  EXPECT_NEAR(poly6.getSample(0), k / (h * h * h), 1e-12 * k / (h * h * h));
  EXPECT_EQ(spiky.getMaxDist(), h);
  EXPECT_NEAR(spiky.getSample(0), k / (h * h * h), 1e-12 * k / (h * h * h)) << "k h^-6 h^3";
  EXPECT_NE(poly6.getSample(50), spiky.getSample(50)) << "same formula, other range";

  Ky::KyPsKernelDSpiky dspiky(100, 0.0, h, k);
  Ky::KyPsKernelPoly6Gradient gradient(100, 0.0, h, k);
  Ky::KyPsKernelPoly6Laplacian laplacian(100, 0.0, h, k);
  Ky::KyPsKernelViscosity viscosity(100, 0.0, h, k);
  // This kernel needs a minimum above 0, since its first sample is not finite there.
  Ky::KyPsKernelLJnm lj(100, 0.01, h, 1.0, 6, 2);
  const KyPsInteractionTable* all[] = {&poly6, &spiky, &dspiky, &gradient, &laplacian, &viscosity, &lj};
  for (const KyPsInteractionTable* t : all) {
    // The tolerance scales with the first sample because the kernels' magnitudes differ by powers
    // of h.
    EXPECT_NEAR(t->getSample(99), 0.0, 1e-9 * std::fabs(t->getSample(0))) << "0 at the maximum";
    EXPECT_EQ(t->getSampleCount(), 100);
  }
  for (int32_t i = 0; i < 100; ++i) {
    EXPECT_LE(dspiky.getSample(i), 0.0);
    EXPECT_LE(gradient.getSample(i), 0.0);
  }
  // The Laplacian is negative below 3a/7 and positive above (up to a).
  const double a = h * h, x0 = 3.0 * a / 7.0;
  EXPECT_LT(laplacian.computeValue(x0 * 0.99), 0.0);
  EXPECT_GT(laplacian.computeValue(x0 * 1.01), 0.0);
  EXPECT_NEAR(laplacian.computeValue(x0), 0.0, 1e-9 * std::fabs(laplacian.getSample(0)));
  for (int32_t i = 1; i < 99; ++i) {
    const double x = i * a / 99.0;
    // The root falls at index 3 * 99 / 7 = 42.4, so samples 42 and 43, within one step of it, are
    // left out.
    if (std::fabs(x - x0) > a / 99.0) {
      EXPECT_EQ(laplacian.getSample(i) > 0.0, x > x0) << i;
    }
  }
  EXPECT_NEAR(viscosity.getSample(0), k * std::pow(h, -6.0) * h, 1e-6);
}

TEST(PsSphKernels, NmRepulsionIsPositiveAndGrowsInward) {
  Ky::KyPsKernelLJnm lj(100, 0.01, 0.1, 1.0, 6, 2);
  // The limits are passed as distances but stored squared: 0.01 and 0.1 become 1e-4 and 1e-2.
  EXPECT_NEAR(lj.getMinDist(), 1e-4, 1e-17);
  EXPECT_NEAR(lj.getMaxDist(), 1e-2, 1e-16);
  EXPECT_NEAR(lj.getSample(99), 0.0, 1e-9);
  // Stops before sample 99, which is zero and has no successor to compare with.
  for (int32_t i = 0; i < 99; ++i) {
    EXPECT_GT(lj.getSample(i), 0.0);
    EXPECT_GT(lj.getSample(i), lj.getSample(i + 1));
  }
  const double x = lj.getMinDist(), b = lj.getMaxDist() / x;
  // With b = 100 and x = 1e-4 this is (1e12 - 1e4) / 1e-4, about 1e16.
  EXPECT_DOUBLE_EQ(lj.getSample(0), (std::pow(b, 6.0) - b * b) / x);
  EXPECT_FALSE(std::isfinite(Ky::KyPsKernelLJnm(100, 0.0, 0.1, 1.0, 6, 2).getSample(0))) << "minimum 0";
}

TEST(PsSphKernels, CopiesKeepSamplesAndExponents) {
  Ky::KyPsKernelLJnm lj(100, 0.01, 0.1, 2.0, 6, 2);
  Ky::KyPsKernelLJnm copy(lj);
  EXPECT_EQ(copy.getN(), 6);
  EXPECT_EQ(copy.getM(), 2);
  // Starts with a different count, range, coefficient and exponents, so anything the assignment
  // failed to carry over would show.
  Ky::KyPsKernelLJnm assigned(10, 0.02, 0.2, 1.0, 3, 1);
  assigned = lj;
  EXPECT_EQ(assigned.getN(), 6);
  EXPECT_EQ(assigned.getM(), 2);
  for (int32_t i = 0; i < 100; ++i) {
    EXPECT_EQ(copy.getSample(i), lj.getSample(i));
    EXPECT_EQ(assigned.getSample(i), lj.getSample(i));
  }
  Ky::KyPsKernelPoly6 poly6(100, 0.0, 0.1, 1.0);
  // Copying into the base type keeps the samples but drops the kernel's override, so computeValue
  // is the base's zero.
  KyPsInteractionTable plain(poly6);  // a plain table with the kernel's samples
  EXPECT_EQ(plain.getSample(10), poly6.getSample(10));
  EXPECT_EQ(plain.computeValue(0.0), 0.0);
}

}  // namespace
