// The SPH particle system: its mass, force and identity, what a step leaves in the mass property,
// the density of a lattice at rest, and a dam break in a box of boundary particles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/parts/KyPart.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/particles/KyPsForce.h"
#include "Ky/sph/KyPsSphForce.h"
#include "Ky/sph/KySphParticleSystem.h"
#include "Ky/universe/KyUniverse.h"
#include "../fixtures/static_tank.h"

namespace {

using Ky::KyParticleSystem;
using Ky::KySphParticleSystem;
using Vec = KyMath::Vector3T<double>;

class PsSphSystem : public ::testing::Test {
 protected:
  void SetUp() override {
    Ky::KyFrame::release();
    Ky::KyFrameStepperOption::instance()->resetStepperMode();
    frame = Ky::KyFrame::instance();
  }
  void TearDown() override { Ky::KyFrame::release(); }
  Ky::KyFrame* frame = nullptr;
};

float densityOf(const KyParticleSystem& ps, int32_t i) {
  return *reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getMassPropIndex(), i));
}
const float* positionOf(const KyParticleSystem& ps, int32_t i) {
  return reinterpret_cast<const float*>(ps.getPropertyValueAt(0, i));
}

TEST_F(PsSphSystem, MassForceAndIdentity) {
  KySphParticleSystem small(10, 0.05f, 0.1f, 1000.0f, 4, KyParticleSystem::kLayoutSeparate);
  EXPECT_EQ(small.getParticleMassValue(0), 0.5235987901687622);
  EXPECT_EQ(KySphParticleSystem(10, 0.5f, 1.0f, 1000.0f, 1, KyParticleSystem::kLayoutInterleaved)
                .getParticleMassValue(3),
            523.5987548828125);
  EXPECT_EQ(small.getResponseType(), 3);
  EXPECT_EQ(small.getParticleRadiusCommon(), 0.05f);
  ASSERT_NE(small.getMassPropIndex(), -1);
  EXPECT_FALSE(small.getSingleDataPersistent(small.getMassPropIndex()));
  Ky::KyPsSphForce* force = small.getSphForce();
  ASSERT_NE(force, nullptr);
  EXPECT_EQ(small.getForceCount(), 1);
  EXPECT_EQ(force->getType(), 1);
  EXPECT_EQ(force->getExactClassType(), 347);
  EXPECT_EQ(force->getDensityPropertyIndex(), small.getMassPropIndex());
  EXPECT_EQ(force->getWorkUnitCount(), 4);
  EXPECT_EQ(force->getBoundaryDistance(), static_cast<double>(0.05f) * 2.0);
  EXPECT_EQ(force->getResponseData()->distance, static_cast<double>(0.05f) * 2.0);
  EXPECT_EQ(force->getMaxParticles(), 10);
  EXPECT_EQ(small.getExactClassType(), 348);
  EXPECT_TRUE(small.isOfClassType(324));
  EXPECT_STREQ(small.getClassName(), "KyParticleSystem");
  EXPECT_EQ(KySphParticleSystem::getIDVector()[1], 324);

  // A host that replaces the first force leaves the system without an SPH force, not a bad cast.
  Ky::KySmartPtr<Ky::KyPsForce> keep(force);
  small.removeForce(force);
  Ky::KySmartPtr<Ky::KyPsGravityForce> gravity(new Ky::KyPsGravityForce());
  small.addForce(gravity.get());
  EXPECT_EQ(small.getSphForce(), nullptr);
}

// With the default handler the missing pool is a runtime error out of the constructor.
TEST_F(PsSphSystem, SeveralUnitsBeforeTheFrameExistsIsAnError) {
  Ky::KyFrame::release();
  EXPECT_THROW(KySphParticleSystem(10, 0.05f, 0.1f, 1000.0f, 2, KyParticleSystem::kLayoutSeparate),
               std::runtime_error);
  KySphParticleSystem single(10, 0.05f, 0.1f, 1000.0f, 1, KyParticleSystem::kLayoutSeparate);
  EXPECT_EQ(single.getSphForce()->getThreadPool(), nullptr);
}

// After a step the mass property holds densities; the particle mass stays the constant.
TEST_F(PsSphSystem, AStepLeavesDensitiesInTheMassProperty) {
  frame->setTimeStep(0.001);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  auto* ps = new KySphParticleSystem(20, 0.05f, 0.1f, 1000.0f, 1, KyParticleSystem::kLayoutSeparate);
  ps->build();
  const uint32_t counts[3] = {10, 10, 10};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), counts, 0.1));
  for (int i = 0; i < 8; ++i) {
    const double p[3] = {0.05 * (i % 2), 0.05 * ((i / 2) % 2), 0.05 * (i / 4)}, v[3] = {0, 0, 0};
    ps->addParticle(p, v);
  }
  universe->addExtension(ps);
  frame->step();
  ASSERT_EQ(ps->getParticleCount(), 8);
  const float mass = ps->getParticleMassValue(0);
  EXPECT_EQ(mass, 0.5235987901687622);
  const float w0 = static_cast<float>(ps->getSphForce()->getDensityKernelTable().getSample(0));
  for (int32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(ps->getParticleMassValue(i), mass);
    EXPECT_GT(densityOf(*ps, i), w0 * mass) << "itself and its neighbours";
  }
  // Symmetric cube: every corner has the same neighbours.
  EXPECT_NEAR(densityOf(*ps, 7), densityOf(*ps, 0), 1e-3);
}

// The centre of a 7 x 7 x 7 lattice at twice the particle radius: 1083.5.
TEST_F(PsSphSystem, TheDensityOfALatticeCentre) {
  KySphParticleSystem ps(343, 0.05f, 0.2f, 1000.0f, 1, KyParticleSystem::kLayoutSeparate);
  ps.build();
  const uint32_t counts[3] = {8, 8, 8};
  ps.setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), counts, 0.2));
  for (int k = 0; k < 7; ++k)
    for (int j = 0; j < 7; ++j)
      for (int i = 0; i < 7; ++i) {
        const double p[3] = {0.1 * (i - 3), 0.1 * (j - 3), 0.1 * (k - 3)}, v[3] = {0, 0, 0};
        ps.addParticle(p, v);
      }
  ps.initAddedParticles();
  ps.updateGrid(true);
  ps.getSphForce()->apply(&ps);
  int32_t centre = -1;
  for (int32_t i = 0; i < ps.getParticleCount(); ++i) {
    const float* p = positionOf(ps, i);
    if (std::fabs(p[0]) < 1e-6f && std::fabs(p[1]) < 1e-6f && std::fabs(p[2]) < 1e-6f) centre = i;
  }
  ASSERT_NE(centre, -1);
  EXPECT_NEAR(densityOf(ps, centre), 1083.5, 0.005 * 1083.5);
}

// The walls of an axis-aligned box as boundary particles with inward normals.
class BoxBoundary : public KyParticleSystem {
 public:
  BoxBoundary(const Vec& lo, const Vec& hi, double spacing) : KyParticleSystem(20000, kLayoutSeparate) {
    normalIndex = addVariableProperty(12, true);
    build();
    const uint32_t counts[3] = {20, 6, 14};
    setGrid(new Ky::KyPs3dGrid((lo + hi) * 0.5, counts, 0.1));
    std::vector<std::pair<Vec, Vec>> points;
    for (int axis = 0; axis < 3; ++axis)
      for (int side = 0; side < 2; ++side) {
        const int a = (axis + 1) % 3, b = (axis + 2) % 3;
        const int na = static_cast<int>(std::lround((hi[a] - lo[a]) / spacing));
        const int nb = static_cast<int>(std::lround((hi[b] - lo[b]) / spacing));
        for (int i = 0; i <= na; ++i)
          for (int j = 0; j <= nb; ++j) {
            Vec p, n(0, 0, 0);
            p[axis] = side ? hi[axis] : lo[axis];
            p[a] = lo[a] + spacing * i;
            p[b] = lo[b] + spacing * j;
            n[axis] = side ? -1.0 : 1.0;
            points.push_back({p, n});
          }
      }
    for (const auto& pn : points) {
      const double p[3] = {pn.first.x, pn.first.y, pn.first.z}, v[3] = {0, 0, 0};
      addParticle(p, v);
    }
    initAddedParticles();
    for (size_t k = 0; k < points.size(); ++k) {
      float* n = reinterpret_cast<float*>(getPropertyValueAt(normalIndex, static_cast<int32_t>(k)));
      for (int c = 0; c < 3; ++c) n[c] = static_cast<float>(points[k].second[c]);
    }
    updateGrid(true);
  }
  int32_t normalIndex;
};

// A 0.4 x 0.2 x 0.6 m column of water released in a 1.6 x 0.2 x 1.0 m box: mass kept, the walls
// hold, the density stays bounded, the front crosses the box and the water settles near rest.
TEST_F(PsSphSystem, DamBreak) {
  const double h = 0.002;
  frame->setTimeStep(h);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  const Vec lo(0, 0, 0), hi(1.6, 0.2, 1.0);
  auto* ps = new KySphParticleSystem(1000, 0.025f, 0.1f, 1000.0f, 4, KyParticleSystem::kLayoutSeparate);
  ps->build();
  const uint32_t counts[3] = {18, 4, 12};
  ps->setGrid(new Ky::KyPs3dGrid((lo + hi) * 0.5, counts, 0.1));
  // The lattice keeps the boundary's reach (0.05) from the walls: the 6-2 law at half its reach
  // would start the particles with a kick of some 10^5 g.
  for (int k = 0; k < 12; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 8; ++i) {
        const double p[3] = {0.05 + 0.05 * i, 0.05 + 0.05 * j, 0.05 + 0.05 * k}, v[3] = {0, 0, 0};
        ps->addParticle(p, v);
      }
  const int32_t count = 288;
  auto* walls = new BoxBoundary(lo, hi, 0.025);
  ps->getSphForce()->setBoundary(walls, walls->normalIndex);
  universe->addExtension(ps);
  const float mass = ps->getParticleMassValue(0);

  const int steps = static_cast<int>(std::lround(3.0 / h));
  double frontTime = -1.0, worstOutside = 0.0, maxDensity = 0.0;
  for (int s = 1; s <= steps; ++s) {
    frame->step();
    ASSERT_EQ(ps->getParticleCount(), count) << "step " << s;
    for (int32_t i = 0; i < count; ++i) {
      const float* p = positionOf(*ps, i);
      for (int c = 0; c < 3; ++c)
        worstOutside = std::max({worstOutside, lo[c] - p[c], static_cast<double>(p[c]) - hi[c]});
      maxDensity = std::max(maxDensity, static_cast<double>(densityOf(*ps, i)));
      if (frontTime < 0.0 && p[0] > 1.2f) frontTime = s * h;
    }
  }
  EXPECT_EQ(ps->getParticleMassValue(0), mass);
  EXPECT_LT(worstOutside, 0.05);
  EXPECT_LT(maxDensity, 2000.0);
  EXPECT_GT(frontTime, 0.0);
  EXPECT_LT(frontTime, 1.0);

  double sum = 0.0;
  int counted = 0;
  for (int32_t i = 0; i < count; ++i) {
    int neighbours = 0;
    const float* a = positionOf(*ps, i);
    for (int32_t j = 0; j < count; ++j) {
      const float* b = positionOf(*ps, j);
      const double d2 = std::pow(a[0] - b[0], 2) + std::pow(a[1] - b[1], 2) + std::pow(a[2] - b[2], 2);
      if (j != i && d2 < 0.01) ++neighbours;
    }
    if (neighbours >= 10) {
      sum += densityOf(*ps, i);
      ++counted;
    }
  }
  ASSERT_GT(counted, 100);
  const double mean = sum / counted;
  EXPECT_GT(mean, 850.0);
  EXPECT_LT(mean, 1350.0);
}

// A 0.25 x 0.25 x 0.5 m column of water (250 particles of radius 0.025 laid 0.05 apart) in a
// 0.5 x 0.25 m tank of static boxes, stepped at h with the given gas constant and the force's
// other defaults. Each second it checks that no particle has left the tank and records the
// water's energy; at the end, the pool's height (twice the mean height of its particles). A
// particle counts as inside while it is within `margin` of the tank's walls and floor.
struct TankRun {
  std::vector<double> energy;  // after the first step, then after each second
  double fastest = 0.0;
  double height = 0.0;
};
TankRun runTank(Ky::KyFrame* frame, double h, double gasConstant, int seconds, float margin, bool* left = nullptr) {
  frame->setTimeStep(h);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  universe->setEarthGravity();
  const double length = 0.5, width = 0.25, wall = 0.2, height = 1.0;
  KyTest::addStaticTank(universe, length, width, height, wall);
  constexpr int32_t kCount = 250;
  auto* ps = new KySphParticleSystem(kCount, 0.025f, 0.1f, 1000.0f, 1, KyParticleSystem::kLayoutSeparate);
  ps->build();
  ps->getSphForce()->setGasConstant(gasConstant);
  const uint32_t counts[3] = {16, 12, 16};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(length / 2, width / 2, 0.6), counts, 0.1));
  for (int k = 0; k < 10; ++k)
    for (int j = 0; j < 5; ++j)
      for (int i = 0; i < 5; ++i) {
        const double p[3] = {0.025 + 0.05 * i, 0.025 + 0.05 * j, 0.025 + 0.05 * k}, v[3] = {0, 0, 0};
        ps->addParticle(p, v);
      }
  universe->addExtension(ps);
  const double mass = 4.0 / 3.0 * M_PI * std::pow(0.025, 3.0) * 1000.0;
  TankRun run;
  auto record = [&]() {
    double e = 0.0, z = 0.0;
    run.fastest = 0.0;
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const float* p = positionOf(*ps, i);
      const float* v = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i));
      const double v2 = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
      run.fastest = std::max(run.fastest, std::sqrt(v2));
      e += mass * (0.5 * v2 + 9.81 * p[2]);
      z += p[2];
    }
    run.energy.push_back(e);
    run.height = 2.0 * z / kCount;
  };
  frame->step();
  record();
  const int perSecond = static_cast<int>(std::lround(1.0 / h));
  for (int second = 1; second <= seconds; ++second) {
    for (int s = 0; s < perSecond; ++s) {
      frame->step();
      EXPECT_EQ(ps->getParticleCount(), kCount);
      for (int32_t i = 0; i < kCount; ++i) {
        const float* p = positionOf(*ps, i);
        if (!(p[0] > -margin && p[0] < length + margin && p[1] > -margin && p[1] < width + margin &&
              p[2] > -margin)) {
          if (left) {
            *left = true;
          } else {
            ADD_FAILURE() << "particle " << i << " left the tank at " << second << " s: (" << p[0] << ", " << p[1]
                          << ", " << p[2] << ")";
          }
          return run;
        }
      }
    }
    record();
  }
  return run;
}

// With the force's defaults at the step its header gives for them (1/240 s): no particle leaves
// the tank, the energy falls to a still pool, and the pool stands where its header says: the
// lattice's volume over the tank's floor (0.25 m), less about a centimetre for each of the floor,
// the four walls and the surface, whose layers lack neighbours on one side and pack closer, and
// less the compression of the gas constant.
TEST_F(PsSphSystem, WaterInATankOfBoxesStaysInAndItsEnergyFalls) {
  const TankRun run = runTank(frame, 1.0 / 240.0, 10000.0, 3, 0.0f);
  ASSERT_EQ(run.energy.size(), 4u);
  for (size_t s = 1; s < run.energy.size(); ++s) EXPECT_LT(run.energy[s], run.energy[s - 1]) << "second " << s;
  EXPECT_LT(run.energy.back(), 0.5 * run.energy.front());
  EXPECT_LT(run.fastest, 0.3);
  EXPECT_GT(run.height, 0.70 * 0.25);
  EXPECT_LT(run.height, 0.80 * 0.25);
}

// At 1/60 s only a soft gas constant keeps the pressure stable, and the fluid is then pressed
// under its own weight toward the floor, where the boxes' push grows without bound: it must
// stop the particles without throwing them out. The water stays in (a particle arriving within a
// step may sink up to half its radius into a wall before the push acts) and comes to rest,
// squeezed to a fraction of its volume's height.
TEST_F(PsSphSystem, ASoftFluidAtALongStepStaysInItsTank) {
  const TankRun run = runTank(frame, 1.0 / 60.0, 30.0, 3, 0.0125f);
  ASSERT_EQ(run.energy.size(), 4u);
  EXPECT_LT(run.energy.back(), 0.2 * run.energy.front());
  EXPECT_LT(run.fastest, 0.2);
  EXPECT_LT(run.height, 0.5 * 0.25);
}

// The fluid's stable step (KyPsSphForce::getStableTimeStep, 0.03 / sqrt(k / 200) s for a gas
// constant k and the other defaults) is one it holds at: the water stays in its tank for 2 s at
// every frame step within it, over gas constants of 300 to 10,000. The defaults (1/236 s) hold
// at 1/240 s and not at 1/60 s, where the water leaves the tank. The bound is a safe one: the
// water still holds at up to twice it (10,000 at 1/120 s, 2,500 at 1/60 s) and leaves from about
// 2.1 times it (3,000 and 2,800 at 1/60 s).
TEST_F(PsSphSystem, WaterHoldsInItsTankAtItsStableStepAndLeavesFarBeyondIt) {
  for (const double k : {300.0, 1000.0, 3000.0, 10000.0}) {
    for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
      Ky::KyFrame::release();
      frame = Ky::KyFrame::instance();
      bool left = false;
      const TankRun run = runTank(frame, h, k, 2, 0.0125f, &left);
      KySphParticleSystem probe(1, 0.025f, 0.1f, 1000.0f, 1, KyParticleSystem::kLayoutSeparate);
      probe.getSphForce()->setGasConstant(k);
      const double stable = probe.getSphForce()->getStableTimeStep();
      SCOPED_TRACE(::testing::Message() << "gas constant " << k << ", step 1/" << std::lround(1.0 / h));
      if (h <= stable) {
        EXPECT_FALSE(left);
        EXPECT_LT(run.fastest, 0.5);
      } else if (h > 2.1 * stable) {
        EXPECT_TRUE(left);
      }
    }
  }
}

// A block of water (324 particles) dropped 3.5 m into a tank of five static boxes 1 cm thick,
// stepped at 1/240 s, inside the force's stable step: the pressure law holds there, but a particle
// arrives at 8 m/s, 3.5 cm in a step, and a contact sought only where it touches comes when its
// centre is in the floor, some past its middle and put out below. It may splash, but no
// particle's centre ever enters a wall or the floor.
TEST_F(PsSphSystem, WaterDroppedIntoAThinTankNeverEntersItsWallsOrFloor) {
  const double h = 1.0 / 240.0;
  frame->setTimeStep(h);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  universe->setEarthGravity();
  const double length = 0.6, width = 0.45, wall = 0.01, height = 5.0;
  KyTest::addStaticTank(universe, length, width, height, wall);
  ASSERT_LT(h, KySphParticleSystem(1, 0.025f, 0.1f, 1000.0f, 1, KyParticleSystem::kLayoutSeparate)
                   .getSphForce()
                   ->getStableTimeStep());
  constexpr int32_t kCount = 324;
  auto* ps = new KySphParticleSystem(kCount, 0.025f, 0.1f, 1000.0f, 1, KyParticleSystem::kLayoutSeparate);
  ps->build();
  const uint32_t counts[3] = {10, 8, 60};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(length / 2, width / 2, 2.5), counts, 0.1));
  for (int k = 0; k < 4; ++k)
    for (int j = 0; j < 9; ++j)
      for (int i = 0; i < 9; ++i) {
        const double p[3] = {0.075 + 0.05 * i, 0.025 + 0.05 * j, 3.525 + 0.05 * k}, v[3] = {0, 0, 0};
        ps->addParticle(p, v);
      }
  universe->addExtension(ps);

  int entered = 0, firstStep = 0;
  for (int s = 1; s <= 312; ++s) {
    frame->step();
    ASSERT_EQ(ps->getParticleCount(), kCount);
    for (int32_t i = 0; i < kCount; ++i) {
      const float* p = positionOf(*ps, i);
      if (p[2] >= height) continue;
      if (p[2] < 0.0f || p[0] < 0.0f || p[0] > length || p[1] < 0.0f || p[1] > width) {
        ++entered;
        if (firstStep == 0) firstStep = s;
      }
    }
  }
  EXPECT_EQ(entered, 0) << "particle centres in or beyond a wall or the floor, first at step " << firstStep;
}

// A dam break of 1,539 particles (a column 0.45 x 0.45 x 0.95 m) in a 1 x 0.45 m tank of five
// static boxes 10 cm thick and 0.7 m high, at 1/240 s, with a grid box only 0.4 m high: the
// particles above it meet no other particle, but they meet the tank. A particle may splash over a
// wall, but none that stayed below its top passes through it or the floor.
TEST_F(PsSphSystem, ADamBreakAboveItsGridBoxStaysInItsTank) {
  frame->setTimeStep(1.0 / 240.0);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  universe->setEarthGravity();
  const double length = 1.0, width = 0.45, wall = 0.1, height = 0.7;
  auto box = [&](double x, double y, double z, double lx, double ly, double lz) {
    auto* part = new Ky::KyPart(1.0);
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(lx, ly, lz)));
    part->setControl(Ky::KyPart::kStatic);
    part->setPosition(x, y, z);
    universe->addPart(part);
  };
  box(length / 2, width / 2, -wall / 2, length + 2 * wall, width + 2 * wall, wall);
  box(-wall / 2, width / 2, height / 2, wall, width + 2 * wall, height);
  box(length + wall / 2, width / 2, height / 2, wall, width + 2 * wall, height);
  box(length / 2, -wall / 2, height / 2, length, wall, height);
  box(length / 2, width + wall / 2, height / 2, length, wall, height);
  constexpr int32_t kCount = 1539;
  auto* ps = new KySphParticleSystem(kCount, 0.025f, 0.1f, 1000.0f, 1, KyParticleSystem::kLayoutSeparate);
  ps->build();
  const uint32_t counts[3] = {12, 7, 4};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(length / 2, width / 2, 0.2), counts, 0.1));
  for (int k = 0; k < 19; ++k)
    for (int j = 0; j < 9; ++j)
      for (int i = 0; i < 9; ++i) {
        const double p[3] = {0.025 + 0.05 * i, 0.025 + 0.05 * j, 0.025 + 0.05 * k}, v[3] = {0, 0, 0};
        ps->addParticle(p, v);
      }
  universe->addExtension(ps);

  std::vector<char> overTheTop(kCount, 0), through(kCount, 0);
  int passed = 0, firstStep = 0;
  for (int s = 1; s <= 240; ++s) {
    frame->step();
    ASSERT_EQ(ps->getParticleCount(), kCount);
    for (int32_t i = 0; i < kCount; ++i) {
      const float* p = positionOf(*ps, i);
      const uint32_t id = *reinterpret_cast<const uint32_t*>(ps->getPropertyValueAt(ps->getParticleIDIndex(), i));
      ASSERT_LT(id, static_cast<uint32_t>(kCount));
      if (p[2] > height - 0.025) overTheTop[id] = 1;
      if (overTheTop[id] || through[id]) continue;
      if (p[2] < -wall || p[0] < -wall || p[0] > length + wall || p[1] < -wall || p[1] > width + wall) {
        through[id] = 1;
        ++passed;
        if (firstStep == 0) firstStep = s;
      }
    }
  }
  EXPECT_EQ(passed, 0) << "particles through a wall or the floor, the first at step " << firstStep;
}

}  // namespace
