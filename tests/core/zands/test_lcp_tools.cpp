// Friction bounds, the box residual, the key table and the index-set hashes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "KyTestSupport.h"
#include "ZanMemoryPool.h"
#include "ZandsBoxResidual.h"
#include "ZandsHybridSolver.h"
#include "lcp_hash.h"
#include "lcp_set_friction_bounds.h"

namespace {

// The largest finite double, used in the residual cases as a bound that is not there: a row with
// -kHuge and kHuge counts as free.
constexpr double kHuge = 1.7976931348623157e308;
// Marks a row with no normal row. Any other link is the distance back to it: rows 4 and 5 hold 1
// and 2, so both take their force from row 3.
constexpr uint32_t kNoLink = 0xFFFFFFFFu;

TEST(LcpFrictionBounds, BoxesFollowTheNormalForce) {
  KyTest::LogCapture log;
  const double inf = std::numeric_limits<double>::infinity();
  // Normal rows 0, 3, 6, 9, each followed by two friction rows; row 12 is a plain row.
  const double x[13] = {-2.0, 0, 0, 0.0, 0, 0, inf, 0, 0, 4.0, 0, 0, 5.0};
  const uint32_t link[13] = {kNoLink, 1, 2, kNoLink, 1, 2, kNoLink, 1, 2, kNoLink, 1, 2, kNoLink};
  const double mu[13] = {0, 0.5, 0.5, 0, 0.5, 0.5, 0, 0.5, 0.5, 0, inf, 0.25, 0};
  // -7, 7 and state 2 are values the update gives no row here, so a row it writes by mistake shows
  // up below.
  std::vector<double> lo(13, -7.0), hi(13, 7.0);
  std::vector<int32_t> state(13, 2);
  // The result is the number of friction rows: two for each of the four normal rows. Rows whose
  // force or coefficient is overridden count too.
  EXPECT_EQ(lcp_set_friction_bounds(13, x, lo.data(), hi.data(), link, mu, state.data()), 8);

  struct Row {
    int row;
    double lo, hi;
  };
  // The bounds are plus and minus mu times the size of the force, so the sign of lambda drops out:
  // row 1 gets 0.5 * |-2| = 1 and row 11 gets 0.25 * 4 = 1.
  const Row table[] = {
      {1, -1.0, 1.0}, {2, -1.0, 1.0},  // lambda -2, mu 0.5
      {4, 0.0, 0.0},  {5, 0.0, 0.0},   // lambda 0
      {7, 0.0, 0.0},  {8, 0.0, 0.0},   // lambda infinite: overridden to 0
      {10, 0.0, 0.0},                  // mu infinite: overridden to 0
      {11, -1.0, 1.0},                 // lambda 4, mu 0.25
  };
  for (const Row& r : table) {
    // Compared by value, so a lower bound of -0.0 passes as 0.0.
    EXPECT_EQ(lo[r.row], r.lo) << r.row;
    EXPECT_EQ(hi[r.row], r.hi) << r.row;
    EXPECT_EQ(state[r.row], 0) << r.row;
  }
  for (int untouched : {0, 3, 6, 9, 12}) {
    EXPECT_EQ(lo[untouched], -7.0);
    EXPECT_EQ(hi[untouched], 7.0);
    EXPECT_EQ(state[untouched], 2);
  }
  // One message for each friction row, not for each normal row: rows 7 and 8 both report the
  // infinite force of row 6, then row 10 its coefficient.
  EXPECT_EQ(log.texts(Ky::KY_LOG_TRACE),
            (std::vector<std::string>{"Overriding a normal force that was infinite.\n",
                                      "Overriding a normal force that was infinite.\n",
                                      "Overriding an friction coefficient that was infinite\n"}));
}

// The hybrid solver's bound update is the same rule as the direct and iterative solvers': bit for
// bit over forces and coefficients of every kind, the states left alone and its overrides warned.
TEST(LcpFrictionBounds, HybridBoundsAreTheSameRule) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  const double normals[] = {3.7, -2.0, 0.0, -0.0, 1e-310, 1e300, inf, -inf, nan};
  const double coefficients[] = {0.5, 0.0, -0.25, 1.0 / 3.0, 1e-300, inf, nan};
  const uint32_t link[3] = {kNoLink, 1, 2};
  for (double normal : normals) {
    for (double mu : coefficients) {
      const double x[3] = {normal, 1.0, 1.0}, m[3] = {0.0, mu, mu};
      double loDirect[3] = {-7, -7, -7}, hiDirect[3] = {7, 7, 7};
      double loHybrid[3] = {-7, -7, -7}, hiHybrid[3] = {7, 7, 7};
      int32_t states[3] = {2, 2, 2};
      KyTest::LogCapture log;
      lcp_set_friction_bounds(3, x, loDirect, hiDirect, link, m, states);
      ZandsHybridFrictionBounds(3, x, loHybrid, hiHybrid, link, m);
      // Comparing bytes tells -0.0 from 0.0 and lets a NaN match the same NaN, neither of which ==
      // would do.
      EXPECT_EQ(std::memcmp(loDirect, loHybrid, sizeof loDirect), 0) << normal << " " << mu;
      EXPECT_EQ(std::memcmp(hiDirect, hiHybrid, sizeof hiDirect), 0) << normal << " " << mu;
      // The two functions log at different levels and word the coefficient message differently, so
      // only the number of messages can be compared.
      EXPECT_EQ(log.count(Ky::KY_LOG_TRACE), log.count(Ky::KY_LOG_WARN)) << normal << " " << mu;
    }
  }
  double lo[3] = {-7, -7, -7}, hi[3] = {7, 7, 7};
  // Row 1 has both an infinite force and an infinite coefficient and warns twice, the force first;
  // row 2 has a finite coefficient and warns once.
  const double x[3] = {inf, 1.0, 1.0}, m[3] = {0.0, inf, 0.5};
  KyTest::LogCapture log;
  ZandsHybridFrictionBounds(3, x, lo, hi, link, m);
  EXPECT_EQ(log.texts(Ky::KY_LOG_WARN),
            (std::vector<std::string>{"Overriding a normal force that was infinite.\n",
                                      "Overriding a friction coefficient that was infinite\n",
                                      "Overriding a normal force that was infinite.\n"}));
}

TEST(ZandsBoxResidual, RowKinds) {
  struct Case {
    const char* what;
    double x, lo, hi, w, expected;
  };
  // A positive w is measured against the distance to the lower bound and a negative one against
  // the distance to the upper, and the smaller size counts. With x = 0 and lo = -1 the distance is
  // 1, so w = 0.5 gives 0.5 and w = 3 gives 1. A row resting on the bound that w pushes it towards
  // has distance 0 and gives 0, while a free row gives |w|.
  const Case cases[] = {
      {"free row", 3.0, -kHuge, kHuge, -0.25, 0.25},
      {"upper bound, w <= 0", 1.0, -1.0, 1.0, -2.0, 0.0},
      {"lower bound, w >= 0", -1.0, -1.0, 1.0, 2.0, 0.0},
      {"strictly inside, small w", 0.0, -1.0, 1.0, 0.5, 0.5},
      {"strictly inside, w beyond the distance", 0.0, -1.0, 1.0, 3.0, 1.0},
      {"lower bound only, at it", 2.0, 2.0, kHuge, 0.75, 0.0},
      {"lower bound only, above it", 2.5, 2.0, kHuge, 0.75, 0.5},
      {"upper bound only, below it", -1.0, -kHuge, 1.0, -0.5, 0.5},
      {"upper bound only, pushed up", 1.0, -kHuge, 1.0, -4.0, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(ZandsBoxResidual(1, &c.x, &c.lo, &c.hi, &c.w), c.expected) << c.what;
  }
  // The norm over rows.
  const double x[2] = {3.0, 0.0}, lo[2] = {-kHuge, -1.0}, hi[2] = {kHuge, 1.0}, w[2] = {3.0, 0.5};
  // The first row is free and gives |w| = 3; the second is inside its box and gives min(1, 0.5) =
  // 0.5.
  EXPECT_DOUBLE_EQ(ZandsBoxResidual(2, x, lo, hi, w), std::sqrt(9.0 + 0.25));
  // Rows of every kind, four at a time and a tail: the squares summed in row order, to the bit.
  const double xs[7] = {0.3, -1.2, 2.0, 0.0, 0.7, -0.4, 5.0};
  const double los[7] = {-kHuge, 0.0, -1.0, 0.0, -kHuge, -0.5, 0.0};
  const double his[7] = {kHuge, kHuge, 1.0, 0.0, 2.0, 0.5, kHuge};
  const double ws[7] = {0.25, -0.75, 1.5, -0.1, 0.3, -0.6, 2.0};
  double sum = 0.0;
  // Seven rows make one group of four and a tail of three. Floating-point addition depends on its
  // order, so this loop adds the squares one row after another, as the tested function must.
  for (int i = 0; i < 7; ++i) {
    const double e = ZandsBoxResidualTerm(xs[i], los[i], his[i], ws[i]);
    sum += e * e;
  }
  const double expected = std::sqrt(sum), got = ZandsBoxResidual(7, xs, los, his, ws);
  EXPECT_EQ(std::memcmp(&got, &expected, sizeof(double)), 0) << got << " against " << expected;
}

// The target attribute turns AVX on for this function alone, so the rest of the test builds
// without it. It may run only after the processor check in the test below.
__attribute__((target("avx"))) void fourWideTermsSquared(const double* x, const double* L, const double* U,
                                                         const double* w, double* out) {
  _mm256_storeu_pd(out, ZandsBoxResidualTermsSquared4(_mm256_loadu_pd(x), _mm256_loadu_pd(L), _mm256_loadu_pd(U),
                                                      _mm256_loadu_pd(w)));
}

// The four-wide term gives the scalar term's bits, squared, for every kind of row and for the
// values where min and the sign tests differ in their ties: zeros of either sign, NaN, infinity.
TEST(ZandsBoxResidual, FourWideTermsMatchTheScalarTerm) {
  // Must come before the first four-wide call, which would be an illegal instruction on a
  // processor without AVX.
  if (!__builtin_cpu_supports("avx")) GTEST_SKIP() << "no AVX";
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const double special[] = {0.0, -0.0, 1.0, -1.0, 0.5, -2.5, nan, inf, -inf, 1e-300};
  const double lowers[] = {-kHuge, 0.0, -1.0, -0.0, 2.0};
  const double uppers[] = {kHuge, 0.0, 1.0, 3.0};
  // The fixed seed draws the same rows on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> pick(0, 9);
  std::uniform_real_distribution<double> u(-3.0, 3.0);
  // About a third of the values are ordinary numbers and the rest come from the special list. The
  // range of pick, 0 to 9, must follow that list's length.
  auto value = [&] { return rng() % 3 == 0 ? u(rng) : special[pick(rng)]; };
  for (int trial = 0; trial < 4000; ++trial) {
    alignas(32) double x[4], L[4], U[4], w[4], out[4];
    for (int i = 0; i < 4; ++i) {
      x[i] = value();
      w[i] = value();
      L[i] = lowers[rng() % 5];
      U[i] = uppers[rng() % 4];
    }
    fourWideTermsSquared(x, L, U, w, out);
    for (int i = 0; i < 4; ++i) {
      const double e = ZandsBoxResidualTerm(x[i], L[i], U[i], w[i]);
      const double expected = e * e;
      ASSERT_EQ(std::memcmp(&out[i], &expected, sizeof(double)), 0)
          << "x " << x[i] << " L " << L[i] << " U " << U[i] << " w " << w[i] << ": " << out[i] << " against "
          << expected;
    }
  }
}

TEST(LcpSimpleHashTable, FindsInsertsAndRefusesWhenFull) {
  KyTest::LogCapture log;
  lcp_simple_hash_table table(2, nullptr);
  // False means the key was not there before; the same call then stores it if there is room.
  EXPECT_FALSE(table.find_or_insert(7));
  EXPECT_TRUE(table.find_or_insert(7));
  EXPECT_FALSE(table.find_or_insert(9));
  EXPECT_EQ(table.count, 2u);
  EXPECT_FALSE(table.find_or_insert(11));  // full: reported as new, not stored
  EXPECT_EQ(table.count, 2u);
  // Still new, because the refused key was not kept: a false answer alone does not prove that a
  // key was stored.
  EXPECT_FALSE(table.find_or_insert(11));
  // Each refused insert logs once, and the size it names is the count plus one: 2 + 1 = 3.
  EXPECT_EQ(log.texts(Ky::KY_LOG_ERROR),
            (std::vector<std::string>(2, "lcp_simple_hash_table: error in size: new size: 3 max size = 2\n")));
  table.clear();
  EXPECT_FALSE(table.find_or_insert(7));
}

TEST(LcpSimpleHashTable, KeysComeFromTheHandler) {
  std::vector<unsigned char> region(4096);
  ZanMemoryPool pool;
  pool.init(region.data(), region.size());
  {
    KyTest::MemoryApiCounter counter;
    // One key more than the table can hold in itself, so the keys have to come from the pool's
    // region.
    lcp_simple_hash_table table(lcp_simple_hash_table::kInlineKeys + 1, &pool);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(table.keys) % 16, 0u);
    EXPECT_GE(reinterpret_cast<unsigned char*>(table.keys), region.data());
    EXPECT_LT(reinterpret_cast<unsigned char*>(table.keys), region.data() + region.size());
    EXPECT_EQ(counter.allocations(), 0u);
  }
  // A small table (a solve's, at the default pass limit) keeps its keys in itself.
  {
    KyTest::MemoryApiCounter counter;
    lcp_simple_hash_table table(20, &pool);
    EXPECT_EQ(table.keys, table.inlineKeys);
    EXPECT_EQ(table.capacity, 20u);
    // Fills the table exactly to its capacity, with no key refused.
    for (uint32_t k = 0; k < 20; ++k) EXPECT_FALSE(table.find_or_insert(k));
    EXPECT_TRUE(table.find_or_insert(7));
    EXPECT_EQ(counter.allocations(), 0u);
  }
}

TEST(LcpHash, BytesHashDependsOnEveryByteAndLength) {
  const int32_t a[5] = {0, 2, 4, 48, 0};
  int32_t b[5] = {0, 2, 4, 48, 0};
  EXPECT_EQ(lcp_hash_bytes(a, sizeof(a)), lcp_hash_bytes(b, sizeof(b)));
  for (int i = 0; i < 5; ++i) {
    // Flips one bit, and the second flip restores it: 48 becomes 50, then 48 again. Each round
    // therefore differs from a in a single element.
    b[i] ^= 2;
    EXPECT_NE(lcp_hash_bytes(a, sizeof(a)), lcp_hash_bytes(b, sizeof(b))) << i;
    b[i] ^= 2;
  }
  EXPECT_NE(lcp_hash_bytes(a, 16), lcp_hash_bytes(a, 20));  // a trailing zero still counts
  // Every tail length is mixed in.
  const unsigned char bytes[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
  std::vector<uint32_t> seen;
  for (int len = 0; len <= 24; ++len) seen.push_back(lcp_hash_bytes(bytes, len));
  // Sorting puts equal hashes side by side, which std::unique needs to find them. It returns the
  // end only if all 25 prefixes, the empty one included, hash differently.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

TEST(LcpHash, IndexSetsHashTheItemHashes) {
  std::vector<std::vector<int32_t>> sets = {{0, 2}, {4}, {}, {48, 48, 0}};
  // Lends a pointer into sets without copying, so sets must outlive the calls and stay unchanged
  // during them.
  const lcp_index_set_callback yield = [&](int32_t item, const int32_t*& values, int32_t& length) {
    values = sets[item].data();
    length = static_cast<int32_t>(sets[item].size());
  };
  std::vector<uint32_t> itemHashes;
  for (const auto& s : sets) itemHashes.push_back(lcp_hash_bytes(s.data(), 4 * s.size()));
  // The result is a hash of the item hashes in item order, four bytes each. The empty set still
  // adds its own hash, that of zero bytes.
  EXPECT_EQ(lcp_hash_index_sets(4, yield), lcp_hash_bytes(itemHashes.data(), 4 * itemHashes.size()));

  // More items than the inline buffer holds.
  std::vector<int32_t> one = {2};
  const lcp_index_set_callback same = [&](int32_t, const int32_t*& values, int32_t& length) {
    values = one.data();
    length = 1;
  };
  std::vector<uint32_t> many(600, lcp_hash_bytes(one.data(), 4));
  EXPECT_EQ(lcp_hash_index_sets(600, same), lcp_hash_bytes(many.data(), 4 * many.size()));
}

TEST(LcpHash, AnEmptyCallbackRaisesBadFunctionCall) {
  EXPECT_THROW(lcp_hash_index_sets(1, lcp_index_set_callback()), std::bad_function_call);
  // With no items the callback is not called, so an empty one does no harm.
  EXPECT_NO_THROW(lcp_hash_index_sets(0, lcp_index_set_callback()));
}

}  // namespace
