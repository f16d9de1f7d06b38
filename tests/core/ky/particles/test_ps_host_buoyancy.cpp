// A part dropped into a bed of grains, as a host builds it (public headers only): a light box
// stays on the bed, a dense one sinks to the floor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace ps_host_buoyancy {

using Vec = KyMath::Vector3T<double>;
using Ky::KyParticleSystem;

struct Bed {
  Ky::KyUniverse* universe;
  KyParticleSystem* ps;
};

Ky::KyPart* bedStaticBox(Ky::KyUniverse* u, double x, double y, double z, double lx, double ly, double lz) {
  auto* part = new Ky::KyPart(1.0);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(lx, ly, lz)));
  part->setControl(Ky::KyPart::kStatic);
  part->setPosition(x, y, z);
  u->addPart(part);
  return part;
}

// Grains of radius 5 cm and 1 kg filling a bin 1 m square to 0.5 m, settled for 1 s.
Bed settledBed(double h, int threads) {
  Bed b;
  b.universe = KyTest::startFrameWithUniverse(h);
  Ky::KyFrame::instance()->setMaxThreadCount(threads);
  b.universe->setEarthGravity();
  bedStaticBox(b.universe, 0.0, 0.0, -0.5, 2.0, 2.0, 1.0);
  const double half = 0.5, wall = 0.2, height = 1.5;
  bedStaticBox(b.universe, half + wall / 2, 0.0, height / 2, wall, 2 * (half + wall), height);
  bedStaticBox(b.universe, -half - wall / 2, 0.0, height / 2, wall, 2 * (half + wall), height);
  bedStaticBox(b.universe, 0.0, half + wall / 2, height / 2, 2 * half, wall, height);
  bedStaticBox(b.universe, 0.0, -half - wall / 2, height / 2, 2 * half, wall, height);
  const float r = 0.05f;
  b.ps = new KyParticleSystem(1000, KyParticleSystem::kLayoutSeparate);
  b.ps->setParticleMass(1.0f, 0.0f, false);
  b.ps->setParticleRadius(r, 0.0f, false);
  b.ps->build();
  const uint32_t cells[3] = {24, 24, 24};
  b.ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 1.0), cells, 0.1));
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0.0, 0.0, -9.81));
  b.ps->addForce(gravity);
  b.ps->addForce(new Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel>(r));
  b.universe->addExtension(b.ps);
  const float size[3] = {0.98f, 0.98f, 0.5f};
  const double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0.27, 1}};
  Ky::KyPsBoxFiller filler(size, m, 405);
  b.ps->reset(&filler);
  for (int s = 0; s < static_cast<int>(std::lround(1.0 / h)); ++s) Ky::KyFrame::instance()->step();
  return b;
}

double bedTop(const KyParticleSystem& ps) {
  double top = -1e9;
  for (int32_t i = 0; i < ps.getParticleCount(); ++i) {
    const float* p = reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i));
    if (std::fabs(p[0]) < 0.3 && std::fabs(p[1]) < 0.3) top = std::max(top, static_cast<double>(p[2]));
  }
  return top;
}

// The bed, grains of 1 kg at about 0.1 m spacing, weighs about 1000 kg/m3. A cube of 0.2 m set
// on it at 250 kg/m3 stays up: its bottom above the bed's middle and its top over the bed's
// surface; at 6000 kg/m3 it sinks to the floor. Under every solver, at 1/60 and 1/120 s.
TEST(PsHostBuoyancy, ALightBoxStaysOnTheBedAndADenseOneSinks) {
  for (const char* solver : {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"})
    for (double h : {1.0 / 60.0, 1.0 / 120.0})
      for (double density : {250.0, 6000.0}) {
        SCOPED_TRACE(std::string(*solver ? solver : "direct") + " 1/" + std::to_string(std::lround(1 / h)) +
                     " density " + std::to_string(density));
        Bed b = settledBed(h, 1);
        if (*solver) b.universe->getSolverParameters(0)->setConstraintSolverByName(solver);
        const double top = bedTop(*b.ps);
        ASSERT_GT(top, 0.2);
        const double side = 0.2;
        auto* box = new Ky::KyPart(density * side * side * side);
        box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(side, side, side)));
        box->setPosition(0.0, 0.0, top + 0.05 + side / 2 + 0.02);
        b.universe->addPart(box);
        for (int s = 0; s < static_cast<int>(std::lround(3.0 / h)); ++s) Ky::KyFrame::instance()->step();
        const double z = box->getPosition().z;
        EXPECT_EQ(b.ps->getParticleCount(), 405);
        if (density < 1000.0) {
          EXPECT_GT(z - side / 2, 0.5 * top);
          EXPECT_GT(z + side / 2, top + 0.05);
        } else {
          EXPECT_NEAR(z - side / 2, 0.0, 0.01);
        }
        Ky::KyFrame::release();
      }
}

}  // namespace ps_host_buoyancy
