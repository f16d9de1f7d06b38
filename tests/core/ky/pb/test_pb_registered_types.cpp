// Constraint types a host registers after choosing the projection scheme: their constraints are
// projected by that scheme, like those of the built-in types.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "Ky/Ky.h"
#include "../fixtures/ps_pb_scene.h"

namespace pbregistered {

using Ky::KyPsPBParticleSystem;
using Vec = KyMath::Vector3T<double>;

// Holds particle 1 at a point: the correction is the way back to it.
struct Pin {
  Vec at;
  unsigned char operator()(int, int, Ky::KyPsPBConstraint*, unsigned, double, float* x, float*, float* c1,
                           float*) const {
    c1[0] = static_cast<float>(at.x) - x[0];
    c1[1] = static_cast<float>(at.y) - x[1];
    c1[2] = static_cast<float>(at.z) - x[2];
    return 1;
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

double norm(const Vec& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

class PbRegisteredTypes : public KyPsTest::PBUniverse {};

// A pair under gravity: particle 0 pinned by a registered one-particle type, particle 1 hung from
// it by a registered two-particle type (the distance function under a type of its own). After a
// second the pin holds and the pair hangs at the link's length instead of falling.
TEST_F(PbRegisteredTypes, ConstraintsOfATypeRegisteredAfterTheSchemeHold) {
  for (const auto solver : {KyPsPBParticleSystem::kSolverGaussSeidel, KyPsPBParticleSystem::kSolverJacobi}) {
    for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
      for (const float mass : {0.1f, 1.0f, 10.0f}) {
        SCOPED_TRACE(testing::Message() << "solver " << solver << " h " << h << " mass " << mass);
        start(2);
        frame->setTimeStep(h);
        const Vec anchor(-0.4, 0.2, -0.3);
        KyPsPBParticleSystem* ps = makeSystem(4, 0.02f, anchor);
        ps->setParticleMass(mass, 0.0f, true);
        ps->setSolverType(solver);
        ps->setSolverIterationCount(20);
        const uint64_t pin = ps->registerConstraintType(Pin{anchor});
        const uint64_t link = ps->registerConstraintType(&Ky::KyPsPBDistanceConstraint::constraintFn);
        const double a[3] = {anchor.x, anchor.y, anchor.z}, b[3] = {anchor.x + 0.05, anchor.y, anchor.z - 0.2};
        const double v[3] = {0, 0, 0};
        ps->addParticle(a, v);
        ps->addParticle(b, v);
        ps->initAddedParticles();
        ps->addConstraint(pin, KyPsPBParticleSystem::kDurationPersistent, 0, new Ky::KyPsPBConstraint());
        auto* record = new Ky::KyPsPBDistanceConstraint();
        record->restLength = 0.2f;
        ps->addConstraint(link, KyPsPBParticleSystem::kDurationPersistent, 0, 1, record);
        const int steps = static_cast<int>(std::lround(1.0 / h));
        for (int s = 0; s < steps; ++s) frame->step();
        const std::map<uint32_t, Vec> x = positionsById(*ps);
        EXPECT_LT(norm(x.at(0) - anchor), 0.01);
        EXPECT_NEAR(norm(x.at(1) - x.at(0)), 0.2, 0.01);
        EXPECT_LT(x.at(1).z, anchor.z) << "hangs below the pin";
      }
    }
  }
}

}  // namespace pbregistered
