/*
 * Checks the random number functions in two ways: exact values where the sequence is fixed, and
 * ranges or averages where it is not. Generator objects each carry their own state, while the free
 * functions work on process-wide state that earlier tests may have moved. Tests of start-up values
 * therefore run in a new process, and others seed first or compare the state before and after a
 * call.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Ky/util/KyRandomNumberGenerator.h"

namespace {

using Ky::KyRandomNumberGenerator;

// Runs `check` in a freshly started copy of this program (gtest re-executes it for the
// "threadsafe" style), so the process-wide generators are in their start-up state whatever ran
// before. `check` prints what differs and returns whether all matched.
template <typename Check>
void expectInFreshProcess(Check check) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Changes in the child's memory do not reach the parent, so the outcome travels as the exit
  // status, 0 for a full match.
  EXPECT_EXIT(std::exit(check() ? 0 : 1), testing::ExitedWithCode(0), "");
}

// Compares exactly, with no tolerance. Seventeen significant digits are enough to tell any two
// doubles apart in the message.
bool same(const char* what, double actual, double expected) {
  if (actual == expected) return true;
  std::fprintf(stderr, "%s: %.17g, expected %.17g\n", what, actual, expected);
  return false;
}

TEST(RandomNumbers, StartUpSequenceIsSeed666) {
  expectInFreshProcess([] {
    KyRandomNumberGenerator fresh;
    // This is the shared generator's first draw, 3008354540 / 4294967295. The fresh object repeats
    // the same sequence from its own state, so drawing from one does not advance the other. Using
    // &= keeps later checks running after a mismatch, so each one is printed.
    bool ok = same("KyRandom(1.0)", Ky::KyRandom(1.0), 0.7004371240503241);
    ok &= same("fresh first", fresh.next(), 3008354540u);
    ok &= same("second", Ky::gKyRandomNumberGenerator.next(), 440739714u);
    ok &= same("third", Ky::gKyRandomNumberGenerator.next(), 3625754029u);
    ok &= same("fresh second", fresh.next(), 440739714u);
    ok &= same("fresh third", fresh.next(), 3625754029u);
    return ok;
  });
}

TEST(RandomNumbers, QuickGeneratorAndCachedGaussianAtStartUp) {
  expectInFreshProcess([] {
    bool ok = same("initial", Ky::KyRandomQuickState(), 1);
    Ky::KyRandomQuick();
    ok &= same("state 1", Ky::KyRandomQuickState(), 19350);
    ok &= same("draw 2", Ky::KyRandomQuick(), 77423 / 86436.0);
    Ky::KyRandomQuick();
    ok &= same("state 3", Ky::KyRandomQuickState(), 20752);

    const int32_t before = Ky::KyRandomQuickState();
    // Deviates come in pairs: the first call moves the state and keeps a second value, the next
    // call returns that value without drawing, and the third draws again. An odd number of earlier
    // calls would shift this pattern, hence the fresh process.
    const double first = Ky::KyGasDev();
    const int32_t afterPair = Ky::KyRandomQuickState();
    ok &= afterPair != before;
    const double second = Ky::KyGasDev();
    ok &= same("cached deviate leaves the state", Ky::KyRandomQuickState(), afterPair);
    ok &= std::isfinite(first) && std::isfinite(second) && first != second;
    Ky::KyGasDev();
    ok &= Ky::KyRandomQuickState() != afterPair;
    return ok;
  });
}

TEST(RandomNumbers, StaticSeedGivesTheReferenceTwister) {
  Ky::KyRandomStaticSeed(5489u);
  EXPECT_EQ(Ky::gKyRandomNumberGenerator.next(), 3499211612u);
  // One draw before the loop and 9998 in it make the next one the 10000th, the value the C++
  // standard gives for std::mt19937 with its default seed.
  for (int i = 2; i < 10000; ++i) Ky::gKyRandomNumberGenerator.next();
  EXPECT_EQ(Ky::gKyRandomNumberGenerator.next(), 4123659995u);
  // A seed holds until the next one: re-seeding restarts the sequence.
  Ky::KyRandomStaticSeed(5489u);
  // Scaling by 4294967295 cancels the division by the same number and gives back the raw draw.
  EXPECT_EQ(Ky::KyRandom(4294967295.0), 3499211612.0);
}

TEST(RandomNumbers, UniformFormsMapOneDrawEach) {
  KyRandomNumberGenerator a;
  KyRandomNumberGenerator b;
  // A braced list is evaluated left to right, so u[0] is the first draw. Both generators start
  // alike, and the equal draws at the end show that each form on b used exactly one.
  const double u[] = {a.next() / 4294967295.0, a.next() / 4294967295.0, a.next() / 4294967295.0,
                      a.next() / 4294967295.0};
  EXPECT_EQ(b.generate(3.0), u[0] * 3.0);
  EXPECT_EQ(b.generateSym(3.0), u[1] * 6.0 - 3.0);
  EXPECT_EQ(b.generateInRange(-1.0, 5.0), u[2] * 6.0 - 1.0);
  EXPECT_EQ(b.generateMeanDev(10.0, 2.0), u[3] * 4.0 - 2.0 + 10.0);
  EXPECT_EQ(a.next(), b.next());
}

TEST(RandomNumbers, DegenerateArgumentsDrawNothing) {
  KyRandomNumberGenerator generator;
  // The copy takes the state along, so equal next draws prove that a zero deviation used none.
  KyRandomNumberGenerator copy = generator;
  EXPECT_EQ(generator.generateGaussian(7.5, 0.0), 7.5);
  EXPECT_EQ(generator.next(), copy.next());

  const int32_t state = Ky::KyRandomQuickState();
  EXPECT_EQ(Ky::KyPoisson(0.0), 0);
  EXPECT_EQ(Ky::KyPoisson(-1.0), 0);
  EXPECT_EQ(Ky::KyRandomQuickState(), state);
}

TEST(RandomNumbers, GaussianAndPoissonMoments) {
  constexpr int kDraws = 1000000;
  Ky::KyRandomStaticSeed(12345u);
  double sum = 0.0;
  double squares = 0.0;
  for (int i = 0; i < kDraws; ++i) {
    const double x = Ky::KyRandomFnGaussian(10.0, 2.0);
    sum += x;
    squares += x * x;
  }
  const double mean = sum / kDraws;
  // Variance as the mean of squares less the squared mean: about 104 - 100 = 4 here, so a
  // deviation of 2.
  const double deviation = std::sqrt(squares / kDraws - mean * mean);
  EXPECT_NEAR(mean, 10.0, 0.05);
  EXPECT_NEAR(deviation, 2.0, 0.01);

  for (double expected : {4.0, 100.0}) {
    double total = 0.0;
    for (int i = 0; i < kDraws; ++i) total += Ky::KyPoisson(expected);
    // The tolerance is 0.04 for mean 4 and 1 for mean 100, far above the standard errors of 0.002
    // and 0.01 for a million draws.
    EXPECT_NEAR(total / kDraws, expected, 0.01 * expected) << "mean " << expected;
  }
}

TEST(RandomNumbers, GeometricDrawsStayInTheirDomains) {
  Ky::KyRandomStaticSeed(3u);
  using Vector3 = KyRandomNumberGenerator::Vector3;
  const Vector3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
  for (int i = 0; i < 1000; ++i) {
    double x = 0, y = 0, z = 0;
    Ky::KyDiscRandom(x, y);
    EXPECT_LE(x * x + y * y, 1.0);
    Ky::KySphereRandom(x, y, z);
    EXPECT_NEAR(x * x + y * y + z * z, 1.0, 1e-12);
    Vector3 v;
    Ky::KyRandomDirection(v);
    EXPECT_NEAR(v.norm(), 1.0, 1e-12);
    Ky::KyRandomVector(v, 0.3);
    EXPECT_NEAR(v.norm(), 1.0, 1e-12);
    // For a unit vector, y is the cosine of its angle to the y axis, so this keeps it within 0.3
    // radians of that axis.
    EXPECT_GE(v.y, std::cos(0.3) - 1e-12);
    Vector3 p;
    Ky::KyRandomPointInTriangle(p, a, b, c);
    // With these corners p.x and p.y are the weights of b and c, and 1 - p.x - p.y that of a. The
    // three checks say that no weight is negative.
    EXPECT_GE(p.x, 0.0);
    EXPECT_GE(p.y, 0.0);
    EXPECT_LE(p.x + p.y, 1.0 + 1e-12);
  }
}

}  // namespace
