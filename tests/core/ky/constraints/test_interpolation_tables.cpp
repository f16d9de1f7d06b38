// The interpolation tables and the rolling-resistance models of tyres.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <stdexcept>
#include <vector>

#include "Ky/drives/KyRollingResistance.h"
#include "Ky/constraints/KyTable.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"

namespace {

using namespace Ky;

// Compared whole with the captured log, trailing newline included, so a change to the wording in
// the lookup has to be made here too.
const char* const kInterpXError = "KyTable1D::interp_x: interpolation error. x[0] or x[size-1] is returned!!!\n";
const char* const kModelError = "KyRollingResistanceCoeffParams:: invalid rolling resistance type.\n";

// Slopes of 10 and 30 differ on purpose in effect: a result computed on the wrong segment cannot
// pass for the right one.
class Table1D : public KyTest::LogTest {
 protected:
  // These arrays must stay declared ahead of the table: members are initialised in declaration
  // order, and the table's constructor reads both.
  const double x[3] = {0, 1, 2};
  const double y[3] = {0, 10, 40};
  KyTable1D table{3, x, y};
};

TEST_F(Table1D, InterpolatesInsideAndHoldsTheEnds) {
  const struct {
    double x, y;
  } cases[] = {{1.5, 25}, {-1, 0}, {5, 40}, {0, 0}, {1, 10}, {2, 40}, {0.25, 2.5}};
  // At 1.5 the second segment gives 10 + 30 * 0.5 = 25, and at 0.25 the first gives 10 * 0.25 =
  // 2.5. Beyond the ends, -1 and 5 give the end ordinates 0 and 40.
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(table.interp_y(c.x), c.y) << c.x;
  // Holding an end is silent here, unlike the inverse lookup, which logs when the value lies
  // outside.
  EXPECT_EQ(log.count(KY_LOG_DEBUG), 0u);
}

TEST_F(Table1D, InverseLookupTakesTheFirstBracketingSegmentAndLogsOutside) {
  // 25 lies between the ordinates 10 and 40, so the abscissa is 1 + (25 - 10) / 30 = 1.5.
  EXPECT_DOUBLE_EQ(table.interp_x(25), 1.5);
  EXPECT_DOUBLE_EQ(table.interp_x(10), 1.0);
  EXPECT_EQ(log.count(KY_LOG_DEBUG), 0u);
  // Above the last ordinate the last abscissa comes back, below the first one the first, with one
  // debug message for each call.
  EXPECT_DOUBLE_EQ(table.interp_x(50), 2.0);
  EXPECT_DOUBLE_EQ(table.interp_x(-5), 0.0);
  EXPECT_EQ(log.texts(KY_LOG_DEBUG), (std::vector<std::string>{kInterpXError, kInterpXError}));

  const double hump[3] = {0, 10, 5};
  table.set(3, x, hump);
  // The value 7 is met twice, on the rise at 0.7 and on the fall at 1 + 3 / 5 = 1.6. The earlier
  // segment wins.
  EXPECT_DOUBLE_EQ(table.interp_x(7), 0.7);
  // Falling at the end: a value above the last ordinate is beyond the first point's side.
  const double falling[3] = {40, 10, 0};
  table.set(3, x, falling);
  // With falling ordinates the ends swap roles: -1 lies past the last point and gives 2, 50 lies
  // past the first and gives 0.
  EXPECT_DOUBLE_EQ(table.interp_x(-1), 2.0);
  EXPECT_DOUBLE_EQ(table.interp_x(50), 0.0);
  // A single point has no segment.
  table.set(1, x, y);
  // The only abscissa, 0, is returned and logged as an error. That makes five messages: two from
  // the rising table, two from the falling one and this.
  EXPECT_DOUBLE_EQ(table.interp_x(3), 0.0);
  EXPECT_EQ(log.count(KY_LOG_DEBUG), 5u);
}

TEST_F(Table1D, FlatSegmentsAndRepeatedAbscissaeStayFinite) {
  const double flat[3] = {5, 5, 10};
  table.set(3, x, flat);
  EXPECT_EQ(table.interp_x(5), 0.0);  // the flat segment's left end, no 0/0
  const double xs[4] = {0, 1, 1, 2};
  const double ys[4] = {0, 10, 20, 30};
  table.set(4, xs, ys);
  // A repeated abscissa is a jump from 10 to 20. Exactly on it the first of the two points
  // answers; to its right the segment starts from the second, so 1.5 gives 20 + 10 * 0.5 = 25.
  EXPECT_DOUBLE_EQ(table.interp_y(1), 10.0);
  EXPECT_DOUBLE_EQ(table.interp_y(1.5), 25.0);
  EXPECT_DOUBLE_EQ(table.interp_y(0.5), 5.0);
}

// The lookup searches a bucket of the abscissae: it must agree with a plain binary search on
// uneven, clustered and repeated abscissae, at the points themselves and between them.
TEST(Table1DLookup, AgreesWithABinarySearchOnUnevenAbscissae) {
  // The seed is fixed so that a failure can be repeated.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<double> x, y;
  double at = -3.0;
  for (int i = 0; i < 300; ++i) {
    // Clusters, long gaps and repeated points.
    const double r = unit(rng);
    // About a tenth of the points repeat the one before, six tenths follow within 1e-3 and the
    // rest within 5. No step is negative, so the abscissae stay sorted, as the binary search
    // requires.
    at += r < 0.1 ? 0.0 : (r < 0.7 ? 1e-3 * unit(rng) : 5.0 * unit(rng));
    x.push_back(at);
    // The term in i gives repeated abscissae different ordinates; with the sine alone, taking the
    // wrong one of them would go unnoticed.
    y.push_back(std::sin(at) + 0.01 * i);
  }
  // The two bounds differ only when q is itself an abscissa. The lower one is then the first of
  // its repeats; otherwise the left point is the one just before the upper bound.
  auto reference = [&](double q) {
    const double* first = x.data();
    const double* last = first + x.size();
    const double* lower = std::lower_bound(first, last, q);
    const double* upper = std::upper_bound(lower, last, q);
    // These returns also keep the indices below in range: past them a point at or below q and a
    // point above q both exist.
    if (upper == first) return y.front();
    if (upper == last) return y.back();
    const size_t i = static_cast<size_t>((lower != upper ? lower : upper - 1) - first);
    const size_t u = static_cast<size_t>(upper - first);
    // The divisor is never zero, since x[u] > q >= x[i]. On an abscissa the factor q - x[i] is
    // zero and y[i] comes out exactly, even if the next point repeats it; between points u is i +
    // 1.
    return y[i] + (y[i + 1] - y[i]) * (q - x[i]) / (x[u] - x[i]);
  };
  const KyTable1D table(static_cast<int>(x.size()), x.data(), y.data());
  // Reaching one unit past both ends makes some of the queries fall where the end ordinates are
  // held.
  std::uniform_real_distribution<double> pick(x.front() - 1.0, x.back() + 1.0);
  for (int k = 0; k < 20000; ++k) {
    const double q = pick(rng);
    // The comparison is exact, without a tolerance, so reordering the arithmetic in the table's
    // interpolation can fail here through rounding alone.
    ASSERT_EQ(table.interp_y(q), reference(q)) << q;
  }
  {
    // Lookups allocate nothing.
    KyTest::MemoryApiCounter memory;
    KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
    double sum = 0.0;
    // Both lookups are summed and the sum is checked below, so their results are used and the
    // calls cannot be dropped as dead code.
    for (double q : x) sum += table.interp_y(q) + table.interp_x(q);
    EXPECT_EQ(heap.stop(), 0u);
    EXPECT_EQ(memory.allocations(), 0u);
    EXPECT_TRUE(std::isfinite(sum));
  }
  for (double q : x) ASSERT_EQ(table.interp_y(q), reference(q)) << q;
  // The next double above an abscissa must start from the last of its repeats, whereas the
  // abscissa itself takes the first.
  for (double q : x) ASSERT_EQ(table.interp_y(std::nextafter(q, 1e300)), reference(std::nextafter(q, 1e300))) << q;
  // Comparisons with NaN are false, so an upper bound search runs to the end of the points, which
  // is the case that answers with the last ordinate.
  EXPECT_EQ(table.interp_y(std::nan("")), y.back());
}

TEST_F(Table1D, EmptyClearedAndNegativeTablesAnswerZero) {
  KyTable1D copy(table);
  table.clear();
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(table.interp_y(1.5), 0.0);
  EXPECT_EQ(table.interp_x(25), 0.0);
  EXPECT_DOUBLE_EQ(copy.interp_y(1.5), 25.0);  // the copy owns its points
  // A negative count makes an empty table even though the arrays passed hold points.
  KyTable1D negative(-3, x, y);
  EXPECT_TRUE(negative.empty());
  EXPECT_EQ(negative.interp_y(1), 0.0);
  // Assigning to an empty table must bring in the points along with the count.
  negative = copy;
  EXPECT_DOUBLE_EQ(negative.interp_x(25), 1.5);
  // An empty table answers zero without a message, unlike a value outside a filled one.
  EXPECT_EQ(log.count(KY_LOG_DEBUG), 0u);
}

TEST(Table2D, BilinearInsideAndEndRowsAndColumnsHeld) {
  // The ordinates are stored row by row, z[i * 2 + j] for x[i] and y[j], so this table is 2x + y.
  const double x[2] = {0, 1}, y[2] = {0, 1}, z[4] = {0, 1, 2, 3};
  KyTable2D t(2, 2, x, y, z);
  EXPECT_DOUBLE_EQ(t.interp_z(0.5, 0.5), 1.5);
  // Each coordinate is held on its own: x = 2 becomes 1 while y still interpolates, giving 2 + 0.5
  // = 2.5.
  EXPECT_DOUBLE_EQ(t.interp_z(2, 0.5), 2.5);
  EXPECT_DOUBLE_EQ(t.interp_z(-1, -1), 0.0);
  EXPECT_DOUBLE_EQ(t.interp_z(0.5, 7), 2.0);
  EXPECT_DOUBLE_EQ(t.interp_z(0.5, -7), 1.0);

  // A bilinear function is reproduced exactly on an uneven grid.
  auto f = [](double a, double b) { return 2 * a + 3 * b + a * b; };
  const double gx[3] = {0, 1, 3}, gy[3] = {0, 2, 5};
  double gz[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) gz[i * 3 + j] = f(gx[i], gy[j]);
  KyTable2D g(3, 3, gx, gy, gz);
  // 1.0 and 2.0 lie on grid lines, where two cells meet and must agree; the other values fall
  // inside cells.
  for (double a : {0.3, 1.0, 2.2, 2.9})
    for (double b : {0.1, 2.0, 3.3, 4.9}) EXPECT_NEAR(g.interp_z(a, b), f(a, b), 1e-12) << a << ", " << b;
  // The first index runs along x and the second along y: f(3, 2) = 18 here and f(1, 5) = 22 below.
  // Swapped indices would give other values.
  EXPECT_DOUBLE_EQ(g.zval(2, 1), f(3, 2));
  EXPECT_DOUBLE_EQ(g.zrow(1)[2], f(1, 5));
}

TEST(Table2DLog, EmptyTablesAndBadIndicesAnswerZero) {
  KyTest::LogCapture log;
  const double x[2] = {0, 1}, y[2] = {0, 1}, z[4] = {0, 1, 2, 3};
  KyTable2D t(2, 2, x, y, z);
  EXPECT_EQ(t.zval(2, 0), 0.0);
  EXPECT_EQ(t.zval(0, -1), 0.0);
  EXPECT_EQ(t.zrow(2), nullptr);
  // One message for each of the three bad indices; a row has no zero to return, so it answers with
  // a null pointer that callers must check.
  EXPECT_EQ(log.count(KY_LOG_DEBUG), 3u);
  EXPECT_TRUE(log.contains(KY_LOG_DEBUG, "KyTable2D::zrow: invalid index 2.\n"));
  KyTable2D copy = t;
  t.clear();
  EXPECT_TRUE(t.empty());
  EXPECT_EQ(t.interp_z(0.5, 0.5), 0.0);
  EXPECT_DOUBLE_EQ(copy.interp_z(0.5, 0.5), 1.5);
  KyTable2D none;
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.interp_z(1, 1), 0.0);
  // One dimension of zero is enough to make the whole table empty.
  KyTable2D noColumns(2, 0, x, y, z);
  EXPECT_TRUE(noColumns.empty());
  EXPECT_EQ(noColumns.interp_z(0.5, 0.5), 0.0);
  KyTable2D negative(-2, 2, x, y, z);
  EXPECT_TRUE(negative.empty());
}

TEST(RollingResistance, ModelsGiveTheirCoefficients) {
  KyRollingResistanceSpeed speed;
  EXPECT_FALSE(speed.isRollingResistanceEffective());
  speed.setRollingResistanceBaseCoeff(0.01);
  speed.setRollingResistanceSpeedFactor(0.001);
  // At speed 10 the law is 0.01 + 0.001 * 10^exponent: exponent 2 gives 0.11, and exponent 0
  // leaves the constant 0.011.
  const struct {
    double exponent, expected;
  } laws[] = {{2, 0.11}, {1.5, 0.0416228}, {1, 0.02}, {0, 0.011}, {3, 1.01}};
  for (const auto& l : laws) {
    speed.setRollingResistanceSpeedExponent(l.exponent);
    EXPECT_NEAR(speed.getRollingResistanceCoefficient(10, 0, 0), l.expected, 1e-7) << l.exponent;
  }
  EXPECT_TRUE(speed.isRollingResistanceEffective());
  EXPECT_STREQ(speed.getClassName(), "KyRollingResistanceSpeed");

  KyRollingResistanceTirePressure tyre;
  EXPECT_DOUBLE_EQ(tyre.getRollingResistanceNominalPressure(), 330000.0);
  tyre.setRollingResistanceSpeedFactor(0.0);
  // At the nominal pressure and a force of 1 both power factors are 1, which leaves the bare
  // coefficient.
  EXPECT_NEAR(tyre.getRollingResistanceCoefficient(0, 330000, 1), 0.04, 1e-15);
  // Half the nominal pressure multiplies it by 2^0.4, about 1.3195: 0.04 * 1.3195 = 0.05278.
  EXPECT_NEAR(tyre.getRollingResistanceCoefficient(0, 165000, 1), 0.0527803, 1e-7);
  tyre.setRollingResistanceSpeedFactor(6e-5);
  // The normal force enters with exponent 0.9 - 1.
  EXPECT_NEAR(tyre.getRollingResistanceCoefficient(10, 330000, 1000), (0.04 + 6e-4) * std::pow(1000, -0.1), 1e-12);
  // A zero force is floored in both branches: no infinity even at an infinite pressure.
  for (double p : {330000.0, DBL_MAX}) {
    const double c = tyre.getRollingResistanceCoefficient(0, p, 0);
    EXPECT_TRUE(std::isfinite(c)) << p;
    EXPECT_GT(c, 0.0);
  }
  // DBL_MAX stands for an infinite pressure and switches the pressure factor off. Put through the
  // power law it would take the coefficient to almost zero instead of 0.04.
  EXPECT_NEAR(tyre.getRollingResistanceCoefficient(0, DBL_MAX, 1), 0.04, 1e-15);
  EXPECT_TRUE(tyre.isRollingResistanceEffective());

  KyRollingResistanceTable table;
  // A new table model already carries points of its own, so it answers before a table is set.
  EXPECT_DOUBLE_EQ(table.getRollingResistanceCoefficient(110, 0, 0), 0.765);
  EXPECT_DOUBLE_EQ(table.getRollingResistanceCoefficient(10, 0, 0), 1.0);
  EXPECT_DOUBLE_EQ(table.getRollingResistanceCoefficient(200, 0, 0), 1.3);
  const double v[2] = {0, 10}, c[2] = {0.01, 0.02};
  // The new points replace the built-in ones: halfway between 0 and 10 the coefficient is 0.015,
  // and the size is 2.
  table.setRollingResistanceCoeffTable(2, v, c);
  EXPECT_DOUBLE_EQ(table.getRollingResistanceCoefficient(5, 0, 0), 0.015);
  EXPECT_EQ(table.getRollingResistanceCoeffTable().size(), 2);
  EXPECT_TRUE(table.isRollingResistanceEffective());
}

// The speed law over whole and fractional exponents: rolling backwards resists as forwards.
// Before, a fractional exponent gave NaN backwards, and odd ones less resistance (0.01 - 1 at
// exponent 3 and 10 m/s: a wheel pushed along).
TEST(RollingResistance, TheSpeedLawResistsRollingBackwardsAsForwards) {
  KyRollingResistanceSpeed speed;
  speed.setRollingResistanceBaseCoeff(0.01);
  speed.setRollingResistanceSpeedFactor(0.001);
  for (double exponent : {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0}) {
    speed.setRollingResistanceSpeedExponent(exponent);
    for (double v : {0.3, 10.0, 130.0}) {
      const double forwards = 0.01 + 0.001 * std::pow(v, exponent);
      // The tolerance scales with the value, which runs from about 0.01 to over 2000 at 130 and
      // exponent 3.
      EXPECT_NEAR(speed.getRollingResistanceCoefficient(v, 0, 0), forwards, 1e-12 * forwards) << exponent << " " << v;
      EXPECT_NEAR(speed.getRollingResistanceCoefficient(-v, 0, 0), forwards, 1e-12 * forwards) << exponent << " " << v;
    }
  }
}

// The tyre-pressure model's linear term and a speed table read backwards as forwards too. Before,
// the tyre's default coefficient fell by 6e-5 per m/s backwards (0.04 to 0.028 at -200 m/s), and
// a table held its first row for every backward speed.
TEST(RollingResistance, TheTyreAndTableModelsResistRollingBackwardsAsForwards) {
  KyRollingResistanceTirePressure tyre;
  // A second-order factor that is not zero brings the quadratic term into the comparison as well.
  tyre.setRollingResistanceSpeedFactorSecondOrder(1e-6);
  KyRollingResistanceTable table;
  for (double v : {0.3, 10.0, 100.0, 200.0}) {
    for (double pressure : {200000.0, 330000.0, DBL_MAX}) {
      const double forwards = tyre.getRollingResistanceCoefficient(v, pressure, 5000.0);
      // Speed must raise the coefficient at all, or the comparison of the two directions below
      // would pass without testing anything.
      EXPECT_GT(forwards, tyre.getRollingResistanceCoefficient(0.0, pressure, 5000.0)) << v;
      EXPECT_DOUBLE_EQ(tyre.getRollingResistanceCoefficient(-v, pressure, 5000.0), forwards) << v << " " << pressure;
    }
    EXPECT_DOUBLE_EQ(table.getRollingResistanceCoefficient(-v, 0, 0), table.getRollingResistanceCoefficient(v, 0, 0)) << v;
  }
  // A fixed value, since the comparison above would also hold if both directions were wrong alike.
  EXPECT_DOUBLE_EQ(table.getRollingResistanceCoefficient(-100.0, 0, 0), 1.03);
}

TEST(RollingResistance, ParamsHoldOneSharedModelAndForwardToIt) {
  KyRollingResistanceCoeffParams params;
  EXPECT_EQ(params.getRollingResistanceModel(), KyRollingResistanceCoeffParams::kRollingResistanceSpeed);
  EXPECT_FALSE(params.isRollingResistanceEffective());
  EXPECT_EQ(params.getRollingResistanceCoefficient(10, 1, 1), 0.0);

  // The smart pointer keeps one reference of its own, so the counts below are this one plus one
  // for each params object holding the model.
  KySmartPtr<KyRollingResistanceTirePressure> tyre = new KyRollingResistanceTirePressure();
  params.setRollingResistanceModel(tyre.get());
  EXPECT_EQ(params.getRollingResistanceModel(), KyRollingResistanceCoeffParams::kRollingResistanceTirePressure);
  EXPECT_EQ(tyre->getRefCount(), 2);
  params.setSlip(0.25);
  EXPECT_EQ(params.getSlip(), 0.25);
  EXPECT_NEAR(params.getRollingResistanceCoefficient(0, 330000, 1), 0.04, 1e-15);
  {
    KyRollingResistanceCoeffParams other;
    other.setRollingResistanceModel(tyre.get());
    EXPECT_EQ(other.getSlip(), 0.25);  // the slip lives in the shared model
    EXPECT_EQ(tyre->getRefCount(), 3);
  }
  EXPECT_EQ(tyre->getRefCount(), 2);
  // The params take the only reference to the new model and drop theirs to the tyre model, leaving
  // the count at 1.
  params.setRollingResistanceModel(new KyRollingResistanceTable());
  EXPECT_EQ(params.getRollingResistanceModel(), KyRollingResistanceCoeffParams::kRollingResistanceTable);
  EXPECT_TRUE(params.isRollingResistanceEffective());
  EXPECT_EQ(tyre->getRefCount(), 1);
}

// A model of a class the params do not know.
class Flat : public KyRollingResistanceCoefficientModel {
 public:
  // The arguments are ignored, so 0.5 can only mean that this model was asked.
  double getRollingResistanceCoefficient(double, double, double) const override { return 0.5; }
  bool isRollingResistanceEffective() const override { return true; }
  const char* getClassName() const override { return "Flat"; }
};

TEST(RollingResistanceLog, NullOrForeignModelsAreErrorsThatKeepTheType) {
  {
    KyTest::LogCapture log;
    KyRollingResistanceCoeffParams params;
    params.setRollingResistanceModel(new KyRollingResistanceTable());
    // The type reported and the model held part ways here: the error leaves the type at the
    // table's, but the coefficient comes from the new model.
    params.setRollingResistanceModel(new Flat());
    EXPECT_EQ(params.getRollingResistanceModel(), KyRollingResistanceCoeffParams::kRollingResistanceTable);
    EXPECT_DOUBLE_EQ(params.getRollingResistanceCoefficient(0, 0, 0), 0.5);  // held all the same
    params.setSlip(0.1);
    params.setRollingResistanceModel(nullptr);
    EXPECT_EQ(log.texts(KY_LOG_ERROR), (std::vector<std::string>{kModelError, kModelError}));
    EXPECT_EQ(params.getRollingResistanceModel(), KyRollingResistanceCoeffParams::kRollingResistanceTable);
    EXPECT_EQ(params.getRollingResistanceCoefficient(100, 1, 1), 0.0);
    EXPECT_FALSE(params.isRollingResistanceEffective());
    params.setSlip(0.3);
    // With no model there is nowhere to keep a slip, so the 0.3 is dropped and zero is read.
    EXPECT_EQ(params.getSlip(), 0.0);
  }
  // Under the default handler the error reaches the caller.
  KyRollingResistanceCoeffParams params;
  // The capture went out of scope with the block above, so the default handler is back and turns
  // the error into an exception.
  EXPECT_THROW(params.setRollingResistanceModel(nullptr), std::runtime_error);
}

}  // namespace
