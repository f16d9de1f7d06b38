// A capsule sunk into a sloped height field, lying at any heading on it: every contact reports the
// end spheres' true overlap along the slope's normal, and sits on the capsule's surface where it
// faces the slope, so the push passes through the end spheres' centres. The ends' points used to
// be measured straight down, which on a slope reads the overlap short and cut every other contact
// to it.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ZancHeightFieldQueryInterface.h"
#include "ZancSphereCapsuleHeightField.h"
#include "../support/primitive_pair_util.h"

namespace {

TEST(CapsuleSunkInASlopedField, ContactsReportTheOverlapAlongTheNormal) {
  const int vertices = 13;
  const double cell = 0.5, origin = -3.0;
  for (double degrees : {0.0, 10.0, 20.0, 30.0}) {
    const double theta = degrees * 3.14159265358979323846 / 180.0;
    std::vector<double> heights(vertices * vertices);
    for (int j = 0; j < vertices; ++j)
      for (int i = 0; i < vertices; ++i) heights[j * vertices + i] = -(origin + i * cell) * std::tan(theta);
    CxRGHeightField_* grid =
        CxRGHeightFieldCreate(heights.data(), nullptr, vertices, vertices, cell, cell, origin, origin, false);
    ZancHeightFieldQueryInterface* field = ZancHeightFieldQueryInterfaceCreate(
        [grid](const KyMath::Vector3T<double>&, const KyMath::Vector3T<double>&) { return grid; });
    // Up the slope's normal, down it, and across it.
    const double n[3] = {std::sin(theta), 0.0, std::cos(theta)};
    const double down[3] = {std::cos(theta), 0.0, -std::sin(theta)}, across[3] = {0.0, 1.0, 0.0};
    for (double r : {0.05, 0.2})
      for (double sink : {0.002, 0.01, 0.3 * r})
        for (double heading : {0.0, 0.6, 1.5707963267948966})
          for (double x : {0.07, 0.25, 1.0})
            for (int most : {2, 48}) {
              ZancTest::PrimitivePair p;
              p.useCapsule(0, r, 3.0 * r);
              p.models[1].geometry = &field->header;
              p.request.contactMaxCount = most;
              // Axis (local z) along the heading in the slope's plane, local y along its normal.
              double axis[3], side[3];
              for (int k = 0; k < 3; ++k) axis[k] = std::cos(heading) * down[k] + std::sin(heading) * across[k];
              side[0] = n[1] * axis[2] - n[2] * axis[1];
              side[1] = n[2] * axis[0] - n[0] * axis[2];
              side[2] = n[0] * axis[1] - n[1] * axis[0];
              const double lift = r - sink;
              ZancTest::Transform t =
                  ZancTest::Transform::translation(x + lift * n[0], 0.11, -x * std::tan(theta) + lift * n[2]);
              for (int k = 0; k < 3; ++k) {
                t.m[k] = side[k];
                t.m[4 + k] = n[k];
                t.m[8 + k] = axis[k];
              }
              p.t[0] = t;
              ASSERT_EQ(p.run(ZancCapsuleHeightField), 1);
              ASSERT_GE(p.result.contactCount, 2);
              for (int i = 0; i < p.result.contactCount; ++i) {
                const ZancContact& c = p.contacts[i];
                SCOPED_TRACE(::testing::Message() << degrees << " deg, r " << r << ", sunk " << sink << ", heading "
                                                  << heading << ", x " << x << ", at most " << most << ", contact "
                                                  << i);
                EXPECT_NEAR(c.separation, -sink, 1e-9);
                for (int k = 0; k < 3; ++k) EXPECT_NEAR(c.normal[k], n[k], 1e-9);
                // On the slope's side of the capsule, as deep as it reaches.
                const double height = (c.position[0] - x) * n[0] + (c.position[2] + x * std::tan(theta)) * n[2];
                EXPECT_NEAR(height, -sink, 1e-9);
              }
            }
    ZancHeightFieldQueryInterfaceDestroy(&field->header);
    CxRGHeightFieldDestroy(grid);
  }
}

}  // namespace
