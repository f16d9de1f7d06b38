// Wheels on triangle-mesh roads, as a host builds them through the public headers: a cylinder wheel
// rolling along the shared edges of a flat mesh, or across long thin triangles, keeps a contact every
// step and moves as on a box, without a hop; a car on four car wheels holds a banked mesh curve near
// the speed its friction allows. And the round wheel is a cylinder: one made of a convex hull of
// points loses speed at every facet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "../fixtures/cell_mesh.h"
#include "Ky/Ky.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"

// Apart from its neighbours in the unity build (kPi, helpers).
namespace wheelonmesh {
namespace {

using Vec = KyMath::Vector3T<double>;

constexpr double kPi = 3.14159265358979323846;

Ky::KyMaterial* roadMaterial(const char* name, double mu) {
  auto* m = new Ky::KyMaterial();
  m->setName(name);
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, mu);
  return m;
}

// The plane z = 0 over x -2 to 20, y -2 to 2, in quads of dx by dy, two triangles each, vertices
// merged. dy = 4: one quad across the road.
Ky::KyGeometry* flatRoad(double dx, double dy) {
  const int nx = static_cast<int>(std::ceil(22.0 / dx - 1e-9)), ny = static_cast<int>(std::ceil(4.0 / dy - 1e-9));
  return KyTest::cellMesh(nx, ny, [&](int i, int j) { return Vec(-2.0 + i * dx, -2.0 + j * dy, 0.0); });
}

struct Roll {
  int stepsWithoutContact = 0;
  double fastestVertical = 0.0;  // |vz|
  double deepest = 0.0;          // how far the wheel sank below its radius
};

// A free wheel (r 0.3, 0.2 wide, 20 kg, axis along y) set rolling along x at v from x = 0, y = y0,
// for half a second; the ground a mesh of quads dx by dy, or a box when dx is 0.
Roll rollWheel(double dx, double dy, double y0, double v, double h) {
  const double r = 0.3;
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -9.81);
  auto* ground = new Ky::KyPart(1.0);
  if (dx > 0.0) {
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(flatRoad(dx, dy)));
  } else {
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(22, 4, 1)));
    ground->setPosition(9.0, 0.0, -0.5);
  }
  ground->setControl(Ky::KyPart::kStatic);
  u->addPart(ground);
  auto* wheel = new Ky::KyPart(20.0);
  wheel->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyCylinder(r, 0.2)));
  wheel->resetInertiaAndCOMFromCollisionGeometry();
  const double s = std::sqrt(0.5);
  wheel->setOrientationQuaternion(s, s, 0.0, 0.0);
  wheel->setPosition(0.0, y0, r);
  wheel->setLinearVelocity(Vec(v, 0.0, 0.0));
  wheel->setAngularVelocity(Vec(0.0, v / r, 0.0));
  u->addPart(wheel);
  Roll roll;
  const int steps = static_cast<int>(std::lround(0.5 / h));
  for (int i = 0; i < steps; ++i) {
    Ky::KyFrame::instance()->step();
    if (wheel->getContactCount() == 0) ++roll.stepsWithoutContact;
    roll.fastestVertical = std::max(roll.fastestVertical, std::fabs(wheel->getLinearVelocity().z));
    roll.deepest = std::max(roll.deepest, r - wheel->getPosition().z);
  }
  Ky::KyFrame::release();
  return roll;
}

// At 30 m/s and 1/60 s a step is one 0.5 m quad: the wheel meets the shared vertices in the same
// place every step, where it used to hop. Thin triangles across the road (0.05 m by 4 m) and long
// ones along it, and neighbouring sizes, speeds and steps, ride as the box does.
TEST(WheelOnMeshEdges, AWheelRollsAlongSharedEdgesAndAcrossThinTrianglesAsOnABox) {
  struct Mesh {
    double dx, dy, y0;
    const char* name;
  };
  const Mesh meshes[] = {{0.0, 0.0, 0.0, "box"},
                         {0.5, 0.5, 0.0, "0.5 m quads, straddling their shared edge"},
                         {0.5, 0.5, 0.25, "0.5 m quads, off the edge"},
                         {0.37, 0.37, 0.0, "0.37 m quads"},
                         {0.05, 4.0, 0.0, "thin triangles across the road"},
                         {0.5, 4.0, 0.0, "0.5 m by 4 m quads"},
                         {20.0, 4.0, 0.0, "long triangles along the road"}};
  for (const Mesh& m : meshes)
    for (double v : {10.0, 29.0, 30.0})
      for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
        SCOPED_TRACE(std::string(m.name) + ", " + std::to_string(v) + " m/s, 1/" + std::to_string(std::lround(1 / h)) +
                     " s");
        const Roll roll = rollWheel(m.dx, m.dy, m.y0, v, h);
        EXPECT_EQ(roll.stepsWithoutContact, 0);
        EXPECT_LT(roll.fastestVertical, 0.05);
        EXPECT_LT(roll.deepest, 1e-4);
      }
}

// A ring road about the z axis, centre line radius R, 8 m wide, its outer side raised by the bank
// angle, from 20 degrees behind the x axis to 200 degrees ahead: 2 degree segments, one quad across.
constexpr double kSegment = 2.0 * kPi / 180.0;
Vec ringCorner(double R, double bank, int i, double across) {
  const double phi = -10 * kSegment + kSegment * i;
  const double rho = R + across * std::cos(bank);
  return Vec(rho * std::cos(phi), rho * std::sin(phi), across * std::sin(bank));
}

// The flat segment's point under (x, y) and its upward normal.
Vec ringSurface(double R, double bank, double x, double y, Vec* normal) {
  const int i = static_cast<int>(std::floor(std::atan2(y, x) / kSegment)) + 10;
  const Vec a = ringCorner(R, bank, i, -4.0), b = ringCorner(R, bank, i, 4.0), c = ringCorner(R, bank, i + 1, 4.0);
  Vec n = (b - a).cross(c - a);
  n = n * (1.0 / n.norm());
  if (n.z < 0.0) n = n * -1.0;
  *normal = n;
  return Vec(x, y, a.z - (n.x * (x - a.x) + n.y * (y - a.y)) / n.z);
}

Ky::KyGeometry* bankedRing(double R, double bank) {
  const int segments = 110;
  auto* mesh = new Ky::KyTriangleMeshBVTree(2 * segments);
  auto at = [&](int i, double across) { return ringCorner(R, bank, i, across); };
  for (int i = 0; i < segments; ++i) {
    const Vec a = at(i, -4.0), b = at(i, 4.0), c = at(i + 1, 4.0), d = at(i + 1, -4.0);
    mesh->addMergedTriangleByVertexCopy(&a.x, &b.x, &c.x, 1e-9);
    mesh->addMergedTriangleByVertexCopy(&a.x, &c.x, &d.x, 1e-9);
  }
  mesh->build();
  return mesh;
}

struct CurveRun {
  int stepsWithoutContact = 0;   // wheel-steps
  double farthestOff = 0.0;      // of the chassis from the centre line, across the road
  double fastestNormal = 0.0;    // chassis speed along the road's normal after half a second
  double turned = 0.0;           // heading change, radians
};

// A 1.2 t car (wheelbase 2.6 m, track 1.6 m, wheels r 0.32 of 20 kg on sprung suspensions, friction
// 0.9) set going at v along a banked ring of radius R, its front wheels steered to the ring.
CurveRun driveBankedCurve(double R, double bank, double v, double h, double seconds) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -9.81);
  auto* ground = new Ky::KyPart(1.0);
  auto* road = new Ky::KyCollisionGeometry(bankedRing(R, bank));
  road->setMaterial(roadMaterial("road", 0.9));
  ground->addCollisionGeometry(road);
  ground->setControl(Ky::KyPart::kStatic);
  u->addPart(ground);

  // At (R, 0) heading +y; up the road's normal, left into the curve and down the bank.
  const double sb = std::sin(bank), cb = std::cos(bank);
  const Vec f(0, 1, 0), up(-sb, 0, cb), left(-cb, 0, -sb);
  const Vec centre(R, 0, 0);
  // The car frame: a quarter turn about z (x to y), then the bank about y.
  const double yaw[4] = {std::cos(kPi / 4), 0, 0, std::sin(kPi / 4)};
  const double tilt[4] = {std::cos(-bank / 2), 0, std::sin(-bank / 2), 0};
  double q[4];
  KyTest::multiplyQuaternions(tilt, yaw, q);
  const double r = 0.32, ride = 0.35;
  const double omega = v / R;  // yaw rate about world z

  auto* chassis = new Ky::KyPart(1200.0);
  const double inertia[3][3] = {{450, 0, 0}, {0, 1800, 0}, {0, 0, 2000}};
  chassis->setMassAndInertia(1200.0, inertia);
  const Vec c0 = centre + up * (r + ride);
  chassis->setPosition(c0.x, c0.y, c0.z);
  chassis->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
  chassis->setLinearVelocity(f * v);
  chassis->setAngularVelocity(Vec(0, 0, omega));
  u->addPart(chassis);

  Ky::KyTransform across;  // the cylinder's axis along the wheel part's y
  const double turn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
  across.set(turn);
  const double wheelbase = 2.6;
  const double steer = std::atan(wheelbase / R);
  std::vector<Ky::KyPart*> wheels;
  std::vector<Ky::KyCarWheel*> joints;
  for (double x : {-wheelbase / 2, wheelbase / 2})
    for (double y : {-0.8, 0.8}) {
      auto* wheel = new Ky::KyPart(20.0);
      auto* g = new Ky::KyCollisionGeometry(new Ky::KyCylinder(r, 0.22));
      g->setTransformRelative(across);
      g->setMaterial(roadMaterial("tyre", 0.9));
      wheel->addCollisionGeometry(g);
      wheel->setMass(20.0);
      wheel->resetInertiaAndCOMFromCollisionGeometry();
      // On the road's surface under the wheel, lifted by r along its normal there.
      const Vec flat = centre + f * x + left * y;
      Vec n;
      const Vec s = ringSurface(R, bank, flat.x, flat.y, &n);
      const Vec p = s + n * r;
      wheel->setPosition(p.x, p.y, p.z);
      wheel->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
      u->addPart(wheel);
      wheel->setLinearVelocity(f * v);
      wheel->setAngularVelocity(left * (v / r) + Vec(0, 0, omega));
      const double position[3] = {p.x, p.y, p.z}, axis[3] = {left.x, left.y, left.z}, steering[3] = {up.x, up.y, up.z};
      auto* joint = new Ky::KyCarWheel(chassis, wheel, position, steering, axis);
      joint->setSuspensionParams(60000, 5000, 0);
      joint->setPowerSteeringMaxForce(1e5);
      joint->setPowerSteeringVelocity(1);
      // A positive angle steers right.
      joint->setPowerSteeringDesiredAngle(x > 0 ? -steer : 0.0);
      u->addConstraint(joint);
      wheels.push_back(wheel);
      joints.push_back(joint);
    }

  CurveRun run;
  const int steps = static_cast<int>(std::lround(seconds / h));
  for (int i = 0; i < steps; ++i) {
    Ky::KyFrame::instance()->step();
    for (Ky::KyPart* w : wheels)
      if (w->getContactCount() == 0) ++run.stepsWithoutContact;
    const Vec p = chassis->getPosition();
    const double rho = std::hypot(p.x, p.y);
    // Across the road: along the banked surface from the centre line.
    run.farthestOff = std::max(run.farthestOff, std::fabs((rho - R) / cb));
    // Along the road's normal here (by symmetry about z), once the suspensions have settled.
    const Vec n(-sb * p.x / rho, -sb * p.y / rho, cb);
    const Vec vel = chassis->getLinearVelocity();
    if (i * h >= 0.5) run.fastestNormal = std::max(run.fastestNormal, std::fabs(vel.x * n.x + vel.y * n.y + vel.z * n.z));
    run.turned = std::atan2(p.y, p.x);
  }
  for (Ky::KyCarWheel* j : joints) {
    u->removeConstraint(j);
    delete j;
  }
  Ky::KyFrame::release();
  return run;
}

// The speed friction allows on a bank: v^2 = R g (sin b + mu cos b) / (cos b - mu sin b). Driven at
// nine tenths of it the car follows the ring: every wheel keeps its contact every step, the car
// keeps to the road and does not bounce off its triangles.
TEST(WheelOnMeshEdges, ACarHoldsABankedMeshCurveNearTheSpeedItsFrictionAllows) {
  const double R = 60.0, mu = 0.9, g = 9.81;
  for (double bankDegrees : {0.0, 10.0, 20.0})
    for (double fraction : {0.6, 0.9})
      for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
        const double b = bankDegrees * kPi / 180.0;
        const double limit = std::sqrt(R * g * (std::sin(b) + mu * std::cos(b)) / (std::cos(b) - mu * std::sin(b)));
        const double v = fraction * limit;
        SCOPED_TRACE("bank " + std::to_string(bankDegrees) + " degrees, " + std::to_string(v) + " m/s, 1/" +
                     std::to_string(std::lround(1 / h)) + " s");
        const CurveRun run = driveBankedCurve(R, b, v, h, 2.0);
        EXPECT_EQ(run.stepsWithoutContact, 0);
        EXPECT_LT(run.farthestOff, 3.0);  // the road is 8 m wide
        // Hops threw the body off the road at 0.3 to 2 m/s; the creases between segments are 0.35 degrees.
        EXPECT_LT(run.fastestNormal, 0.15);
        // Along the ring: two seconds at v.
        EXPECT_NEAR(run.turned, 2.0 * v / R, 0.05 * 2.0 * v / R);
      }
}

// A round wheel is a cylinder (or a car wheel's cylinder): one made of the convex hull of two rings
// of points rolls over a facet edge at every step of the ring and loses speed at each. Both roll
// free at 5 m/s on a box for two seconds.
double speedAfterRolling(Ky::KyGeometry* shape) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60.0);
  u->setGravity(0.0, 0.0, -9.81);
  auto* ground = new Ky::KyPart(1.0);
  auto* floor = new Ky::KyCollisionGeometry(new Ky::KyBox(40, 4, 1));
  floor->setMaterial(roadMaterial("floor", 0.9));
  ground->addCollisionGeometry(floor);
  ground->setPosition(15.0, 0.0, -0.5);
  ground->setControl(Ky::KyPart::kStatic);
  u->addPart(ground);
  const double r = 0.3, v = 5.0;
  auto* wheel = new Ky::KyPart(20.0);
  auto* tyre = new Ky::KyCollisionGeometry(shape);
  tyre->setMaterial(roadMaterial("tyre", 0.9));
  wheel->addCollisionGeometry(tyre);
  wheel->setMass(20.0);
  wheel->resetInertiaAndCOMFromCollisionGeometry();
  const double s = std::sqrt(0.5);
  wheel->setOrientationQuaternion(s, s, 0.0, 0.0);  // local z along world -y
  wheel->setPosition(0.0, 0.0, r);
  wheel->setLinearVelocity(Vec(v, 0.0, 0.0));
  wheel->setAngularVelocity(Vec(0.0, v / r, 0.0));
  u->addPart(wheel);
  for (int i = 0; i < 120; ++i) Ky::KyFrame::instance()->step();
  const double speed = wheel->getLinearVelocity().x;
  Ky::KyFrame::release();
  return speed;
}

// A hull of two rings of n points, a wheel of radius 0.3 m and width 0.2 m.
Ky::KyGeometry* hullWheel(int n) {
  std::vector<double> points(static_cast<size_t>(6 * n));
  for (int i = 0; i < n; ++i)
    for (int side = 0; side < 2; ++side) {
      double* p = &points[static_cast<size_t>(3 * (2 * i + side))];
      p[0] = 0.3 * std::cos(2 * kPi * i / n);
      p[1] = 0.3 * std::sin(2 * kPi * i / n);
      p[2] = side ? 0.1 : -0.1;
    }
  return new Ky::KyConvexMesh(reinterpret_cast<const double(*)[3]>(points.data()), 2 * n, 0.0);
}

TEST(WheelOnMeshEdges, ACylinderWheelKeepsItsSpeedAHullWheelLosesSomeAtEveryFacet) {
  EXPECT_NEAR(speedAfterRolling(new Ky::KyCylinder(0.3, 0.2)), 5.0, 1e-3);
  for (int n : {64, 512}) {
    SCOPED_TRACE(std::to_string(n) + " points a ring");
    const double speed = speedAfterRolling(hullWheel(n));
    EXPECT_LT(speed, 5.0 - 1e-3);
    EXPECT_GT(speed, 2.0);
  }
}

// By how much: rolling free at 5 m/s for 2 s, a hull of 2 x 64 points slows to 4.30 m/s and one
// of 2 x 512 points to 4.91 m/s, where the cylinder keeps 5.0000 m/s.
TEST(WheelOnMeshEdges, AHullWheelSlowsByItsFacetCountACylinderNotAtAll) {
  EXPECT_NEAR(speedAfterRolling(new Ky::KyCylinder(0.3, 0.2)), 5.0, 5e-5);
  EXPECT_NEAR(speedAfterRolling(hullWheel(64)), 4.3, 0.05);
  EXPECT_NEAR(speedAfterRolling(hullWheel(512)), 4.9, 0.05);
}

}  // namespace
}  // namespace wheelonmesh
