// Grains at rest on the edge two triangles of a flat terrain share, as a host meets it with a mesh
// laid about the world's origin (public headers only). Near the origin a grain's float position
// can lie a few units of its last place off the edge, where each triangle judged the edge by its
// own rounding band, taken from the end it runs the edge from: between the two bands neither
// answered, and such a grain fell through the terrain.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace ps_mesh_edges {

using Vec = KyMath::Vector3T<double>;

enum class Ground { kMesh, kList, kField };

// Flat ground at z = 0 over -3 to 3 in 0.5 m quads, each split along its diagonal from its
// lowest corner: a triangle mesh of a bounding-volume tree, a triangle list, or a height field.
void addGround(Ky::KyUniverse* u, Ground g) {
  const KyTest::Slope flat{0.0, -3.0, 3.0, 3.0};
  if (g == Ground::kMesh) {
    KyTest::addSlopedMesh(u, flat, 0.5, nullptr);
    return;
  }
  if (g == Ground::kField) {
    KyTest::addSlopedHeightField(u, flat, 0.5, nullptr);
    return;
  }
  auto* grid = new Ky::KyTriangleMeshUVGrid();
  auto* mesh = grid->getMeshData();
  auto p = [](int i, int j) { return Vec(-3.0 + 0.5 * i, -3.0 + 0.5 * j, 0.0); };
  for (int j = 0; j < 12; ++j)
    for (int i = 0; i < 12; ++i) {
      mesh->addTriangle(p(i, j), p(i + 1, j), p(i + 1, j + 1), 0.0);
      mesh->addTriangle(p(i, j), p(i + 1, j + 1), p(i, j + 1), 0.0);
    }
  ASSERT_TRUE(grid->createTerrain());
  KyTest::addStaticShape(u, grid, nullptr);
}

// Grains set at rest on the diagonals of the quads that meet at the origin, 1 to 4 units of the
// last place of x off them, stay on the ground, whatever the terrain, radius, mass and step.
TEST(PsMeshEdges, GrainsRestingOnASharedEdgeStayOnTheGround) {
  const float ys[] = {0.01f, 0.03f, 0.07f, 0.15f, 0.3f, 0.45f};
  for (Ground g : {Ground::kMesh, Ground::kList, Ground::kField})
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (float r : {0.01f, 0.05f, 0.1f})
        for (float m : {0.1f, 1.0f, 10.0f}) {
          const char* name = g == Ground::kMesh ? "mesh" : (g == Ground::kList ? "triangle list" : "height field");
          SCOPED_TRACE(std::string(name) + ", 1/" + std::to_string(std::lround(1 / h)) +
                       " s, r " + std::to_string(r) + " m, " + std::to_string(m) + " kg");
          Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
          addGround(u, g);
          constexpr int32_t kGrains = 2 * 6 * 4;
          auto* ps = new Ky::KyParticleSystem(kGrains, Ky::KyParticleSystem::kLayoutSeparate);
          ps->setParticleMass(m, 0.0f, false);
          ps->setParticleRadius(r, 0.0f, false);
          ps->build();
          const uint32_t cells[3] = {64, 64, 8};
          ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.0), cells, 2.0 * r));
          auto* gravity = new Ky::KyPsGravityForce();
          gravity->setGravity(Vec(0.0, 0.0, -9.81));
          ps->addForce(gravity);
          for (float side : {1.0f, -1.0f})
            for (float y : ys)
              for (int k = 1; k <= 4; ++k) {
                float x = side * y;
                for (int step = 0; step < k; ++step) x = std::nextafter(x, 1.0f);
                const double p[3] = {x, side * y, r}, v[3] = {0.0, 0.0, 0.0};
                ps->addParticle(p, v);
              }
          u->addExtension(ps);
          float lowest = r, fastest = 0.0f;
          for (int step = 0; step < std::lround(0.5 / h); ++step) {
            Ky::KyFrame::instance()->step();
            for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
              const float* p = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
              const float* v = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i));
              lowest = std::min(lowest, p[2]);
              fastest = std::max(fastest, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
            }
          }
          EXPECT_EQ(ps->getParticleCount(), kGrains);
          EXPECT_GE(lowest, 0.999f * r) << "sank into the ground";
          EXPECT_LT(fastest, 1e-4f);
          Ky::KyFrame::release();
        }
}

}  // namespace ps_mesh_edges
