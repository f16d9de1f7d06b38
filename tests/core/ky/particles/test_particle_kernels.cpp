/*
 * Checks the float-array kernels by running the vector sets against the plain set, and the
 * accessors that work on top of stored properties. The plain, SSE and AVX sets must agree to the
 * last bit, while the fused set is compared on inputs whose products need no rounding. The kernel
 * table is shared by the whole process: a selection fills it once, and a resize fills it again if
 * it was emptied. The accessor tests run the same arithmetic on separate and interleaved storage
 * and expect the same numbers from both.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "particles/StructuredArrayKernelTable.h"
#include "Ky/particles/KyStructuredArrays.h"

using Ky::FloatAccessor;
using Ky::KyStructuredArrays;
using Ky::StructuredArrayKernels;
using Ky::VectorAccessor;
namespace Sets = Ky::StructuredArrayKernelSets;

namespace {

// The seed fixes the sequence, so separate runs of runAll feed identical inputs to the sets being
// compared.
std::vector<float> randomFloats(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-100.0f, 100.0f);
  std::vector<float> v(n);
  for (float& x : v) x = d(rng);
  return v;
}

// Every float result of one set for n from 0 to 40, each kernel on its own copy.
std::vector<float> runAll(const StructuredArrayKernels& k) {
  std::vector<float> out;
  // 1.37 has no exact binary form, so a set that narrows the double factor or rounds at another
  // point gives different bits.
  const double s = 1.37;
  // The lengths take in zero, whole vector blocks and each possible remainder for blocks of four
  // or eight floats.
  for (int32_t n = 0; n <= 40; ++n) {
    // One float more than the kernel is told about. It goes into the output too, so a write just
    // past n shows up as a difference from the plain set.
    const std::vector<float> a0 = randomFloats(static_cast<size_t>(n) + 1, 7u + static_cast<uint32_t>(n));
    const std::vector<float> b = randomFloats(static_cast<size_t>(n) + 1, 99u + static_cast<uint32_t>(n));
    std::vector<float> a;
    a = a0, k.scaleFloats(a.data(), s, n), out.insert(out.end(), a.begin(), a.end());
    a = a0, k.addFloats(a.data(), b.data(), n), out.insert(out.end(), a.begin(), a.end());
    a = a0, k.scaleCopyFloats(a.data(), s, b.data(), n), out.insert(out.end(), a.begin(), a.end());
    a = a0, k.addScalarFloats(a.data(), s, n), out.insert(out.end(), a.begin(), a.end());
    a = a0, k.scaleAddFloats(a.data(), s, b.data(), n), out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

TEST(ParticleKernels, VectorSetsMatchThePlainSetBitForBit) {
  const std::vector<float> plain = runAll(Sets::make(Sets::Set::Plain));
  for (Sets::Set set : {Sets::Set::Sse, Sets::Set::Avx}) {
    if (!Sets::available(set)) continue;
    const std::vector<float> r = runAll(Sets::make(set));
    // Five kernels over arrays of 1 to 41 floats give 5 * 861 = 4305 results.
    ASSERT_EQ(r.size(), plain.size());
    // Comparing bytes also catches a zero of the wrong sign, which a float comparison would
    // accept.
    EXPECT_EQ(std::memcmp(r.data(), plain.data(), r.size() * sizeof(float)), 0) << static_cast<int>(set);
  }
}

// A fused multiply-add rounds once where the plain code rounds the product and then the sum, so
// bit equality can be demanded just for exact products. With i = 36 both compute 54 + 0.5 * 4.5 =
// 56.25.
TEST(ParticleKernels, FusedEqualsUnfusedWhenProductsAreExact) {
  if (!Sets::available(Sets::Set::AvxFma)) GTEST_SKIP() << "no FMA";
  const StructuredArrayKernels fused = Sets::make(Sets::Set::AvxFma);
  const StructuredArrayKernels plain = Sets::make(Sets::Set::Plain);
  // 37 is four blocks of eight plus five, so the leftover elements are exercised as well.
  std::vector<float> b(37), a1(37), a2(37);
  for (int i = 0; i < 37; ++i) {
    b[i] = static_cast<float>(i - 18) * 0.25f;  // 0.5 * b is exact
    a1[i] = a2[i] = static_cast<float>(i) * 1.5f;
  }
  fused.scaleAddFloats(a1.data(), 0.5, b.data(), 37);
  plain.scaleAddFloats(a2.data(), 0.5, b.data(), 37);
  EXPECT_EQ(a1, a2);
}

TEST(ParticleKernels, BlocksAlignedAndChoiceMadeOnce) {
  for (Sets::Set set : {Sets::Set::Sse, Sets::Set::Avx}) {
    if (!Sets::available(set)) continue;
    const StructuredArrayKernels k = Sets::make(set);
    const uintptr_t align = set == Sets::Set::Sse ? 16 : 32;
    for (uint64_t bytes : {1ull, 28ull, 28028ull}) {
      void* p = k.allocateBlock(bytes);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % align, 0u);
      // A block goes back through the table that allocated it, since each set brings its own
      // allocate and release pair.
      k.releaseBlock(p);
    }
    k.releaseBlock(nullptr);
  }
  KyStructuredArrays::selectKernels();
  const StructuredArrayKernels before = KyStructuredArrays::kernels();
  KyStructuredArrays::selectKernels();
  // The table is compared as raw bytes: a repeated selection must leave it unchanged.
  EXPECT_EQ(std::memcmp(&before, &KyStructuredArrays::kernels(), sizeof before), 0);
  EXPECT_NE(before.allocateBlock, nullptr);

  // A table put back empty is chosen again by the next selection, and the next resize finds it.
  Sets::restore(StructuredArrayKernels{});
  EXPECT_FALSE(KyStructuredArrays::kernelsSelected());
  {
    KyStructuredArrays a;
    a.addSingleData(12, 0, 5, true);
    // Nothing in this block selects kernels explicitly, so resize has to notice the empty table
    // and fill it before it allocates.
    a.resize();
    EXPECT_NE(a.getSingleDataValue(0, 4), nullptr);
  }
  EXPECT_TRUE(KyStructuredArrays::kernelsSelected());
  EXPECT_EQ(std::memcmp(&before, &KyStructuredArrays::kernels(), sizeof before), 0);
}

// The same system under layout 0 (each property alone) and layout 1 (interleaved).
struct Props {
  // Interleaved, the three variable properties share structure 0 with a stride of 12 + 4 + 12 = 28
  // bytes; otherwise they use structures 0, 1 and 2. The fixed mass is one float, 2, that answers
  // for three entries. Storage is sized once at the end, before a test loads an accessor.
  explicit Props(bool interleaved) {
    v = a.addSingleData(12, 0, 3, true);
    m = a.addSingleData(4, interleaved ? 0 : 1, 3, true);
    w = a.addSingleData(12, interleaved ? 0 : 2, 3, true);
    const float two = 2.0f;
    fixedMass = a.addFixedSingleData(4, 3, &two);
    a.resize();
  }
  KyStructuredArrays a;
  int32_t v, m, w, fixedMass;
};

class Accessors : public ::testing::TestWithParam<bool> {};

TEST_P(Accessors, InvscaleAndScaleAdd) {
  Props p(GetParam());
  EXPECT_EQ(p.a.dataContiguous(p.v), !GetParam());
  VectorAccessor v;
  FloatAccessor m, fixed;
  v.loadAt(p.a.getSingleData(p.v), 0);
  m.loadAt(p.a.getSingleData(p.m), 0);
  fixed.loadAt(p.a.getSingleData(p.fixedMass), 0);
  const float ones[3] = {1, 1, 1};
  // This counts on fresh storage reading as zero: (0 + 1) / 2 gives the 0.5 expected below.
  v.add(ones, 3);
  v.invscale(&fixed, 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(v.at(i)[1], 0.5f);
  m.set(2.0f, 1);
  FloatAccessor m1;
  m1.loadAt(p.a.getSingleData(p.m), 1);
  // m1 starts at entry 1, so the masses are now 2, 4, 4. Dividing just two entries gives 0.5 / 2 =
  // 0.25 and 0.5 / 4 = 0.125, and leaves entry 2 at 0.5.
  m1.set(4.0f, 2);
  v.invscale(&m, 2);
  EXPECT_EQ(v.at(0)[0], 0.25f);
  EXPECT_EQ(v.at(1)[2], 0.125f);

  VectorAccessor w;
  w.loadAt(p.a.getSingleData(p.w), 0);
  for (int i = 0; i < 3; ++i) m[i] = static_cast<float>(i + 1);
  const float dir[3] = {1, 0, -1};
  w.scaleAdd(&m, dir, 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(w.at(i)[0], static_cast<float>(i + 1));
    EXPECT_EQ(w.at(i)[1], 0.0f);
    EXPECT_EQ(w.at(i)[2], -static_cast<float>(i + 1));
  }
  // w = 2 v, then w += 0.5 v, then v += w: kernels on layout 0, loops on layout 1.
  w.scale(2.0f, &v, 3);
  w.scaleAdd(0.5f, &v, 3);
  v.add(&w, 3);
  // w ends as 2.5 v and v as 3.5 times its old value, so 0.25 becomes 0.875 and the undivided 0.5
  // becomes 1.75.
  EXPECT_EQ(v.at(0)[1], 0.25f * 3.5f);
  EXPECT_EQ(v.at(2)[2], 0.5f * 3.5f);
  FloatAccessor mm;
  mm.loadAt(p.a.getSingleData(p.m), 0);
  mm.add(1.0f, 3);
  mm.scale(2.0f, 3);
  // Both accessors view the same storage, so m sees the change made through mm: (3 + 1) * 2 = 8.
  EXPECT_EQ(m[2], 8.0f);
}

INSTANTIATE_TEST_SUITE_P(Layouts, Accessors, ::testing::Values(false, true));

TEST(Accessors, InterleavedFloatSetWritesOnlyItsBytes) {
  Props p(true);
  // Each 28-byte entry holds v in bytes 0 to 11, m in 12 to 15 and w in 16 to 27. The fill pattern
  // must survive outside m's four bytes.
  std::memset(p.a.getStructData(0).data, 0x5a, 28 * 3);
  FloatAccessor m;
  m.loadAt(p.a.getSingleData(p.m), 0);
  m.set(1.5f, 3);
  const unsigned char* raw = reinterpret_cast<const unsigned char*>(p.a.getStructData(0).data);
  for (int e = 0; e < 3; ++e)
    for (int k = 0; k < 28; ++k)
      if (k < 12 || k >= 16) {
        ASSERT_EQ(raw[e * 28 + k], 0x5a);
      }
  EXPECT_EQ(m[2], 1.5f);
}

}  // namespace
