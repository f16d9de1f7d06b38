// Meshes and hulls in a universe, as a host builds them: a box-shaped triangle mesh on a static
// one, a hull on a hull, and an L-shaped block split into convex parts dropped on a plane. Each
// must come to rest on its real lowest points.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include <Ky/Ky.h>

#include "shape_grounds.h"

namespace mesh_host_contact {

using V3 = KyMath::Vector3T<double>;

// The 8 corners of the box [lo, hi] and its 12 outward triangles.
std::vector<std::array<V3, 3>> boxTriangles(const V3& lo, const V3& hi) {
  V3 c[8];
  for (int i = 0; i < 8; ++i) c[i] = V3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
  const int idx[36] = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                       2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
  std::vector<std::array<V3, 3>> t;
  for (int i = 0; i < 36; i += 3) t.push_back({c[idx[i]], c[idx[i + 1]], c[idx[i + 2]]});
  return t;
}

Ky::KyTriangleMeshBVTree* boxMesh(const V3& lo, const V3& hi) {
  auto* mesh = new Ky::KyTriangleMeshBVTree(12);
  for (const auto& t : boxTriangles(lo, hi)) mesh->addMergedTriangleByVertexCopy(&t[0].x, &t[1].x, &t[2].x, 1e-9);
  EXPECT_TRUE(mesh->build());
  return mesh;
}

struct World {
  Ky::KyUniverse* universe = nullptr;
  explicit World(double h) {
    Ky::KyFrame::release();
    Ky::KyFrameStepperOption::instance()->resetStepperMode();
    Ky::KyFrame::instance()->setTimeStep(h);
    universe = new Ky::KyUniverse();
    Ky::KyFrame::instance()->addUniverse(universe);
    universe->setEarthGravity();
  }
  ~World() { Ky::KyFrame::release(); }
  void step(int n) {
    for (int i = 0; i < n; ++i) Ky::KyFrame::instance()->step();
  }
};

// The lowest z of a part's shapes in the world.
double lowest(Ky::KyPart* part) {
  double z = 1e300;
  for (Ky::KyCollisionGeometry* g : part->getCollisionGeometries()) z = std::min(z, g->getBoundingBox().min.z);
  return z;
}

enum class Kind { kMesh, kHull };

// Friction 0.5 and no bounce: the default material has no friction, so a tipped box would slide on.
Ky::KyMaterial* grip() {
  auto* m = new Ky::KyMaterial();
  m->setName("meshHostGrip");
  m->setRestitution(0.0);
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);
  return m;
}

// A 0.5 m cube dropped 5 cm onto a static 4 x 4 x 1 slab with its top at z = 0, both of one kind:
// square, turned about z (its edges across the slab's), or tipped 20 degrees onto an edge first.
TEST(MeshHostContact, BoxOnBoxOfTheSameKindRestsOnTheTopFace) {
  const double poses[3][2] = {{0, 0}, {0, 0.7}, {0.35, 0.3}};  // about x, about z
  for (Kind kind : {Kind::kMesh, Kind::kHull})
    for (double h : {1.0 / 60, 1.0 / 240})
      for (double mass : {0.1, 1.0, 10.0})
        for (const auto& pose : poses) {
        SCOPED_TRACE(testing::Message() << (kind == Kind::kMesh ? "mesh" : "hull") << " h=" << h << " m=" << mass
                                        << " tip " << pose[0] << " turn " << pose[1]);
        World w(h);
        auto* ground = new Ky::KyPart(1.0);
        ground->setControl(Ky::KyPart::kStatic);
        Ky::KyGeometry* slab = kind == Kind::kMesh ? static_cast<Ky::KyGeometry*>(boxMesh(V3(-2, -2, -1), V3(2, 2, 0)))
                                                   : shape_grounds::hullOfBox(V3(-2, -2, -1), V3(2, 2, 0));
        Ky::KyMaterial* material = grip();
        ground->addCollisionGeometry(new Ky::KyCollisionGeometry(slab, material));
        w.universe->addPart(ground);

        auto* box = new Ky::KyPart(mass);
        Ky::KyGeometry* cube = kind == Kind::kMesh
                                   ? static_cast<Ky::KyGeometry*>(boxMesh(V3(-0.25, -0.25, -0.25), V3(0.25, 0.25, 0.25)))
                                   : shape_grounds::hullOfBox(V3(-0.25, -0.25, -0.25), V3(0.25, 0.25, 0.25));
        box->addCollisionGeometry(new Ky::KyCollisionGeometry(cube, material));
        box->resetInertiaAndCOMFromCollisionGeometry();
        box->setPosition(0.3, -0.2, pose[0] > 0 ? 0.4 : 0.3);
        box->setOrientationEulerAngles(pose[0], 0.0, pose[1], Ky::KyEulerAngles::kEulerOrderDefault);
        w.universe->addPart(box);

        const int steps = static_cast<int>(std::lround(3.0 / h));
        w.step(steps);
        const V3 p = box->getPosition();
        EXPECT_NEAR(p.z, 0.25, 0.01);
        EXPECT_NEAR(lowest(box), 0.0, 0.01);
        if (pose[0] == 0) {
          EXPECT_LT(std::hypot(p.x - 0.3, p.y + 0.2), 0.01);
        }
        double m[4][4];
        box->getTransform(m);
        // A face down: one of the box's axes upright.
        EXPECT_GT(std::max({std::fabs(m[0][2]), std::fabs(m[1][2]), std::fabs(m[2][2])}), std::cos(M_PI / 180));
        EXPECT_LT(box->getLinearVelocity().norm(), 0.01);
        EXPECT_LT(box->getAngularVelocity().norm(), 0.05);
        // A mesh box tipped onto a mesh slab creeps at a few mm/s for seconds before it sleeps
        // (0.1 kg at 1/60 s: about 7 s); the others sleep within 3 s.
        if (kind == Kind::kHull || pose[0] == 0) {
          EXPECT_FALSE(box->isDynamicsAwake());
        }
      }
}

// The L prism: outline (0,0) (2,0) (2,1) (1,1) (1,2) (0,2), 0.5 m thick.
void buildL(Ky::KyTriangleMeshData& mesh) {
  const double outline[6][2] = {{0, 0}, {2, 0}, {2, 1}, {1, 1}, {1, 2}, {0, 2}};
  auto at = [&](int i, double z) { return V3(outline[i % 6][0], outline[i % 6][1], z); };
  for (int i = 1; i < 5; ++i) {
    mesh.addTriangle(at(0, 0.5), at(i, 0.5), at(i + 1, 0.5), 1e-9);
    mesh.addTriangle(at(0, 0), at(i + 1, 0), at(i, 0), 1e-9);
  }
  for (int i = 0; i < 6; ++i) {
    mesh.addTriangle(at(i, 0), at(i + 1, 0), at(i + 1, 0.5), 1e-9);
    mesh.addTriangle(at(i, 0), at(i + 1, 0.5), at(i, 0.5), 1e-9);
  }
  mesh.buildHalfEdges();
}

bool insideHull(const Ky::KyConvexMesh& hull, const V3& p, double margin) {
  for (int k = 0; k < hull.getPolygonCount(); ++k) {
    V3 n, v;
    hull.getPolygonNormal(k, &n.x);
    hull.getPolygonVertex(k, 0, &v.x);
    if (n.dot(p - v) > margin) return false;
  }
  return true;
}

// V-HACD's parts of the L cover it, stay near it, and as one part dropped on a plane rest flat
// on the L's base: the lowest corners at the plane, level, still.
TEST(MeshHostContact, DecomposedLCoversTheShapeAndRestsFlatOnAPlane) {
  Ky::KyTriangleMeshData l;
  buildL(l);
  Ky::KyConvexDecomposition::ParametersVHACD params;
  params.resolution = 20000;
  Ky::KyArray<Ky::KySmartPtr<Ky::KyConvexMesh>> parts;
  ASSERT_TRUE(Ky::KyConvexDecomposition::computeVHACD(&l, params, parts, nullptr));
  ASSERT_GE(parts.size(), 2u);
  // Points of the L, 5 cm inside its faces, each in some part; no part pokes 5 cm into the notch.
  for (double x = 0.05; x < 2; x += 0.1)
    for (double y = 0.05; y < 2; y += 0.1)
      for (double z : {0.05, 0.25, 0.45}) {
        const V3 p(x, y, z);
        const bool inL = (x < 0.95 || y < 0.95) && x > 0.05 && y > 0.05 && x < 1.95 && y < 1.95;
        const bool inNotch = x > 1.05 && y > 1.05;
        bool covered = false;
        for (const auto& part : parts) covered = covered || insideHull(*part, p, 1e-9);
        if (inL) {
          EXPECT_TRUE(covered) << x << " " << y << " " << z;
        }
        if (inNotch) {
          EXPECT_FALSE(covered) << x << " " << y << " " << z;
        }
      }

  for (double h : {1.0 / 60, 1.0 / 240}) {
    SCOPED_TRACE(testing::Message() << "h=" << h);
    World w(h);
    auto* ground = new Ky::KyPart(1.0);
    ground->setControl(Ky::KyPart::kStatic);
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane()));
    w.universe->addPart(ground);
    auto* body = new Ky::KyPart(5.0);
    for (const auto& part : parts) body->addCollisionGeometry(new Ky::KyCollisionGeometry(part.get()));
    body->resetInertiaAndCOMFromCollisionGeometry();
    body->setPosition(0.0, 0.0, 0.2);
    w.universe->addPart(body);
    const double startLow = lowest(body);
    EXPECT_NEAR(startLow, 0.2, 0.02);  // the parts reach down to the L's base
    w.step(static_cast<int>(std::lround(3.0 / h)));
    EXPECT_NEAR(lowest(body), 0.0, 0.01);
    EXPECT_NEAR(body->getPosition().z, 0.2 - startLow, 0.01);
    EXPECT_LT(body->getLinearVelocity().norm(), 0.01);
    EXPECT_LT(body->getAngularVelocity().norm(), 0.05);
    // Level: the part's z axis still points up.
    double m[4][4];
    body->getTransform(m);
    EXPECT_GT(m[2][2], std::cos(0.5 * M_PI / 180));
  }
}

}  // namespace mesh_host_contact

namespace mesh_host_contact {

// The L prism's inertia per unit mass about its centre, from its two boxes [0,2]x[0,1] and
// [0,1]x[1,2], 0.5 thick (the parallel-axis sum).
void lInertia(V3& com, double out[3][3]) {
  struct B {
    V3 lo, hi;
  } boxes[2] = {{V3(0, 0, 0), V3(2, 1, 0.5)}, {V3(0, 1, 0), V3(1, 2, 0.5)}};
  double total = 0;
  com = V3(0, 0, 0);
  for (const B& b : boxes) {
    const V3 d = b.hi - b.lo;
    total += d.x * d.y * d.z;
    com += (b.lo + b.hi) * (0.5 * d.x * d.y * d.z);
  }
  com = com * (1.0 / total);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) out[i][j] = 0;
  for (const B& b : boxes) {
    const V3 d = b.hi - b.lo, r = (b.lo + b.hi) * 0.5 - com;
    const double m = d.x * d.y * d.z / total;
    const double dd[3] = {d.x, d.y, d.z}, rr[3] = {r.x, r.y, r.z};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        const double own = i == j ? m * (dd[0] * dd[0] + dd[1] * dd[1] + dd[2] * dd[2] - dd[i] * dd[i]) / 12 : 0;
        out[i][j] += own + m * ((i == j ? r.dot(r) : 0) - rr[i] * rr[j]);
      }
  }
}

// A part's mass properties from its shapes: an off-centre box as a hull and as a tree mesh, and
// the L as two box hulls, against the closed forms, for masses 0.1 to 10.
TEST(MeshHostContact, PartMassPropertiesFromMeshesAndHullsMatchClosedForms) {
  World w(1.0 / 60);
  for (double mass : {0.1, 1.0, 10.0})
    for (int shape = 0; shape < 3; ++shape) {
      SCOPED_TRACE(testing::Message() << "shape " << shape << " m=" << mass);
      auto* part = new Ky::KyPart(mass);
      V3 com;
      double expect[3][3] = {};
      if (shape < 2) {
        const V3 lo(0.5, 1.75, 2.9), hi(2.5, 2.25, 3.1);
        part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape == 0 ? static_cast<Ky::KyGeometry*>(shape_grounds::hullOfBox(lo, hi))
                                                                          : boxMesh(lo, hi)));
        com = (lo + hi) * 0.5;
        const V3 d = hi - lo;
        expect[0][0] = (d.y * d.y + d.z * d.z) / 12;
        expect[1][1] = (d.x * d.x + d.z * d.z) / 12;
        expect[2][2] = (d.x * d.x + d.y * d.y) / 12;
      } else {
        part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape_grounds::hullOfBox(V3(0, 0, 0), V3(2, 1, 0.5))));
        part->addCollisionGeometry(new Ky::KyCollisionGeometry(shape_grounds::hullOfBox(V3(0, 1, 0), V3(1, 2, 0.5))));
        lInertia(com, expect);
      }
      part->resetInertiaAndCOMFromCollisionGeometry();
      w.universe->addPart(part);
      EXPECT_NEAR(part->getMass(), mass, 1e-12 * mass);
      EXPECT_NEAR((part->getCenterOfMassRelative() - com).norm(), 0.0, 1e-9);
      double inertia[3][3];
      part->getMassProperties().getInertiaTensorLocal(inertia);
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(inertia[i][j], mass * expect[i][j], 1e-9 * mass) << i << j;
    }
}

}  // namespace mesh_host_contact
