// Particles beyond the grid box still meet the parts, also when one of them holds a position
// that is not finite (a particle a host wrote wrong, or one that blew up): that one meets nothing,
// and the others still land.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "Ky/Ky.h"
#include "../fixtures/ps_pb_scene.h"

namespace psgridbeyond {

using Ky::KyPart;
using Ky::KyPsPBParticleSystem;
using Vec = KyMath::Vector3T<double>;

class PsGridBeyondBox : public KyPsTest::PBUniverse {};

TEST_F(PsGridBeyondBox, ParticlesBeyondTheGridLandBesideOneThatIsNotFinite) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const float radius = 0.05f;
  for (const double bad : {nan, inf, -inf}) {
    for (const bool badFirst : {true, false}) {
      for (const bool oneInGrid : {false, true}) {
        SCOPED_TRACE(testing::Message() << "bad " << bad << (badFirst ? " first" : " last")
                                        << (oneInGrid ? ", one particle in the grid" : ""));
        start(2);
        box(KyPart::kStatic, Vec(0.0, 0.0, -0.1), Vec(4.0, 4.0, 0.2));
        // An 8 x 8 x 8 grid of 0.1 m cells around (0, 0, 5): the floor's particles lie below it.
        KyPsPBParticleSystem* ps = makeSystem(8, radius, Vec(0.0, 0.0, 5.0), 8);
        const double v[3] = {0, 0, 0}, wrong[3] = {0.5, bad, 0.3};
        if (badFirst) ps->addParticle(wrong, v);
        for (int k = 0; k < 3; ++k) {
          const double p[3] = {-0.7 + 0.3 * k, 0.2, 0.3};
          ps->addParticle(p, v);
        }
        if (oneInGrid) {
          const double p[3] = {0.0, 0.0, 5.0};
          ps->addParticle(p, v);
        }
        if (!badFirst) ps->addParticle(wrong, v);
        for (int s = 0; s < 60; ++s) frame->step();
        int landed = 0;
        for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
          const float* p = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
          if (!(std::fabs(p[1] - 0.2f) < 1e-3f)) continue;  // not one of the three dropped onto the floor
          EXPECT_NEAR(p[2], radius, 2e-3) << "on the floor";
          ++landed;
        }
        EXPECT_EQ(landed, 3);
      }
    }
  }
}

}  // namespace psgridbeyond
