// Fluid forces checked against closed forms: Archimedes on every shape at several depths and
// tilts, drag against the relative velocity, nothing from a fluid the body is above, and a
// floating box settling at its draft.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCapsule.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/fluids/KyFluidInteractionUniverseUpdate.h"
#include "Ky/fluids/KyFluidState.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyHeightField.h"
#include "Ky/fluids/KyHeightFieldFluidState.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/fluids/KyTerrainFluidState.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "Ky/geometry/KyTriangleMeshBVTree.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "../fixtures/box_geometries.h"
#include "KyTestSupport.h"

using namespace Ky;
using Vec = KyMath::Vector3T<double>;

namespace fluid_closed_forms {

constexpr double kGravity = 9.80665;
constexpr double kRho = 1000.0;

using ForceFn = bool (*)(KyCollisionGeometry*, const KyFluidState*);

KyGeometry* cubeMesh(double hx, double hy, double hz) { return KyTest::boxTriangleMesh(hx, hy, hz); }
KyGeometry* cubeHull(double hx, double hy, double hz) { return KyTest::boxConvexMesh(hx, hy, hz); }

// One heavy part carrying one geometry in still water with its surface at 0; no subscriber.
struct Body {
  KyPlanarFluidState water{0.0};
  KySmartPtr<KyGeometry> shape;
  KyPart part{1e6};
  KyCollisionGeometry* geometry;
  explicit Body(KyGeometry* s) : shape(s), geometry(new KyCollisionGeometry(s)) {
    water.setSubscriber(nullptr);
    part.addCollisionGeometry(geometry);
  }
  // Turned by angle about the world x axis, centre at (0, y, z).
  void place(double angle, double y, double z) {
    part.setOrientationQuaternion(std::cos(angle / 2), std::sin(angle / 2), 0.0, 0.0);
    part.setPosition(0.0, y, z);
  }
};

// The part of the rectangle [-a, a] x [-b, b], turned by angle and raised by c, that lies below
// the line z = 0 in the (y, z) plane: its area and centroid (Sutherland-Hodgman and shoelace).
struct Section {
  double area = 0.0, cy = 0.0, cz = 0.0;
};
Section wetSection(double a, double b, double angle, double c) {
  const double ca = std::cos(angle), sa = std::sin(angle);
  const double local[4][2] = {{-a, -b}, {a, -b}, {a, b}, {-a, b}};
  std::vector<std::pair<double, double>> in, out;
  for (const auto& p : local) in.push_back({ca * p[0] - sa * p[1], sa * p[0] + ca * p[1] + c});
  for (size_t i = 0; i < in.size(); ++i) {
    const auto& p = in[i];
    const auto& q = in[(i + 1) % in.size()];
    const bool pIn = p.second <= 0.0, qIn = q.second <= 0.0;
    if (pIn) out.push_back(p);
    if (pIn != qIn) {
      const double t = p.second / (p.second - q.second);
      out.push_back({p.first + t * (q.first - p.first), 0.0});
    }
  }
  Section s;
  for (size_t i = 0; i < out.size(); ++i) {
    const auto& p = out[i];
    const auto& q = out[(i + 1) % out.size()];
    const double cross = p.first * q.second - q.first * p.second;
    s.area += cross / 2;
    s.cy += (p.first + q.first) * cross / 6;
    s.cz += (p.second + q.second) * cross / 6;
  }
  if (s.area != 0.0) {
    s.cy /= s.area;
    s.cz /= s.area;
  }
  return s;
}

// A circular segment of height k of a disc of radius r.
double segment(double r, double k) {
  k = std::min(std::max(k, 0.0), 2 * r);
  const double t = 2 * std::acos(1 - k / r);
  return (t - std::sin(t)) * r * r / 2;
}

// Each force function with a fresh shape it takes and that shape's volume; the caller holds
// the shapes.
struct ShapeKind {
  const char* name;
  KyGeometry* shape;
  ForceFn fn;
  double volume;
};
std::vector<ShapeKind> everyShape() {
  return {{"sphere", new KySphere(0.5), KyAddSphereFluidInteractionForce, 4.0 / 3.0 * M_PI * 0.125},
          {"cylinder", new KyCylinder(0.5, 2.0), KyAddCylinderFluidInteractionForce, M_PI * 0.25 * 2.0},
          {"cable", new KyCylinder(0.5, 2.0), KyAddCableSegmentFluidInteractionForce, M_PI * 0.25 * 2.0},
          {"capsule", new KyCapsule(0.5, 1.0), KyAddCapsuleFluidInteractionForce, M_PI * 0.25 * (1.0 + 2.0 / 3.0)},
          {"box", new KyBox(1.0, 2.0, 0.5), KyAddBoxFluidInteractionForceNoAddedMass, 1.0},
          {"BV-tree mesh", cubeMesh(0.5, 1.0, 0.25), KyAddTriangleMeshDataFluidInteractionForce, 1.0},
          {"planar mesh", cubeMesh(0.5, 1.0, 0.25), KyAddTriangleMeshFluidInteractionForcePlanar, 1.0},
          {"convex mesh", cubeHull(0.5, 1.0, 0.25), KyAddConvexMeshFluidInteractionForce, 1.0}};
}


// Every mesh function floats exactly the displaced water of a cube turned about x, whatever the
// depth and tilt, with its moment about the centre from the wet centroid.
TEST(FluidClosedForms, MeshesFloatTheDisplacedWaterOfATurnedCubeAtItsCentroid) {
  struct Kind {
    const char* name;
    KyGeometry* (*make)(double, double, double);
    ForceFn fn;
  };
  const Kind kinds[] = {{"BV-tree mesh", cubeMesh, KyAddTriangleMeshDataFluidInteractionForce},
                        {"planar mesh", cubeMesh, KyAddTriangleMeshFluidInteractionForcePlanar},
                        {"convex mesh", cubeHull, KyAddConvexMeshFluidInteractionForce}};
  const double hx = 0.6, hy = 0.5, hz = 0.3;
  for (const Kind& k : kinds) {
    for (double angle : {0.0, 0.3, M_PI / 4, 1.2}) {
      for (double z : {-0.7, -0.35, -0.1, 0.0, 0.2, 0.45}) {
        SCOPED_TRACE(testing::Message() << k.name << " angle " << angle << " z " << z);
        Body b(k.make(hx, hy, hz));
        b.place(angle, 0.25, z);
        const Section s = wetSection(hy, hz, angle, z);
        const double volume = 2 * hx * s.area;
        const bool touched = k.fn(b.geometry, &b.water);
        if (volume < 1e-9) {
          EXPECT_FALSE(touched);
          EXPECT_EQ(Vec(0, 0, 0), b.part.getForce());
          continue;
        }
        EXPECT_TRUE(touched);
        const double f = kRho * kGravity * volume;
        EXPECT_NEAR(f, b.part.getForce().z, 1e-9 * f + 1e-9);
        EXPECT_NEAR(0.0, b.part.getForce().x, 1e-9 * f);
        EXPECT_NEAR(0.0, b.part.getForce().y, 1e-9 * f);
        // Torque about the centre (0.25, z) in (y, z): r x F with F along z.
        EXPECT_NEAR(s.cy * f, b.part.getTorque().x, 1e-8 * f);
        EXPECT_NEAR(0.0, b.part.getTorque().y, 1e-8 * f);
      }
    }
  }
}

// Under gravity along any direction a sphere floats the spherical cap below the level, along up.
TEST(FluidClosedForms, SphereFloatsItsCapAlongATiltedUp) {
  const double R = 0.4;
  const Vec up = Vec(-2, 1, 2) * (1.0 / 3.0);
  for (double delta : {-0.5, -0.3, -0.1, 0.0, 0.15, 0.35, 0.39}) {
    SCOPED_TRACE(delta);
    Body b(new KySphere(R));
    b.water.setGravity(up * -kGravity);
    const Vec o = up * delta + Vec(1, 2, 0);  // (1, 2, 0) is level: up . (1, 2, 0) = 0
    b.part.setPosition(o.x, o.y, o.z);
    double volume = 4.0 / 3.0 * M_PI * R * R * R;
    if (delta > -R) {
      const double d = R - delta;  // wet height
      volume = M_PI / 3 * d * d * (3 * R - d);
    }
    EXPECT_TRUE(KyAddSphereFluidInteractionForce(b.geometry, &b.water));
    const Vec expected = up * (kRho * kGravity * volume);
    EXPECT_NEAR(0.0, (b.part.getForce() - expected).norm(), 1e-9 * expected.norm());
    EXPECT_NEAR(0.0, b.part.getTorque().norm(), 1e-9 * expected.norm());
  }
}

// A horizontal cylinder floats the circular segment below the level times its length, at any
// depth; the capsule, floated as the cylinder of its volume, as well.
TEST(FluidClosedForms, HorizontalCylinderFloatsItsSegmentTimesItsLength) {
  const double R = 0.5, L = 2.0;
  for (double delta : {-0.45, -0.2, 0.0, 0.1, 0.3}) {
    SCOPED_TRACE(delta);
    Body b(new KyCylinder(R, L));
    // Local z (the axis) along world x.
    b.part.setOrientationQuaternion(std::cos(M_PI / 4), 0.0, std::sin(M_PI / 4), 0.0);
    b.part.setPosition(0.0, 0.0, delta);
    EXPECT_TRUE(KyAddCylinderFluidInteractionForce(b.geometry, &b.water));
    const double f = kRho * kGravity * segment(R, R - delta) * L;
    EXPECT_NEAR(f, b.part.getForce().z, 1e-9 * f);
    EXPECT_NEAR(0.0, b.part.getForce().x, 1e-9 * f);
    EXPECT_NEAR(0.0, b.part.getTorque().norm(), 1e-8 * f);
  }
}

// A tilted cylinder is floated by five slices across its axis: the midpoint rule of the exact
// integral of the wet cross-section, close to it.
TEST(FluidClosedForms, TiltedCylinderSlicesComeCloseToTheExactWetVolume) {
  const double R = 0.3, H = 1.0, tilt = 0.5;  // axis 0.5 rad above horizontal
  for (double z : {-0.35, -0.15, 0.1, 0.3}) {
    SCOPED_TRACE(z);
    Body b(new KyCylinder(R, 2 * H));
    // Local z turned to (cos t, 0, sin t): about y by pi/2 - t.
    const double a = M_PI / 2 - tilt;
    b.part.setOrientationQuaternion(std::cos(a / 2), 0.0, std::sin(a / 2), 0.0);
    b.part.setPosition(0.0, 0.0, z);
    // Exact: each cross-section disc is cut by the level at a chord; its centre lies at height
    // z + t sin(tilt) and the disc climbs cos(tilt) per unit of its radial up direction.
    double exact = 0.0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
      const double t = -H + (i + 0.5) * 2 * H / n;
      const double centre = z + t * std::sin(tilt);
      const double chord = -centre / std::cos(tilt);  // level along the radial direction
      exact += segment(R, R + chord) * 2 * H / n;
    }
    EXPECT_TRUE(KyAddCylinderFluidInteractionForce(b.geometry, &b.water));
    EXPECT_NEAR(kRho * kGravity * exact, b.part.getForce().z, 0.02 * kRho * kGravity * exact);
  }
}

// A box floats exactly the water it displaces when upright, and, cut into fine cells, close to
// it when turned.
TEST(FluidClosedForms, BoxFloatsItsDisplacedWater) {
  const double hx = 0.5, hy = 0.4, hz = 0.25;
  for (double angle : {0.0, 0.4}) {
    for (double z : {-0.4, -0.2, 0.0, 0.1, 0.2}) {
      SCOPED_TRACE(testing::Message() << "angle " << angle << " z " << z);
      Body b(new KyBox(2 * hx, 2 * hy, 2 * hz));
      b.place(angle, 0.0, z);
      // Cells small enough for the linear wet share of each to sum to the exact wedge.
      const Vec cells = KyFluidState::getBoxSubdivisionSideMaxLengthXYZ();
      if (angle != 0.0) KyFluidState::setBoxSubdivisionSideMaxLengthXYZ(Vec(0.02, 0.02, 0.02));
      const Section s = wetSection(hy, hz, angle, z);
      const double f = kRho * kGravity * 2 * hx * s.area;
      EXPECT_TRUE(KyAddBoxFluidInteractionForceNoAddedMass(b.geometry, &b.water));
      KyFluidState::setBoxSubdivisionSideMaxLengthXYZ(cells);
      EXPECT_NEAR(f, b.part.getForce().z, (angle == 0.0 ? 1e-9 : 0.01) * f);
      EXPECT_NEAR(0.0, b.part.getForce().x, 1e-9 * f);
      EXPECT_NEAR(0.0, b.part.getForce().y, 1e-9 * f);
    }
  }
}

// The roll moment of a 6 x 2 x 1 m barge of density 500 at its draft, rolled 10 degrees, against
// m g GZ of the wall-sided box (4,363 N m): the default cells (1 m) overstate it as the header
// says, cells of 0.05 m come within 1 %.
TEST(FluidClosedForms, BargeRollMomentAgainstItsRightingArm) {
  const double hx = 3.0, hy = 1.0, hz = 0.5, angle = 10.0 * M_PI / 180.0;
  const Section s = wetSection(hy, hz, angle, 0.0);
  const double exact = kRho * kGravity * 2 * hx * s.area * s.cy;
  EXPECT_NEAR(std::fabs(exact), 4363.0, 1.0);
  const Vec cells = KyFluidState::getBoxSubdivisionSideMaxLengthXYZ();
  struct Case {
    double side, low, high;  // the moment over the exact one
  } cases[] = {{1.0, 1.25, 1.35}, {0.05, 0.99, 1.01}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.side);
    Body b(new KyBox(2 * hx, 2 * hy, 2 * hz));
    b.place(angle, 0.0, 0.0);
    KyFluidState::setBoxSubdivisionSideMaxLengthXYZ(Vec(c.side, c.side, c.side));
    EXPECT_TRUE(KyAddBoxFluidInteractionForceNoAddedMass(b.geometry, &b.water));
    KyFluidState::setBoxSubdivisionSideMaxLengthXYZ(cells);
    const double ratio = b.part.getTorque().x / exact;
    EXPECT_GT(ratio, c.low);
    EXPECT_LT(ratio, c.high);
  }
}

// Wholly under moving water, every shape feels buoyancy plus a drag that opposes the motion
// relative to the water.
TEST(FluidClosedForms, DragOpposesTheVelocityRelativeToTheWater) {
  const std::vector<ShapeKind> kinds = everyShape();
  const Vec velocities[] = {Vec(1.0, 0.5, -0.4), Vec(-0.2, 0.0, 1.5), Vec(0.0, -2.0, 0.0)};
  const Vec stream(0.3, -1.0, 0.2);
  for (const ShapeKind& k : kinds) {
    KySmartPtr<KyGeometry> keep(k.shape);
    for (const Vec& v : velocities) {
      SCOPED_TRACE(testing::Message() << k.name << " v " << v.x << " " << v.y << " " << v.z);
      Body b(k.shape);
      b.water.setDefaultVelocity(stream);
      b.place(0.3, 0.0, -5.0);
      b.part.setLinearVelocity(v);
      EXPECT_TRUE(k.fn(b.geometry, &b.water));
      const Vec drag = b.part.getForce() - Vec(0, 0, kRho * kGravity * k.volume);
      const Vec r = v - stream;
      EXPECT_LT(drag.dot(r), -0.05 * kRho * r.normSquared());
    }
  }
}

// A body above the fluid, however the fluid is turned, gets nothing from it; touching counts.
TEST(FluidClosedForms, NothingFromAFluidTheBodyIsAbove) {
  const std::vector<ShapeKind> kinds = everyShape();
  for (const ShapeKind& k : kinds) {
    KySmartPtr<KyGeometry> keep(k.shape);
    for (const Vec& up : {Vec(0, 0, 1), Vec(0, 1, 0), Vec(-1, 0, 0)}) {
      SCOPED_TRACE(testing::Message() << k.name << " up " << up.x << " " << up.y << " " << up.z);
      Body b(k.shape);
      b.water.setGravity(up * -kGravity);
      b.part.setLinearVelocity(Vec(1, 2, 3));
      const double far = 3.0;  // beyond the reach of every shape, whatever its orientation
      const Vec at = up * (far + 0.01);
      b.part.setPosition(at.x, at.y, at.z);
      EXPECT_FALSE(k.fn(b.geometry, &b.water));
      EXPECT_EQ(Vec(0, 0, 0), b.part.getForce());
      EXPECT_EQ(Vec(0, 0, 0), b.part.getTorque());
    }
  }
}

// A box half as dense as water, dropped from above its floating position, settles with half its
// height under water.
TEST(FluidClosedForms, FloatingBoxSettlesAtItsDraft) {
  KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
  universe->setGravity(0.0, 0.0, -kGravity);
  universe->addFluidState(new KyPlanarFluidState(0.0));
  const double hx = 0.5, hy = 0.4, hz = 0.2, density = 600.0;
  auto* part = new KyPart(density * 8 * hx * hy * hz);
  auto* g = new KyCollisionGeometry(new KyBox(2 * hx, 2 * hy, 2 * hz));
  part->addCollisionGeometry(g);
  part->setPosition(0.0, 0.0, 0.3);
  universe->addPart(part);
  g->enableFluidInteraction(true);
  ASSERT_TRUE(universe->fluidInteractionStepper()->hasCollisionGeometry(g));
  // Quadratic drag damps small heaves slowly: average the height over the last whole periods.
  const double period = 2 * M_PI * std::sqrt(density * 2 * hz / (kRho * kGravity));
  const int steps = 900, window = static_cast<int>(std::round(4 * period * 60.0));
  double sum = 0.0, lowest = 1e9, highest = -1e9;
  for (int i = 0; i < steps; ++i) {
    KyFrame::instance()->step();
    if (i >= steps - window) {
      const double z = part->getPosition().z;
      sum += z;
      lowest = std::min(lowest, z);
      highest = std::max(highest, z);
    }
  }
  // Draft d: rho_w * d = rho_b * 2 hz, so the centre sits hz - d above the level.
  const double draft = density / kRho * 2 * hz;
  EXPECT_NEAR(hz - draft, sum / window, 3e-3);
  EXPECT_LT(highest - lowest, 0.1);
  EXPECT_NEAR(0.0, part->getPosition().x, 1e-6);
  universe->removePart(part);
  delete part;
  KyFrame::release();
}

// A geometry set off from its part's centre of mass floats at its own place: the buoyancy's
// moment about the part's centre of mass is the lever of the geometry's wet centroid.
TEST(FluidClosedForms, BuoyancyOfAnOffsetGeometryTurnsThePartAboutItsCentreOfMass) {
  const std::vector<ShapeKind> kinds = everyShape();
  for (const ShapeKind& k : kinds) {
    SCOPED_TRACE(k.name);
    KySmartPtr<KyGeometry> keep(k.shape);
    KyPlanarFluidState water(0.0);
    water.setSubscriber(nullptr);
    KyPart part(1e6);
    KyTransform relative;
    relative.setTranslation(Vec(0.7, 0.2, 0.0));
    auto* geometry = new KyCollisionGeometry(k.shape, nullptr, relative);
    part.addCollisionGeometry(geometry);
    KyMassProperties mass = part.getMassProperties();
    mass.setCOMPositionLocal(Vec(-0.3, 0.1, 0.05));
    part.setMassProperties(mass);
    part.setOrientationQuaternion(std::cos(0.25), 0.0, 0.0, std::sin(0.25));  // 0.5 rad about z
    part.setPosition(1.0, -2.0, -5.0);
    EXPECT_TRUE(k.fn(geometry, &water));
    const Vec centre = geometry->getTransformAbsolute().getTranslation();
    const Vec com = part.getMassProperties().getCOMPositionAbsolute();
    const Vec force(0, 0, kRho * kGravity * k.volume);
    EXPECT_NEAR(0.0, (part.getForce() - force).norm(), 1e-9 * force.z);
    const Vec torque = (centre - com).cross(force);
    EXPECT_NEAR(0.0, (part.getTorque() - torque).norm(), 1e-8 * force.z) << torque.x << " " << torque.y;
    EXPECT_GT(torque.norm(), 0.1 * force.z);  // the geometry is really off the centre of mass
  }
}


// A terrain surface sloping up along x, level(p) = 1.3 + 0.1 p.x in the world, built with the
// given terrain up axis; the geometry is turned so that axis points up the world z.
struct SlopedTerrain {
  KySmartPtr<KyTriangleMeshUVGrid> grid = new KyTriangleMeshUVGrid();
  std::unique_ptr<KyCollisionGeometry> geometry;
  explicit SlopedTerrain(int upAxis) {
    auto local = [upAxis](double x, double w) {
      const double e = 0.1 * x + 0.3;
      return upAxis == 2 ? Vec(x, w, e) : Vec(x, e, w);  // up axis 1: (u, v) = (x, z)
    };
    const double s = 5.0;
    grid->getMeshData()->addTriangle(local(-s, -s), local(s, -s), local(s, s), 0.0);
    grid->getMeshData()->addTriangle(local(-s, -s), local(s, s), local(-s, s), 0.0);
    if (upAxis == 2)
      grid->createTerrain();
    else
      grid->createTerrain(0, 2, 50, 50, 3, 5, 20, 0.0);
    geometry.reset(new KyCollisionGeometry(grid.get()));
    KyTransform m = KyTransform::createIdentity();
    if (upAxis == 1) m.setRotation(KyMath::QuaternionT<double>(std::cos(M_PI / 4), std::sin(M_PI / 4), 0.0, 0.0));
    m.setTranslation(Vec(0, 0, 1));
    geometry->setTransformRelative(m);
  }
};


// A terrain fluid floats bodies by its local surface, whichever axis of the terrain is up (a
// terrain turned to put its y axis up used to report no surface over any box, so boxes and
// meshes in it got nothing): a
// sphere by the level at its centre, a box and a closed mesh by the sloped surface exactly.
TEST(FluidClosedForms, TerrainFluidFloatsBodiesByItsSlopedSurface) {
  for (int upAxis : {2, 1}) {
    SCOPED_TRACE(upAxis);
    SlopedTerrain terrain(upAxis);
    ASSERT_EQ(upAxis, terrain.grid->getUpAxis());
    KyTerrainFluidState water(terrain.geometry.get());
    water.setSubscriber(nullptr);
    EXPECT_NEAR(1.5, water.getLevel(Vec(2.0, 0.7, -3.0)), 1e-12);
    double lo = 0.0, hi = 0.0;
    water.getMinMaxLevel(Vec(1.0, -0.5, 0.0), Vec(3.0, 0.5, 2.0), lo, hi);
    // The grid answers by whole cells and triangles: a range that holds the surface over the box.
    EXPECT_LE(lo, 1.4 + 1e-9);
    EXPECT_GE(hi, 1.6 - 1e-9);
    EXPECT_GT(lo, 0.0);
    EXPECT_LT(hi, 3.0);

    const double R = 0.5;
    for (double delta : {-0.6, -0.2, 0.0, 0.3, 0.6}) {
      SCOPED_TRACE(delta);
      Body sphere(new KySphere(R));
      sphere.part.setPosition(2.0, 0.5, 1.5 + delta);
      const double d = std::min(2 * R, std::max(0.0, R - delta));
      const double volume = M_PI / 3 * d * d * (3 * R - d);
      EXPECT_EQ(volume > 0.0, KyAddSphereFluidInteractionForce(sphere.geometry, &water));
      EXPECT_NEAR(kRho * kGravity * volume, sphere.part.getForce().z, 1e-9 * kRho * kGravity);
    }
    for (double z : {1.5, 1.3, 2.2}) {
      SCOPED_TRACE(z);
      // Wet height over the bottom, linear in x, so the box and mesh volumes are exact.
      const double wet = std::min(1.0, std::max(0.0, 1.5 - (z - 0.5)));
      Body box(new KyBox(1.0, 1.0, 1.0));
      box.part.setPosition(2.0, 0.5, z);
      EXPECT_EQ(wet > 0.0, KyAddBoxFluidInteractionForceNoAddedMass(box.geometry, &water));
      EXPECT_NEAR(kRho * kGravity * wet, box.part.getForce().z, 1e-9 * kRho * kGravity);
      Body mesh(cubeMesh(0.5, 0.5, 0.5));
      mesh.part.setPosition(2.0, 0.5, z);
      EXPECT_EQ(wet > 0.0, KyAddTriangleMeshDataFluidInteractionForce(mesh.geometry, &water));
      EXPECT_NEAR(kRho * kGravity * wet, mesh.part.getForce().z, 1e-9 * kRho * kGravity);
    }
  }
}

// A height-field fluid turned about the vertical floats a box in it as the unturned one does
// (the field's range over a box came from its two corners taken over as they were, reversed
// by the turn, and held no surface).
TEST(FluidClosedForms, TurnedHeightFieldFluidFloatsABox) {
  for (double turn : {0.0, M_PI / 2, M_PI, 0.6}) {
    SCOPED_TRACE(turn);
    KySmartPtr<KyHeightField> field = new KyHeightField(8, 8, 1.0, 1.0, 2.0);
    std::unique_ptr<KyCollisionGeometry> surface(new KyCollisionGeometry(field.get()));
    KyTransform m = KyTransform::createIdentity();
    m.setRotation(KyMath::QuaternionT<double>(std::cos(turn / 2), 0.0, 0.0, std::sin(turn / 2)));
    m.setTranslation(Vec(0, 0, 1));
    surface->setTransformRelative(m);
    KyHeightFieldFluidState water(surface.get());
    water.setSubscriber(nullptr);
    // The field's middle, (3.5, 3.5) in its own frame.
    const Vec middle = m.getTranslation() + Vec(std::cos(turn) * 3.5 - std::sin(turn) * 3.5,
                                                std::sin(turn) * 3.5 + std::cos(turn) * 3.5, 0.0);
    ASSERT_NEAR(3.0, water.getLevel(middle), 1e-12);
    Body box(new KyBox(1.0, 1.0, 1.0));
    box.part.setPosition(middle.x, middle.y, 3.0);
    EXPECT_TRUE(KyAddBoxFluidInteractionForceNoAddedMass(box.geometry, &water));
    EXPECT_NEAR(kRho * kGravity * 0.5, box.part.getForce().z, 1e-9 * kRho * kGravity);
    Body mesh(cubeMesh(0.5, 0.5, 0.5));
    mesh.part.setPosition(middle.x, middle.y, 3.0);
    EXPECT_TRUE(KyAddTriangleMeshDataFluidInteractionForce(mesh.geometry, &water));
    EXPECT_NEAR(kRho * kGravity * 0.5, mesh.part.getForce().z, 1e-9 * kRho * kGravity);
    // Above the surface nothing.
    Body high(new KyBox(1.0, 1.0, 1.0));
    high.part.setPosition(middle.x, middle.y, 3.6);
    EXPECT_FALSE(KyAddBoxFluidInteractionForceNoAddedMass(high.geometry, &water));
    EXPECT_EQ(Vec(0, 0, 0), high.part.getForce());
  }
}

// Wholly under water and not spinning, a box and the same box as a mesh meet the flow with the
// same faces: per face -rho/2 A |r.n| r of drag and the lift across it, so the same total force
// for any heading and attitude; a slow spin (the box's sampled path) changes it little.
TEST(FluidClosedForms, SubmergedBoxAndItsMeshFeelTheSameFlow) {
  const double hx = 0.5, hy = 0.3, hz = 0.2;
  const Vec headings[] = {Vec(2, 0, 0), Vec(1, 1, 0), Vec(-0.5, 0.7, 1.1), Vec(0.1, -1.5, -0.4)};
  for (double angle : {0.0, 0.7}) {
    for (const Vec& v : headings) {
      SCOPED_TRACE(testing::Message() << "angle " << angle << " v " << v.x << " " << v.y << " " << v.z);
      Body box(new KyBox(2 * hx, 2 * hy, 2 * hz));
      box.place(angle, 0.0, -4.0);
      box.part.setLinearVelocity(v);
      ASSERT_TRUE(KyAddBoxFluidInteractionForceNoAddedMass(box.geometry, &box.water));
      const Vec f = box.part.getForce();
      for (ForceFn fn : {KyAddTriangleMeshDataFluidInteractionForce, KyAddTriangleMeshFluidInteractionForcePlanar}) {
        Body mesh(cubeMesh(hx, hy, hz));
        mesh.place(angle, 0.0, -4.0);
        mesh.part.setLinearVelocity(v);
        ASSERT_TRUE(fn(mesh.geometry, &mesh.water));
        EXPECT_NEAR(0.0, (mesh.part.getForce() - f).norm(), 1e-9 * f.norm());
      }
      Body hull(cubeHull(hx, hy, hz));
      hull.place(angle, 0.0, -4.0);
      hull.part.setLinearVelocity(v);
      ASSERT_TRUE(KyAddConvexMeshFluidInteractionForce(hull.geometry, &hull.water));
      EXPECT_NEAR(0.0, (hull.part.getForce() - f).norm(), 1e-9 * f.norm());
      Body spinning(new KyBox(2 * hx, 2 * hy, 2 * hz));
      spinning.place(angle, 0.0, -4.0);
      spinning.part.setLinearVelocity(v);
      spinning.part.setAngularVelocity(Vec(0, 0, 1e-3));
      ASSERT_TRUE(KyAddBoxFluidInteractionForceNoAddedMass(spinning.geometry, &spinning.water));
      EXPECT_NEAR(0.0, (spinning.part.getForce() - f).norm(), 1e-2 * f.norm());
    }
  }
}

// The mesh functions work in the geometry's own frame: a turned cube set off along its part's
// x axis, partly under water, floats the same wet section, with its moment about the part's
// centre of mass from the section's centroid.
TEST(FluidClosedForms, MeshesSetOffOnTheirPartFloatAtTheirWetCentroid) {
  const ForceFn fns[] = {KyAddTriangleMeshDataFluidInteractionForce, KyAddTriangleMeshFluidInteractionForcePlanar,
                         KyAddConvexMeshFluidInteractionForce};
  const double hx = 0.6, hy = 0.5, hz = 0.3;
  for (int kind = 0; kind < 3; ++kind) {
    for (double angle : {0.3, 1.0}) {
      for (double z : {-0.35, 0.0, 0.2}) {
        SCOPED_TRACE(testing::Message() << "kind " << kind << " angle " << angle << " z " << z);
        KySmartPtr<KyGeometry> shape = kind == 2 ? cubeHull(hx, hy, hz) : cubeMesh(hx, hy, hz);
        KyPlanarFluidState water(0.0);
        water.setSubscriber(nullptr);
        KyPart part(1e6);
        KyTransform relative;
        relative.setTranslation(Vec(0.8, 0.0, 0.0));
        auto* geometry = new KyCollisionGeometry(shape.get(), nullptr, relative);
        part.addCollisionGeometry(geometry);
        KyMassProperties mass = part.getMassProperties();
        mass.setCOMPositionLocal(Vec(-0.2, 0.1, 0.05));
        part.setMassProperties(mass);
        part.setOrientationQuaternion(std::cos(angle / 2), std::sin(angle / 2), 0.0, 0.0);
        part.setPosition(0.5, 0.25, z);
        ASSERT_TRUE(fns[kind](geometry, &water));
        const Section s = wetSection(hy, hz, angle, z);
        const double f = kRho * kGravity * 2 * hx * s.area;
        const Vec centre = geometry->getTransformAbsolute().getTranslation();
        ASSERT_NEAR(1.3, centre.x, 1e-12);
        const Vec b(centre.x, centre.y + s.cy, s.cz);
        const Vec torque = (b - part.getMassProperties().getCOMPositionAbsolute()).cross(Vec(0, 0, f));
        EXPECT_NEAR(0.0, (part.getForce() - Vec(0, 0, f)).norm(), 1e-9 * f);
        EXPECT_NEAR(0.0, (part.getTorque() - torque).norm(), 1e-8 * f);
      }
    }
  }
}

// A lying cylinder and a sphere lighter than water float where the water they displace weighs
// what they weigh: the centre's height solved from the segment and cap volumes, averaged over
// the slow heave.
TEST(FluidClosedForms, LightCylinderAndSphereFloatAtTheirFloatingHeight) {
  const double R = 0.3, L = 1.6;
  struct Case {
    const char* name;
    double density;
    bool cylinder;
  };
  for (const Case& c : {Case{"cylinder", 300.0, true}, Case{"sphere", 700.0, false}}) {
    SCOPED_TRACE(c.name);
    KyUniverse* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
    universe->setGravity(0.0, 0.0, -kGravity);
    universe->addFluidState(new KyPlanarFluidState(0.0));
    const double volume = c.cylinder ? M_PI * R * R * L : 4.0 / 3.0 * M_PI * R * R * R;
    auto* part = new KyPart(c.density * volume);
    auto* g = new KyCollisionGeometry(c.cylinder ? static_cast<KyGeometry*>(new KyCylinder(R, L))
                                                 : static_cast<KyGeometry*>(new KySphere(R)));
    part->addCollisionGeometry(g);
    part->setOrientationQuaternion(std::cos(M_PI / 4), 0.0, std::sin(M_PI / 4), 0.0);  // axis along x
    // The wet volume falls as the centre rises: bisect for the height that floats the weight.
    auto wet = [&](double z) {
      const double k = std::min(2 * R, std::max(0.0, R - z));
      return c.cylinder ? segment(R, k) * L : M_PI / 3 * k * k * (3 * R - k);
    };
    double lo = -R, hi = R;
    for (int i = 0; i < 80; ++i) {
      const double mid = (lo + hi) / 2;
      (wet(mid) > c.density / kRho * volume ? lo : hi) = mid;
    }
    // Released 2 cm above it: the weak quadratic drag of a slow heave leaves it oscillating.
    part->setPosition(0.0, 0.0, lo + 0.02);
    universe->addPart(part);
    g->enableFluidInteraction(true);
    const int steps = 1200, window = 240;
    double sum = 0.0, low = 1e9, high = -1e9;
    for (int i = 0; i < steps; ++i) {
      KyFrame::instance()->step();
      if (i >= steps - window) {
        sum += part->getPosition().z;
        low = std::min(low, part->getPosition().z);
        high = std::max(high, part->getPosition().z);
      }
    }
    EXPECT_NEAR(lo, sum / window, 2e-3);
    EXPECT_LT(high - low, 0.05);
    EXPECT_NEAR(0.0, part->getPosition().x, 1e-6);
    universe->removePart(part);
    delete part;
    KyFrame::release();
  }
}

}  // namespace fluid_closed_forms
