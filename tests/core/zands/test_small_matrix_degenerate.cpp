#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "Ky/parts/KyMassProperties.h"
#include "KyTestSupport.h"
#include "ZanMatrix.h"
#include "ZandsBody.h"
#include "ZandsBodyDynamics.h"
#include "ZanQuaternion.h"

namespace smalldegenerate {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct BadEntry {
  const char* name;
  int row, col;
  double value;
};

// Entries that leave no finite inverse: NaN, infinity, and a pivot so small that its reciprocal
// overflows (the determinant itself is not zero).
const BadEntry kBadEntries[] = {
    {"NaNOnDiagonal", 1, 1, kNaN},
    {"NaNOffDiagonal", 2, 0, kNaN},
    {"InfinityOnDiagonal", 0, 0, kInf},
    {"NegativeInfinityOffDiagonal", 1, 2, -kInf},
    {"ReciprocalOverflows", 2, 2, 1e-310},
};

bool bitsEqual(const double* a, const double* b, size_t count) {
  return std::memcmp(a, b, count * sizeof(double)) == 0;
}

}  // namespace smalldegenerate

// Every inversion reports a matrix without a finite inverse as singular instead of handing back NaN
// or infinite entries as a success; those that promise to leave the matrix unchanged do.
TEST(SmallMatrixDegenerate, NonFiniteInversesAreReportedAsSingular) {
  using namespace smalldegenerate;
  for (const BadEntry& bad : kBadEntries) {
    SCOPED_TRACE(bad.name);
    double m3[9] = {2, 0, 0, 0, 3, 0, 0, 0, 4};
    m3[3 * bad.row + bad.col] = bad.value;
    m3[3 * bad.col + bad.row] = bad.value;  // symmetric for the symmetric inversion
    double copy3[9];
    std::memcpy(copy3, m3, sizeof(m3));
    EXPECT_EQ(ZanMatrix3x3Invert(m3), 0);
    EXPECT_TRUE(bitsEqual(m3, copy3, 9));
    EXPECT_EQ(ZanMatrix3x3SymmetricInvert(m3), 0);
    EXPECT_TRUE(bitsEqual(m3, copy3, 9));

    // The same entry in either diagonal block of a 6x6 matrix.
    for (const int offset : {0, 3}) {
      SCOPED_TRACE(offset);
      double m6[36] = {};
      for (int i = 0; i < 6; ++i) m6[7 * i] = 1.0 + i;
      m6[6 * (bad.row + offset) + bad.col + offset] = bad.value;
      m6[6 * (bad.col + offset) + bad.row + offset] = bad.value;
      double copy6[36];
      std::memcpy(copy6, m6, sizeof(m6));
      EXPECT_EQ(ZanMatrix6x6SymmetricInvert(m6), 0);
      EXPECT_TRUE(bitsEqual(m6, copy6, 36));
      EXPECT_FALSE(ZanMatrix6x6Invert(m6));
      double inverse[36];
      EXPECT_EQ(ZanMatrixNxNInvert(copy6, inverse, 6), 0);
    }
  }
}

// The finiteness test takes nothing away from well-posed matrices, however far from unit scale.
TEST(SmallMatrixDegenerate, FiniteInversesOfWideScalesStillSucceed) {
  for (const double scale : {1e-100, 1e-3, 1.0, 1e3, 1e100}) {
    SCOPED_TRACE(scale);
    double m3[9] = {2 * scale, 0.5 * scale, 0, 0.5 * scale, 3 * scale, 0, 0, 0, 4 * scale};
    double s3[9];
    std::memcpy(s3, m3, sizeof(m3));
    ASSERT_EQ(ZanMatrix3x3Invert(m3), 1);
    ASSERT_EQ(ZanMatrix3x3SymmetricInvert(s3), 1);
    EXPECT_NEAR(m3[8] * 4 * scale, 1.0, 1e-12);
    EXPECT_NEAR(s3[0] * scale, 3.0 / 5.75, 1e-12);
    double m6[36] = {};
    for (int i = 0; i < 6; ++i) m6[7 * i] = (1.0 + i) * scale;
    m6[1] = m6[6] = 0.25 * scale;
    double s6[36], inverse[36];
    std::memcpy(s6, m6, sizeof(m6));
    ASSERT_EQ(ZanMatrixNxNInvert(m6, inverse, 6), 1);
    ASSERT_TRUE(ZanMatrix6x6Invert(m6));
    ASSERT_EQ(ZanMatrix6x6SymmetricInvert(s6), 1);
    for (int i = 0; i < 36; ++i) {
      EXPECT_NEAR(m6[i] * scale, inverse[i] * scale, 1e-12) << i;
      EXPECT_NEAR(s6[i] * scale, inverse[i] * scale, 1e-12) << i;
    }
  }
}

// What callers make of it: an added-mass tensor with a NaN is no longer taken as valid, and a body
// given one says that it cannot invert it.
TEST(SmallMatrixDegenerate, NaNAddedMassIsRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Ky::KyMassProperties::Matrix3 inertia = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Ky::KyMassProperties::Matrix6 added = {};
  EXPECT_TRUE(Ky::KyMassProperties::addedMassTensorValid(2.0, inertia, added));
  added[4][4] = nan;
  EXPECT_FALSE(Ky::KyMassProperties::addedMassTensorValid(2.0, inertia, added));

  KyTest::LogCapture log;
  ZandsBody body;
  ZandsBodyInit(&body);
  body.inverseMass = 0.5;
  const double unit[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ZandsBodySetInertiaTensor(&body, unit);
  double tensor[36] = {};
  tensor[0] = nan;
  ZandsBodySetAddedMassTensor(&body, tensor);
  char expected[128];
  std::snprintf(expected, sizeof(expected), "ZandsBodySetAddedMassTensor: Cannot invert added mass tensor. body=%p\n",
                static_cast<void*>(&body));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_TRACE, expected));
  ZandsAddedMassRecordFree(body.addedMass);
}

// A rigid transform, a rotation or an identity with a non-number anywhere is none of these: each
// test reports it as failing, whichever entry holds it and whatever the tolerance.
TEST(SmallMatrixDegenerate, NonFiniteEntriesFailTheTransformTests) {
  using smalldegenerate::kInf;
  using smalldegenerate::kNaN;
  double rotation[9];
  ZanMatrix3x3FromEulerAngles(rotation, 0.4, -0.2, 1.1);
  double transform[16] = {};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) transform[4 * i + j] = rotation[3 * i + j];
  }
  transform[12] = 1.0, transform[13] = -2.0, transform[14] = 3.0, transform[15] = 1.0;
  double identity[16] = {};
  for (int i = 0; i < 4; ++i) identity[5 * i] = 1.0;
  for (const double tolerance : {1e-9, 1e-3, 0.5}) {
    ASSERT_TRUE(ZanMatrix3x3IsRotation(rotation, tolerance));
    ASSERT_TRUE(ZanMatrix4TMIsValid(transform, tolerance));
    ASSERT_TRUE(ZanMatrix4x4IsIdentity(identity, tolerance));
    for (const double bad : {kNaN, kInf, -kInf}) {
      for (int k = 0; k < 16; ++k) {
        SCOPED_TRACE(testing::Message() << "tolerance " << tolerance << " value " << bad << " entry " << k);
        if (k < 9) {
          double r[9];
          std::memcpy(r, rotation, sizeof(r));
          r[k] = bad;
          EXPECT_FALSE(ZanMatrix3x3IsRotation(r, tolerance));
        }
        // The translation row is no part of the rigidity test.
        if (k < 12 || k == 15) {
          double t[16];
          std::memcpy(t, transform, sizeof(t));
          t[k] = bad;
          EXPECT_FALSE(ZanMatrix4TMIsValid(t, tolerance));
        }
        double m[16];
        std::memcpy(m, identity, sizeof(m));
        m[k] = bad;
        EXPECT_FALSE(ZanMatrix4x4IsIdentity(m, tolerance));
      }
    }
  }
}
