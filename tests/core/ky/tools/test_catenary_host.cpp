// Catenaries as a host lays out cables of any size: the same cable scaled from a centimetre to a
// kilometre, asked for with a tolerance at or below the rounding of its length, is found, spans its
// ends at equal arcs and has the parameter of the closed form.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <Ky/Ky.h>

namespace catenary_host {

using V3 = KyMath::Vector3T<double>;

TEST(CatenaryHost, CablesOfEverySizeAreFoundToTheRoundingOfTheirLength) {
  const size_t n = 21;
  int found = 0, cases = 0;
  for (double scale : {0.01, 0.1, 1.0, 3.0, 10.0, 30.0, 100.0, 300.0, 1000.0})
    for (double ratio : {1.05, 1.5, 4.0})
      for (double rise : {0.0, 0.3, -0.5})
        for (double tolerance : {1e-14, 0.0}) {
          const std::string where = "scale " + std::to_string(scale) + " ratio " + std::to_string(ratio) + " rise " +
                                    std::to_string(rise) + " tolerance " + std::to_string(tolerance);
          const V3 p0(2.0 * scale, -scale, 5.0 * scale);
          const V3 p1 = p0 + V3(0.8 * scale, 0.6 * scale, rise * scale);
          const double span = scale, v = std::fabs(rise) * scale;
          const double L = ratio * (p1 - p0).norm();
          Ky::KyArray<V3> out;
          double a = 1.0;
          V3 vertex;
          ++cases;
          const bool ok = Ky::CreateCatenary(p0, p1, V3(0, 0, -9.81), L, n, out, &a, &vertex, 100, tolerance);
          EXPECT_TRUE(ok) << where;
          if (!ok) continue;
          ++found;
          ASSERT_EQ(out.size(), n) << where;
          // The closed form: the horizontal chord of the cable, sqrt(L^2 - v^2) = 2 a sinh(span / 2a).
          EXPECT_NEAR(2.0 * a * std::sinh(span / (2.0 * a)), std::sqrt(L * L - v * v), 1e-12 * L) << where;
          if (rise == 0.0) {
            EXPECT_NEAR(p0.z - vertex.z, a * (std::cosh(span / (2.0 * a)) - 1.0), 1e-12 * L) << where;
            // Its first half, from p0 to the vertex: the same parameter.
            Ky::KyArray<V3> half;
            double halfA = 1.0;
            EXPECT_TRUE(Ky::CreateHalfCatenary(p0, vertex, V3(0, 0, -9.81), 0.5 * L, n, half, &halfA, nullptr, 100,
                                               tolerance))
                << where << " half";
            EXPECT_NEAR(halfA, a, 1e-9 * a) << where << " half";
          }
          EXPECT_NEAR((out[0] - p0).norm(), 0.0, 1e-12 * L) << where;
          const double step = L / static_cast<double>(n - 1);
          for (size_t i = 1; i < n; ++i) EXPECT_LE((out[i] - out[i - 1]).norm(), step * (1.0 + 1e-9)) << where << " " << i;
          EXPECT_NEAR((out[n - 1] - out[n - 2]).norm(), step, 1e-2 * step) << where;  // the last arc ends on p1
        }
  EXPECT_EQ(found, cases);
}

// A cable that cannot span its ends still fails, whatever the tolerance: shorter than the straight
// distance, or hanging straight down.
TEST(CatenaryHost, ImpossibleCablesStillFailAtEveryTolerance) {
  for (double tolerance : {1e-14, 0.0, 1e-6}) {
    Ky::KyArray<V3> out;
    double a = 0.5;
    EXPECT_FALSE(Ky::CreateCatenary(V3(0, 0, 0), V3(100, 0, 0), V3(0, 0, -1), 99.0, 10, out, &a, nullptr, 100, tolerance));
    EXPECT_FALSE(Ky::CreateCatenary(V3(0, 0, 0), V3(3, 0, 4), V3(0, 0, -1), 4.9, 10, out, &a, nullptr, 100, tolerance));
    EXPECT_FALSE(Ky::CreateCatenary(V3(0, 0, 5), V3(0, 0, 0), V3(0, 0, -1), 9.0, 10, out, &a, nullptr, 100, tolerance));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(a, 0.5);
  }
}

}  // namespace catenary_host
