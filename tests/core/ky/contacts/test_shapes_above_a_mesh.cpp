// A capsule laid on a mesh floor or across a mesh ridge, as a host builds it, in touch or held up to
// 1.5 mm above (within the two contact tolerances): it gets its contacts in its first step and
// settles onto the mesh without hopping up, under each solver.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "../fixtures/host_solvers.h"
#include "Ky/Ky.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"

namespace {

enum class MeshGround { kRidge, kFloor };

// Static mesh grounds 6 m across: two triangles meeting along the y axis at z = 0 and falling 10
// degrees away from it (a ridge); or a floor of 10 x 10 squares of two triangles each.
void addMeshGround(Ky::KyUniverse* u, MeshGround kind) {
  auto* mesh = new Ky::KyTriangleMeshBVTree();
  const double L = 3.0, rise = -L * std::tan(10.0 * M_PI / 180.0);
  if (kind == MeshGround::kFloor) {
    const int n = 10;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const double x0 = -L + 2 * L * i / n, x1 = -L + 2 * L * (i + 1) / n;
        const double y0 = -L + 2 * L * j / n, y1 = -L + 2 * L * (j + 1) / n;
        const double a[3] = {x0, y0, 0}, b[3] = {x1, y0, 0}, c[3] = {x1, y1, 0}, d[3] = {x0, y1, 0};
        mesh->addMergedTriangleByVertexCopy(a, b, c, 1e-9);
        mesh->addMergedTriangleByVertexCopy(a, c, d, 1e-9);
      }
  } else {
    const double p0[3] = {0, -L, 0}, p1[3] = {0, L, 0}, right[3] = {L, 0, rise}, left[3] = {-L, 0, rise};
    mesh->addMergedTriangleByVertexCopy(p0, right, p1, 1e-9);
    mesh->addMergedTriangleByVertexCopy(p0, p1, left, 1e-9);
  }
  mesh->build();
  auto* ground = new Ky::KyPart(1.0);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(mesh));
  ground->setControl(Ky::KyPart::kStatic);
  u->addPart(ground);
}

struct MeshVariant {
  double mass, scale;
};
const MeshVariant kMeshVariants[] = {{5.0, 1.0}, {0.5, 0.5}, {50.0, 2.0}};
const double kMeshGaps[] = {0.0, 0.0005, 0.0015};

std::string meshTrace(const char* what, double gap, KyTest::HostSolver solver, double h, const MeshVariant& v) {
  return std::string(what) + ", gap " + std::to_string(gap) + ", " + KyTest::name(solver) + ", h 1/" +
         std::to_string(std::lround(1.0 / h)) + ", mass " + std::to_string(v.mass) + ", scale " +
         std::to_string(v.scale);
}

TEST(ShapesAboveAMesh, ACapsuleLaidOnAMeshStaysDown) {
  const double g = 9.81, s = std::sqrt(0.5);
  struct Lay {
    const char* what;
    MeshGround ground;
    double q[4];    // orientation (w, x, y, z): the capsule's axis turned horizontal
    double at[2];   // centre x, y
  };
  const Lay lays[] = {
      // Its ends on the squares' edges, then across the squares' diagonals.
      {"floor, along x", MeshGround::kFloor, {s, 0, s, 0}, {0.3, 0.2}},
      {"floor, slanting", MeshGround::kFloor, {s, -0.5, 0.5, 0}, {0.1, -0.35}},
      {"across the ridge", MeshGround::kRidge, {s, 0, s, 0}, {0.0, 0.1}},
  };
  for (const Lay& lay : lays)
    for (const double gap : kMeshGaps)
      for (const KyTest::HostSolver solver : KyTest::kHostSolvers)
        for (const double h : KyTest::kHostSteps)
          for (const MeshVariant& v : kMeshVariants) {
            SCOPED_TRACE(meshTrace(lay.what, gap, solver, h, v));
            Ky::KyUniverse* u = KyTest::startHostUniverse(solver, h, v.mass, g);
            addMeshGround(u, lay.ground);
            const double r = 0.1 * v.scale;
            auto* capsule = new Ky::KyPart(v.mass);
            capsule->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCapsule(r, 0.6 * v.scale)));
            capsule->setOrientationQuaternion(lay.q[0], lay.q[1], lay.q[2], lay.q[3]);
            capsule->setPosition(lay.at[0], lay.at[1], r + gap);
            u->addPart(capsule);
            Ky::KyFrame::instance()->step();
            EXPECT_GT(capsule->getContactCount(), 0u) << "no contact in the first step";
            double up = 0.0, late = 0.0;
            const int steps = static_cast<int>(std::lround(0.6 / h));
            for (int i = 1; i < steps; ++i) {
              Ky::KyFrame::instance()->step();
              const double vz = capsule->getLinearVelocity().z;
              up = std::fmax(up, vz);
              // The iterative solver's compliant contacts take a moment to settle.
              if (i * h > 0.3) late = std::fmax(late, std::fabs(vz));
            }
            EXPECT_LT(up, 1e-3) << "hopped";
            EXPECT_LT(late, 1e-3);
            Ky::KyFrame::release();
          }
}

}  // namespace
