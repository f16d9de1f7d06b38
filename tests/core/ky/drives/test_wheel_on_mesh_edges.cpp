#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Ky/Ky.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "KyFrameFixture.h"

namespace {

using Vec = KyMath::Vector3T<double>;

// ground: quads of size dx (along x) by dy (across), over x in [-5, 60], y in [-2, 2]
Ky::KyGeometry* grid(double dx, double dy, bool merged) {
  const int nx = static_cast<int>(std::ceil(65.0 / dx)), ny = static_cast<int>(std::ceil(4.0 / dy - 1e-9));
  auto* mesh = new Ky::KyTriangleMeshBVTree(2 * nx * ny);
  auto corner = [&](int i, int j) { return Vec(-5.0 + i * dx, -2.0 + j * dy, 0.0); };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      const Vec a = corner(i, j), b = corner(i + 1, j), c = corner(i + 1, j + 1), d = corner(i, j + 1);
      if (merged) {
        mesh->addMergedTriangleByVertexCopy(&a.x, &b.x, &c.x, 1e-9);
        mesh->addMergedTriangleByVertexCopy(&a.x, &c.x, &d.x, 1e-9);
      } else {
        mesh->addTriangleByVertexCopy(&a.x, &b.x, &c.x);
        mesh->addTriangleByVertexCopy(&a.x, &c.x, &d.x);
      }
    }
  mesh->build();
  return mesh;
}

TEST(WheelOnMeshEdges, Explore) {
  const double v = std::atof(getenv("V") ? getenv("V") : "30");
  const double dx = std::atof(getenv("DX") ? getenv("DX") : "0.5");
  const double dy = std::atof(getenv("DY") ? getenv("DY") : "0.5");
  const double y0 = std::atof(getenv("Y0") ? getenv("Y0") : "0");
  const double hstep = 1.0 / std::atof(getenv("HZ") ? getenv("HZ") : "60");
  const bool box = getenv("BOX") != nullptr;
  const bool merged = getenv("UNMERGED") == nullptr;
  const double r = std::atof(getenv("R") ? getenv("R") : "0.3"), w = std::atof(getenv("W") ? getenv("W") : "0.2");
  const double x0 = std::atof(getenv("X0") ? getenv("X0") : "0");
  auto* universe = KyTest::startFrameWithUniverse(hstep);
  universe->setGravity(0, 0, -9.81);
  auto* ground = new Ky::KyPart(1.0);
  if (box) {
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(65, 4, 1)));
    ground->setPosition(27.5, 0, -0.5);
  } else {
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(grid(dx, dy, merged)));
  }
  ground->setControl(Ky::KyPart::kStatic);
  universe->addPart(ground);
  auto* wheel = new Ky::KyPart(20.0);
  wheel->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCylinder(r, w)));
  wheel->resetInertiaAndCOMFromCollisionGeometry();
  const double s = std::sqrt(0.5);
  wheel->setOrientationQuaternion(s, s, 0.0, 0.0);
  wheel->setPosition(x0, y0, r);
  wheel->setLinearVelocity(Vec(v, 0, 0));
  wheel->setAngularVelocity(Vec(0, v / r, 0));
  universe->addPart(wheel);
  int lost = 0;
  double vzmax = 0, sink = 0;
  const int steps = static_cast<int>(std::lround(1.0 / hstep));
  for (int i = 0; i < steps; ++i) {
    Ky::KyFrame::instance()->step();
    if (wheel->getContactCount() == 0) ++lost;
    vzmax = std::max(vzmax, std::fabs(wheel->getLinearVelocity().z));
    sink = std::max(sink, r - wheel->getPosition().z);
    if (getenv("TRACE")) {
      std::printf("%3d x %.3f z %.5f vz %.4f n %u\n", i, wheel->getPosition().x, wheel->getPosition().z,
                  wheel->getLinearVelocity().z, wheel->getContactCount());
      for (unsigned c = 0; c < wheel->getContactCount(); ++c) {
        double p[3], n[3];
        wheel->getContact(c)->getContact()->getNormal(n[0], n[1], n[2]);
        wheel->getContact(c)->getContact()->getPosition(p[0], p[1], p[2]);
        std::printf("     p %.4f %.4f %.4f n %.3f %.3f %.3f d %.5f\n", p[0], p[1], p[2], n[0], n[1], n[2],
                    wheel->getContact(c)->getContact()->getPenetration());
      }
    }
  }
  std::printf("RESULT v %g dx %g dy %g y0 %g hz %g box %d merged %d: lost %d/%d vzmax %.4f sink %.4f vx %.3f\n", v, dx,
              dy, y0, 1 / hstep, box, merged, lost, steps, vzmax, sink, wheel->getLinearVelocity().x);
  Ky::KyFrame::release();
}

}  // namespace
