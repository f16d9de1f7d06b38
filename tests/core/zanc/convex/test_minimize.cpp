// The conjugate-gradient minimiser and its line search.
#include <gtest/gtest.h>

#include <cmath>

#include "ZancMinimize.h"

namespace {

double bowl(void*, const double x[2]) { return (x[0] - 1) * (x[0] - 1) + 10 * (x[1] + 2) * (x[1] + 2); }
void bowlGradient(void*, double out[2], const double x[2]) {
  out[0] = 2 * (x[0] - 1);
  out[1] = 20 * (x[1] + 2);
}
double flat(void*, const double*) { return 3.0; }
void flatGradient(void*, double out[2], const double*) { out[0] = out[1] = 0.0; }

struct Counted {
  int calls = 0;
  double centre = 0.0;
};
double parabola(void* c, double s) {
  Counted* k = static_cast<Counted*>(c);
  ++k->calls;
  return (s - k->centre) * (s - k->centre);
}
double parabolaSlope(void* c, double s) { return 2 * (s - static_cast<Counted*>(c)->centre); }

TEST(ConjugateGradient, FindsTheBowlsMinimum) {
  double p[2] = {0, 0};
  const double f = ZancConjugateGradientMinimize(p, 0.001, 0.001, {bowl, nullptr}, {bowlGradient, nullptr});
  EXPECT_NEAR(p[0], 1.0, 1e-3);
  EXPECT_NEAR(p[1], -2.0, 1e-3);
  EXPECT_NEAR(f, 0.0, 1e-5);
}

TEST(ConjugateGradient, ZeroStartGradientLeavesThePoint) {
  double p[2] = {0.25, -4};
  EXPECT_EQ(ZancConjugateGradientMinimize(p, 0.001, 0.001, {flat, nullptr}, {flatGradient, nullptr}), 3.0);
  EXPECT_EQ(p[0], 0.25);
  EXPECT_EQ(p[1], -4.0);
}

TEST(ConjugateGradient, BracketSwapsWhenTheSecondPointIsHigher) {
  Counted c;
  c.centre = -2.0;  // phi(1) = 9 > phi(0) = 4: the search turns towards negative s
  double a = 0, b = 1, k, fa, fb, fk;
  ZancBracketMinimum(&a, &b, &k, &fa, &fb, &fk, {parabola, &c});
  EXPECT_EQ(fa, parabola(&c, a));
  EXPECT_LT(fb, fa);
  EXPECT_LT(fb, fk);
  EXPECT_GT((b - a) * (k - b), 0.0);  // b between a and k
  EXPECT_LT(std::fmin(a, k), -2.0);
  EXPECT_GT(std::fmax(a, k), -2.0);
  EXPECT_LT(k, a);  // searched towards negative s
}

TEST(ConjugateGradient, BrentOutOfIterationsReturnsItsBest) {
  Counted c;
  c.centre = 0.3;
  double x = -1;
  // A zero tolerance never converges: the budget ends the search.
  const double f = ZancBrentMinimize(&x, 0.0, 0.5, 1.0, {parabola, &c}, {parabolaSlope, &c}, 0.0);
  EXPECT_NEAR(x, 0.3, 1e-6);
  EXPECT_EQ(f, parabola(&c, x));
  EXPECT_GE(c.calls, 100);
  // With a tolerance it stops early at the same place.
  Counted d;
  d.centre = 0.3;
  ZancBrentMinimize(&x, 0.0, 0.5, 1.0, {parabola, &d}, {parabolaSlope, &d}, 1e-6);
  EXPECT_NEAR(x, 0.3, 1e-5);
  EXPECT_LT(2 * d.calls, c.calls);
}

}  // namespace
