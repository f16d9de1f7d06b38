/*
 * Fills small particle systems from a box lattice and from a surface grid, then reads back how
 * many particles were born, where, in which slots and with what event. Recorders and log captures
 * are set up before the fill, since they have to be listening when it happens. The box cases fix
 * the lattice first, then its limits: counts that match no lattice, degenerate boxes, full systems
 * and a transform. The jitter case depends on the global random generator, whose state it copies
 * to replay the same draws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Ky/particles/KyPsFiller.h"
#include "Ky/particles/KyPsPropertyInitializer.h"
#include "Ky/util/KyRandomNumberGenerator.h"
#include "KyTestSupport.h"
#include "../fixtures/ps_emitter_support.h"

using namespace Ky;
using KyPsTest::System;

namespace {

// The tolerance is absolute: near 1 it allows some float rounding, but between 16 and 32 floats
// lie about 1.9e-6 apart, so there the value must match exactly.
void expectPosition(const KyParticleSystem& ps, int32_t i, float x, float y, float z) {
  const float* p = KyPsTest::position(ps, i);
  EXPECT_NEAR(p[0], x, 1e-6) << "particle " << i;
  EXPECT_NEAR(p[1], y, 1e-6) << "particle " << i;
  EXPECT_NEAR(p[2], z, 1e-6) << "particle " << i;
}

// The box is centred on the origin and size holds full extents, so each coordinate is held against
// half of one, with a little slack for rounding.
bool insideBox(const float* p, const float* size) {
  for (int k = 0; k < 3; ++k)
    if (std::fabs(p[k]) > 0.5f * size[k] + 1e-6f) return false;
  return true;
}

}  // namespace

TEST(PsBoxFiller, StaggeredLatticeCounts) {
  {
    System s(100);
    KyPsTest::Recorder* heard = s.listenAll();
    const float size[3] = {1, 1, 1};
    KyPsBoxFiller filler(size, nullptr, 8);
    filler.fill(&s.ps);
    ASSERT_EQ(s.ps.getParticleCount(), 8);
    // The spacing is the cube root of the volume per point: 1/8 gives 0.5 here, 1/27 gives 1/3 and
    // 2/1 gives 1.26 in the blocks below.
    EXPECT_FLOAT_EQ(filler.getSpacing(), 0.5f);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(filler.getCellCounts()[k], 2);
    expectPosition(s.ps, 0, -0.375f, -0.375f, -0.375f);
    // The second point is one cell on in z, -0.375 + 0.5 = 0.125, so z runs fastest; x is shifted
    // by half a spacing, -0.375 + 0.25 = -0.125, which is the stagger.
    expectPosition(s.ps, 1, -0.125f, -0.375f, 0.125f);
    const auto births = heard->of(3);
    ASSERT_EQ(births.size(), 1u);
    // The whole fill is announced by one event carrying the count, not by one event per particle.
    EXPECT_EQ(births[0].count, 8);
  }
  {
    System s(100);
    const float size[3] = {1, 1, 1};
    KyPsBoxFiller filler(size, nullptr, 27);
    filler.fill(&s.ps);
    EXPECT_EQ(s.ps.getParticleCount(), 27);
    EXPECT_NEAR(filler.getSpacing(), 1.0f / 3.0f, 1e-7);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(filler.getCellCounts()[k], 3);
  }
  {
    System s(100);
    const float size[3] = {2, 1, 1};
    KyPsBoxFiller filler(size, nullptr, 1);
    filler.fill(&s.ps);
    ASSERT_EQ(s.ps.getParticleCount(), 1);
    const float spacing = std::cbrt(2.0f);
    EXPECT_NEAR(filler.getSpacing(), spacing, 1e-6);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(filler.getCellCounts()[k], 1);
    // On y and z the point lies a quarter of the spacing in from the face, 0.315 - 0.5 = -0.185;
    // on x it lies a quarter of the extent in, -1 + 0.5 = -0.5.
    expectPosition(s.ps, 0, -0.5f, 0.25f * spacing - 0.5f, 0.25f * spacing - 0.5f);
  }
}

// 13 and 31 only just miss: the next cubes, 27 and 64, exceed 2n = 26 and 62 by one and two
// points.
TEST(PsBoxFiller, CountsWithoutAnAdmissibleLatticeEndInsideTheBox) {
  // A cube offers 1, 8, 27, 64 ... points: no spacing gives n <= N <= 2n for these.
  for (int32_t n : {2, 3, 9, 13, 28, 31}) {
    SCOPED_TRACE(n);
    System s(100);
    const float size[3] = {1, 1, 1};
    KyPsBoxFiller filler(size, nullptr, n);
    filler.fill(&s.ps);
    ASSERT_EQ(s.ps.getParticleCount(), n);
    const int32_t* counts = filler.getCellCounts();
    // The lattice may offer more places than asked for; the fill stops at n, and what it has
    // placed by then must lie in the box.
    EXPECT_GE(counts[0] * counts[1] * counts[2], n);
    for (int32_t i = 0; i < n; ++i) EXPECT_TRUE(insideBox(KyPsTest::position(s.ps, i), size)) << i;
  }
  // A flat box still fills (its spacing comes from the extents it has).
  System flat(100);
  // With no volume, the cube root of the volume per point would be a spacing of zero.
  const float plane[3] = {1, 1, 0};
  KyPsBoxFiller filler(plane, nullptr, 4);
  filler.fill(&flat.ps);
  EXPECT_EQ(flat.ps.getParticleCount(), 4);
}

TEST(PsBoxFiller, BoxesWithoutALatticeFillNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // The zero box fails only because two points are asked of it; the same box takes a single point
  // further down.
  const float boxes[][3] = {{nan, 1, 1}, {0, 0, 0}, {-1, -1, -1}, {1, inf, 1}};
  for (const auto& size : boxes) {
    System s(10);
    KyPsTest::Recorder* heard = s.listenAll();
    KyTest::LogCapture log;
    KyPsBoxFiller filler(size, nullptr, 2);
    filler.fill(&s.ps);
    EXPECT_EQ(s.ps.getParticleCount(), 0);
    EXPECT_TRUE(heard->of(3).empty());
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyPsBoxFiller::fill: no lattice fits the box.\n"));
  }
  // One point fits any finite box.
  System s(10);
  const float point[3] = {0, 0, 0};
  KyPsBoxFiller one(point, nullptr, 1);
  one.fill(&s.ps);
  ASSERT_EQ(s.ps.getParticleCount(), 1);
  expectPosition(s.ps, 0, 0.0f, 0.0f, 0.0f);
}

TEST(PsBoxFiller, AFullSystemGetsNothingAndNoEvent) {
  System s(5);
  KyPsTest::addParticles(s.ps, 5);
  KyPsTest::Recorder* heard = s.listenAll();
  const float size[3] = {1, 1, 1};
  KyPsBoxFiller filler(size, nullptr, 8);
  filler.fill(&s.ps);
  EXPECT_EQ(s.ps.getParticleCount(), 5);
  // Nothing at all is heard here, whereas the surface filler announces a birth of 0 in the same
  // situation.
  EXPECT_TRUE(heard->heard.empty());
  // A fill after live particles writes behind them, limited by the room.
  System t(12);
  KyPsTest::addParticles(t.ps, 4);
  filler.fill(&t.ps);
  EXPECT_EQ(filler.getFillCount(), 8);
  EXPECT_EQ(t.ps.getParticleCount(), 12);
  // The fill count belongs to the latest fill and is no running total: it goes from 8 back to 0,
  // and the particles already written stay as they are.
  filler.fill(&t.ps);
  EXPECT_EQ(filler.getFillCount(), 0);
  expectPosition(t.ps, 4, -0.375f, -0.375f, -0.375f);
}

TEST(PsBoxFiller, TheTransformMovesTheLattice) {
  System plain(20);
  System moved(20);
  const float size[3] = {2, 1, 1};
  // Turned 90 degrees about z, moved by (10, 20, 30): rows are the images of x, y, z, then t.
  const double m[4][4] = {{0, 1, 0, 0}, {-1, 0, 0, 0}, {0, 0, 1, 0}, {10, 20, 30, 1}};
  KyPsBoxFiller a(size, nullptr, 16);
  KyPsBoxFiller b(size, m, 16);
  a.fill(&plain.ps);
  b.fill(&moved.ps);
  ASSERT_EQ(moved.ps.getParticleCount(), 16);
  for (int32_t i = 0; i < 16; ++i) {
    const float* p = KyPsTest::position(plain.ps, i);
    // Points are row vectors, p * m, so (x, y, z) goes to (-y + 10, x + 20, z + 30); for example
    // (1, 0, 0) lands on (10, 21, 30).
    expectPosition(moved.ps, i, -p[1] + 10.0f, p[0] + 20.0f, p[2] + 30.0f);
  }
}

TEST(PsFiller, JitterDrawsThreePerParticleOnlyWhenAsked) {
  const float size[3] = {1, 1, 1};
  System s(20);
  KyPsBoxFiller filler(size, nullptr, 8);
  // A copy of the global generator's state: if the fill drew even one number, the two next()
  // values would differ.
  KyRandomNumberGenerator before = gKyRandomNumberGenerator;
  filler.fill(&s.ps);
  EXPECT_EQ(gKyRandomNumberGenerator.next(), before.next());

  System plain(20);
  System jittered(20);
  filler.fill(&plain.ps);
  filler.setRandomFactor(0.5);
  KyRandomNumberGenerator replay = gKyRandomNumberGenerator;
  filler.fill(&jittered.ps);
  const double h = 0.25;  // half the spacing 0.5
  for (int32_t i = 0; i < 8; ++i) {
    for (int k = 0; k < 3; ++k) {
      const double u = replay.generate(1.0);
      // Exact equality also fixes the order of the draws, x, y, z for each particle in turn, and
      // the cast to float before the sum. With u = 0.75 the shift is (0.375 - 0.25) * 0.5 =
      // 0.0625.
      const float expected = KyPsTest::position(plain.ps, i)[k] + static_cast<float>((u * (2.0 * h) - h) * 0.5);
      EXPECT_EQ(KyPsTest::position(jittered.ps, i)[k], expected);
    }
  }
  EXPECT_EQ(gKyRandomNumberGenerator.next(), replay.next());
}

TEST(PsFiller, InitialisersAndCopiesHoldTheirOwnReferences) {
  KySmartPtr<KyPsFloatGaussianPropertyInitializer> init(new KyPsFloatGaussianPropertyInitializer(3.0f, 0.0f));
  KyParticleSystem ps(20, KyParticleSystem::kLayoutSeparate);
  const int32_t extra = ps.addVariableProperty(4, true);
  ps.build();
  const float size[3] = {1, 1, 1};
  {
    KyPsBoxFiller filler(size, nullptr, 8);
    filler.setPropertyInitializer(init.get(), extra);
    EXPECT_EQ(init->getRefCount(), 2);
    KyPsBoxFiller copy(filler);
    EXPECT_EQ(init->getRefCount(), 3);
    KyPsBoxFiller assigned(size, nullptr, 1);
    assigned = copy;
    EXPECT_EQ(init->getRefCount(), 4);
    EXPECT_EQ(assigned.getPropertyInitializer(extra), init.get());
    // This filler was made for one point; that it now places 8 shows that assignment took over the
    // lattice as well as the initialiser.
    assigned.fill(&ps);
    ASSERT_EQ(ps.getParticleCount(), 8);
    for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(*reinterpret_cast<const float*>(ps.getPropertyValueAt(extra, i)), 3.0f);
  }
  // The three fillers are gone and each has dropped its reference, leaving the one held by init.
  EXPECT_EQ(init->getRefCount(), 1);
}

TEST(PsSurfaceFiller, SquareGridsAndShortfalls) {
  const float origin[3] = {1, 2, 3};
  {
    System s(10);
    float d1[3] = {2, 0, 0};
    float d2[3] = {0, 0, 5};
    KyPsSurfaceFiller filler(origin, d1, 1.0, d2, 1.0, 4);
    EXPECT_EQ(d1[0], 1.0f);  // the caller's arrays are normalised
    EXPECT_EQ(d2[2], 1.0f);
    filler.fill(&s.ps);
    ASSERT_EQ(s.ps.getParticleCount(), 4);
    // The grid is centred on the origin point with a spacing of 0.5, so the points lie 0.25 to
    // either side, and the second direction runs fastest.
    expectPosition(s.ps, 0, 0.75f, 2.0f, 2.75f);
    expectPosition(s.ps, 1, 0.75f, 2.0f, 3.25f);
    expectPosition(s.ps, 2, 1.25f, 2.0f, 2.75f);
    expectPosition(s.ps, 3, 1.25f, 2.0f, 3.25f);
  }
  {
    System s(200);
    float d1[3] = {1, 0, 0};
    float d2[3] = {0, 1, 0};
    // 99 is no square number: a 10 x 10 grid has one place too many, and the fill stops at the
    // count asked for.
    KyPsSurfaceFiller filler(origin, d1, 1.0, d2, 1.0, 99);
    filler.fill(&s.ps);
    EXPECT_EQ(s.ps.getParticleCount(), 99);
  }
  {
    // A 10 x 5 grid holds 50 of the 51 asked: 50 are counted and announced.
    System s(200);
    KyPsTest::Recorder* heard = s.listenAll();
    float d1[3] = {1, 0, 0};
    float d2[3] = {0, 1, 0};
    // Square cells for 51 points on an area of 2 are sqrt(2 / 51) = 0.198 wide, so 10.1 and 5.05
    // of them fit along the sides.
    KyPsSurfaceFiller filler(origin, d1, 2.0, d2, 1.0, 51);
    filler.fill(&s.ps);
    EXPECT_EQ(filler.getFillCount(), 50);
    EXPECT_EQ(s.ps.getParticleCount(), 50);
    const auto births = heard->of(3);
    ASSERT_EQ(births.size(), 1u);
    EXPECT_EQ(births[0].count, 50);
  }
  {
    // A full system: "ParticleBirth" with 0.
    System s(3);
    KyPsTest::addParticles(s.ps, 3);
    KyPsTest::Recorder* heard = s.listenAll();
    float d1[3] = {1, 0, 0};
    float d2[3] = {0, 1, 0};
    KyPsSurfaceFiller filler(origin, d1, 1.0, d2, 1.0, 4);
    filler.fill(&s.ps);
    EXPECT_EQ(s.ps.getParticleCount(), 3);
    const auto births = heard->of(3);
    ASSERT_EQ(births.size(), 1u);
    EXPECT_EQ(births[0].count, 0);
  }
}

TEST(PsFiller, ResetRefillsTheSystemFromTheStart) {
  System s(30);
  KyPsTest::addParticles(s.ps, 20);
  const float size[3] = {1, 1, 1};
  KyPsBoxFiller filler(size, nullptr, 8);
  // The 20 old particles are dropped first, so the count ends at 8 and not 28, and the new ones
  // start at slot 0.
  s.ps.reset(&filler);
  ASSERT_EQ(s.ps.getParticleCount(), 8);
  expectPosition(s.ps, 0, -0.375f, -0.375f, -0.375f);
  EXPECT_EQ(KyPsTest::velocity(s.ps, 0)[0], 0.0f);
}
