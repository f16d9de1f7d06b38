// The SPH force: construction and parameters, the density and force passes on one thread and in
// units, the split of the occupied cells, the boundary passes, statistics and the mended faults
// (a pool that is missing, a boundary set twice, no grid, reads past a table, exact pair counts).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Ky/frame/KyFrame.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Ky/sph/KyPsSphForce.h"
#include "Ky/sph/KyPsSphKernels.h"
#include "Ky/sph/KySphParticleSystem.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyParticleSystem;
using Ky::KyPsSphForce;
using Ky::KySphParticleSystem;
using Vec = KyMath::Vector3T<double>;

// The force's constructor is for the SPH system; tests make their own.
class TestForce : public KyPsSphForce {
 public:
  TestForce(int32_t density, double radius, double smoothing, double rest, int32_t units, int32_t max)
      : KyPsSphForce(density, radius, smoothing, rest, units, max) {}
};

// An SPH system with a regular grid of cubic cells of the smoothing radius around the origin.
struct Fluid {
  std::unique_ptr<KySphParticleSystem> ps;
  Fluid(int32_t max, int32_t units, float radius = 0.05f, float smoothing = 0.1f, uint32_t cells = 12) {
    ps.reset(new KySphParticleSystem(max, radius, smoothing, 1000.0f, units, KyParticleSystem::kLayoutSeparate));
    ps->build();
    const uint32_t counts[3] = {cells, cells, cells};
    ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), counts, smoothing));
  }
  void add(double x, double y, double z, double vx = 0, double vy = 0, double vz = 0) {
    const double p[3] = {x, y, z}, v[3] = {vx, vy, vz};
    ps->addParticle(p, v);
  }
  void admit() {
    ps->initAddedParticles();
    ps->updateGrid(true);
  }
  KyPsSphForce& force() const { return *ps->getSphForce(); }
  void apply() {
    ps->resetForces();
    force().apply(ps.get());
  }
  float density(int32_t i) const {
    return *reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getMassPropIndex(), i));
  }
  float* f(int32_t i) const { return reinterpret_cast<float*>(ps->getPropertyValueAt(ps->getForceIndex(), i)); }
  float* v(int32_t i) const { return reinterpret_cast<float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i)); }
  float* p(int32_t i) const { return reinterpret_cast<float*>(ps->getPropertyValueAt(0, i)); }
};

class PsSphForce : public KyTest::LogTest {
 protected:
  void SetUp() override { Ky::KyFrame::instance(); }
  void TearDown() override { Ky::KyFrame::release(); }
};

TEST_F(PsSphForce, ConstructionDefaultsAndParameters) {
  Ky::KySmartPtr<TestForce> force(new TestForce(7, 0.05, 0.1, 1000.0, 4, 5000));
  EXPECT_EQ(force->getGasConstant(), 10000.0);
  EXPECT_EQ(force->getRestDensity(), 1000.0);
  EXPECT_EQ(force->getViscosityConstant(), 40.0);
  EXPECT_EQ(force->getBoundaryConstant(), 100.0);
  EXPECT_EQ(force->getPressureAssymetry(), 0.5);
  EXPECT_EQ(force->getPressureExponent(), 5);
  EXPECT_EQ(force->getGravity()[0], 0.0);
  EXPECT_EQ(force->getGravity()[2], -9.800000190734863);
  EXPECT_EQ(force->getBoundaryDistance(), 0.1);
  EXPECT_EQ(force->getDensityPropertyIndex(), 7);
  EXPECT_EQ(force->getDensityKernelTable().getMinDist(), 0.0);
  EXPECT_NEAR(force->getDensityKernelTable().getMaxDist(), 0.01, 1e-17);
  EXPECT_EQ(force->getPressureKernelTable().getMaxDist(), 0.1);
  EXPECT_EQ(force->getViscosityKernelTable().getMaxDist(), 0.1);
  EXPECT_EQ(force->getType(), 1);
  EXPECT_EQ(force->getExactClassType(), 347);
  EXPECT_TRUE(force->isOfClassType(332));
  EXPECT_STREQ(force->getClassName(), "KyPsSphForce");
  EXPECT_EQ(force->getWorkUnitCount(), 4);
  EXPECT_NE(force->getThreadPool(), nullptr);
  // The density kernel is normalised by 315/(32 pi) (first sample k/h^3); the boundary table is
  // the 6-2 repulsion from 0.001 s.
  EXPECT_NEAR(force->getDensityKernelTable().getSample(0), 3.1333629421216895 / 0.001, 1e-9);
  EXPECT_NEAR(force->getBoundaryKernelTable().getMinDist(), std::pow(0.0010000000474974513 * 0.1, 2), 1e-20);

  force->setBoundaryConstant(50.0);
  EXPECT_EQ(force->getBoundaryConstant(), 50.0);
  EXPECT_EQ(force->getResponseData()->boundaryConstant, 50.0);
  force->getResponseData()->boundaryConstant = 20.0;
  EXPECT_EQ(force->getBoundaryConstant(), 50.0);
  force->getResponseData()->setMaxPartAcceleration(10.0);
  EXPECT_EQ(force->getResponseData()->maxPartAccelerationSquared, 100.0);
  force->setColorField(3, 4, 5, 6, 0.1, 2.0);
  EXPECT_EQ(force->getColorFieldIndex(KyPsSphForce::kColorValue), 3);
  EXPECT_EQ(force->getColorFieldIndex(KyPsSphForce::kColorLaplacian), 4);
  EXPECT_EQ(force->getColorFieldIndex(KyPsSphForce::kColorGradient), 6);
  EXPECT_EQ(force->getColorFieldIndex(KyPsSphForce::kColorSpare), 5);
  EXPECT_EQ(force->getColorFieldThreshold(), 0.1);
  EXPECT_EQ(force->getColorFieldCoefficient(), 2.0);

  Ky::KyPsKernelPoly6 wider(100, 0.0, 0.2, 1.0);
  force->setDensityKernelTable(&wider);
  EXPECT_NEAR(force->getDensityKernelTable().getMaxDist(), 0.04, 1e-17);
  EXPECT_EQ(force->getDensityRadius(), 0.1) << "the cut-off stays";

  const KyPsSphForce::ResponseData data(0.5);
  EXPECT_EQ(data.distance, 1.0);
  EXPECT_EQ(data.distanceSquared, 1.0);
  EXPECT_EQ(data.minDistance, 0.019999999552965164);
  EXPECT_EQ(data.boundaryTable.getMinDist(), 1.0000000949949049e-06);
  EXPECT_EQ(data.boundaryTable.getMaxDist(), 1.0);
  EXPECT_EQ(data.viscosityTable.getMaxDist(), 1.0);
  EXPECT_EQ(data.maxPartAcceleration, 98.0);
  EXPECT_EQ(data.maxPartAccelerationSquared, 9604.0);
  EXPECT_EQ(data.viscosity, 0.0010000000474974513);
  EXPECT_EQ(data.forceScale, 1.0);
  const KyPsSphForce::ResponseData copy(data);
  EXPECT_EQ(copy.boundaryTable.getSample(3), data.boundaryTable.getSample(3));
}

TEST_F(PsSphForce, WithoutAPoolTheForceAssertsAndRunsOnOneUnit) {
  Ky::KyFrame::release();
  Ky::KySmartPtr<TestForce> single(new TestForce(0, 0.05, 0.1, 1000.0, 0, 10));
  EXPECT_EQ(single->getWorkUnitCount(), 1);
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);
  // The capture's handler returns, so construction goes on: with one unit, no null pool.
  Fluid fluid(10, 4);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR,
                           "KyPsSphForce:   87: KyPsSphForce::CONSTRUCTOR: thread pool not available.\n"));
  EXPECT_EQ(fluid.force().getWorkUnitCount(), 1);
  EXPECT_EQ(fluid.force().getThreadPool(), nullptr);
  for (int i = 0; i < 5; ++i) fluid.add(0.02 * i, 0, 0);
  fluid.admit();
  fluid.apply();
  EXPECT_EQ(fluid.force().getLastRunCount(), 1);
  EXPECT_GT(fluid.density(0), fluid.density(4) * 0.5f);
}

TEST_F(PsSphForce, ALoneParticleWeighsItsOwnKernel) {
  Fluid fluid(4, 1);
  fluid.add(0.01, 0.02, 0.03);
  fluid.add(5.0, 0.0, 0.0);  // outside the grid: no pair, same answer
  fluid.admit();
  fluid.apply();
  const float m = fluid.ps->getParticleMassValue(0);
  const float w0 = static_cast<float>(fluid.force().getDensityKernelTable().getSample(0));
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(fluid.density(i), w0 * m);
    EXPECT_EQ(fluid.f(i)[0], 0.0f);
    EXPECT_EQ(fluid.f(i)[2], static_cast<float>(static_cast<double>(w0 * m) * -9.800000190734863));
  }
  EXPECT_EQ(Ky::gPsSphPairsTested, 0);
}

TEST_F(PsSphForce, CoincidentParticlesArePushedApartAlongX) {
  Fluid fluid(4, 1);
  fluid.add(0.01, 0.01, 0.01);
  fluid.add(0.01, 0.01, 0.01);
  fluid.admit();
  fluid.apply();
  const KyPsSphForce& force = fluid.force();
  const float m = fluid.ps->getParticleMassValue(0);
  const float w0 = static_cast<float>(force.getDensityKernelTable().getSample(0));
  const float rho = (w0 + w0) * m;
  ASSERT_EQ(fluid.density(0), rho);
  ASSERT_GT(rho, 1000.0f) << "a positive pressure sum";
  const double pressure = m * 10000.0 * (std::pow(rho / 1000.0, 5.0) - 1.0);
  const double q = 2.0 * pressure * force.getPressureKernelTable().getSample(0);  // r = 0.001 cutoff: index 0
  EXPECT_NEAR(fluid.f(0)[0], -q / rho, 1e-6 * std::fabs(q / rho));
  EXPECT_GT(fluid.f(0)[0], 0.0f) << "the lower index along +x";
  EXPECT_EQ(fluid.f(1)[0], -fluid.f(0)[0]);
  EXPECT_EQ(fluid.f(0)[1], 0.0f);
  EXPECT_EQ(Ky::gPsSphPairsTested, 1);
  EXPECT_EQ(Ky::gPsSphPairsInteracting, 1);
}

// The same pair pressed (sum +S) and pulled (sum -S): attraction at half the strength.
TEST_F(PsSphForce, ANegativePressureSumAttractsAtHalfStrength) {
  Fluid fluid(4, 1);
  fluid.add(0.0, 0.01, 0.01);
  fluid.add(0.05, 0.01, 0.01);
  fluid.admit();
  fluid.apply();
  const double rho = fluid.density(0);
  ASSERT_EQ(fluid.density(1), fluid.density(0));
  float fx[2];
  const double ratios[2] = {1.5, 0.5};  // (rho / rest)^5
  for (int k = 0; k < 2; ++k) {
    fluid.force().setRestDensity(rho / std::pow(ratios[k], 0.2));
    fluid.apply();
    fx[k] = fluid.f(0)[0];
  }
  EXPECT_LT(fx[0], 0.0f) << "particle 0 is on the -x side: pushed away";
  EXPECT_NEAR(fx[1], -0.5 * fx[0], 1e-5 * std::fabs(fx[0]));
}

// A two-particle system does not need a whole grid to show the split: fake occupied cells do.
TEST(PsSphSplit, RunsOfConsecutiveCellsBalanceParticles) {
  struct Case {
    std::vector<int32_t> particles;
    int32_t units;
    std::vector<int32_t> first, count;
  };
  const Case cases[] = {
      {{1, 1, 1, 1, 16}, 4, {0, 2, 3, 4}, {2, 1, 1, 1}},  // closed by the remaining-cells rule
      {{30, 5, 5, 5, 5, 30}, 2, {0, 3}, {3, 3}},           // quota 40 reached at cell 2
      {{10, 10, 10, 10}, 4, {0, 1, 2, 3}, {1, 1, 1, 1}},
      {{50, 1, 1, 1, 1, 1, 1, 50}, 3, {0, 1, 7}, {1, 6, 1}},  // each run restarts its count at 0
  };
  for (const Case& c : cases) {
    std::vector<Ky::KyPsGrid::Cell> cells(c.particles.size());
    Ky::KyPsGrid::CellList list;
    int32_t total = 0;
    for (size_t k = 0; k < cells.size(); ++k) {
      cells[k].particleCount = c.particles[k];
      total += c.particles[k];
      list.push_back(&cells[k]);
    }
    std::vector<int32_t> first(static_cast<size_t>(c.units)), count(static_cast<size_t>(c.units));
    ASSERT_TRUE(KyPsSphForce::splitCells(list, total, c.units, first.data(), count.data()));
    EXPECT_EQ(first, c.first);
    EXPECT_EQ(count, c.count);
  }
}

TEST_F(PsSphForce, FewerCellsThanUnitsRunOnceOnTheCaller) {
  Fluid fluid(10, 4);
  fluid.add(0.08, 0.05, 0.05);  // cells 0.1 wide from the origin: three cells, two pairs in reach
  fluid.add(0.12, 0.05, 0.05);
  fluid.add(0.21, 0.05, 0.05);
  fluid.admit();
  ASSERT_EQ(fluid.ps->getGrid()->getOccupiedCellList().size(), 3u);
  fluid.apply();
  EXPECT_EQ(fluid.force().getLastRunCount(), 1);
  EXPECT_EQ(Ky::gPsSphPairsInteracting, 2);
}

// A random blob stepped with one and with four units: the same densities and forces up to the
// order of the additions, and the same pair counts (each unit counts on its own).
TEST_F(PsSphForce, OneAndFourUnitsAgree) {
  const int n = 3000;
  Fluid one(n, 1), four(n, 4);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-0.45, 0.45), s(-0.5, 0.5);
  for (int i = 0; i < n; ++i) {
    const double x = u(rng), y = u(rng), z = u(rng), vx = s(rng), vy = s(rng), vz = s(rng);
    one.add(x, y, z, vx, vy, vz);
    four.add(x, y, z, vx, vy, vz);
  }
  one.admit();
  four.admit();
  for (int pass = 0; pass < 2; ++pass) {  // the second reuses the buffers
    one.apply();
    const int32_t tested = Ky::gPsSphPairsTested, interacting = Ky::gPsSphPairsInteracting;
    four.apply();
    EXPECT_EQ(four.force().getLastRunCount(), 4);
    EXPECT_EQ(Ky::gPsSphPairsTested, tested);
    EXPECT_EQ(Ky::gPsSphPairsInteracting, interacting);
    EXPECT_GT(interacting, 5 * n);
    double worstDensity = 0.0, worstForce = 0.0;
    for (int32_t i = 0; i < n; ++i) {
      worstDensity = std::max(worstDensity, double(std::fabs(one.density(i) - four.density(i)) / one.density(i)));
      const float* a = one.f(i);
      const float* b = four.f(i);
      const double size = std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2]);
      for (int k = 0; k < 3; ++k) worstForce = std::max(worstForce, std::fabs(double(a[k]) - b[k]) / size);
    }
    EXPECT_LT(worstDensity, 1e-5);
    EXPECT_LT(worstForce, 1e-5);
  }
}

// The colour-field properties are cleared each step and nothing fills them, so the surface term
// adds nothing.
TEST_F(PsSphForce, TheColourFieldIsClearedAndAddsNothing) {
  std::unique_ptr<KySphParticleSystem> ps(
      new KySphParticleSystem(8, 0.05f, 0.1f, 1000.0f, 1, KyParticleSystem::kLayoutSeparate));
  const int32_t value = ps->addVariableProperty(4, true);
  const int32_t laplacian = ps->addVariableProperty(4, true);
  const int32_t gradient = ps->addVariableProperty(12, true);
  ps->build();
  const uint32_t counts[3] = {6, 6, 6};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), counts, 0.1));
  for (int i = 0; i < 4; ++i) {
    const double p[3] = {0.03 * i, 0.01, 0.02}, v[3] = {0.1 * i, 0, 0};
    ps->addParticle(p, v);
  }
  ps->initAddedParticles();
  ps->updateGrid(true);
  ps->getSphForce()->apply(ps.get());
  std::vector<float> plain;
  for (int32_t i = 0; i < 4; ++i)
    for (int k = 0; k < 3; ++k) plain.push_back(reinterpret_cast<float*>(ps->getPropertyValueAt(ps->getForceIndex(), i))[k]);

  for (int32_t i = 0; i < 4; ++i) {
    *reinterpret_cast<float*>(ps->getPropertyValueAt(value, i)) = 7.0f;
    *reinterpret_cast<float*>(ps->getPropertyValueAt(laplacian, i)) = -3.0f;
    float* g = reinterpret_cast<float*>(ps->getPropertyValueAt(gradient, i));
    g[0] = g[1] = g[2] = 2.0f;
  }
  ps->getSphForce()->setColorField(value, laplacian, -1, gradient, 0.0, 5.0);
  ps->resetForces();
  ps->getSphForce()->apply(ps.get());
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(*reinterpret_cast<float*>(ps->getPropertyValueAt(value, i)), 0.0f);
    EXPECT_EQ(*reinterpret_cast<float*>(ps->getPropertyValueAt(laplacian, i)), 0.0f);
    EXPECT_EQ(reinterpret_cast<float*>(ps->getPropertyValueAt(gradient, i))[1], 0.0f);
    for (int k = 0; k < 3; ++k)
      EXPECT_EQ(reinterpret_cast<float*>(ps->getPropertyValueAt(ps->getForceIndex(), i))[k],
                plain[static_cast<size_t>(3 * i + k)]);
  }
}

// A force lent to a system larger than its buffers runs in one run instead of writing past them.
TEST_F(PsSphForce, AForceOnMoreParticlesThanItsBuffersRunsInOne) {
  Fluid lender(8, 4), big(400, 1);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-0.45, 0.45);
  for (int i = 0; i < 400; ++i) big.add(u(rng), u(rng), u(rng));
  big.admit();
  big.apply();
  std::vector<float> own(400);
  for (int32_t i = 0; i < 400; ++i) own[static_cast<size_t>(i)] = big.density(i);
  big.ps->resetForces();
  lender.force().apply(big.ps.get());
  EXPECT_EQ(lender.force().getLastRunCount(), 1);
  for (int32_t i = 0; i < 400; ++i) EXPECT_EQ(big.density(i), own[static_cast<size_t>(i)]);
}

TEST_F(PsSphForce, StatisticsAndDensityPrintouts) {
  // 55 particles at one point, 6 at another and 39 alone: 1485 + 15 = 1500 interacting pairs.
  Fluid fluid(100, 1);
  std::vector<Vec> points;
  for (int z = 0; z < 2; ++z)
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 5; ++x) points.push_back(Vec(-0.4 + 0.2 * x, -0.4 + 0.2 * y, -0.1 + 0.2 * z));
  for (int i = 0; i < 55; ++i) fluid.add(points[0].x, points[0].y, points[0].z);
  for (int i = 0; i < 6; ++i) fluid.add(points[1].x, points[1].y, points[1].z);
  for (size_t k = 2; k < 41; ++k) fluid.add(points[k].x, points[k].y, points[k].z);
  fluid.admit();
  fluid.force().setPrintStats(true);
  testing::internal::CaptureStdout();
  fluid.apply();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(Ky::gPsSphPairsInteracting, 1500);
  EXPECT_NE(out.find("interacting=1500 ("), std::string::npos) << out;
  EXPECT_NE(out.find(") perParticle=15 \ncutOff=0.10, gridSize=0.1\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("force="), 0u);
  EXPECT_NE(out.find("(rest=1000)\nmindensity="), std::string::npos);

  Fluid ten(10, 1);
  for (int i = 0; i < 10; ++i) ten.add(-0.5 + 0.11 * i, 0.0, 0.0);
  ten.admit();
  ten.apply();
  std::string expected = "\n";
  char buffer[64];
  for (int32_t i = 0; i < 10; ++i) {
    if (i == 9) expected += "\n";
    std::snprintf(buffer, sizeof buffer, "%.2f ", static_cast<double>(ten.density(i)));
    expected += buffer;
  }
  expected += "\n";
  testing::internal::CaptureStdout();
  ten.force().printDensity(ten.ps.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
  Fluid none(4, 1);
  testing::internal::CaptureStdout();
  none.force().printDensity(none.ps.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\n");
}

TEST_F(PsSphForce, WithoutAGridNothingHappens) {
  auto* ps = new KySphParticleSystem(4, 0.05f, 0.1f, 1000.0f, 1, KyParticleSystem::kLayoutSeparate);
  std::unique_ptr<KySphParticleSystem> owner(ps);
  ps->build();
  const double p[3] = {0, 0, 0}, v[3] = {0, 0, 0};
  ps->addParticle(p, v);
  ps->initAddedParticles();
  ps->getSphForce()->apply(ps);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyPsSphForce::apply: particle system has no grid.\n"));
  EXPECT_EQ(ps->getParticleMassValue(0), *reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getMassPropIndex(), 0)));
  EXPECT_EQ(reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getForceIndex(), 0))[2], 0.0f);
}

// A boundary whose system has no grid: the boundary passes log and leave the fluid as it was.
TEST_F(PsSphForce, ABoundaryWithoutAGridDoesNothing) {
  Fluid fluid(4, 1);
  fluid.add(0.01, 0.01, 0.05, 0.0, 0.0, -1.0);
  fluid.admit();
  auto* boundary = new KyParticleSystem(4, KyParticleSystem::kLayoutSeparate);
  const int32_t normals = boundary->addVariableProperty(12, true);
  boundary->build();
  const double p[3] = {0.01, 0.01, 0.02}, v[3] = {0, 0, 0};
  boundary->addParticle(p, v);
  boundary->initAddedParticles();
  fluid.force().setBoundary(boundary, normals);
  fluid.apply();
  const float density = fluid.density(0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "KyPsSphForce::apply: particle system has no grid.\n"));
  EXPECT_EQ(fluid.f(0)[2], static_cast<float>(static_cast<double>(density) * -9.800000190734863));
  EXPECT_EQ(fluid.v(0)[2], -1.0f);
  fluid.force().applyBoundaryDensity(fluid.ps.get());
  EXPECT_EQ(fluid.density(0), density);
}

// A boundary made of plain particles carrying inward normals.
class Boundary : public KyParticleSystem {
 public:
  explicit Boundary(bool* deleted = nullptr) : KyParticleSystem(16, kLayoutSeparate), deleted(deleted) {
    normalIndex = addVariableProperty(12, true);
    build();
    const uint32_t counts[3] = {4, 4, 4};
    setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0), counts, 0.1));
  }
  ~Boundary() override {
    if (deleted) *deleted = true;
  }
  void add(const Vec& at, const Vec& normal) {
    const double p[3] = {at.x, at.y, at.z}, v[3] = {0, 0, 0};
    addParticle(p, v);
    initAddedParticles();
    float* n = reinterpret_cast<float*>(getPropertyValueAt(normalIndex, getParticleCount() - 1));
    n[0] = float(normal.x), n[1] = float(normal.y), n[2] = float(normal.z);
    updateGrid(true);
  }
  int32_t normalIndex;
  bool* deleted;
};

TEST_F(PsSphForce, BoundaryParticlesRepelAndStopTheNormalMotion) {
  struct Row {
    double dz;  // boundary below the particle
    bool acts;
  };
  // Within reach it acts; at the particle's own place (d = 0) or at the reach s = 0.1, nothing.
  const Row rows[] = {{0.03, true}, {0.07, true}, {0.0, false}, {0.1, false}, {0.12, false}};
  for (const Row& row : rows) {
    Fluid fluid(4, 1);
    fluid.add(0.01, 0.01, 0.05, 1.0, 0.0, -2.0);
    fluid.admit();
    auto* boundary = new Boundary();
    boundary->add(Vec(0.01, 0.01, 0.05 - row.dz), Vec(0, 0, 1));
    fluid.force().setBoundary(boundary, boundary->normalIndex);
    fluid.apply();
    const float rho = fluid.density(0);
    const float gravityOnly = static_cast<float>(static_cast<double>(rho) * -9.800000190734863);
    const float* pb = reinterpret_cast<const float*>(boundary->getPropertyValueAt(0, 0));
    const double dz = double(fluid.p(0)[2]) - pb[2];
    // The law, bounded so that one step cannot carry the particle beyond the reach.
    const double dt = Ky::KyFrame::instance()->getTimeStep();
    const double limit = 0.1 / (dt * dt) * fluid.ps->getParticleMassValue(0);
    const double k = std::min(fluid.force().getBoundaryKernelTable().getValue(dz * dz) * 100.0, limit);
    EXPECT_EQ(fluid.f(0)[2], row.acts ? gravityOnly + static_cast<float>(k) : gravityOnly) << row.dz;
    EXPECT_EQ(fluid.v(0)[2], row.acts ? 0.0f : -2.0f) << row.dz;
    EXPECT_EQ(fluid.v(0)[0], 1.0f);
    if (row.acts) {
      EXPECT_GT(k, 0.0);
    }
  }
}

// A particle placed almost on a wall particle: the push stays finite and within what one step
// can take across the reach; the system warns once that particles started within the reach.
TEST_F(PsSphForce, CloseRangeBoundaryPushIsBoundedAndWarnedOnce) {
  Fluid fluid(4, 1);
  fluid.add(0.01, 0.01, 0.05);
  fluid.admit();
  auto* boundary = new Boundary();
  boundary->add(Vec(0.01, 0.01, 0.0495), Vec(0, 0, 1));
  fluid.force().setBoundary(boundary, boundary->normalIndex);
  fluid.apply();
  const double dt = Ky::KyFrame::instance()->getTimeStep();
  const double m = fluid.ps->getParticleMassValue(0);
  const double gravityOnly = double(fluid.density(0)) * -9.800000190734863;
  const double push = double(fluid.f(0)[2]) - gravityOnly;
  EXPECT_TRUE(std::isfinite(push));
  EXPECT_GT(push, 0.0);
  EXPECT_LE(push / m * dt * dt, 0.1 * (1.0 + 1e-6)) << "one step moves it at most the reach";
  auto startWarnings = [this] {
    size_t n = 0;
    for (const std::string& t : log.texts(Ky::KY_LOG_WARN))
      if (t.find("KyPsSphForce::applyBoundaryForce: particles start within") != std::string::npos) ++n;
    return n;
  };
  EXPECT_EQ(startWarnings(), 1u);
  fluid.apply();
  EXPECT_EQ(startWarnings(), 1u) << "once per system";
}

// The stable step of the defaults (gas constant 10,000, exponent 5, rest density 1,000, smoothing
// radius 0.1): 0.3 x 0.1 / sqrt(50). A frame step beyond it is reported once; one within, never.
TEST_F(PsSphForce, AStepBeyondTheStableOneIsWarnedOnce) {
  for (double dt : {1.0 / 60.0, 1.0 / 240.0}) {
    log.clear();
    Ky::KyFrame::instance()->setTimeStep(dt);
    Fluid fluid(4, 1);
    EXPECT_NEAR(fluid.force().getStableTimeStep(), 0.03 / std::sqrt(50.0), 1e-9);
    fluid.add(0.01, 0.01, 0.05);
    fluid.admit();
    fluid.apply();
    fluid.apply();
    const std::vector<std::string> warnings = log.texts(Ky::KY_LOG_WARN);
    if (dt > fluid.force().getStableTimeStep()) {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find("KyPsSphForce::apply: a step of 0.0166667 s is beyond this fluid's stable step"),
                std::string::npos)
          << warnings[0];
    } else {
      EXPECT_TRUE(warnings.empty());
    }
  }
}

TEST_F(PsSphForce, TheBoundaryIsOwnedAndSettingItAgainKeepsIt) {
  Fluid fluid(4, 1);
  bool firstDeleted = false, secondDeleted = false;
  auto* first = new Boundary(&firstDeleted);
  fluid.force().setBoundary(first, first->normalIndex);
  fluid.force().setBoundary(first, first->normalIndex);
  EXPECT_FALSE(firstDeleted);
  EXPECT_EQ(fluid.force().getBoundary(), first);
  EXPECT_EQ(first->getParticleCount(), 0) << "still alive (ASan)";
  auto* second = new Boundary(&secondDeleted);
  fluid.force().setBoundary(second, 3);
  EXPECT_TRUE(firstDeleted);
  EXPECT_EQ(fluid.force().getBoundaryNormalIndex(), 3);
  fluid.ps.reset();
  EXPECT_TRUE(secondDeleted) << "the force's destructor";
}

// The boundary's share of density reaches only as far as the density table: beyond its last
// sample (here the boundary reach 0.1 exceeds the smoothing radius 0.05) a read adds nothing.
TEST_F(PsSphForce, BoundaryDensityStopsAtTheEndOfTheTable) {
  for (double dz : {0.03, 0.08}) {
    Fluid fluid(4, 1, 0.05f, 0.05f, 20);
    fluid.add(0.01, 0.01, 0.05);
    fluid.admit();
    auto* boundary = new Boundary();
    boundary->add(Vec(0.01, 0.01, 0.05 - dz), Vec(0, 0, 1));
    fluid.force().setBoundary(boundary, boundary->normalIndex);
    fluid.apply();
    const float before = fluid.density(0);
    fluid.force().applyBoundaryDensity(fluid.ps.get());
    const KyPsSphForce& force = fluid.force();
    const float d = float(0.05 - dz) - float(0.05);
    const double w = force.getDensityKernelTable().getValue(double(d * d));
    if (dz < 0.05) {
      EXPECT_GT(w, 0.0);
      EXPECT_EQ(fluid.density(0), before + static_cast<float>(boundary->getParticleMassValue(0) * w));
    } else {
      EXPECT_EQ(w, 0.0);
      EXPECT_EQ(fluid.density(0), before);
    }
  }
}

// A pressure table that ends before the cut-off gives the pairs past its end no pressure.
TEST_F(PsSphForce, AShorterPressureTableReadsNothingPastItsEnd) {
  Fluid fluid(4, 1);
  fluid.add(0.0, 0.01, 0.01);
  fluid.add(0.07, 0.01, 0.01);
  fluid.admit();
  Ky::KyPsKernelDSpiky shorter(100, 0.0, 0.05, 14.32394487827058);
  fluid.force().setPressureKernelTable(&shorter);
  fluid.force().setViscosityConstant(0.0);
  fluid.apply();
  EXPECT_EQ(fluid.f(0)[0], 0.0f);
  EXPECT_EQ(Ky::gPsSphPairsInteracting, 1);
}

// After the first passes an apply allocates its unit objects only: two passes of four units.
TEST_F(PsSphForce, ASteadyApplyAllocatesOnlyItsUnits) {
  const int n = 2000;
  Fluid fluid(n, 4);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-0.45, 0.45);
  for (int i = 0; i < n; ++i) fluid.add(u(rng), u(rng), u(rng));
  fluid.admit();
  fluid.apply();
  fluid.apply();
  KyTest::MemoryApiCounter api;
  // A pool worker that joins late may allocate once for itself; what an apply allocates in
  // every round is the steady count.
  size_t fewest = SIZE_MAX;
  for (int round = 0; round < 3; ++round) {
    const size_t heap = KyTest::heapAllocationCount();
    for (int s = 0; s < 3; ++s) fluid.apply();
    fewest = std::min(fewest, KyTest::heapAllocationCount() - heap);
  }
  EXPECT_EQ(api.allocations(), 0u);
  EXPECT_EQ(fewest, 3u * 2u * 4u);
}

}  // namespace
