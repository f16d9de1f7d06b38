// Particles on the convex creases of triangle grounds a host builds (public headers only): a roof
// of a triangle mesh or of a triangle terrain, its ridge along y, and the crease a level-set slab
// gets where a union raises part of it. A grain over a crease lies in front of both faces but
// outside each: the faces alone let it sink until its centre reached the crease, a whole radius
// (plain and SPH grains, 0.8 of it position-based ones), and grains let go on the level set's
// crease sank into it and fell through the slab.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "../fixtures/cell_mesh.h"
#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace ps_ridges {

using Vec = KyMath::Vector3T<double>;

constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;

enum class System { kPlain, kPB, kSph };
enum class Ground { kMesh, kTerrain };

const char* name(System s) { return s == System::kPlain ? "plain" : s == System::kPB ? "PB" : "SPH"; }
const char* name(Ground g) { return g == Ground::kMesh ? "triangle mesh" : "triangle terrain"; }

Ky::KyParticleSystem* makeSystem(System s, int32_t count, float r) {
  Ky::KyParticleSystem* ps = nullptr;
  switch (s) {
    case System::kPlain:
      ps = new Ky::KyParticleSystem(count, Ky::KyParticleSystem::kLayoutSeparate);
      break;
    case System::kPB:
      ps = new Ky::KyPsPBParticleSystem(count, r);
      break;
    case System::kSph: {
      auto* sph = new Ky::KySphParticleSystem(count, r, 2 * r, 1000.0f, 1, Ky::KyParticleSystem::kLayoutSeparate);
      sph->getSphForce()->setGasConstant(300.0);  // a fluid its step holds
      ps = sph;
      break;
    }
  }
  if (s != System::kSph) {
    ps->setParticleMass(0.01f, 0.0f, false);
    ps->setParticleRadius(r, 0.0f, false);
  }
  ps->build();
  return ps;
}

void addGravity(System s, Ky::KyParticleSystem* ps) {
  if (s != System::kPlain) return;  // the others take the universe's
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0, 0, -kG));
  ps->addForce(gravity);
}

const float* position(const Ky::KyParticleSystem* ps, int32_t i) {
  return reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
}

// The centre's distance to the roof z = -t |x| (negative below it), in the x-z plane.
double aboveRoof(double x, double z, double t) {
  const double ax = std::fabs(x), l = std::sqrt(1.0 + t * t);
  const double d = (ax - t * z) / l <= 0.0 ? std::sqrt(ax * ax + z * z) : std::fabs(z + t * ax) / l;
  return z < -t * ax ? -d : d;
}

struct Ridge {
  double sunk = 0.0;     // deepest a centre came within r of the roof, over r
  double offRidge = 1e9;  // least distance from the ridge a grain let go beside it reached
  int onRidge = 0;        // grains within a millimetre of the ridge at the end
  double onRidgeAbove = 0.0;  // the lowest of their heights over the ridge, over r
};

// Grains let go at rest on the ridge of a roof sloping `degrees` each way, and 3 mm beside it.
Ridge onRidge(System s, Ground g, double degrees, float r, double h) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  const double t = std::tan(degrees * kPi / 180.0);
  constexpr int kCells = 8;
  constexpr double kCell = 0.25, kOrigin = -1.0;
  auto corner = [&](int i, int j) {
    const double x = kOrigin + i * kCell;
    return Vec(x, kOrigin + j * kCell, -t * std::fabs(x));
  };
  Ky::KyGeometry* roof = nullptr;
  if (g == Ground::kMesh) {
    roof = KyTest::cellMesh(kCells, kCells, corner);
  } else {
    auto* grid = new Ky::KyTriangleMeshUVGrid();
    auto* mesh = grid->getMeshData();
    for (int j = 0; j < kCells; ++j)
      for (int i = 0; i < kCells; ++i) {
        mesh->addTriangle(corner(i, j), corner(i + 1, j), corner(i + 1, j + 1), 0.0);
        mesh->addTriangle(corner(i, j), corner(i + 1, j + 1), corner(i, j + 1), 0.0);
      }
    EXPECT_TRUE(grid->createTerrain());
    roof = grid;
  }
  auto* part = new Ky::KyPart(1.0);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(roof));
  part->setControl(Ky::KyPart::kStatic);
  u->addPart(part);
  constexpr int kGrains = 6;
  Ky::KyParticleSystem* ps = makeSystem(s, kGrains, r);
  const uint32_t cells[3] = {24, 24, 16};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.0), cells, 0.1));
  addGravity(s, ps);
  for (int k = 0; k < kGrains; ++k) {
    const double p[3] = {k % 2 ? 0.003 : 0.0, -0.6 + 0.23 * k, r + 1e-4}, v[3] = {0.0, 0.0, 0.0};
    ps->addParticle(p, v);
  }
  u->addExtension(ps);
  Ridge out;
  for (int step = 0; step < static_cast<int>(std::lround(0.5 / h)); ++step) {
    Ky::KyFrame::instance()->step();
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const float* x = position(ps, i);
      out.sunk = std::max(out.sunk, (r - aboveRoof(x[0], x[2], t)) / r);
    }
  }
  EXPECT_EQ(ps->getParticleCount(), kGrains);
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    const float* x = position(ps, i);
    if (std::fabs(x[0]) < 1e-3) {
      out.onRidgeAbove = out.onRidge ? std::min(out.onRidgeAbove, double(x[2] / r)) : double(x[2] / r);
      ++out.onRidge;
    } else {
      out.offRidge = std::min(out.offRidge, static_cast<double>(std::fabs(x[0])));
    }
  }
  Ky::KyFrame::release();
  return out;
}

Ky::KyTransform at(const Vec& p) {
  Ky::KyTransform t = Ky::KyTransform::createIdentity();
  t.setTranslation(p);
  return t;
}

struct Raised {
  double sunk = 0.0;  // deepest a centre came within r of the ground, over r
  int lost = 0;       // grains off the slab
  double travel = 0.0;  // their mean way along x
};

// The centre's distance to the ground across the raised rim, in the y-z plane (negative below):
// the slab's top up to y = -0.4, the bevel up to the crease at (-0.35, top), the raised top.
double aboveRim(double y, double z, double top) {
  const double pts[4][2] = {{-2.0, 0.0}, {-0.4, 0.0}, {-0.35, top}, {2.0, top}};
  double best = 1e9;
  for (int k = 0; k < 3; ++k) {
    const double* a = pts[k];
    const double* b = pts[k + 1];
    const double e[2] = {b[0] - a[0], b[1] - a[1]};
    const double t = std::min(1.0, std::max(0.0, ((y - a[0]) * e[0] + (z - a[1]) * e[1]) / (e[0] * e[0] + e[1] * e[1])));
    best = std::min(best, std::hypot(y - a[0] - t * e[0], z - a[1] - t * e[1]));
  }
  const double under = y >= -0.35 ? top : y <= -0.4 ? 0.0 : top * (y + 0.4) / 0.05;
  return z < under ? -best : best;
}

// A level-set slab 2 m square, its top at z = 0, raised by 3 cm over x and y in [-0.4, 0.4] by a
// union; the raised rim is cut to the level set's cells, 5 cm, so that its top ends at y = -0.35
// in a crease with a bevel down to y = -0.4. Grains of 5 cm let go at rest on the raised top in
// three rows, the first on that crease, sliding along x at 0.1 m/s.
Raised onRaisedLevelSet(System s, double h) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  Ky::KySmartPtr<Ky::KyBox> slab(new Ky::KyBox(2.0, 2.0, 0.4));
  const uint32_t cells[3] = {8, 8, 8};
  Ky::KyLevelSetSDF* ls =
      Ky::KyLevelSetSDF::createFromGeometry(slab.get(), at(Vec(0, 0, -0.2)), 0.15f, cells, 0.05, 8, Vec(0, 0, 0));
  Ky::KySmartPtr<Ky::KyBox> block(new Ky::KyBox(0.8, 0.8, 0.2));
  const uint32_t field = static_cast<const Ky::KyLevelSet::CSGGeometry*>(ls->getCSGTree())->getDistanceFieldDataID();
  constexpr double kTop = 0.03;
  ls->updateDistanceField(field, Ky::KyLevelSet::kBooleanUnion, block.get(), at(Vec(0, 0, kTop - 0.1)),
                          Vec(-0.5, -0.5, -0.2), Vec(0.5, 0.5, 0.2));
  ls->update();
  auto* ground = new Ky::KyPart(1.0);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(ls));
  ground->setControl(Ky::KyPart::kStatic);
  u->addPart(ground);
  constexpr float r = 0.05f;
  Ky::KyParticleSystem* ps = makeSystem(s, 9, r);
  const uint32_t gridCells[3] = {30, 30, 16};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.4), gridCells, 0.1));
  addGravity(s, ps);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double p[3] = {-0.26 + 0.25 * i, -0.35 + 0.25 * j, kTop + r}, v[3] = {0.1, 0.0, 0.0};
      ps->addParticle(p, v);
    }
  u->addExtension(ps);
  Raised out;
  for (int step = 0; step < static_cast<int>(std::lround(1.0 / h)); ++step) {
    Ky::KyFrame::instance()->step();
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const float* x = position(ps, i);
      if (std::fabs(x[0]) < 0.35) out.sunk = std::max(out.sunk, (r - aboveRim(x[1], x[2], kTop)) / r);
    }
  }
  for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
    const float* x = position(ps, i);
    if (std::max(std::fabs(x[0]), std::fabs(x[1])) > 1.0) ++out.lost;
    out.travel += (x[0] + 0.01) / ps->getParticleCount();  // the rows started about x = -0.01
  }
  Ky::KyFrame::release();
  return out;
}

// Over ridges of 10 and 30 degrees, grains of 2 and 5 cm, at 1/60 and 1/240 s: a grain on the
// ridge rests on it, one beside it rolls or slides off down the roof, and none sinks into the
// roof by more than a twentieth of its radius.
TEST(PsRidges, GrainsRestOnTheRidgeOfARoofAndSlideOffItsSides) {
  for (System s : {System::kPlain, System::kPB, System::kSph})
    for (Ground g : {Ground::kMesh, Ground::kTerrain})
      for (double degrees : {10.0, 30.0})
        for (float r : {0.02f, 0.05f})
          for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
            SCOPED_TRACE(testing::Message() << name(s) << " on a " << name(g) << ", " << degrees << " degrees, r "
                                            << r << ", 1/" << std::lround(1.0 / h) << " s");
            const Ridge ridge = onRidge(s, g, degrees, r, h);
            EXPECT_LT(ridge.sunk, 0.05);
            EXPECT_EQ(ridge.onRidge, 3);
            EXPECT_GT(ridge.onRidgeAbove, 0.95);
            // Half a second down the roof from 3 mm beside the ridge: well clear of it.
            EXPECT_GT(ridge.offRidge, 0.05);
          }
}

}  // namespace ps_ridges

namespace ps_ridges {

// The crease holds the row let go on it as the top holds the others, until it rolls off down the
// bevel: no grain sinks into the ground by more than a twentieth of its radius, none leaves the
// slab, and they go on along x.
TEST(PsRidges, GrainsOnTheCreaseOfARaisedLevelSetStayOnItsSurface) {
  for (System s : {System::kPlain, System::kPB, System::kSph})
    for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
      SCOPED_TRACE(testing::Message() << name(s) << ", 1/" << std::lround(1.0 / h) << " s");
      const Raised raised = onRaisedLevelSet(s, h);
      EXPECT_LT(raised.sunk, 0.05);
      EXPECT_EQ(raised.lost, 0);
      EXPECT_GT(raised.travel, 0.02);
    }
}

}  // namespace ps_ridges
