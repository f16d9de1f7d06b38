// Grains wider than the cells of their grid on every kind of static shape (public headers only):
// each lands at its radius from the surface, under either grid, whatever its mass or step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace ps_wide_grains {

using Vec = KyMath::Vector3T<double>;

constexpr double kG = 9.81;
constexpr float kCell = 0.05f;

enum class Ground { kCapsule, kCylinder, kSphere, kHull, kTiltedPlane, kMesh, kTriangleList, kField };

const char* name(Ground g) {
  switch (g) {
    case Ground::kCapsule: return "capsule";
    case Ground::kCylinder: return "cylinder";
    case Ground::kSphere: return "sphere";
    case Ground::kHull: return "convex hull";
    case Ground::kTiltedPlane: return "tilted plane";
    case Ground::kMesh: return "mesh";
    case Ground::kTriangleList: return "triangle list";
    case Ground::kField: return "height field";
  }
  return "";
}

constexpr double kRound = 0.3;                   // capsule and sphere radius
const KyTest::Slope kTilt{0.3, -2.0, 2.0, 1.0};  // the tilted plane: no normal component above 0.999

// Each ground's surface through the origin (its top at z 0, the tilted plane through it).
void addGround(Ky::KyUniverse* u, Ground g) {
  const KyTest::Slope flat{0.0, -2.0, 2.0, 1.0};
  switch (g) {
    case Ground::kCapsule: {  // lying along x
      Ky::KyPart* p = KyTest::addStaticShape(u, new Ky::KyCapsule(kRound, 3.0), nullptr);
      p->setOrientationQuaternion(std::sqrt(0.5), 0.0, std::sqrt(0.5), 0.0);
      p->setPosition(0.0, 0.0, -kRound);
      break;
    }
    case Ground::kCylinder: {
      Ky::KyPart* p = KyTest::addStaticShape(u, new Ky::KyCylinder(2.0, 1.0), nullptr);
      p->setPosition(0.0, 0.0, -0.5);
      break;
    }
    case Ground::kSphere: {
      Ky::KyPart* p = KyTest::addStaticShape(u, new Ky::KySphere(kRound), nullptr);
      p->setPosition(0.0, 0.0, -kRound);
      break;
    }
    case Ground::kHull: {
      double corners[8][3];
      for (int k = 0; k < 8; ++k)
        for (int a = 0; a < 3; ++a) corners[k][a] = (k >> a & 1) ? 1.5 : -1.5;
      Ky::KyPart* p = KyTest::addStaticShape(u, new Ky::KyConvexMesh(corners, 8, 0.0), nullptr);
      p->setPosition(0.0, 0.0, -1.5);
      break;
    }
    case Ground::kTiltedPlane:
      KyTest::addSlopedPlane(u, kTilt, nullptr);
      break;
    case Ground::kMesh:
      KyTest::addSlopedMesh(u, flat, 0.5, nullptr);
      break;
    case Ground::kTriangleList: {
      auto* grid = new Ky::KyTriangleMeshUVGrid();
      auto* mesh = grid->getMeshData();
      auto at = [](int i, int j) { return Vec(-2.0 + 0.5 * i, -2.0 + 0.5 * j, 0.0); };
      for (int j = 0; j < 8; ++j)
        for (int i = 0; i < 8; ++i) {
          mesh->addTriangle(at(i, j), at(i + 1, j), at(i + 1, j + 1), 0.0);
          mesh->addTriangle(at(i, j), at(i + 1, j + 1), at(i, j + 1), 0.0);
        }
      grid->createTerrain();
      KyTest::addStaticShape(u, grid, nullptr);
      break;
    }
    case Ground::kField:
      KyTest::addSlopedHeightField(u, flat, 0.5, nullptr);
      break;
  }
}

// How far a centre lies from the ground's surface.
double clearance(Ground g, const float* p) {
  switch (g) {
    case Ground::kCapsule: return std::hypot(p[1], p[2] + kRound) - kRound;
    case Ground::kSphere: return std::hypot(p[0], p[1], p[2] + kRound) - kRound;
    case Ground::kTiltedPlane: {
      const Vec n = kTilt.n();
      return p[0] * n.x + p[1] * n.y + p[2] * n.z;
    }
    default: return p[2];
  }
}

struct Landing {
  double lowest = 1e9;  // the smallest clearance over the run, over the grains
  double last = 1e9;    // and at its end
};

// Grains of radius r dropped from 0.3 m over the surface at the given points (x, y), on the plain
// particle system of either grid, for a second.
Landing drop(Ground g, bool hashed, float r, double h, float m, const std::vector<std::pair<double, double>>& at) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  addGround(u, g);
  auto* ps = new Ky::KyParticleSystem(4, Ky::KyParticleSystem::kLayoutSeparate);
  ps->setParticleMass(m, 0.0f, false);
  ps->setParticleRadius(r, 0.0f, false);
  ps->build();
  if (hashed) {
    ps->setGrid(new Ky::KyPs3dHashGrid(Vec(0.01, 0.02, 0.03), 4, 4, 4, kCell, 8));
  } else {
    const uint32_t counts[3] = {40, 40, 40};
    ps->setGrid(new Ky::KyPs3dGrid(Vec(-0.4, 0.0, 0.5), counts, kCell));
  }
  u->addExtension(ps);
  ps->getResponseData()->setRestitution(0.0);
  ps->getResponseData()->setFrictionCoefficient(0.0);
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0, 0, -kG));
  ps->addForce(gravity);
  for (const auto& xy : at) {
    float above[3] = {static_cast<float>(xy.first), static_cast<float>(xy.second), 0.0f};
    const double z = r + 0.3 - clearance(g, above);
    const double p[3] = {xy.first, xy.second, z}, v[3] = {0, 0, 0};
    ps->addParticle(p, v);
  }
  Landing l;
  for (int s = 0; s < static_cast<int>(std::lround(1.0 / h)); ++s) {
    Ky::KyFrame::instance()->step();
    l.last = 1e9;
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const double c =
          clearance(g, reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i)));
      l.lowest = std::min(l.lowest, c);
      l.last = std::min(l.last, c);
    }
  }
  EXPECT_EQ(ps->getParticleCount(), static_cast<int32_t>(at.size()));
  Ky::KyFrame::release();
  return l;
}

// One grain of 0.8 to 6 cells. The pair routines sought the grain's cell only a cell (a cell and
// a half about a mesh's) and the reach from the shape, never its radius: on the hash grid a grain
// of four cells went down to 0.124 (r 0.2) on a capsule, a cylinder, a sphere or a hull; on a
// tilted plane or a mesh under either grid, one of four cells to between 0.074 and 0.106.
TEST(PsWideGrains, AGrainLandsAtItsRadiusOnEveryShape) {
  for (Ground g : {Ground::kCapsule, Ground::kCylinder, Ground::kSphere, Ground::kHull, Ground::kTiltedPlane,
                   Ground::kMesh, Ground::kTriangleList, Ground::kField})
    for (int hashed = 0; hashed < 2; ++hashed)
      for (float cells : {0.8f, 1.5f, 3.0f, 4.0f, 6.0f})
        for (double h : {1.0 / 60.0, 1.0 / 240.0})
          for (float m : {0.1f, 10.0f}) {
            const float r = cells * kCell;
            SCOPED_TRACE(std::string(name(g)) + (hashed ? " hash grid" : " grid") + " r/cell " +
                         std::to_string(cells) + " 1/" + std::to_string(std::lround(1 / h)) + " m " +
                         std::to_string(m));
            // On the round shapes' tops, elsewhere off the cells' edges.
            const bool top = g == Ground::kCapsule || g == Ground::kSphere;
            const Landing l = drop(g, hashed, r, h, m, {{top ? 0.0 : -0.37, top ? 0.0 : 0.07}});
            EXPECT_GT(l.lowest, 0.9 * r) << "never into the ground";
            EXPECT_NEAR(l.last, r, 0.02 * r) << "at rest on it";
          }
}

// Two grains side by side in one cell, of 0.6 to 3 cells. A height field met a cell of several
// grains within a cell (sideways) and a cell and a half (downwards) of its centre whatever their
// radius: grains of 0.8 cells went down to 0.029 (r 0.04) on the hash grid, of 3 cells to 0.052
// (r 0.15) on the regular one.
TEST(PsWideGrains, GrainsSharingACellLandAtTheirRadius) {
  for (Ground g : {Ground::kField, Ground::kMesh})
    for (int hashed = 0; hashed < 2; ++hashed)
      for (float cells : {0.6f, 0.8f, 1.5f, 3.0f})
        for (double h : {1.0 / 60.0, 1.0 / 240.0})
          for (float m : {0.1f, 10.0f}) {
            const float r = cells * kCell;
            SCOPED_TRACE(std::string(name(g)) + (hashed ? " hash grid" : " grid") + " r/cell " +
                         std::to_string(cells) + " 1/" + std::to_string(std::lround(1 / h)) + " m " +
                         std::to_string(m));
            // x -0.39 to -0.35 and y 0.07 to 0.1 lie in one cell of either grid.
            const Landing l = drop(g, hashed, r, h, m, {{-0.385, 0.085}, {-0.355, 0.085}});
            EXPECT_GT(l.lowest, 0.9 * r) << "never into the ground";
            EXPECT_NEAR(l.last, r, 0.02 * r) << "at rest on it";
          }
}

}  // namespace ps_wide_grains
