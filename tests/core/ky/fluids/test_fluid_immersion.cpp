// Submerged volume and buoyancy point of cylinders, capsules and boxes under a flat surface,
// against closed forms.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "fluids/KyFluidImmersion.h"

namespace {

using namespace Ky::FluidImmersion;

// The five-decimal force literals further down hold only for this density and the kG below, so
// changing either one means recomputing them.
constexpr double kDensity = 1000.0;
constexpr double kG = 9.80665;
const Vector3 kUp(0.0, 0.0, 1.0);

// Stands in for the surface callback: it ignores the point it is given, so every slice or cell
// meets the same height.
struct FlatLevel {
  double z = 0.0;
  double operator()(const Vector3&) const { return z; }
};

// Buoyancy as the weight of the displaced fluid: sums the volumes of the first n slices, so n must
// be the count the slicing call returned.
double buoyancy(const Slice* s, int n) {
  double v = 0.0;
  for (int i = 0; i < n; ++i) v += s[i].volume;
  return kDensity * kG * v;
}

// The tolerance scales with the expected value, so an expected zero would demand an exact match;
// the zero cases below use absolute checks instead.
void expectRel(double expected, double actual) {
  EXPECT_NEAR(expected, actual, 1e-9 * std::fabs(expected)) << "expected " << expected;
}

TEST(FluidImmersion, HorizontalCylinderHalfUnderFloatsFiveHalfDiscsAThirdOfTheRadiusDown) {
  const double R = 0.5, H = 1.0;
  const CylinderFrame f = makeCylinderFrame(Vector3(0, 0, 0), Vector3(1, 0, 0), R, H, kUp);
  EXPECT_DOUBLE_EQ(0.0, f.axialExtent);
  EXPECT_DOUBLE_EQ(R, f.radialExtent);
  Slice s[5];
  bool sliced = false;
  const int n = sliceCylinder(f, kUp, 0.0, FlatLevel{}, s, &sliced);
  ASSERT_EQ(5, n);
  EXPECT_TRUE(sliced);
  // H is a half length, so the full length 2 splits into five slices of 0.4, centred at x = -0.8,
  // -0.4, 0, 0.4 and 0.8.
  const double delta = 2.0 * H / 5.0;
  for (int i = 0; i < 5; ++i) {
    expectRel(kPi * R * R * delta / 2.0, s[i].volume);
    EXPECT_NEAR((i + 0.5) * delta - H, s[i].point.x, 1e-12);
    // The expected depth is R / 3, about 0.167, and not the half disc's centroid 4R / (3 pi),
    // about 0.212.
    EXPECT_NEAR(-R / 3.0, s[i].point.z, 1e-12);
  }
  expectRel(7702.12490, std::round(buoyancy(s, n) * 1e5) / 1e5);
  expectRel(kDensity * kG * kPi * R * R * H, buoyancy(s, n));
}

TEST(FluidImmersion, UprightCylinderCutByTheLevelIsOneSliceAtTheMiddleOfItsWetAxis) {
  // Axis reversed on purpose: it is turned to face up.
  const CylinderFrame f = makeCylinderFrame(Vector3(0, 0, 0.5), Vector3(0, 0, -1), 0.5, 1.0, kUp);
  EXPECT_DOUBLE_EQ(1.0, f.axis.z);
  EXPECT_DOUBLE_EQ(0.0, f.radialExtent);
  EXPECT_FALSE(useSubCylinders(f, kUp, 0.0, 0.0));
  Slice s[5];
  // Starts at the opposite of the expected result, so the check fails if the call leaves the flag
  // unwritten.
  bool sliced = true;
  ASSERT_EQ(1, sliceCylinder(f, kUp, 0.0, FlatLevel{}, s, &sliced));
  EXPECT_FALSE(sliced);
  // The axis runs from z = -0.5 to 1.5, so 0.5 is wet: pi * 0.25 * 0.5 = 0.3927 of volume.
  // Rounding comes first because a five-decimal literal can be off by 5e-6, more than the 3.9e-6
  // allowed here.
  expectRel(3851.06245, std::round(buoyancy(s, 1) * 1e5) / 1e5);
  EXPECT_NEAR(-0.25, s[0].point.z, 1e-12);
}

TEST(FluidImmersion, ShortThickUprightCylinderFloatsAsFourSubCylinders) {
  const double R = 1.0, H = 0.5;
  const CylinderFrame f = makeCylinderFrame(Vector3(0, 0, 0), Vector3(0, 0, 1), R, H, kUp);
  ASSERT_TRUE(useSubCylinders(f, kUp, 0.0, 0.0));
  Vector3 q1, q2;
  // Only unit length and right angles are checked, so the directions may be turned about the axis
  // in any way.
  subCylinderDirections(f, &q1, &q2);
  EXPECT_NEAR(1.0, q1.norm(), 1e-12);
  EXPECT_NEAR(1.0, q2.norm(), 1e-12);
  EXPECT_NEAR(0.0, q1.dot(q2), 1e-12);
  EXPECT_NEAR(0.0, q1.dot(f.axis), 1e-12);
  // Four cylinders of half the radius have the same total base area as the whole one, 4 * pi * (R
  // / 2)^2 = pi * R^2, so the buoyancy stays that of the full cylinder.
  const Vector3 offsets[4] = {q1 * (R / 2), q1 * (-R / 2), q2 * (R / 2), q2 * (-R / 2)};
  double total = 0.0;
  for (const Vector3& off : offsets) {
    const CylinderFrame sub = makeCylinderFrame(f.center + off, f.axis, R / 2, H, kUp);
    Slice s[5];
    bool sliced = false;
    const int n = sliceCylinder(sub, kUp, 0.0, FlatLevel{}, s, &sliced);
    ASSERT_EQ(1, n);
    total += buoyancy(s, n);
  }
  expectRel(15404.24980, std::round(total * 1e5) / 1e5);
  // A tilted long cylinder keeps to slices.
  const CylinderFrame tilted =
      makeCylinderFrame(Vector3(0, 0, 0), Vector3(1, 0, 1) * (1 / std::sqrt(2.0)), 0.5, 1.0, kUp);
  EXPECT_FALSE(useSubCylinders(tilted, kUp, 0.0, 0.0));
}

TEST(FluidImmersion, TiltedCylinderSlicesSumToTheWetVolumeOfAFullyWetOrDryCylinder) {
  // Level well above or below every slice: the slices give the whole volume or nothing.
  const CylinderFrame f =
      makeCylinderFrame(Vector3(0, 0, 0), Vector3(0.6, 0, 0.8) * -1.0, 0.3, 0.8, kUp);
  struct Case {
    double level;
    double volume;
  } cases[] = {{-5.0, 0.0}, {5.0, 2.0 * kPi * 0.09 * 0.8}};
  for (const Case& c : cases) {
    Slice s[5];
    bool sliced = false;
    // The count n is deliberately unchecked: a dry cylinder may give no slices or slices of zero
    // volume.
    const int n = sliceCylinder(f, kUp, c.level, FlatLevel{c.level}, s, &sliced);
    double v = 0.0;
    for (int i = 0; i < n; ++i) v += s[i].volume;
    EXPECT_NEAR(c.volume, v, 1e-12) << c.level;
  }
}

TEST(FluidImmersion, CapsulesFloatAsASphereOrAsTheCylinderOfTheirVolume) {
  EXPECT_TRUE(capsuleIsSphere(1.0, 0.05));
  EXPECT_FALSE(capsuleIsSphere(1.0, 0.2));
  // The second argument is the full length of the straight part: the capsule's volume pi * 0.2 + 4
  // pi / 3 spread over a unit disc gives a half length of 0.1 + 2/3 = 0.76667.
  const double h = capsuleCylinderHalfLength(1.0, 0.2);
  EXPECT_NEAR(0.76667, h, 5e-6);
  const double capsule = kPi * 0.2 + 4.0 * kPi / 3.0;
  expectRel(capsule, 2.0 * kPi * h);
  EXPECT_NEAR(4.81711, capsule, 5e-6);
  // Lying at the level, it floats half its volume through the five half-disc slices.
  const CylinderFrame f = makeCylinderFrame(Vector3(0, 0, 0), Vector3(0, 1, 0), 1.0, h, kUp);
  Slice s[5];
  bool sliced = false;
  const int n = sliceCylinder(f, kUp, 0.0, FlatLevel{}, s, &sliced);
  expectRel(kDensity * kG * capsule / 2.0, buoyancy(s, n));
}

TEST(FluidImmersion, BoxCellCounts) {
  // The cases fit half / side cut down to a whole number, so 3.9 gives 3, held between 2 and 1 <<
  // 20; a zero, negative or NaN side gives 2.
  struct Case {
    double half, side;
    int cells;
  } cases[] = {{0.5, 1.0, 2},   {3.9, 1.0, 3},   {1.0, 0.0, 2},    {1.0, -1.0, 2},
               {10.0, 1.0, 10}, {1.0, 1e-300, 1 << 20}, {0.0, 0.0, 2},
               {1.0, std::nan(""), 2}};
  for (const Case& c : cases) EXPECT_EQ(c.cells, boxCellCount(c.half, c.side)) << c.half << " / " << c.side;
}

std::vector<Slice> wetCells(const Vector3& center, const double half[3], const Vector3& maxSide,
                            double level) {
  const Vector3 axes[3] = {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)};
  const BoxFrame b = makeBoxFrame(center, axes, half, kUp);
  std::vector<Slice> out;
  // Cells are stored in the order they are visited, which the index arithmetic on x in a later
  // test relies on.
  forEachWetBoxCell(b, kUp, maxSide, FlatLevel{level}, [&](const Slice& s) { out.push_back(s); });
  return out;
}

TEST(FluidImmersion, BoxHalfUnderFloatsItsLowerCellsWhole) {
  const double half[3] = {0.5, 0.5, 0.5};
  const std::vector<Slice> cells = wetCells(Vector3(0, 0, 0), half, Vector3(1, 1, 1), 0.0);
  // The upper cells only touch the level with their bottoms and are still reported, while a layer
  // wholly above it is skipped.
  ASSERT_EQ(8u, cells.size());  // upper cells add zero-valued contributions
  double v = 0.0;
  for (const Slice& s : cells) {
    if (s.point.z < 0.0) {
      EXPECT_DOUBLE_EQ(0.125, s.volume);
    } else {
      EXPECT_DOUBLE_EQ(0.0, s.volume);
    }
    v += s.volume;
  }
  expectRel(4903.325, kDensity * kG * v);
}

TEST(FluidImmersion, BoxCellsSplitTheHalfExtentAndFloatInProportionToTheirWetHeight) {
  const double half[3] = {3.9, 1.0, 1.0};
  // Level a quarter of the way up the lower cells: each floats a quarter of its volume.
  const std::vector<Slice> cells = wetCells(Vector3(0, 0, 0), half, Vector3(1, 1, 1), -0.75);
  ASSERT_EQ(3u * 2u * 1u, cells.size());  // the upper layer is dry
  // Stepping by 2 assumes the two y cells of one x column come one after the other; the centres
  // are -2.6, 0 and 2.6.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(-3.9 + 1.3 + 2.6 * i, cells[2 * i].point.x, 1e-12);
  for (const Slice& s : cells) EXPECT_NEAR(2.6 * 1.0 * 1.0 * 0.25, s.volume, 1e-12);
  const double flat[3] = {0.0, 1.0, 1.0};
  const std::vector<Slice> none = wetCells(Vector3(0, 0, 0), flat, Vector3(0, 1, 1), 0.0);
  ASSERT_EQ(8u, none.size());
  for (const Slice& s : none) EXPECT_EQ(0.0, s.volume);
}

TEST(FluidImmersion, FlatBoxCellAtTheLevelAddsZero) {
  const double half[3] = {1.0, 1.0, 0.0};
  const std::vector<Slice> cells = wetCells(Vector3(0, 0, 0), half, Vector3(1, 1, 1), 0.0);
  ASSERT_EQ(8u, cells.size());
  // Exact equality also rejects NaN, which a wet height divided by a zero cell height could
  // produce.
  for (const Slice& s : cells) EXPECT_EQ(0.0, s.volume);
}

}  // namespace
