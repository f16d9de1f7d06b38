// A particle contact law a host installs in place of the built-in one decides the particles'
// contacts, with the eight-lane pass allowed or not: the lanes only stand in for the built-in law.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include "Ky/Ky.h"
#include "../fixtures/ps_pb_scene.h"

namespace pbinstalledlaw {

using Ky::KyPsPBParticleSystem;
using Vec = KyMath::Vector3T<double>;

// A law under which particles never touch.
struct NoContact {
  unsigned char operator()(int, int, Ky::KyPsPBConstraint*, unsigned, double, float*, float*, float*, float*) const {
    return 0;
  }
};

std::map<uint32_t, Vec> positionsById(const KyPsPBParticleSystem& ps) {
  std::map<uint32_t, Vec> out;
  for (int32_t i = 0; i < ps.getParticleCount(); ++i) {
    const auto* p = reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i));
    out[*reinterpret_cast<const uint32_t*>(ps.getPropertyValueAt(ps.getParticleIDIndex(), i))] = Vec(p[0], p[1], p[2]);
  }
  return out;
}

class PbInstalledContactLaw : public KyPsTest::PBUniverse {
 protected:
  // Two particles meeting head-on at 1 m/s each, no gravity, under the law `install` gives.
  std::map<uint32_t, Vec> run(bool lanes, double h, float mass,
                              const std::function<void(KyPsPBParticleSystem*)>& install) {
    start(2, 0.0);
    frame->setTimeStep(h);
    KyPsPBParticleSystem* ps = makeSystem(4, 0.05f, Vec(0, 0, 0));
    ps->setParticleMass(mass, 0.0f, true);
    ps->enableSIMD(lanes);
    install(ps);
    const double a[3] = {-0.2, 0.01, 0}, va[3] = {1, 0, 0}, b[3] = {0.2, 0, 0}, vb[3] = {-1, 0, 0};
    ps->addParticle(a, va);
    ps->addParticle(b, vb);
    for (int s = 0; s < static_cast<int>(0.5 / h); ++s) frame->step();
    return positionsById(*ps);
  }
};

TEST_F(PbInstalledContactLaw, TheInstalledLawDecidesWithOrWithoutTheLanes) {
  const auto none = [](KyPsPBParticleSystem* ps) {
    ps->setConstraintFunction(KyPsPBParticleSystem::kUnidirectionalContactType, NoContact{});
  };
  const auto first = [](KyPsPBParticleSystem* ps) {
    ps->setConstraintFunction(KyPsPBParticleSystem::kUnidirectionalContactType,
                              Ky::Deprecated::KyPsPBUnidirectionalContactConstraintFn_Version1(ps));
  };
  for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
    for (const float mass : {0.1f, 1.0f, 10.0f}) {
      SCOPED_TRACE(testing::Message() << "h " << h << ", mass " << mass);
      for (const bool lanes : {true, false}) {
        const std::map<uint32_t, Vec> x = run(lanes, h, mass, none);
        EXPECT_GT(x.at(0).x, 0.2) << "passed through" << (lanes ? " with the lanes" : "");
        EXPECT_LT(x.at(1).x, -0.2) << "passed through" << (lanes ? " with the lanes" : "");
      }
      const std::map<uint32_t, Vec> withLanes = run(true, h, mass, first);
      const std::map<uint32_t, Vec> without = run(false, h, mass, first);
      for (uint32_t id = 0; id < 2; ++id) {
        EXPECT_EQ(withLanes.at(id).x, without.at(id).x) << id;
        EXPECT_EQ(withLanes.at(id).y, without.at(id).y) << id;
      }
    }
  }
}

}  // namespace pbinstalledlaw
