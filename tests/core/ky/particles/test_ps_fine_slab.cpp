// Grains on a thin closed body of fine triangles, a slab 4 cm thick, as a host builds it with a
// triangle mesh (public headers only). The triangles near a grid cell are taken in batches; a
// batch holding only the slab's bottom faces had the grains over it leave by one of those, down
// through the slab, whenever they moved up or bounced.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace ps_fine_slab {

using Vec = KyMath::Vector3T<double>;

// A closed slab over -0.6 to 0.6 on x and y, its top at z = 0, `thick` deep, of quads `q` wide.
Ky::KyGeometry* slab(double q, double thick) {
  const int n = static_cast<int>(std::lround(1.2 / q));
  auto* mesh = new Ky::KyTriangleMeshBVTree(4 * n * n + 8 * n);
  auto add = [&](Vec a, Vec b, Vec c) { mesh->addMergedTriangleByVertexCopy(&a.x, &b.x, &c.x, 1e-9); };
  auto at = [&](int i) { return -0.6 + q * i; };
  const double z = -thick;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double x0 = at(i), y0 = at(j), x1 = at(i + 1), y1 = at(j + 1);
      add(Vec(x0, y0, 0), Vec(x1, y0, 0), Vec(x1, y1, 0));
      add(Vec(x0, y0, 0), Vec(x1, y1, 0), Vec(x0, y1, 0));
      add(Vec(x0, y0, z), Vec(x1, y1, z), Vec(x1, y0, z));
      add(Vec(x0, y0, z), Vec(x0, y1, z), Vec(x1, y1, z));
    }
  for (int i = 0; i < n; ++i) {  // the sides, facing out
    const double a = at(i), b = at(i + 1), e = 0.6;
    add(Vec(a, -e, 0), Vec(a, -e, z), Vec(b, -e, z));
    add(Vec(a, -e, 0), Vec(b, -e, z), Vec(b, -e, 0));
    add(Vec(a, e, 0), Vec(b, e, z), Vec(a, e, z));
    add(Vec(a, e, 0), Vec(b, e, 0), Vec(b, e, z));
    add(Vec(-e, a, 0), Vec(-e, b, z), Vec(-e, a, z));
    add(Vec(-e, a, 0), Vec(-e, b, 0), Vec(-e, b, z));
    add(Vec(e, a, 0), Vec(e, a, z), Vec(e, b, z));
    add(Vec(e, a, 0), Vec(e, b, z), Vec(e, b, 0));
  }
  mesh->build();
  return mesh;
}

// 36 grains set on the slab moving down at 0.5 m/s (they land and bounce) or up at 0.5 m/s (they
// leave and land again): for half a second none comes below the top by a tenth of its radius, over
// quads of 5 and 10 cm, radii 2 to 10 cm, masses 0.1 to 10 kg and steps 1/60 and 1/240 s.
TEST(PsFineSlab, GrainsLandingOnAThinBodyOfFineTrianglesStayOnIt) {
  for (double q : {0.05, 0.1})
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (float r : {0.02f, 0.05f, 0.1f})
        for (float m : {0.1f, 10.0f})
          for (double vz : {-0.5, 0.5}) {
            if (h < 0.01 && (m > 1.0f || r != 0.05f)) continue;  // samples
            SCOPED_TRACE("quads " + std::to_string(q) + " m, 1/" + std::to_string(std::lround(1 / h)) + " s, r " +
                         std::to_string(r) + " m, " + std::to_string(m) + " kg, vz " + std::to_string(vz));
            Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
            KyTest::addStaticShape(u, slab(q, 0.04), nullptr);
            constexpr int kSide = 6;
            auto* ps = new Ky::KyParticleSystem(kSide * kSide, Ky::KyParticleSystem::kLayoutSeparate);
            ps->setParticleMass(m, 0.0f, false);
            ps->setParticleRadius(r, 0.0f, false);
            ps->build();
            const uint32_t cells[3] = {64, 64, 16};
            ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.0), cells, 2.0 * r));
            auto* gravity = new Ky::KyPsGravityForce();
            gravity->setGravity(Vec(0.0, 0.0, -9.81));
            ps->addForce(gravity);
            for (int i = 0; i < kSide; ++i)
              for (int j = 0; j < kSide; ++j) {
                const double p[3] = {-0.45 + 0.9 * (i + 0.37) / kSide, -0.45 + 0.9 * (j + 0.61) / kSide, r};
                const double v[3] = {0.0, 0.0, vz};
                ps->addParticle(p, v);
              }
            u->addExtension(ps);
            float lowest = r;
            for (int step = 0; step < std::lround(0.5 / h); ++step) {
              Ky::KyFrame::instance()->step();
              for (int32_t i = 0; i < ps->getParticleCount(); ++i)
                lowest = std::min(
                    lowest, reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i))[2]);
            }
            EXPECT_GT(lowest, 0.9f * r) << "in or through the slab";
            Ky::KyFrame::release();
          }
}

}  // namespace ps_fine_slab
