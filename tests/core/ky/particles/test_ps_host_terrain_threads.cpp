// Particles a host pours onto uneven ground (public header only): a height field, a terrain of
// triangles and a triangle mesh, all rolling in waves. The particle routines split the grid's cells
// over the pool's threads; one, two and four threads must give the same bits, and no particle
// may pass through the ground.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../fixtures/cell_mesh.h"
#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace ps_host_terrain_threads {

using Vec = KyMath::Vector3T<double>;

enum class Ground { kField, kTerrain, kMesh };
enum class System { kPlain, kPB };

constexpr int kN = 24;         // cells a side
constexpr double kCell = 0.25;  // m
constexpr double kOrigin = -0.5 * kN * kCell;

double wave(double x, double y) { return 0.15 * std::sin(2.1 * x) * std::cos(1.7 * y) + 0.05 * x; }

Ky::KyGeometry* ground(Ground g) {
  auto corner = [](int i, int j) {
    const double x = kOrigin + i * kCell, y = kOrigin + j * kCell;
    return Vec(x, y, wave(x, y));
  };
  switch (g) {
    case Ground::kField: {
      Ky::KyArray<double> heights(static_cast<size_t>((kN + 1) * (kN + 1)));
      for (int j = 0; j <= kN; ++j)
        for (int i = 0; i <= kN; ++i) heights[static_cast<size_t>(j * (kN + 1) + i)] = corner(i, j).z;
      return new Ky::KyHeightField(kN, kN, kCell, kCell, kOrigin, kOrigin, heights);
    }
    case Ground::kTerrain: {
      auto* grid = new Ky::KyTriangleMeshUVGrid();
      auto* mesh = grid->getMeshData();
      for (int j = 0; j < kN; ++j)
        for (int i = 0; i < kN; ++i) {
          mesh->addTriangle(corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), 0.0);
          mesh->addTriangle(corner(i, j), corner(i + 1, j + 1), corner(i, j + 1), 0.0);
        }
      EXPECT_TRUE(grid->createTerrain());
      return grid;
    }
    case Ground::kMesh: {
      return KyTest::cellMesh(kN, kN, corner);
    }
  }
  return nullptr;
}

const char* name(Ground g) {
  return g == Ground::kField ? "height field" : g == Ground::kTerrain ? "triangle terrain" : "triangle mesh";
}

struct Record {
  float x[3], v[3];
};

struct Poured {
  std::map<uint32_t, Record> byId;
  double deepest = 0.0;  // largest depth of a centre below the surface under it
  int lost = 0;
};

constexpr float kRadius = 0.04f;
constexpr int kSide = 16;

Poured pour(Ground g, System s, int threads, double h) {
  Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setMaxThreadCount(threads);
  universe->setGravity(0.0, 0.0, -9.81);
  auto* part = new Ky::KyPart(1.0);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(ground(g)));
  part->setControl(Ky::KyPart::kStatic);
  universe->addPart(part);
  if (s == System::kPB)
    Ky::KyPsPBContactProperties().toMaterial(
        universe->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));

  Ky::KyParticleSystem* ps = nullptr;
  if (s == System::kPB) {
    auto* pb = new Ky::KyPsPBParticleSystem(kSide * kSide, kRadius);
    ps = pb;
  } else {
    ps = new Ky::KyParticleSystem(kSide * kSide, Ky::KyParticleSystem::kLayoutSeparate);
  }
  ps->setParticleMass(0.05f, 0.0f, s == System::kPB);
  ps->setParticleRadius(kRadius, 0.0f, s == System::kPB);
  ps->build();
  const uint32_t cells[3] = {64, 64, 16};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.3), cells, 0.1));
  if (s == System::kPlain) {
    auto* gravity = new Ky::KyPsGravityForce();
    gravity->setGravity(Vec(0, 0, -9.81));
    ps->addForce(gravity);
  }
  for (int i = 0; i < kSide; ++i)
    for (int j = 0; j < kSide; ++j) {
      const double x = -1.6 + 0.2 * i + 0.013 * j, y = -1.5 + 0.2 * j;
      const double p[3] = {x, y, wave(x, y) + 0.3 + 0.01 * i}, v[3] = {0.5, -0.3, 0.0};
      ps->addParticle(p, v);
    }
  universe->addExtension(ps);
  Poured run;
  const int steps = static_cast<int>(std::lround(1.0 / h));
  for (int step = 0; step < steps; ++step) {
    frame->step();
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const float* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
      // The surface under a point of a cell lies between its corners' heights; the wave's
      // curvature over a cell keeps the true surface within 2 cm of the closed form.
      run.deepest = std::max(run.deepest, wave(x[0], x[1]) - 0.02 - (x[2] - kRadius));
    }
  }
  run.lost = kSide * kSide - ps->getParticleCount();
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    Record r;
    std::memcpy(r.x, ps->getPropertyValueAt(ps->getParticlePositionIndex(), i), sizeof r.x);
    std::memcpy(r.v, ps->getPropertyValueAt(ps->getVelocityIndex(), i), sizeof r.v);
    run.byId[*reinterpret_cast<const uint32_t*>(ps->getPropertyValueAt(ps->getParticleIDIndex(), i))] = r;
  }
  Ky::KyFrame::release();
  return run;
}

// 256 particles of 4 cm thrown onto the waves from 30 cm: they roll and (position-based) bump into
// each other in the troughs. The same run on one, two and four pool threads ends in the same bits,
// and no particle sinks into the ground.
TEST(PsHostTerrainThreads, PouredParticlesEndAlikeOnOneTwoAndFourThreads) {
  for (System s : {System::kPlain, System::kPB})
    for (Ground g : {Ground::kField, Ground::kTerrain, Ground::kMesh})
      for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
        if (h < 0.01 && g != Ground::kField) continue;  // the short step adds nothing to the split
        SCOPED_TRACE(std::string(s == System::kPB ? "PB" : "plain") + " on " + name(g) + ", 1/" +
                     std::to_string(std::lround(1.0 / h)));
        const Poured one = pour(g, s, 1, h);
        EXPECT_EQ(one.lost, 0);
        EXPECT_LT(one.deepest, 0.5 * kRadius);
        for (int threads : {2, 4}) {
          const Poured many = pour(g, s, threads, h);
          ASSERT_EQ(many.byId.size(), one.byId.size()) << threads;
          int differing = 0;
          for (const auto& e : one.byId) {
            const Record& a = e.second;
            const Record& b = many.byId.at(e.first);
            differing += std::memcmp(&a, &b, sizeof a) != 0 ? 1 : 0;
          }
          EXPECT_EQ(differing, 0) << "particles whose bits differ on " << threads << " threads";
        }
      }
}

}  // namespace ps_host_terrain_threads
