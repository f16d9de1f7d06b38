// The eight-lane projection of particle contacts and its logarithm and exponential. The AVX and
// AVX2 code is compiled per function for its target, so the library runs on any x86-64; the
// feature switch picks the code. Every path evaluates the same single-precision formulas in the
// same order, so the results do not depend on the path or on a libm.
#include <immintrin.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "Ky/frame/KyFrame.h"
#include "Ky/pb/KyPsPBParticleSystem.h"
#include "Ky/pb/KyPsPBProjectionWorkUnit.h"
#include "KyPlatform/KyMemory.h"
#include "pb/KyPsPBAccumulate.h"
#include "pb/KyPsPBCpuFeatures.h"

namespace Ky {

namespace {

// ---- Logarithm and exponential (single-precision Cephes) ----

constexpr float kSqrtHalf = 0.707106781186547524f;
// The coefficients run from the highest power down because the loop in log8Scalar and logTail
// evaluates them by Horner's rule, starting at index 0.
constexpr float kLogP[9] = {7.0376836292e-2f, -1.1514610310e-1f, 1.1676998740e-1f, -1.2420140846e-1f, 1.4249322787e-1f,
                            -1.6668057665e-1f, 2.0000714765e-1f, -2.4999993993e-1f, 3.3333331174e-1f};
// kLogQ1 and kLogQ2 add up to ln 2: 0.693359375 - 0.000212194440 = 0.69314718. The large part has
// few significant bits, so its product with a small whole exponent is exact, and the small part
// carries the remainder.
constexpr float kLogQ1 = -2.12194440e-4f;
constexpr float kLogQ2 = 0.693359375f;
// Both limits are 127.5 * ln 2 in size, which keeps the power of two close to the exponent range
// of a float.
constexpr float kExpHi = 88.3762626647949f;
constexpr float kExpLo = -88.3762626647949f;
constexpr float kLog2e = 1.44269504088896341f;
constexpr float kExpC1 = 0.693359375f;
constexpr float kExpC2 = -2.12194440e-4f;
constexpr float kExpP[6] = {1.9875691500e-4f, 1.3981999507e-3f, 8.3334519073e-3f,
                            4.1665795894e-2f, 1.6666665459e-1f, 5.0000001201e-1f};

uint32_t bitsOf(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}
float floatOf(uint32_t b) {
  float f;
  std::memcpy(&f, &b, 4);
  return f;
}

// Splits x into m * 2^e and sums a polynomial in the reduced mantissa with e * ln 2. The
// statements keep the order of logTail one for one, since regrouping a sum here would change the
// rounding and part the scalar results from the vector ones.
void log8Scalar(float* v) {
  for (int l = 0; l < 8; ++l) {
    float x = v[l];
    const bool invalid = x <= 0.0f;
    // Written as x > FLT_MIN rather than the other way round so that a NaN yields FLT_MIN, as
    // _mm256_max_ps does with FLT_MIN as its second operand. Positive denormals are raised to
    // FLT_MIN too.
    x = x > FLT_MIN ? x : FLT_MIN;
    const uint32_t bits = bitsOf(x);
    // The mantissa below is placed in [0.5, 1) instead of [1, 2), so the exponent goes up by one.
    // For x = 3 the biased exponent is 128, e becomes 2 and m is 0.75, and 0.75 * 4 = 3.
    float e = static_cast<float>(static_cast<int32_t>(bits >> 23) - 127) + 1.0f;
    const float m = floatOf((bits & ~0x7f800000u) | 0x3f000000u);
    // A mantissa below sqrt(0.5) is doubled and its exponent lowered, so the polynomial argument
    // stays between about -0.293 and 0.414. For x = 8, e starts at 4 with m = 0.5; the branch
    // gives e = 3 and x = 0, hence 3 * ln 2.
    const bool low = m < kSqrtHalf;
    x = m - 1.0f;
    if (low) {
      e = e - 1.0f;
      x = x + m;
    }
    const float z = x * x;
    float y = kLogP[0];
    for (int k = 1; k < 9; ++k) y = y * x + kLogP[k];
    y = y * x;
    y = y * z;
    // The small part of e * ln 2 joins the small terms first and the large part comes last, so the
    // low bits are not lost against a large sum.
    y = y + e * kLogQ1;
    y = y - z * 0.5f;
    x = x + y;
    x = x + e * kLogQ2;
    // All bits set is a NaN, and the same pattern that logTail produces by OR-ing the invalid mask
    // over the result.
    v[l] = invalid ? floatOf(0xffffffffu) : x;
  }
}

// Neither target turns on FMA, so the attributes alone do not let a multiply and an add fuse into
// one rounding step, which would differ from the scalar form.
#define KY_AVX __attribute__((target("avx")))
#define KY_AVX2 __attribute__((target("avx2")))

// The float part of the logarithm, shared by both vector forms: m the mantissa in [0.5, 1), e the
// exponent (already raised by one), invalid the lanes at or below 0.
KY_AVX inline __m256 logTail(__m256 m, __m256 e, __m256 invalid) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 low = _mm256_cmp_ps(m, _mm256_set1_ps(kSqrtHalf), _CMP_LT_OQ);
  __m256 x = _mm256_sub_ps(m, one);
  // ANDing a constant with a comparison mask gives the constant or 0.0, which replaces the scalar
  // branch: the exponent loses 1 and x gains m just in the low lanes.
  e = _mm256_sub_ps(e, _mm256_and_ps(one, low));
  x = _mm256_add_ps(x, _mm256_and_ps(m, low));
  const __m256 z = _mm256_mul_ps(x, x);
  __m256 y = _mm256_set1_ps(kLogP[0]);
  for (int k = 1; k < 9; ++k) y = _mm256_add_ps(_mm256_mul_ps(y, x), _mm256_set1_ps(kLogP[k]));
  y = _mm256_mul_ps(y, x);
  y = _mm256_mul_ps(y, z);
  y = _mm256_add_ps(y, _mm256_mul_ps(e, _mm256_set1_ps(kLogQ1)));
  y = _mm256_sub_ps(y, _mm256_mul_ps(z, _mm256_set1_ps(0.5f)));
  x = _mm256_add_ps(x, y);
  x = _mm256_add_ps(x, _mm256_mul_ps(e, _mm256_set1_ps(kLogQ2)));
  return _mm256_or_ps(x, invalid);
}

// Clears the exponent field and puts in that of 0.5, leaving the fraction bits alone. The input
// must already be positive and normal, which the callers get from the clamp to FLT_MIN.
KY_AVX inline __m256 mantissaOf(__m256 x) {
  const __m256 mask = _mm256_castsi256_ps(_mm256_set1_epi32(static_cast<int>(~0x7f800000u)));
  return _mm256_or_ps(_mm256_and_ps(x, mask), _mm256_set1_ps(0.5f));
}

KY_AVX void log8Avx(float* v) {
  __m256 x = _mm256_loadu_ps(v);
  // The mask has to be taken before the clamp, because afterwards no lane is at or below 0 any
  // more.
  const __m256 invalid = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LE_OQ);
  x = _mm256_max_ps(x, _mm256_set1_ps(FLT_MIN));
  // No 256-bit integer shifts before AVX2: the exponent goes through two halves.
  const __m256i bits = _mm256_castps_si256(x);
  const __m128i bias = _mm_set1_epi32(127);
  const __m128i lo = _mm_sub_epi32(_mm_srli_epi32(_mm256_castsi256_si128(bits), 23), bias);
  const __m128i hi = _mm_sub_epi32(_mm_srli_epi32(_mm256_extractf128_si256(bits, 1), 23), bias);
  const __m256 e = _mm256_add_ps(_mm256_cvtepi32_ps(_mm256_set_m128i(hi, lo)), _mm256_set1_ps(1.0f));
  _mm256_storeu_ps(v, logTail(mantissaOf(x), e, invalid));
}

KY_AVX2 void log8Avx2(float* v) {
  __m256 x = _mm256_loadu_ps(v);
  const __m256 invalid = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_LE_OQ);
  x = _mm256_max_ps(x, _mm256_set1_ps(FLT_MIN));
  // With 256-bit integer shifts the exponent of all lanes comes out in one step; the numbers equal
  // those of log8Avx.
  const __m256i exponent = _mm256_sub_epi32(_mm256_srli_epi32(_mm256_castps_si256(x), 23), _mm256_set1_epi32(127));
  const __m256 e = _mm256_add_ps(_mm256_cvtepi32_ps(exponent), _mm256_set1_ps(1.0f));
  _mm256_storeu_ps(v, logTail(mantissaOf(x), e, invalid));
}

// Everything of the exponential but the power of two, which needs integer lanes.
KY_AVX inline __m256 expBody(__m256 x, __m256* f) {
  // With x as the first operand, a NaN lane takes the limit instead of passing through.
  x = _mm256_min_ps(x, _mm256_set1_ps(kExpHi));
  x = _mm256_max_ps(x, _mm256_set1_ps(kExpLo));
  *f = _mm256_floor_ps(_mm256_add_ps(_mm256_mul_ps(x, _mm256_set1_ps(kLog2e)), _mm256_set1_ps(0.5f)));
  // Takes f * ln 2 off in two parts to keep the remainder accurate. For x = 1, f = floor(1.4427 +
  // 0.5) = 1 and r is about 0.3069; the polynomial then gives about 1.359, and the caller's factor
  // 2^1 makes it 2.718.
  __m256 r = _mm256_sub_ps(x, _mm256_mul_ps(*f, _mm256_set1_ps(kExpC1)));
  r = _mm256_sub_ps(r, _mm256_mul_ps(*f, _mm256_set1_ps(kExpC2)));
  const __m256 z = _mm256_mul_ps(r, r);
  __m256 y = _mm256_set1_ps(kExpP[0]);
  for (int k = 1; k < 6; ++k) y = _mm256_add_ps(_mm256_mul_ps(y, r), _mm256_set1_ps(kExpP[k]));
  y = _mm256_add_ps(_mm256_mul_ps(y, z), r);
  return _mm256_add_ps(y, _mm256_set1_ps(1.0f));
}

// Builds 2^n by writing n + 127 into the exponent field of a float: n = 1 gives 128 << 23, which
// is the bit pattern of 2.0. The additions and shifts go through 128-bit halves, as AVX has no
// wider integer ones.
KY_AVX void exp8Avx(float* v) {
  __m256 f;
  const __m256 y = expBody(_mm256_loadu_ps(v), &f);
  const __m256i n = _mm256_cvttps_epi32(f);
  const __m128i bias = _mm_set1_epi32(127);
  const __m128i lo = _mm_slli_epi32(_mm_add_epi32(_mm256_castsi256_si128(n), bias), 23);
  const __m128i hi = _mm_slli_epi32(_mm_add_epi32(_mm256_extractf128_si256(n, 1), bias), 23);
  _mm256_storeu_ps(v, _mm256_mul_ps(y, _mm256_castsi256_ps(_mm256_set_m128i(hi, lo))));
}

KY_AVX2 void exp8Avx2(float* v) {
  __m256 f;
  const __m256 y = expBody(_mm256_loadu_ps(v), &f);
  const __m256i n = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvttps_epi32(f), _mm256_set1_epi32(127)), 23);
  _mm256_storeu_ps(v, _mm256_mul_ps(y, _mm256_castsi256_ps(n)));
}

// ---- Lane arrays ----

constexpr uint64_t kLaneBlock = 256;

// The values index both the container's scratch arrays and Planes::p. A new array goes before
// kLaneArrays, and one with three planes must also be named in threePlanes.
enum Lane {
  kX1,  // three planes: x, y, z
  kX2,
  kL1,
  kL2,
  kMass1,
  kRadius1,
  kRadius2,
  kBridgeMask,
  kBridgeBudget,  // cache[2]
  kBridgeEquilibrium,  // cache[3]
  kFactorMask,
  kPositionFactor,  // cache[0]
  kVelocityFactor,  // cache[1]
  kActive,
  kCorrection,  // three planes
  kLaneArrays
};

// Decides how much growLanes allocates. Planes::plane with axis 1 or 2 on an array not listed here
// would point past the end of its block.
bool threePlanes(int array) {
  return array == kX1 || array == kX2 || array == kL1 || array == kL2 || array == kCorrection;
}

// Replaces the scratch arrays when they are too small and never shrinks them. The old contents are
// dropped, not copied, so this may be called just before a gather and not between a gather and its
// scatter.
void growLanes(ConstraintContainer* c, uint64_t needed) {
  if (needed <= c->getLaneCapacity()) return;
  if (c->getLaneCapacity() > 0)
    for (int a = 0; a < kLaneArrays; ++a) {
      KyMemory::destroyAligned(c->getLaneScratch(a));
      c->setLaneScratch(a, nullptr);
    }
  // The spare part is cut to a multiple of 8, so a needed count that is a multiple of 8 gives such
  // a capacity. For 104 lanes, 0.8 * 104 / 8 = 10.4 becomes 10, and the capacity is 104 + 80 =
  // 184. The y and z planes start at multiples of the capacity and would lose their 32-byte
  // alignment otherwise.
  const uint64_t capacity =
      needed + 8 * static_cast<uint64_t>(0.8f * static_cast<float>(needed) / 8.0f);  // 80 % to spare
  for (int a = 0; a < kLaneArrays; ++a) {
    const uint64_t bytes = capacity * 4 * (threePlanes(a) ? 3 : 1);
    void* block = KyMemory::createAligned(bytes, 32);
    if (block) std::memset(block, 0, bytes);  // lanes past the last entry hold harmless values
    c->setLaneScratch(a, block);
  }
  // The capacity is set even if a block could not be had; its pointer is then null, and the caller
  // has to check each one.
  c->setLaneCapacity(capacity);
}

// What every lane of a run shares.
struct Broadcast {
  // In order: friction coefficient, static friction scale, stiffness, damping and adhesion of the
  // run's contact properties.
  float mu, sigma, kappa, zeta, adhesion;
  bool kappaAtLimit;
  // The bridge size scale, the time step, the error compensation factor and the number of
  // iterations left, counting the current one.
  float w, h, k, remaining;
  float g[3];
};

struct Planes {
  float* p[kLaneArrays];
  uint64_t cap;
  // The planes of one array lie cap floats apart, so cap must be the capacity the blocks were
  // allocated with and not the number of lanes in use.
  float* plane(int a, int axis) const { return p[a] + static_cast<uint64_t>(axis) * cap; }
};

// An aligned load, which faults on an address that is not a multiple of 32 bytes; offsets must
// therefore be multiples of 8 lanes.
KY_AVX inline __m256 ld(const float* p) { return _mm256_load_ps(p); }
KY_AVX inline __m256 dot3(const __m256* a, const __m256* b) {
  return _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(a[0], b[0]), _mm256_mul_ps(a[1], b[1])),
                       _mm256_mul_ps(a[2], b[2]));
}
// Takes a where the mask is set and b elsewhere. The blend instruction expects them the other way
// round and looks at the sign bit of each mask lane alone.
KY_AVX inline __m256 select(__m256 mask, __m256 a, __m256 b) { return _mm256_blendv_ps(b, a, mask); }

// One group of eight lanes at offset o; results into the correction, active and cache arrays.
KY_AVX void contactGroup(const Planes& s, uint64_t o, const Broadcast& b, bool useExpLog) {
  const __m256 zero = _mm256_setzero_ps();
  const __m256 one = _mm256_set1_ps(1.0f);
  __m256 d[3], rel[3], n[3];
  for (int a = 0; a < 3; ++a) {
    const __m256 x1 = ld(s.plane(kX1, a) + o), x2 = ld(s.plane(kX2, a) + o);
    d[a] = _mm256_sub_ps(x1, x2);
    // The displacement of particle 1 since the last positions minus that of particle 2, so a
    // motion both share cancels out.
    rel[a] = _mm256_sub_ps(_mm256_sub_ps(x1, ld(s.plane(kL1, a) + o)), _mm256_sub_ps(x2, ld(s.plane(kL2, a) + o)));
  }
  const __m256 dist = _mm256_sqrt_ps(dot3(d, d));
  // An approximate reciprocal, good to about 12 bits, so n is only nearly of unit length. At
  // distance 0 it is infinite and the product a NaN, which the nonZero mask turns into a zero
  // normal.
  const __m256 inv = _mm256_rcp_ps(dist);
  const __m256 nonZero = _mm256_cmp_ps(dist, zero, _CMP_NEQ_OQ);
  for (int a = 0; a < 3; ++a) n[a] = _mm256_and_ps(_mm256_mul_ps(d[a], inv), nonZero);
  const __m256 vn = dot3(n, rel);
  const __m256 r1 = ld(s.p[kRadius1] + o), r2 = ld(s.p[kRadius2] + o);
  // Negative when the particles overlap, positive when there is a gap.
  const __m256 sep = _mm256_sub_ps(dist, _mm256_add_ps(r1, r2));
  const __m256 m1 = ld(s.p[kMass1] + o);
  const __m256 h = _mm256_set1_ps(b.h);

  __m256 corr[3] = {zero, zero, zero};
  __m256 active = zero;

  // Without adhesion the bridge arrays are not written, and the scatter returns the gathered
  // values to the entry unchanged.
  if (b.adhesion > 0.0f) {
    const __m256 w = _mm256_set1_ps(b.w);
    const __m256 reach = _mm256_mul_ps(_mm256_add_ps(r1, r2), w);
    const __m256 rb = _mm256_mul_ps(_mm256_add_ps(one, w), _mm256_min_ps(r1, r2));
    // Runs from 0 where the gap equals the reach to 1 where it has closed by rb. The area grows
    // with it from 0 to the full disc of radius rb; at y = 0.5 it is 1 - 0.25 = 0.75 of the disc.
    __m256 y = _mm256_div_ps(_mm256_sub_ps(reach, sep), rb);
    y = _mm256_min_ps(_mm256_max_ps(y, zero), one);
    const __m256 ym1 = _mm256_sub_ps(y, one);
    const __m256 area = _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(_mm256_set1_ps(3.14159265358979323846f), rb), rb),
                                      _mm256_sub_ps(one, _mm256_mul_ps(ym1, ym1)));
    const __m256 strength = _mm256_mul_ps(_mm256_set1_ps(b.adhesion), area);
    const __m256 bridge = _mm256_cmp_ps(sep, reach, _CMP_LT_OQ);
    // A bridge is new when the pair is within reach and the cached budget still holds the -1 mark.
    const __m256 fresh = _mm256_and_ps(bridge, ld(s.p[kBridgeMask] + o));
    // The displacement that the adhesion strength, taken as a force, gives a mass m1 over one
    // step. It bounds what the bridge may pull over the iterations, not in each one.
    const __m256 budgetNew = _mm256_div_ps(_mm256_mul_ps(_mm256_mul_ps(h, h), strength), m1);
    // The separation at which the spring balances the adhesion, held between -reach and 0. With
    // zero stiffness the quotient is minus infinity and the result is -reach; at the stiffness
    // limit no overlap is allowed and it becomes 0.
    __m256 eNew = _mm256_min_ps(
        _mm256_max_ps(_mm256_div_ps(_mm256_sub_ps(zero, strength), _mm256_set1_ps(b.kappa)),
                      _mm256_sub_ps(zero, reach)),
        zero);
    if (b.kappaAtLimit) eNew = zero;
    __m256 budget = select(fresh, budgetNew, ld(s.p[kBridgeBudget] + o));
    const __m256 e = select(fresh, eNew, ld(s.p[kBridgeEquilibrium] + o));
    const __m256 pulling = _mm256_and_ps(
        bridge, _mm256_and_ps(_mm256_cmp_ps(budget, zero, _CMP_GT_OQ), _mm256_cmp_ps(sep, e, _CMP_GT_OQ)));
    const __m256 delta = _mm256_sub_ps(sep, e);
    // Pulls by the distance to equilibrium or by what the budget still has, whichever is less.
    // With a budget of 0.02, a delta of 0.005 pulls 0.005 and leaves 0.015; a delta of 0.03 pulls
    // 0.02 and leaves 0. A spent budget of 0 differs from the -1 mark, so it is not refilled.
    const __m256 whole = _mm256_cmp_ps(delta, budget, _CMP_GE_OQ);
    const __m256 pull = select(whole, _mm256_sub_ps(zero, budget), _mm256_sub_ps(zero, delta));
    const __m256 left = select(whole, zero, _mm256_sub_ps(budget, delta));
    budget = select(pulling, left, budget);
    // The normal points from particle 2 to particle 1, so the negative pull draws particle 1
    // towards its partner.
    for (int a = 0; a < 3; ++a) corr[a] = _mm256_and_ps(_mm256_mul_ps(pull, n[a]), pulling);
    active = _mm256_and_ps(one, pulling);
    _mm256_store_ps(s.p[kBridgeBudget] + o, budget);
    _mm256_store_ps(s.p[kBridgeEquilibrium] + o, e);
  }

  const __m256 contact = _mm256_cmp_ps(sep, zero, _CMP_LT_OQ);
  // The masks make this block a no-op for lanes that do not touch, so it can be skipped when none
  // of the eight does.
  if (_mm256_movemask_ps(contact) != 0) {
    const __m256 fresh = _mm256_and_ps(contact, ld(s.p[kFactorMask] + o));
    __m256 fp = ld(s.p[kPositionFactor] + o), fv = ld(s.p[kVelocityFactor] + o);
    // The factors are worked out once per entry, when it first touches; later the cache serves.
    if (_mm256_movemask_ps(fresh) != 0) {
      const __m256 u = _mm256_div_ps(h, m1);
      const __m256 c1 = _mm256_mul_ps(u, _mm256_set1_ps(b.zeta));
      const __m256 c2 = _mm256_mul_ps(_mm256_mul_ps(u, h), _mm256_set1_ps(b.kappa));
      // An implicit step of a damped spring: base = 1 - alpha - beta is in exact arithmetic 1 /
      // den, the part of the error left after the step. The floor of 1e-6 keeps its logarithm
      // finite when the stiffness is very high.
      const __m256 den = _mm256_add_ps(_mm256_add_ps(c1, one), c2);
      const __m256 beta = _mm256_div_ps(c1, den);
      const __m256 alpha = _mm256_div_ps(c2, den);
      const __m256 base = _mm256_max_ps(_mm256_sub_ps(one, _mm256_add_ps(alpha, beta)), _mm256_set1_ps(1e-6f));
      // Aligned because the vector stores and loads on it need 32 bytes.
      alignas(32) float q[8];
      _mm256_store_ps(q, base);
      if (useExpLog)
        log8Avx2(q);
      else
        log8Avx(q);
      // Between the logarithm and the exponential this division makes q = base^(1 / remaining), so
      // that the remaining iterations multiplied together leave just base. For base = 0.0625 and 4
      // iterations q is 0.5, and each iteration takes away half of the error.
      _mm256_store_ps(q, _mm256_div_ps(_mm256_load_ps(q), _mm256_set1_ps(b.remaining)));
      if (useExpLog)
        exp8Avx2(q);
      else
        exp8Avx(q);
      const __m256 oneMinusQ = _mm256_sub_ps(one, _mm256_load_ps(q));
      // Splits 1 - q between velocity and position in the ratio beta to alpha, so the two factors
      // add up to 1 - q.
      const __m256 fvNew = _mm256_mul_ps(_mm256_div_ps(oneMinusQ, _mm256_sub_ps(one, base)), beta);
      const __m256 fpNew = _mm256_sub_ps(oneMinusQ, fvNew);
      // Lanes that do not touch yet keep their -1 mark, so a later iteration can still work out
      // their factors.
      fp = select(fresh, fpNew, fp);
      fv = select(fresh, fvNew, fv);
      _mm256_store_ps(s.p[kPositionFactor] + o, fp);
      _mm256_store_ps(s.p[kVelocityFactor] + o, fv);
    }

    // The push from overlap and approach speed, cut off at 0 so that a separating pair is not
    // pulled together by its contact.
    const __m256 lambda = _mm256_max_ps(
        _mm256_sub_ps(_mm256_sub_ps(zero, _mm256_mul_ps(fp, sep)), _mm256_mul_ps(fv, vn)), zero);
    __m256 tg[3];
    for (int a = 0; a < 3; ++a) tg[a] = _mm256_sub_ps(rel[a], _mm256_mul_ps(vn, n[a]));
    // The floor under the square keeps the slip length at 0.00316 or more, so a pair that does not
    // slide does not divide by 0.
    const __m256 tl = _mm256_sqrt_ps(_mm256_max_ps(dot3(tg, tg), _mm256_set1_ps(1e-5f)));
    const __m256 invTl = _mm256_rcp_ps(tl);
    const __m256 gv[3] = {_mm256_set1_ps(b.g[0]), _mm256_set1_ps(b.g[1]), _mm256_set1_ps(b.g[2])};
    const __m256 gamma = dot3(n, gv);
    const __m256 lm = _mm256_mul_ps(lambda, _mm256_set1_ps(b.mu));
    // Static friction holds while lambda * mu * sigma covers the slip, and the whole slip is then
    // taken back; beyond that the correction is the sliding amount lambda * mu.
    const __m256 stat = _mm256_cmp_ps(_mm256_mul_ps(lm, _mm256_set1_ps(b.sigma)), tl, _CMP_GE_OQ);
    const __m256 f = select(stat, tl, lm);
    // Friction fades as the normal lines up with the reference direction and is 0 at gamma = 1 or
    // -1.
    const __m256 share = _mm256_mul_ps(_mm256_sub_ps(one, _mm256_mul_ps(gamma, gamma)), f);
    // Makes the correction larger when the normal points against the reference direction and
    // smaller along it: with k = 0.1, gamma = -1 gives 1.1 and gamma = 1 gives 0.9.
    const __m256 comp = _mm256_sub_ps(one, _mm256_mul_ps(gamma, _mm256_set1_ps(b.k)));
    for (int a = 0; a < 3; ++a) {
      const __m256 tau = _mm256_mul_ps(tg[a], invTl);
      const __m256 cc = _mm256_mul_ps(_mm256_sub_ps(_mm256_mul_ps(lambda, n[a]), _mm256_mul_ps(share, tau)), comp);
      corr[a] = _mm256_add_ps(corr[a], _mm256_and_ps(cc, contact));
    }
    // Counts the corrections in the lane: 0, 1, or 2 when a bridge and a contact act together,
    // which happens for a separation between the equilibrium and 0.
    active = _mm256_add_ps(active, _mm256_and_ps(one, contact));
  }
  for (int a = 0; a < 3; ++a) _mm256_store_ps(s.plane(kCorrection, a) + o, corr[a]);
  _mm256_store_ps(s.p[kActive] + o, active);
}

#undef KY_AVX
#undef KY_AVX2

// Compares exactly, as a run is worked with one set of broadcast values. A further property read
// by contactGroup has to be compared here as well.
bool sameProperties(const KyPsPBContactProperties& a, const KyPsPBContactProperties& b) {
  return a.getFrictionCoefficient() == b.getFrictionCoefficient() &&
         a.getStaticFrictionScale() == b.getStaticFrictionScale() &&
         a.getStiffnessCoefficient() == b.getStiffnessCoefficient() &&
         a.getDampingCoefficient() == b.getDampingCoefficient() && a.getAdhesion() == b.getAdhesion();
}

// The cast is unchecked: callers must first make sure that the entry is of the particle contact
// type.
const KyPsPBContactProperties& contactProperties(const ConstraintEntry& e) {
  return static_cast<const KyPsPBContactConstraint*>(e.constraint)->properties;
}

bool coincident(const float* a, const float* b) { return a[0] == b[0] && a[1] == b[1] && a[2] == b[2]; }

// Matches the exact value -1 that marks an empty cache slot. The result is a bit mask stored as a
// float, a NaN when set, so it is good for AND and blend but not for arithmetic or comparison.
float maskFor(float cached) { return cached == -1.0f ? floatOf(0xffffffffu) : 0.0f; }

}  // namespace

// Works in place on eight floats, which need no special alignment, and returns the same pointer.
float* KyPsPBParticleSystem::vectorLog8(float* values) {
  const KyPsPBCpuFeatures features = KyPsPBGetCpuFeatures();
  if (features.avx2)
    log8Avx2(values);
  else if (features.avx)
    log8Avx(values);
  else
    log8Scalar(values);
  return values;
}

// Cuts the range into the longest runs that can go together: entries of other types to their own
// kernels, particle contacts with equal properties to the lanes. Runs follow the entry order, and
// j starts past i, so each round moves on by at least one entry.
void KyPsPBParticleSystem::_applyConstraintCorrectionsSIMD(ConstraintContainer* container, uint64_t first,
                                                           uint64_t last, int iteration, bool useExpLog) const {
  const ConstraintEntry* entries = container->getEntries().data();
  uint64_t i = first;
  while (i < last) {
    uint64_t j = i + 1;
    if (entries[i].type != kUnidirectionalContactType) {
      while (j < last && entries[j].type != kUnidirectionalContactType) ++j;
      _applyConstraintCorrections(container, i, j, iteration);
    } else {
      const KyPsPBContactProperties& properties = contactProperties(entries[i]);
      while (j < last && entries[j].type == kUnidirectionalContactType &&
             sameProperties(contactProperties(entries[j]), properties))
        ++j;
      _applyContactLanes(container, i, j, iteration, useExpLog);
    }
    i = j;
  }
}

// The caller must pass a run of particle contacts with equal properties, because the broadcast
// values are read from the first entry alone.
void KyPsPBParticleSystem::_applyContactLanes(ConstraintContainer* container, uint64_t first, uint64_t last,
                                              int iteration, bool useExpLog) const {
  if (first >= last) return;
  const KyPsPBCpuFeatures features = KyPsPBGetCpuFeatures();
  if (!features.avx) {
    _applyConstraintCorrections(container, first, last, iteration);
    return;
  }
  // contactGroup calls the AVX2 functions on this flag without a check of its own, so it must be
  // cleared here on a processor that lacks them.
  useExpLog = useExpLog && features.avx2;
  // Blocks of lanes small enough to stay in the nearest cache between gather, lanes and scatter.
  // The arrays hold the whole range, as their capacity promises; the lanes are still worked
  // through in blocks that stay in cache.
  growLanes(container, (last - first + 7) / 8 * 8);
  Planes s;
  s.cap = container->getLaneCapacity();
  for (int a = 0; a < kLaneArrays; ++a) {
    s.p[a] = static_cast<float*>(container->getLaneScratch(a));
    if (!s.p[a]) {  // no room for the lanes: the entries' own kernels do the work
      _applyConstraintCorrections(container, first, last, iteration);
      return;
    }
  }

  VectorAccessor predicted, lastPositions, projected;
  FloatAccessor masses, radii;
  KyPsPBConstraintCountAccessor counts;
  getPredictedParticlePosition(&predicted, 0);
  getLastParticlePosition(&lastPositions, 0);
  getProjectedParticlePosition(&projected, 0);
  getParticleMass(&masses, 0);
  getParticleConstraintCount(&counts, 0);
  const bool radiusProperty = getRadiusPropIndex() >= 0;
  if (radiusProperty) getParticleRadius(&radii, 0);
  const float commonRadius = getParticleRadiusCommon();
  // The radii accessor is loaded just when the particles have a radius property, so it must not be
  // read outside this choice.
  auto radiusOf = [&](int32_t p) { return radiusProperty ? radii[p] : commonRadius; };

  const KyPsPBContactProperties& properties = contactProperties(container->getEntries().data()[first]);
  Broadcast b;
  b.mu = static_cast<float>(properties.getFrictionCoefficient());
  b.sigma = static_cast<float>(properties.getStaticFrictionScale());
  b.kappa = static_cast<float>(properties.getStiffnessCoefficient());
  b.zeta = static_cast<float>(properties.getDampingCoefficient());
  b.adhesion = static_cast<float>(properties.getAdhesion());
  b.kappaAtLimit = properties.getStiffnessCoefficient() == KyPsPBContactProperties::kStiffnessLimits.max;
  b.w = waterBridgeSizeScale;
  const double h = KyFrame::instance()->getTimeStep();
  b.h = static_cast<float>(h);
  b.k = static_cast<float>(collisionErrorCompensationFactor);
  // Iteration 0 of 4 gives 4 and iteration 3 gives 1; the iteration must stay below the iteration
  // count, or the division in contactGroup has no valid divisor.
  b.remaining = static_cast<float>(solverIterationCount - static_cast<unsigned>(iteration));
  b.g[0] = static_cast<float>(referenceAccelerationDirection.x);
  b.g[1] = static_cast<float>(referenceAccelerationDirection.y);
  b.g[2] = static_cast<float>(referenceAccelerationDirection.z);
  // Each block starts again at lane 0 of the arrays: 600 entries go as 256, 256 and 88. The block
  // size is a multiple of 8, so only the last block can have an incomplete group.
  for (uint64_t start = first; start < last; start += kLaneBlock) {
    ConstraintEntry* entries = container->getEntries().data() + start;
    const uint64_t count = std::min<uint64_t>(kLaneBlock, last - start);
    for (uint64_t l = 0; l < count; ++l) {
      const ConstraintEntry& e = entries[l];
      const float* x1 = predicted.at(e.particle1);
      const float* x2 = predicted.at(e.particle2);
      const float* l1 = lastPositions.at(e.particle1);
      const float* l2 = lastPositions.at(e.particle2);
      for (int a = 0; a < 3; ++a) {
        s.plane(kX1, a)[l] = x1[a];
        s.plane(kX2, a)[l] = x2[a];
        s.plane(kL1, a)[l] = l1[a];
        s.plane(kL2, a)[l] = l2[a];
      }
      s.p[kMass1][l] = masses[e.particle1];
      s.p[kRadius1][l] = radiusOf(e.particle1);
      s.p[kRadius2][l] = radiusOf(e.particle2);
      // The masks are taken from the cache as it is before the lanes run; slot 2 stands for the
      // whole bridge and slot 0 for both factors.
      s.p[kBridgeMask][l] = maskFor(e.cache[2]);
      s.p[kBridgeBudget][l] = e.cache[2];
      s.p[kBridgeEquilibrium][l] = e.cache[3];
      s.p[kFactorMask][l] = maskFor(e.cache[0]);
      s.p[kPositionFactor][l] = e.cache[0];
      s.p[kVelocityFactor][l] = e.cache[1];
    }
    // An incomplete last group also computes the lanes past count, from whatever they hold, and
    // the scatter below leaves them out.
    for (uint64_t o = 0; o < count; o += 8) contactGroup(s, o, b, useExpLog);
    for (uint64_t l = 0; l < count; ++l) {
      ConstraintEntry& e = entries[l];
      // The test is written as !(mass > 0) so that a NaN mass is caught as well. These pairs skip
      // the write-back, so the lane results do not overwrite the cache that their own function
      // keeps.
      if (coincident(predicted.at(e.particle1), predicted.at(e.particle2)) || !(masses[e.particle1] > 0.0f) ||
          !(masses[e.particle2] > 0.0f)) {
        // No line of centres, or no mass to divide by, for the lanes: the contact's own function
        // and kernel take the pair.
        e.project(e, projected, predicted, counts, masses, *constraintFunctions, static_cast<unsigned>(iteration),
                  h);
        continue;
      }
      const unsigned z = static_cast<unsigned>(s.p[kActive][l]);
      // The share of particle 1 by inverse mass, equal to m2 / (m1 + m2). With masses 1 and 3 it
      // is 1 / (1/3 + 1) = 0.75, so the lighter particle moves more.
      const float w1 = 1.0f / masses[e.particle1];
      const float w = w1 / (1.0f / masses[e.particle2] + w1);
      const float shared[3] = {w * s.plane(kCorrection, 0)[l], w * s.plane(kCorrection, 1)[l],
                               w * s.plane(kCorrection, 2)[l]};
      // Only particle 1 is corrected here; the partner gets its share from an entry in which it
      // comes first.
      KyPsPBAccumulate(projected.at(e.particle1), counts[e.particle1], shared, predicted.at(e.particle1), z);
      // Carries the factors and the rest of the bridge budget over to the next iteration, whose
      // gather reads them back.
      e.cache[0] = s.p[kPositionFactor][l];
      e.cache[1] = s.p[kVelocityFactor][l];
      e.cache[2] = s.p[kBridgeBudget][l];
      e.cache[3] = s.p[kBridgeEquilibrium][l];
    }
  }
}

}  // namespace Ky
