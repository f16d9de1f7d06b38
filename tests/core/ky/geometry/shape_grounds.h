#pragma once
// The scenes of the shape-on-ground tests, as a host builds them through the public header: every
// primitive shape, a hull and a level set, over a plane, a static box, a triangle mesh with its box
// tree and a binned one without, a height field and a tiled height field, flat or sloped, under
// each solver.
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

namespace shape_grounds {

using Vec = KyMath::Vector3T<double>;
using KyTest::Slope;

constexpr double kPi = 3.14159265358979323846;
constexpr double kG = 9.81;

enum class Shape { kBox, kSphere, kCylinderLying, kCylinderStanding, kCapsule, kHull, kLevelSet };
enum class Ground { kPlane, kBox, kMesh, kBinnedMesh, kField, kTiles };
// The iterative solver with its defaults, and with the pile settings the README gives for contacts.
enum class Solver { kDirect, kHybrid, kIterative, kIterativePile };

inline const char* name(Shape s) {
  static const char* const k[] = {"box",     "sphere", "lying cylinder", "standing cylinder",
                                  "capsule", "hull",   "level set"};
  return k[static_cast<int>(s)];
}
inline const char* name(Ground g) {
  static const char* const k[] = {"plane", "static box", "mesh", "binned mesh", "height field", "tiled field"};
  return k[static_cast<int>(g)];
}
inline const char* name(Solver s) {
  static const char* const k[] = {"direct", "hybrid", "iterative", "iterative pile"};
  return k[static_cast<int>(s)];
}

// Scaled-box friction mu, restitution e.
inline Ky::KyMaterial* material(const char* id, double mu, double e = 0.0) {
  auto* m = new Ky::KyMaterial();
  m->setName(id);
  m->setRestitution(e);
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, mu);
  return m;
}

// A universe stepping at h on the solver; the pile settings follow the lightest body's mass.
inline Ky::KyUniverse* start(double h, Solver solver) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  Ky::KySolverParameters* p = u->getSolverParameters(0);
  if (solver == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
  if (solver == Solver::kIterative || solver == Solver::kIterativePile)
    p->setConstraintSolverByName("itr_constraint_solver");
  if (solver == Solver::kIterativePile) {
    p->enableWarmStarting(true);
    p->setConstraintIterativeSolverMaxIteration(50);
  }
  return u;
}
inline void pileCompliance(Ky::KyMaterial* m, Solver solver, double mass) {
  if (solver != Solver::kIterativePile) return;
  m->setCompliance(3e-5 / mass);
  m->setDamping(0.03 / (3e-5 / mass));
}

// Grounds over x0..x1 and -w..w whose surface falls along +x at theta, cells and triangles `cell`.
inline void addBinnedMesh(Ky::KyUniverse* u, const Slope& slope, double cell, Ky::KyMaterial* m) {
  const int nx = static_cast<int>(std::lround((slope.x1 - slope.x0) / cell));
  const int ny = static_cast<int>(std::lround(2 * slope.halfWidth / cell));
  auto* grid = new Ky::KyTriangleMeshUVGrid();
  const auto p = [&](int i, int j) {
    const double x = slope.x0 + i * cell;
    return Vec(x, -slope.halfWidth + j * cell, slope.z(x));
  };
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      grid->getMeshData()->addTriangle(p(i, j), p(i + 1, j), p(i + 1, j + 1), 0.0);
      grid->getMeshData()->addTriangle(p(i, j), p(i + 1, j + 1), p(i, j + 1), 0.0);
    }
  grid->createTerrain();
  KyTest::addStaticShape(u, grid, m);
}

// Tiles of 8 x 8 vertices on the lattice (i cell, j cell), covering the slope's span.
inline void addTiledField(Ky::KyUniverse* u, const Slope& slope, double cell, Ky::KyMaterial* m) {
  const int64_t res = 8;
  auto* field = new Ky::KyTiledHeightField(KyMath::Vector2T<uint64_t>(res, res), KyMath::Vector2T<double>(cell, cell));
  const auto tileOf = [&](double x) { return static_cast<int64_t>(std::floor(x / cell / res)); };
  for (int64_t ty = tileOf(-slope.halfWidth); ty <= tileOf(slope.halfWidth); ++ty)
    for (int64_t tx = tileOf(slope.x0); tx <= tileOf(slope.x1); ++tx) {
      std::vector<double> h(static_cast<size_t>(res * res));
      for (int64_t lj = 0; lj < res; ++lj)
        for (int64_t li = 0; li < res; ++li)
          h[static_cast<size_t>(lj * res + li)] = slope.z(static_cast<double>(tx * res + li) * cell);
      Ky::KyTiledHeightField::Tile* tile = nullptr;
      field->createTile(Ky::KyTiledHeightField::Coords(tx, ty), h.data(), tile);
    }
  field->updateBoundingBox();
  KyTest::addStaticShape(u, field, m);
}

inline void addGround(Ky::KyUniverse* u, Ground g, const Slope& slope, double cell, Ky::KyMaterial* m) {
  switch (g) {
    case Ground::kPlane:
      KyTest::addSlopedPlane(u, slope, m);
      break;
    case Ground::kBox:  // one box, or boxes `cell` long end to end where cells are asked for
      KyTest::addSlopedBoxes(u, slope, cell > 0 ? cell : slope.along(), m);
      break;
    case Ground::kMesh:
      KyTest::addSlopedMesh(u, slope, cell, m);
      break;
    case Ground::kBinnedMesh:
      addBinnedMesh(u, slope, cell, m);
      break;
    case Ground::kField:
      KyTest::addSlopedHeightField(u, slope, cell, m);
      break;
    case Ground::kTiles:
      addTiledField(u, slope, cell, m);
      break;
  }
}

// A shape of size a (the box's and hull's half edge, the round shapes' radius; cylinders and
// capsules are 4a long), and the height of its centre above the ground it rests on.
struct Made {
  Ky::KyGeometry* geometry;
  double restHeight;
};
inline Made makeShape(Shape s, double a) {
  switch (s) {
    case Shape::kBox:
      return {new Ky::KyBox(2 * a, 2 * a, 2 * a), a};
    case Shape::kSphere:
      return {new Ky::KySphere(a), a};
    case Shape::kCylinderLying:
      return {new Ky::KyCylinder(a, 4 * a), a};
    case Shape::kCylinderStanding:
      return {new Ky::KyCylinder(a, 4 * a), 2 * a};
    case Shape::kCapsule:
      return {new Ky::KyCapsule(a, 4 * a), a};
    case Shape::kHull: {
      double p[8][3];
      for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 3; ++k) p[i][k] = (i >> k) & 1 ? a : -a;
      return {new Ky::KyConvexMesh(p, 8, 0.0), a};
    }
    case Shape::kLevelSet: {
      Ky::KySmartPtr<Ky::KyBox> cube(new Ky::KyBox(2 * a, 2 * a, 2 * a));
      const uint32_t cells[3] = {4, 4, 4};
      return {Ky::KyLevelSetSDF::createFromGeometry(cube.get(), Ky::KyTransform::createIdentity(),
                                                    0.3f * static_cast<float>(a), cells, 0.1 * a, 8, Vec(0, 0, 0)),
              a};
    }
  }
  return {nullptr, 0.0};
}

// A dynamic part of the shape, lying where the shape is a lying cylinder or capsule (axis along y).
inline Ky::KyPart* addShape(Ky::KyUniverse* u, Shape s, double a, double mass, Ky::KyMaterial* m, double* restHeight) {
  const Made made = makeShape(s, a);
  auto* part = new Ky::KyPart(mass);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(made.geometry, m));
  part->setMass(mass);
  part->resetInertiaAndCOMFromCollisionGeometry();
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  if (s == Shape::kCylinderLying || s == Shape::kCapsule) {
    const double c = std::sqrt(0.5);
    part->setOrientationQuaternion(c, c, 0.0, 0.0);
  }
  if (restHeight) *restHeight = made.restHeight;
  u->addPart(part);
  return part;
}

// The hull of the box from lo to hi, built from its 8 corners.
inline Ky::KyConvexMesh* hullOfBox(const Vec& lo, const Vec& hi) {
  double p[8][3];
  for (int i = 0; i < 8; ++i) {
    p[i][0] = i & 1 ? hi.x : lo.x;
    p[i][1] = i & 2 ? hi.y : lo.y;
    p[i][2] = i & 4 ? hi.z : lo.z;
  }
  return new Ky::KyConvexMesh(p, 8, 0.0);
}

// A flat plate 2a square of two triangles facing down, as a moving part of mass m, undamped.
inline Ky::KyPart* addMeshPlate(Ky::KyUniverse* u, double a, double mass, Ky::KyMaterial* m) {
  auto* mesh = new Ky::KyTriangleMeshBVTree(2);
  const Vec c[4] = {Vec(-a, -a, 0), Vec(a, -a, 0), Vec(a, a, 0), Vec(-a, a, 0)};
  mesh->addMergedTriangleByVertexCopy(&c[0].x, &c[2].x, &c[1].x, 1e-9);
  mesh->addMergedTriangleByVertexCopy(&c[0].x, &c[3].x, &c[2].x, 1e-9);
  mesh->build();
  auto* part = new Ky::KyPart(mass);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(mesh, m));
  // A thin plate's inertia: an open mesh has no volume to take it from.
  const double i = mass * a * a / 3;
  const double inertia[3][3] = {{i, 0, 0}, {0, i, 0}, {0, 0, 2 * i}};
  part->setMassAndInertia(mass, inertia);
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  u->addPart(part);
  return part;
}

// What a part set down at rest on a slope does over 1.25 s, measured after 0.25 s of settling;
// the frame is released at the end.
struct Sloped {
  double acceleration = 0.0;   // along the slope, from settling to the end
  double fastestNormal = 0.0;  // along the normal, after settling
  double drift = 0.0;          // across, from y = 0.13 where it is set down
  int stepsWithoutContact = 0;
};

inline Sloped measureSlide(Ky::KyPart* p, const KyTest::Slope& slope, double h) {
  Sloped out;
  const Vec along = slope.s(), n = slope.n();
  const int steps = static_cast<int>(std::lround(1.25 / h)), settled = static_cast<int>(std::lround(0.25 / h));
  double v0 = 0.0;
  for (int i = 1; i <= steps; ++i) {
    Ky::KyFrame::instance()->step();
    if (i > 1 && p->getContactCount() == 0) ++out.stepsWithoutContact;
    if (i > settled) out.fastestNormal = std::max(out.fastestNormal, std::fabs(p->getLinearVelocity().dot(n)));
    if (i == settled) v0 = p->getLinearVelocity().dot(along);
  }
  out.acceleration = p->getLinearVelocity().dot(along) - v0;
  out.drift = std::fabs(p->getPosition().y - 0.13);
  Ky::KyFrame::release();
  return out;
}

struct Dropped {
  bool touched = false;
  double restError = 0.0;  // end height less the closed form
  double rebound = 0.0;    // highest after first touching, less the drop height
  double above = 0.0;      // highest above the closed form once down to it
  double drift = 0.0;      // sideways from where it was dropped
  double turn = 0.0;       // rad
  bool asleep = false;
};

// A part let go where it is, above its resting height `rest`, stepped for 3 s.
inline Dropped measureDrop(Ky::KyPart* p, double rest, double h) {
  const Vec start = p->getPosition();
  double q0[4];
  p->getOrientationQuaternion(q0);
  Dropped d;
  double highest = -1e9;
  bool down = false;
  d.above = -1e9;
  const int steps = static_cast<int>(std::lround(3.0 / h));
  for (int i = 0; i < steps; ++i) {
    Ky::KyFrame::instance()->step();
    const double z = p->getPosition().z;
    if (p->getContactCount() > 0) d.touched = true;
    if (d.touched) highest = std::max(highest, z);
    if (z < rest + 1e-3) down = true;
    if (down) d.above = std::max(d.above, z - rest);
  }
  d.rebound = highest - start.z;
  d.restError = p->getPosition().z - rest;
  d.drift = std::hypot(p->getPosition().x - start.x, p->getPosition().y - start.y);
  double q1[4];
  p->getOrientationQuaternion(q1);
  const double dot = std::fabs(q0[0] * q1[0] + q0[1] * q1[1] + q0[2] * q1[2] + q0[3] * q1[3]);
  d.turn = 2.0 * std::acos(std::min(1.0, dot));
  d.asleep = !p->isDynamicsAwake();
  return d;
}

// A world point in the part's frame.
inline Vec inPart(const Ky::KyPart* p, const Vec& w) {
  double q[4];
  p->getOrientationQuaternion(q);
  const Vec v = w - p->getPosition();
  const Vec u(-q[1], -q[2], -q[3]);
  const Vec t = u.cross(v) * 2.0;
  return v + t * q[0] + u.cross(t);
}

// An undamped cube of side 2a lying face down on flat ground at (0.37, -0.222), turned about the
// vertical, so that its corners lie between a terrain's vertices.
inline Ky::KyPart* addTurnedCube(Ky::KyUniverse* u, double a, double mass, double turn, Ky::KyMaterial* m) {
  auto* box = new Ky::KyPart(mass);
  box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2 * a, 2 * a, 2 * a), m));
  box->setMass(mass);
  box->resetInertiaAndCOMFromCollisionGeometry();
  box->setLinearVelocityDamping(0.0);
  box->setAngularVelocityDamping(0.0);
  box->setOrientationQuaternion(std::cos(0.5 * turn), 0.0, 0.0, std::sin(0.5 * turn));
  box->setPosition(0.37, -0.222, a);
  u->addPart(box);
  return box;
}

inline std::string hName(double h) { return "1/" + std::to_string(std::lround(1.0 / h)) + " s"; }

}  // namespace shape_grounds
