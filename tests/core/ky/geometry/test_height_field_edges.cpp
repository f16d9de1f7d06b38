// Height-field queries on the field's far edges and a hair inside them: the last column and row of
// vertices answer with their own heights, whatever rounding the cell size brings to the cell
// coordinate there.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>

#include "Ky/geometry/KyHeightField.h"
#include "KyTestSupport.h"

namespace height_field_edges {

using Ky::KyHeightField;
using Ky::KySmartPtr;

TEST(HeightFieldEdges, FarEdgesInterpolateBetweenTheirOwnVertices) {
  // Cell sizes whose extent times the reciprocal falls just short of the cell count, and sizes
  // that land on it exactly.
  const double sizes[] = {0.7, 0.35, 1.3, 0.3, 1.0, 0.25, 0.1};
  const int counts[] = {3, 6, 7, 14, 31};
  for (const double c : sizes)
    for (const int n : counts) {
      // A plane rising 2 along x and 3 along y per unit length, from the origin (0, 0).
      Ky::KyArray<double> h;
      h.resize(static_cast<size_t>((n + 1) * (n + 1)));
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) h[static_cast<size_t>(j * (n + 1) + i)] = 2.0 * i * c + 3.0 * j * c;
      KySmartPtr<KyHeightField> f = new KyHeightField(n, n, c, c, 0.0, 0.0, h);
      // The edge, and a hair inside it (0.3 for three cells of 0.1, whose extent is
      // 0.30000000000000004): there the cell coordinate may round up to the cell count.
      const double e = n * c, in = std::nextafter(e, 0.0);
      const double points[][2] = {{e, 0.5 * c}, {0.5 * c, e}, {e, e},         {e, 0.0},
                                  {0.0, e},     {e, 0.5 * e}, {in, 0.5 * c}, {0.5 * c, in}, {in, in}};
      for (const auto& p : points) {
        SCOPED_TRACE(testing::Message() << "cell " << c << " count " << n << " at " << p[0] << ", " << p[1]);
        const double expected = 2.0 * p[0] + 3.0 * p[1];
        double z = -1.0;
        ASSERT_TRUE(f->getInterpolatedHeightAtPosition(p[0], p[1], z));
        EXPECT_NEAR(z, expected, 1e-9 * (1 + expected));
        EXPECT_NEAR(f->getElevation(p[0], p[1], nullptr, 1e9), expected, 1e-9 * (1 + expected));
        double normal[3];
        EXPECT_NEAR(f->getElevation(p[0], p[1], normal, 1e9), expected, 1e-9 * (1 + expected));
      }
    }
}

}  // namespace height_field_edges
