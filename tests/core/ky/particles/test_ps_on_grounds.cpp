// Particles dropped onto the grounds a host builds first (public headers only): a plane, one box,
// a floor of boxes side by side, a height field, a triangle mesh and a convex hull, flat and as a
// slope, for the plain, the position-based and the SPH particle system: they come to rest on it,
// none falls through, none gains energy.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace ps_on_grounds {

using Vec = KyMath::Vector3T<double>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kG = 9.81;

enum class Ground { kPlane, kBox, kBoxes, kField, kMesh, kSlab, kHull, kHullSlab };
enum class System { kPlain, kPB, kSph };

const char* name(Ground g) {
  switch (g) {
    case Ground::kPlane: return "plane";
    case Ground::kBox: return "box";
    case Ground::kBoxes: return "boxes";
    case Ground::kField: return "height field";
    case Ground::kMesh: return "mesh";
    case Ground::kSlab: return "thin closed mesh";
    case Ground::kHull: return "convex hull";
    case Ground::kHullSlab: return "thin rounded convex hull";
  }
  return "";
}
const char* name(System s) {
  switch (s) {
    case System::kPlain: return "plain";
    case System::kPB: return "PB";
    case System::kSph: return "SPH";
  }
  return "";
}

using KyTest::Slope;
constexpr double kX0 = -3.0, kX1 = 7.0, kY = 2.0;
constexpr double kQuad = 0.5;  // field cells and mesh quads
constexpr double kTile = 1.0;  // box length along x

void addGround(Ky::KyUniverse* u, Ground g, const Slope& slope) {
  const Vec s = slope.s(), n = slope.n();
  const double along = slope.along();
  switch (g) {
    case Ground::kPlane:
      KyTest::addSlopedPlane(u, slope, nullptr);
      break;
    case Ground::kBox:
      KyTest::addSlopedBoxes(u, slope, slope.along(), nullptr);
      break;
    case Ground::kBoxes:
      KyTest::addSlopedBoxes(u, slope, kTile, nullptr);
      break;
    case Ground::kField:
      KyTest::addSlopedHeightField(u, slope, kQuad, nullptr);
      break;
    case Ground::kSlab: {  // a closed mesh 4 cm thick, its top the slope's surface over x -2 to 2
      auto* mesh = new Ky::KyTriangleMeshBVTree(12);
      const Vec o = Vec(0.0, 0.0, 0.0) - n * 0.02;
      const Vec half[3] = {s * (2.0 / std::cos(slope.theta)), Vec(0.0, kY, 0.0), n * 0.02};
      auto corner = [&](int i, int j, int k) {
        return o + half[0] * (i ? 1.0 : -1.0) + half[1] * (j ? 1.0 : -1.0) + half[2] * (k ? 1.0 : -1.0);
      };
      // Each face's quad, counter-clockwise seen from outside.
      const int faces[6][4][3] = {{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}}, {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}},
                                  {{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}, {{0, 1, 0}, {0, 1, 1}, {1, 1, 1}, {1, 1, 0}},
                                  {{0, 0, 0}, {0, 0, 1}, {0, 1, 1}, {0, 1, 0}}, {{1, 0, 0}, {1, 1, 0}, {1, 1, 1}, {1, 0, 1}}};
      for (const auto& f : faces) {
        Vec c[4];
        for (int k = 0; k < 4; ++k) c[k] = corner(f[k][0], f[k][1], f[k][2]);
        mesh->addMergedTriangleByVertexCopy(&c[0].x, &c[1].x, &c[2].x, 1e-9);
        mesh->addMergedTriangleByVertexCopy(&c[0].x, &c[2].x, &c[3].x, 1e-9);
      }
      mesh->build();
      KyTest::addStaticShape(u, mesh, nullptr);
      break;
    }
    case Ground::kHull:
    case Ground::kHullSlab: {
      // The box's corners as a hull; the slab's a 2 cm core rounded by 1 cm, its top the slope's
      // surface over x -2 to 2.
      const bool slab = g == Ground::kHullSlab;
      const double half[3] = {slab ? 2.0 / std::cos(slope.theta) : 0.5 * along, kY, slab ? 0.01 : 0.5};
      double corners[8][3];
      for (int k = 0; k < 8; ++k)
        for (int a = 0; a < 3; ++a) corners[k][a] = (k >> a & 1) ? half[a] : -half[a];
      const Vec c = slab ? n * -0.02 : slope.start() + s * (0.5 * along) - n * 0.5;
      KyTest::addOnSlope(u, slope, new Ky::KyConvexMesh(corners, 8, slab ? 0.01 : 0.0), nullptr, c);
      break;
    }
    case Ground::kMesh:
      KyTest::addSlopedMesh(u, slope, kQuad, nullptr);
      break;
  }
}

struct Dropped {
  int through = 0;          // particle-steps with the centre below the surface
  double deepest = 0.0;     // largest depth of a centre below r over the surface
  double energyGain = 0.0;  // largest rise of the total energy over the start's, J per kg
  double oneGain = 0.0;
  double fastest = 0.0;     // largest speed at the end
  double highest = 0.0;     // largest height of a centre over the surface at the end
  double lowest = 1e9;      // and the smallest
  int lost = 0;
  double leaving = 0.0;     // largest speed off the surface after 0.6 s (a fifth of a short run), m/s
};

constexpr float kRadius = 0.05f;

Dropped drop(System system, Ground g, const char* solver, double h, double theta, double offset, double height,
             double speed = 0.0, double seconds = 1.5) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  if (*solver) u->getSolverParameters(0)->setConstraintSolverByName(solver);
  const Slope slope{theta, kX0, kX1, kY};
  addGround(u, g, slope);
  constexpr int kSide = 5;
  Ky::KyParticleSystem* ps = nullptr;
  switch (system) {
    case System::kPlain:
      ps = new Ky::KyParticleSystem(kSide * kSide, Ky::KyParticleSystem::kLayoutSeparate);
      break;
    case System::kPB:
      ps = new Ky::KyPsPBParticleSystem(kSide * kSide, kRadius);
      break;
    case System::kSph:
      ps = new Ky::KySphParticleSystem(kSide * kSide, kRadius, 0.1f, 1000.0f, 1, Ky::KyParticleSystem::kLayoutSeparate);
      break;
  }
  if (system != System::kSph) {
    ps->setParticleMass(0.01f, 0.0f, false);
    ps->setParticleRadius(kRadius, 0.0f, false);
  }
  ps->build();
  const uint32_t cells[3] = {76, 24, 48};  // x -1.8 to 5.8, y -1.2 to 1.2, z -1.2 to 3.6
  ps->setGrid(new Ky::KyPs3dGrid(Vec(2.0, 0.0, 1.2), cells, 0.1));
  if (system == System::kPlain) {  // the others take the universe's gravity
    auto* gravity = new Ky::KyPsGravityForce();
    gravity->setGravity(Vec(0, 0, -kG));
    ps->addForce(gravity);
  }
  std::vector<double> start;
  // On the boxes' seams and the cells' edges (offset 0) or off them.
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) {
      const double x = -1.0 + 0.5 * i + offset, y = -0.5 + 0.25 * j + offset;
      const double p[3] = {x, y, slope.z(x) + height / std::cos(theta)}, v[3] = {speed, 0, 0};
      ps->addParticle(p, v);
      start.push_back(kG * p[2] + 0.5 * speed * speed);
    }
  u->addExtension(ps);
  const Vec n = slope.n();
  auto energy = [&](int32_t i) {
    const float* p = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
    const float* v = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i));
    return 0.5 * (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]) + kG * p[2];
  };
  auto above = [&](int32_t i) {  // the centre's height over the surface, along its normal
    const float* p = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
    return (p[0] * n.x + p[1] * n.y + p[2] * n.z);
  };
  Dropped d;
  const int steps = static_cast<int>(std::lround(seconds / h));
  for (int step = 1; step <= steps; ++step) {
    Ky::KyFrame::instance()->step();
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const double a = above(i);
      if (a < 0.0) ++d.through;
      d.deepest = std::max(d.deepest, kRadius - a);
    }
    if (step * h > (seconds > 1.0 ? 0.6 : 0.2 * seconds))
      for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
        const float* v = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i));
        d.leaving = std::max(d.leaving, v[0] * n.x + v[1] * n.y + v[2] * n.z);
      }
    uint32_t firstId = ~0u;
    for (int32_t i = 0; i < ps->getParticleCount(); ++i)
      firstId = std::min(firstId, *reinterpret_cast<const uint32_t*>(ps->getPropertyValueAt(ps->getParticleIDIndex(), i)));
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const uint32_t id = *reinterpret_cast<const uint32_t*>(ps->getPropertyValueAt(ps->getParticleIDIndex(), i)) - firstId;
      if (id < start.size()) d.oneGain = std::max(d.oneGain, energy(i) - start[id]);
    }
    double total = 0.0, total0 = 0.0;
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) total += energy(i);
    for (double e : start) total0 += e;
    d.energyGain = std::max(d.energyGain, (total - total0) / static_cast<double>(start.size()));
  }
  d.lost = kSide * kSide - ps->getParticleCount();
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    const float* v = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i));
    d.fastest = std::max(d.fastest, std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]));
    d.highest = std::max(d.highest, above(i));
    d.lowest = std::min(d.lowest, above(i));
  }
  Ky::KyFrame::release();
  return d;
}

// A handful of particles (r 5 cm) dropped from 0.5 m onto the ground, on its seams and cell edges
// or off them, and from 3 m onto the flat ones (over 2 r a step on landing at 1/60): none falls
// through or sinks, none gains energy, and on the flat they come to rest on the surface. A
// position-based step sought their contacts only where they landed (13 cm deep at 1/60 from 3 m):
// over the seam of two boxes the boxes' sides pushed them on through, and they passed a thin body
// whole. SPH particles sliding down the boxes hopped off at every seam (0.64 m/s at 1/60), the
// next box's edge ahead taken for a surface they were about to reach; plain ones too (0.1 m/s).
void dropOnto(std::initializer_list<Ground> grounds) {
  for (System system : {System::kPlain, System::kPB, System::kSph})
    for (Ground g : grounds)
      for (const char* solver : {"", "HybridDirectIterativeConstraintSolver"})
        for (double h : {1.0 / 60.0, 1.0 / 240.0})
          for (double deg : {0.0, 10.0})
            for (double height : {0.5, 3.0})
              for (double offset : {0.0, 0.13}) {
                const bool slab = g == Ground::kSlab || g == Ground::kHullSlab;
                if (deg > 0.0 && (height > 1.0 || slab)) continue;  // the slab is short
                // Position-based particles that land farther than their radius in a step (at 1/60),
                // over the seam of two boxes or beyond a thin body: every drop and solver.
                const bool crossing = system == System::kPB && (g == Ground::kBoxes || slab) && h > 0.01;
                // SPH and plain particles sliding over the boxes' seams: every step, solver and offset.
                const bool seams = system != System::kPB && g == Ground::kBoxes && deg > 0.0;
                // The solver has no part in it, and the short step is the easy one: samples.
                if (!crossing && !seams && (*solver || h < 0.01) && (offset > 0.0 || height > 1.0)) continue;
                if (!crossing && !seams && *solver && h < 0.01) continue;
                SCOPED_TRACE(std::string(name(system)) + " on " + name(g) + ", " + (*solver ? solver : "direct") +
                             ", 1/" + std::to_string(std::lround(1 / h)) + " s, " + std::to_string(deg) + " degrees, from " +
                             std::to_string(height) + " m, offset " + std::to_string(offset));
                const Dropped d = drop(system, g, solver, h, deg * kPi / 180.0, offset, height);
                EXPECT_EQ(d.lost, 0);
                EXPECT_EQ(d.through, 0);
                EXPECT_LT(d.deepest, 0.5 * kRadius);
                EXPECT_LT(d.oneGain, 0.01);  // J/kg: no particle ever above its start's energy
                EXPECT_NEAR(d.highest, kRadius, 0.2 * kRadius);
                EXPECT_NEAR(d.lowest, kRadius, 0.2 * kRadius);
                // Sliding down, none leaves the surface.
                if (deg > 0.0) {
                  EXPECT_LT(d.leaving, 0.05);
                }
                if (deg == 0.0) {
                  EXPECT_LT(d.fastest, 0.05);
                }
              }
}

// Particles used to fall straight through a mesh of a bounding-volume tree, which had no particle
// routine, and the mesh's routine must not let a thin closed mesh's far faces pull them through it.
TEST(PsOnGrounds, DroppedParticlesRestOnEveryGroundWithoutGainingEnergy) {
  dropOnto({Ground::kPlane, Ground::kBox, Ground::kBoxes, Ground::kField, Ground::kMesh, Ground::kSlab});
}

// Particles fell straight through a convex hull, which had no particle routine; a rounded hull's
// surface lies its fatness beyond the core's faces, edges and corners.
TEST(PsOnGrounds, DroppedParticlesRestOnConvexHulls) { dropOnto({Ground::kHull, Ground::kHullSlab}); }

// Particles sliding fast (3 to 12 m/s, up to four radii a step at 1/60) along a flat floor of boxes
// cross its seams as on one box: they keep their speed and neither hop nor sink. Position-based
// particles that go farther than their radius are sought one radius along their way, where the
// next box answers a particle beside it with an edge or a side's plane that is not its surface;
// SPH particles are sought as far as they go and met the same, and plain particles met them within
// the routine's reach and limited their approach along them (up to 0.6 m/s off, 8 m/s slowed to
// 1.6).
TEST(PsOnGrounds, FastParticlesCrossTheSeamsOfAFloorOfBoxes) {
  for (System system : {System::kPlain, System::kPB, System::kSph})
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (double speed : {3.0, 5.0, 8.0, 12.0})
        for (double offset : {0.0, 0.13}) {
          // SPH at 1/60 is beyond its fluid's stable step: its particles jostle at 12 m/s.
          if (system == System::kSph && h > 0.01 && speed > 10.0) continue;
          SCOPED_TRACE(std::string(name(system)) + ", 1/" + std::to_string(std::lround(1 / h)) + " s, " +
                       std::to_string(speed) + " m/s, offset " + std::to_string(offset));
          // 0.4 s: the fastest stay on the floor.
          const Dropped d = drop(system, Ground::kBoxes, "", h, 0.0, offset, kRadius, speed, 0.4);
          EXPECT_EQ(d.through, 0);
          EXPECT_LT(d.deepest, 0.5 * kRadius);
          EXPECT_LT(d.oneGain, 0.01);
          EXPECT_LT(d.leaving, 0.05);
          EXPECT_NEAR(d.highest, kRadius, 0.2 * kRadius);
          // Plain particles slide with the Coulomb friction of their response (mu 0.2 by default).
          const double lost = system == System::kPlain ? 0.2 * kG * 0.4 : 0.0;
          EXPECT_NEAR(d.fastest, speed - lost, 0.02 * speed);
        }
}

}  // namespace ps_on_grounds
