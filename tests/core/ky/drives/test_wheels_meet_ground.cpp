// Wheels where they meet the ground, as a host builds them through the public headers: a free
// cylinder wheel, and a cart of four such wheels on hinges, car wheels or wheel constraints, under
// the direct, the hybrid and the iterative solver. Standing across a side slope the cart holds below
// the friction angle and slides by Coulomb above it; parked braked on a slope it holds and, let go,
// rolls by the rolling closed form; it climbs a kerb lower than its wheels without being thrown up;
// it crosses a tiled height field's seams and an undulating mesh road's edges at speed as it rolls
// over one height field; it rides a moving platform and a belt; left at rest it sleeps where it
// stands and wakes to a push.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "../fixtures/cell_mesh.h"
#include "Ky/Ky.h"
#include "KyChainSettings.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"
#include "KySlopedGround.h"

namespace wheelsmeetground {
namespace {

using Vec = KyMath::Vector3T<double>;

constexpr double kG = 9.81;
constexpr double kPi = 3.14159265358979323846;

enum class Solver { kDirect, kHybrid, kIterative };
// kNone: a single free wheel, no chassis.
enum class Mount { kNone, kHinge, kCarWheel, kWheelConstraint };
// kNothing: the test lays its own ground.
enum class Ground { kNothing, kPlane, kField, kTiles, kMesh };

const char* name(Solver s) { return s == Solver::kDirect ? "direct" : s == Solver::kHybrid ? "hybrid" : "iterative"; }
const char* name(Mount m) {
  static const char* const k[] = {"free wheel", "hinged cart", "car-wheel cart", "wheel-constraint cart"};
  return k[static_cast<int>(m)];
}
const char* name(Ground g) {
  static const char* const k[] = {"nothing", "plane", "height field", "tiled field", "mesh"};
  return k[static_cast<int>(g)];
}

Ky::KyMaterial* material(const char* label, double mu) {
  auto* m = new Ky::KyMaterial();
  m->setName(label);
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, mu);
  return m;
}

using Profile = std::function<double(double)>;  // the road's height z(x), the same across y

// A height field, a tiled field of 8 x 8 vertex tiles (seams every 8 cells) or a mesh of square
// cells, two triangles each, over x0..x1 and -w..w.
void addProfile(Ky::KyUniverse* u, Ground g, const Profile& z, double x0, double x1, double w, double cell,
                Ky::KyMaterial* m) {
  const int nx = static_cast<int>(std::lround((x1 - x0) / cell)), ny = static_cast<int>(std::lround(2 * w / cell));
  if (g == Ground::kField) {
    Ky::KyArray<double> heights(static_cast<size_t>((nx + 1) * (ny + 1)));
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) heights[static_cast<size_t>(j * (nx + 1) + i)] = z(x0 + i * cell);
    KyTest::addStaticShape(u, new Ky::KyHeightField(nx, ny, cell, cell, x0, -w, heights), m);
  } else if (g == Ground::kTiles) {
    const int64_t res = 8;
    auto* field =
        new Ky::KyTiledHeightField(KyMath::Vector2T<uint64_t>(res, res), KyMath::Vector2T<double>(cell, cell));
    const auto tileOf = [&](double x) { return static_cast<int64_t>(std::floor(x / cell / res)); };
    for (int64_t ty = tileOf(-w); ty <= tileOf(w); ++ty)
      for (int64_t tx = tileOf(x0); tx <= tileOf(x1); ++tx) {
        std::vector<double> h(static_cast<size_t>(res * res));
        for (int64_t lj = 0; lj < res; ++lj)
          for (int64_t li = 0; li < res; ++li)
            h[static_cast<size_t>(lj * res + li)] = z(static_cast<double>(tx * res + li) * cell);
        Ky::KyTiledHeightField::Tile* tile = nullptr;
        field->createTile(Ky::KyTiledHeightField::Coords(tx, ty), h.data(), tile);
      }
    field->updateBoundingBox();
    KyTest::addStaticShape(u, field, m);
  } else if (g == Ground::kMesh) {
    const auto corner = [&](int i, int j) { return Vec(x0 + i * cell, -w + j * cell, z(x0 + i * cell)); };
    KyTest::addStaticShape(u, KyTest::cellMesh(nx, ny, corner), m);
  }
}

// The turn whose matrix has columns f, a, n (right-handed, not a half turn), scalar first.
void quaternionOf(const Vec& f, const Vec& a, const Vec& n, double q[4]) {
  const double s = 0.5 / std::sqrt(1.0 + f.x + a.y + n.z);
  q[0] = 0.25 / s;
  q[1] = (a.z - n.y) * s;
  q[2] = (n.x - f.z) * s;
  q[3] = (f.y - a.x) * s;
}

struct Plan {
  Solver solver = Solver::kDirect;
  Mount mount = Mount::kHinge;
  double h = 1.0 / 60;
  double scale = 1.0;  // every mass
  Ground ground = Ground::kPlane;
  double theta = 0.0;     // a slope falling along +x
  Profile profile;        // in place of the slope, on the grounds other than the plane
  double cell = 0.5;      // of fields and meshes
  double mu = 0.8;        // ground and tyres
  double radius = 0.3;    // of the wheels
  bool across = false;    // heading along +y, across the slope, the wheel axes up it
  double x0 = 4.0;        // the vehicle's middle, along x
  double v0 = 0.0;        // rolling along the heading
  bool sleeps = false;    // the parts keep the default auto-sleep settings
};

testing::Message describe(const Plan& p) {
  testing::Message m;
  m << name(p.mount) << ", " << name(p.solver) << " 1/" << std::lround(1 / p.h) << " s, " << name(p.ground)
    << ", slope " << p.theta * 180 / kPi << " deg" << (p.across ? " across" : "") << ", masses x" << p.scale << ", "
    << p.v0 << " m/s";
  return m;
}

// A universe with a cart of chassis M (1.8 x 1.2 m, its centre 0.3 m over the hubs), wheelbase
// 1.4 m, track 1.2 m, cylinder wheels of r 0.3, 0.2 wide and mass m = M / 10, on the ground of the
// plan; or a single wheel. Released with the frame when it goes.
struct Scene {
  static constexpr double kHalfBase = 0.7, kHalfTrack = 0.6, ride = 0.3;

  explicit Scene(const Plan& plan) : p(plan) {
    Ky::LogSetLevel(Ky::KY_LOG_WARN);
    r = p.radius;
    M = p.mount == Mount::kNone ? 0.0 : 200.0 * p.scale;
    m = 20.0 * p.scale;
    I = 0.5 * m * r * r;
    u = KyTest::startFrameWithUniverse(p.h);
    Ky::KyFrame::instance()->setMaxThreadCount(1);
    u->setGravity(0.0, 0.0, -kG);
    Ky::KySolverParameters* sp = u->getSolverParameters(0);
    if (p.solver == Solver::kHybrid) sp->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
    if (p.solver == Solver::kIterative) {
      KyTest::useChainSettings(sp, (M + m) * kG);
      if (p.h > 0.01) sp->setConstraintIterativeSolverMaxIteration(200);
    }
    road = material("road", p.mu);
    tyre = material("tyre", p.mu);
    slope = KyTest::Slope{p.theta, -4.0, 40.0, 6.0};
    if (p.ground == Ground::kPlane) KyTest::addSlopedPlane(u, slope, road);
    if (p.ground != Ground::kPlane && p.ground != Ground::kNothing) {
      const KyTest::Slope s = slope;
      addProfile(u, p.ground, p.profile ? p.profile : Profile([s](double x) { return s.z(x); }), slope.x0, slope.x1,
                 slope.halfWidth, p.cell, road);
    }
    n = p.profile ? Vec(0, 0, 1) : slope.n();
    const Vec down = p.profile ? Vec(1, 0, 0) : slope.s();
    f = p.across ? Vec(0, 1, 0) : down;
    a = n.cross(f);
  }
  ~Scene() {
    for (Ky::KyConstraint* j : joints) {
      u->removeConstraint(j);
      delete j;
    }
    Ky::KyFrame::release();
  }

  // The ground's point under x (y = 0).
  Vec groundAt(double x) const {
    if (p.profile) return Vec(x, 0.0, p.profile(x));
    return Vec(x, 0.0, slope.z(x));
  }

  Ky::KyPart* addBody(double mass, const double (&inertia)[3], const Vec& at) {
    auto* part = new Ky::KyPart(mass);
    const double tensor[3][3] = {{inertia[0], 0, 0}, {0, inertia[1], 0}, {0, 0, inertia[2]}};
    part->setMassAndInertia(mass, tensor);
    part->setLinearVelocityDamping(0.0);
    part->setAngularVelocityDamping(0.0);
    if (!p.sleeps) part->setAutoSleepThreshold(0.0, 0.0, 0.0, 0.0, 1 << 30);
    double q[4];
    quaternionOf(f, a, n, q);
    part->setOrientationQuaternion(q[0], q[1], q[2], q[3]);
    part->setPosition(at.x, at.y, at.z);
    part->setLinearVelocity(f * p.v0);
    u->addPart(part);
    return part;
  }

  Ky::KyPart* addWheel(const Vec& hub) {
    const double wi[3] = {0.25 * m * r * r + m * 0.04 / 12, I, 0.25 * m * r * r + m * 0.04 / 12};
    Ky::KyPart* w = addBody(m, wi, hub);
    Ky::KyTransform across;  // the cylinder's axis along the part's y, the wheel axis
    const double turn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    across.set(turn);
    auto* g = new Ky::KyCollisionGeometry(new Ky::KyCylinder(r, 0.2));
    g->setTransformRelative(across);
    g->setMaterial(tyre);
    w->addCollisionGeometry(g);
    w->setAngularVelocity(a * (p.v0 / r));
    wheels.push_back(w);
    return w;
  }

  // The vehicle with its middle over x0 (a single wheel's hub there).
  void addVehicle() {
    const Vec base = groundAt(p.x0) + n * r;
    if (p.mount == Mount::kNone) {
      addWheel(base);
      return;
    }
    const double ci[3] = {M * 0.1275, M * 0.2775, M * 0.39};
    chassis = addBody(M, ci, base + n * ride);
    const double k = M * kG / 4 / 0.05;  // sags 5 cm
    const double damping = 2.0 * std::sqrt(k * M / 4);
    for (double x : {kHalfBase, -kHalfBase})
      for (double y : {-kHalfTrack, kHalfTrack}) {
        Vec hub = base + f * x + a * y;
        if (p.profile) hub.z = p.profile(hub.x) + r;
        Ky::KyPart* w = addWheel(hub);
        const double at[3] = {hub.x, hub.y, hub.z}, axis[3] = {a.x, a.y, a.z}, up[3] = {n.x, n.y, n.z};
        Ky::KyConstraint* joint = nullptr;
        if (p.mount == Mount::kHinge) {
          joint = new Ky::KyHinge(w, chassis, at, axis);
        } else if (p.mount == Mount::kCarWheel) {
          auto* cw = new Ky::KyCarWheel(chassis, w, at, up, axis);
          cw->setSuspensionParams(k, damping, 0.05);  // preloaded by the chassis's share
          cw->setControl(Ky::KyCarWheel::kSteeringCoordinate, Ky::KyConstraint::kControlLocked);
          joint = cw;
        } else {
          auto* wc = new Ky::KyWheelConstraint(chassis, w, at, up, axis);
          wc->setLockParameters(Ky::KyWheelConstraint::kVerticalCoordinate, 0.05, std::numeric_limits<double>::max(), k,
                                damping, 0.0);
          auto* sub = new Ky::KyFrictionDirectionPerpendicularToAxisSub();
          sub->setReferenceDirection(Vec(0, 1, 0));
          w->setFrictionDirectionSubscriber(sub);
          joint = wc;
        }
        u->addConstraint(joint);
        joints.push_back(joint);
      }
  }

  int spinCoordinate() const {
    return p.mount == Mount::kHinge      ? Ky::KyHinge::kAngularCoordinate
           : p.mount == Mount::kCarWheel ? Ky::KyCarWheel::kWheelCoordinate
                                         : Ky::KyWheelConstraint::kPitchCoordinate;
  }
  // Each wheel's motor towards a spin (about its axis, relative to the chassis) with at most `torque`.
  void motor(double spin, double torque) {
    for (Ky::KyConstraint* j : joints) {
      j->setControl(spinCoordinate(), Ky::KyConstraint::kControlMotorized);
      j->setMotorParameters(spinCoordinate(), spin, torque, 0.0);
    }
  }
  void brake(double torque) { motor(0.0, torque); }
  void release() {
    for (Ky::KyConstraint* j : joints) j->setControl(spinCoordinate(), Ky::KyConstraint::kControlFree);
  }

  double totalMass() const { return M + m * static_cast<double>(wheels.size()); }
  // The mass it moves as, rolling without slip.
  double rollingMass() const { return totalMass() + static_cast<double>(wheels.size()) * I / (r * r); }
  // What the readings follow: the chassis, or the wheel.
  Ky::KyPart* body() const { return chassis ? chassis : wheels[0]; }
  // The chassis's nose down, about its wheel axis.
  double pitch() const { return std::asin(chassis->getTransform().data()[2]); }
  double hubX() const {
    double sum = 0.0;
    for (Ky::KyPart* w : wheels) sum += w->getPosition().x;
    return sum / static_cast<double>(wheels.size());
  }
  int wheelsOff() const {
    int off = 0;
    for (Ky::KyPart* w : wheels) off += w->getContactCount() == 0;
    return off;
  }
  void step(int count = 1) {
    for (int i = 0; i < count; ++i) Ky::KyFrame::instance()->step();
  }
  int steps(double seconds) const { return static_cast<int>(std::lround(seconds / p.h)); }

  Plan p;
  double r = 0.3, M = 0.0, m = 0.0, I = 0.0;
  Ky::KyUniverse* u = nullptr;
  Ky::KyMaterial* road = nullptr;
  Ky::KyMaterial* tyre = nullptr;
  KyTest::Slope slope{};
  Vec f, a, n;  // heading, wheel axis (left), up
  Ky::KyPart* chassis = nullptr;
  std::vector<Ky::KyPart*> wheels;
  std::vector<Ky::KyConstraint*> joints;
};

const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative};
const Mount kMounts[] = {Mount::kHinge, Mount::kCarWheel, Mount::kWheelConstraint};
const double kSteps[] = {1.0 / 60, 1.0 / 240};

struct Setup {
  Solver solver;
  Mount mount;
};
class WheelsMeetGround : public testing::TestWithParam<Setup> {
 protected:
  Plan plan(double h, Ground g, double scale) const {
    Plan p;
    p.solver = GetParam().solver;
    p.mount = GetParam().mount;
    p.h = h;
    p.ground = g;
    p.scale = scale;
    return p;
  }
};

// ---- Side slope

// Standing across a slope of tan = 0.7 mu the cart does not move, down the slope nor along its
// heading; on tan = 1.3 mu it slides sideways at g (sin - mu cos), every wheel on the ground. The
// iterative solver, stopping at its tolerance (1e-3), lets the rigid cart on hinges turn by 2 to 3
// mrad about the normal while it settles; so turned, its wheels' grip up the slope pushes it along
// its heading and it rolls off, 2 to 7 mm in the measured second and gathering speed (2 cm in 3 s),
// whatever the sweeps (50 to 1000) or the compliance. Solved to 1e-16 it holds to 0.1 mm. Its
// sprung carts keep within the millimetre.
TEST_P(WheelsMeetGround, AcrossASideSlopeItHoldsBelowTheFrictionAngleAndSlidesByCoulombAbove) {
  const double mu = 0.5;
  for (double h : kSteps)
    for (Ground g : {Ground::kPlane, Ground::kField, Ground::kTiles, Ground::kMesh})
      for (double scale : {0.1, 1.0, 10.0})
        for (double tangent : {0.7 * mu, 1.3 * mu}) {
          if (scale != 1.0 && g != Ground::kPlane && g != Ground::kMesh) continue;
          Plan p = plan(h, g, scale);
          p.mu = mu;
          p.theta = std::atan(tangent);
          p.across = true;
          SCOPED_TRACE(describe(p));
          Scene s(p);
          s.addVehicle();
          const Vec down = s.slope.s();
          s.step(s.steps(0.5));
          const Vec x1 = s.body()->getPosition();
          const double v1 = s.body()->getLinearVelocity().dot(down);
          int off = 0;
          const int count = s.steps(1.0);
          for (int i = 0; i < count; ++i) {
            s.step();
            off += s.wheelsOff();
          }
          EXPECT_EQ(off, 0);
          const Vec moved = s.body()->getPosition() - x1;
          if (tangent < mu) {
            const double creep = p.solver == Solver::kIterative && p.mount == Mount::kHinge ? 1e-2 : 1e-3;
            EXPECT_LT(std::fabs(moved.dot(down)), creep);
            EXPECT_LT(std::fabs(moved.dot(s.f)), creep);
          } else {
            const double expected = kG * (std::sin(p.theta) - mu * std::cos(p.theta));
            EXPECT_NEAR((s.body()->getLinearVelocity().dot(down) - v1) / (count * h), expected, 0.02 * expected);
            EXPECT_LT(std::fabs(moved.dot(s.f)), 0.01);
          }
        }
}

// ---- Parked

// Braked on a slope of tan = 0.7 mu the cart holds; its brakes let go, it rolls down at
// g sin M / (M + 4 I / r^2).
TEST_P(WheelsMeetGround, ParkedOnASlopeItHoldsBrakedAndRollsByTheRollingFactorLetGo) {
  const double mu = 0.8;
  for (double h : kSteps)
    for (Ground g : {Ground::kPlane, Ground::kTiles, Ground::kMesh})
      for (double scale : {0.1, 10.0}) {
        Plan p = plan(h, g, scale);
        p.mu = mu;
        p.theta = std::atan(0.7 * mu);
        SCOPED_TRACE(describe(p));
        Scene s(p);
        s.addVehicle();
        s.brake(1e4 * scale);
        s.step(s.steps(0.5));
        const double x1 = s.body()->getPosition().dot(s.f);
        s.step(s.steps(0.5));
        EXPECT_LT(std::fabs(s.body()->getPosition().dot(s.f) - x1), 1e-3);
        s.release();
        const double x2 = s.body()->getPosition().dot(s.f), v2 = s.body()->getLinearVelocity().dot(s.f);
        const int count = s.steps(1.0);
        int off = 0;
        for (int i = 0; i < count; ++i) {
          s.step();
          off += s.wheelsOff();
        }
        EXPECT_EQ(off, 0);
        const double t = count * h;
        const double a = kG * std::sin(p.theta) * s.totalMass() / s.rollingMass();
        EXPECT_NEAR(s.body()->getPosition().dot(s.f) - x2 - v2 * t, 0.5 * a * t * t, 0.01 * a + 0.5 * a * h);
      }
}


// ---- Kerb

// A kerb k high across the road from x = xk on: a static box on the ground.
void addKerb(Scene& s, double xk, double k) {
  Ky::KyPart* kerb = KyTest::addStaticShape(s.u, new Ky::KyBox(20.0, 12.0, k), s.road);
  kerb->setPosition(xk + 10.0, 0.0, 0.5 * k);
}

// The hub's distance behind the kerb's edge where the wheel meets it, over r: turning about the
// edge at speed v the hub rises at v d / r; pushed on at v along the road, at v d / (r - k).
double edgeDistance(double r, double k) { return std::sqrt(1.0 - (1.0 - k / r) * (1.0 - k / r)); }

struct Climb {
  double highest = 0.0;   // of a hub, above r + k
  double fastestUp = 0.0; // a hub's upward speed
  int wheelsUp = 0;       // hubs over the kerb at the end
};

// Driven or rolling at v towards a kerb k high, its front wheels 0.3 m short of it, for `seconds`.
Climb climbKerb(Scene& s, double k, double seconds, bool driven) {
  const double v = s.p.v0;
  const double xk = s.p.x0 + (s.p.mount != Mount::kNone ? Scene::kHalfBase : 0.0) + s.r + 0.3;
  addKerb(s, xk, k);
  s.addVehicle();
  s.step();
  if (driven) s.motor(s.joints[0]->getCoordinateVelocity(s.spinCoordinate()) > 0 ? v / s.r : -v / s.r, 1e4 * s.p.scale);
  Climb c;
  for (int i = 0; i < s.steps(seconds); ++i) {
    s.step();
    for (Ky::KyPart* w : s.wheels) {
      c.highest = std::max(c.highest, w->getPosition().z - s.r - k);
      c.fastestUp = std::max(c.fastestUp, w->getLinearVelocity().z);
    }
  }
  for (Ky::KyPart* w : s.wheels)
    c.wheelsUp += w->getPosition().x > xk && std::fabs(w->getPosition().z - s.r - k) < 2e-3;
  return c;
}

// At walking pace, its wheels' motors holding their spin, the cart climbs a kerb a fifth or two
// fifths of its wheels' radius high: every wheel ends on it at its height, none is thrown above
// it, and no hub rises faster than the kerb's edge lets a hub pushed on at the cart's speed.
TEST_P(WheelsMeetGround, DrivenAtWalkingPaceItClimbsAKerbLowerThanItsWheelsWithoutBeingThrownUp) {
  for (double h : kSteps)
    for (double scale : {0.1, 10.0})
      for (double radius : {0.3, 0.45})
        for (double ratio : {0.2, 0.4}) {
          Plan p = plan(h, Ground::kPlane, scale);
          p.radius = radius;
          p.v0 = 1.0;
          SCOPED_TRACE(describe(p) << ", r " << radius << ", kerb " << ratio << " r");
          Scene s(p);
          const double k = ratio * radius;
          const Climb c = climbKerb(s, k, 3.0, true);
          EXPECT_EQ(c.wheelsUp, 4);
          EXPECT_LT(c.highest, 3e-3);
          EXPECT_LT(c.fastestUp, 1.1 * p.v0 * edgeDistance(radius, k) / (1.0 - ratio) + 0.05);
          EXPECT_NEAR(s.body()->getLinearVelocity().x, p.v0, 0.01);
        }
}

// A free wheel rolling at v meets a kerb k high: about the edge its angular momentum is kept,
// v' = v (1.5 r - k) / (1.5 r), and it rolls up and on at v'' = sqrt(v'^2 - 4/3 g k), without a
// hop: fast enough to climb, v'^2 > 4/3 g k, slow enough to keep to the edge, v'^2 < g (r - k).
TEST(WheelOverAKerb, AFreeWheelClimbsAKerbKeepingItsAngularMomentumAboutTheEdge) {
  struct Case {
    double radius, ratio, v;
  };
  const Case cases[] = {{0.3, 0.2, 1.5}, {0.3, 0.3, 1.6}, {0.6, 0.2, 2.1}};
  for (Solver solver : kSolvers)
    for (double h : kSteps)
      for (double scale : {0.1, 10.0})
        for (const Case& k : cases) {
          Plan p;
          p.solver = solver;
          p.mount = Mount::kNone;
          p.h = h;
          p.scale = scale;
          p.radius = k.radius;
          p.v0 = k.v;
          SCOPED_TRACE(describe(p) << ", r " << k.radius << ", kerb " << k.ratio << " r");
          Scene s(p);
          const double kerb = k.ratio * k.radius;
          const double v1 = k.v * (1.5 * k.radius - kerb) / (1.5 * k.radius);
          ASSERT_GT(v1 * v1, 4.0 / 3.0 * kG * kerb);
          ASSERT_LT(v1 * v1, kG * (k.radius - kerb));
          const Climb c = climbKerb(s, kerb, 1.5, false);
          EXPECT_EQ(c.wheelsUp, 1);
          EXPECT_LT(c.highest, 2e-3);
          EXPECT_LT(c.fastestUp, 1.1 * v1 * edgeDistance(k.radius, kerb) + 0.02);
          const double v2 = std::sqrt(v1 * v1 - 4.0 / 3.0 * kG * kerb);
          EXPECT_NEAR(s.body()->getLinearVelocity().x, v2, 0.03 * v2);
        }
}

// ---- Seams and edges at speed

// A road rising and falling 4 cm over 8 m, or flat: z = A (1 - cos(2 pi x / 8)).
double undulation(double A, double x) { return A * (1.0 - std::cos(2.0 * kPi * x / 8.0)); }

struct Ride {
  std::vector<double> z;  // the followed body's height, every step
  int stepsWithoutContact = 0;
  double largestKick = 0.0;  // the largest change of a hub's vertical speed in a step
  double endSpeed = 0.0;
  double endX = 0.0;
};

Ride ride(const Plan& p) {
  Scene s(p);
  s.addVehicle();
  Ride out;
  std::vector<double> vz(s.wheels.size(), 0.0);
  for (int i = 0; i < s.steps(1.0); ++i) {
    s.step();
    out.z.push_back(s.body()->getPosition().z);
    out.stepsWithoutContact += s.wheelsOff();
    for (size_t k = 0; k < s.wheels.size(); ++k) {
      const double now = s.wheels[k]->getLinearVelocity().z;
      if (i > 0) out.largestKick = std::max(out.largestKick, std::fabs(now - vz[k]));
      vz[k] = now;
    }
  }
  out.endSpeed = s.body()->getLinearVelocity().x;
  out.endX = s.body()->getPosition().x;
  return out;
}

// A free wheel and a car-wheel cart rolling over a tiled field (its seams every 4 m), a mesh and
// one height field of the same road, flat at 10 and 25 m/s or undulating at 10 m/s (faster, a wheel
// leaves it at every crest, as it must: its facets bend by 0.36 degrees): the tiled field and the
// mesh ride as the height field does, to a tenth of a millimetre; every wheel keeps the road every
// step; a hub's vertical speed changes in a step by no more than the bend between two cells and
// gravity give; and the speed is what the height gained leaves. Rolling across the flat mesh a
// wheel tilted by a few nanoradians used to hop where its lowest line passed a vertex, and over a
// crease of the undulating one it used to drop when a step ended just short of the crease.
TEST(WheelsAtSpeed, TileSeamsAndMeshEdgesRideAsOneHeightField) {
  struct Road {
    double A, v;
  };
  const Road roads[] = {{0.0, 10.0}, {0.0, 25.0}, {0.02, 10.0}};
  const double cell = 0.5;
  for (Solver solver : kSolvers)
    for (Mount mount : {Mount::kNone, Mount::kCarWheel})
      for (const Road& road : roads)
        for (double h : kSteps) {
          const double A = road.A, v = road.v;
          Plan p;
          p.solver = solver;
          p.mount = mount;
          p.h = h;
          p.v0 = v;
          p.x0 = 1.0;
          p.cell = cell;
          p.profile = [A](double x) { return undulation(A, x); };
          SCOPED_TRACE(describe(p) << ", undulating " << A << " m");
          p.ground = Ground::kField;
          const Ride reference = ride(p);
          const double bend = A * std::pow(2.0 * kPi / 8.0, 2) * cell;  // z'' cell
          // Rolling, the kinetic energy M_rolling v^2 / 2 trades with M g z.
          const double factor = mount == Mount::kNone ? 2.0 / 3.0 : 280.0 / 320.0;
          for (Ground g : {Ground::kField, Ground::kTiles, Ground::kMesh}) {
            SCOPED_TRACE(name(g));
            p.ground = g;
            const Ride r = g == Ground::kField ? reference : ride(p);
            EXPECT_EQ(r.stepsWithoutContact, 0);
            double apart = 0.0;
            for (size_t i = 0; i < r.z.size(); ++i) apart = std::max(apart, std::fabs(r.z[i] - reference.z[i]));
            EXPECT_LT(apart, 1e-4);
            EXPECT_LT(r.largestKick, 1.5 * v * bend + kG * h + 0.02);
            const double climbed = undulation(A, r.endX) - undulation(A, p.x0);
            const double expected = std::sqrt(v * v - 2.0 * kG * factor * climbed);
            EXPECT_NEAR(r.endSpeed, expected, 0.005 * v);
          }
        }
}

// ---- Platform and belt

// An animated box 40 x 12 m under the wheels, its top at z = 0.
Ky::KyPart* addDeck(Scene& s) {
  auto* deck = new Ky::KyPart();
  deck->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(40.0, 12.0, 1.0), s.road));
  deck->setPosition(14.0, 0.0, -0.5);
  s.u->addPart(deck);
  return deck;
}

// On a belt running at u (an animated deck whose surface moves), a free wheel set down at rest is
// taken to u / 3 spinning backwards at 2 u / (3 r), a braked cart to u, and a free cart to
// u 4 I / r^2 / M_rolling.
TEST_P(WheelsMeetGround, OnABeltABrakedCartRidesAtItsSpeedAFreeOneByItsWheelsInertia) {
  const double u = 2.0;
  for (double h : kSteps)
    for (double scale : {0.1, 10.0})
      for (bool braked : {true, false}) {
        Plan p = plan(h, Ground::kNothing, scale);
        SCOPED_TRACE(describe(p) << (braked ? ", braked" : ", free"));
        Scene s(p);
        addDeck(s)->setLinearVelocity(Vec(u, 0, 0));
        s.addVehicle();
        if (braked) s.brake(1e4 * scale);
        s.step(s.steps(1.0));
        const double expected = braked ? u : u * 4 * s.I / (s.r * s.r) / s.rollingMass();
        EXPECT_NEAR(s.body()->getLinearVelocity().x, expected, 0.01 * u);
        EXPECT_EQ(s.wheelsOff(), 0);
      }
}

TEST(WheelOnABelt, AFreeWheelIsTakenToAThirdOfTheBeltsSpeedSpinningBackwards) {
  const double u = 2.0;
  for (Solver solver : kSolvers)
    for (double h : kSteps)
      for (double scale : {0.1, 10.0}) {
        Plan p;
        p.solver = solver;
        p.mount = Mount::kNone;
        p.ground = Ground::kNothing;
        p.h = h;
        p.scale = scale;
        SCOPED_TRACE(describe(p));
        Scene s(p);
        addDeck(s)->setLinearVelocity(Vec(u, 0, 0));
        s.addVehicle();
        s.step(s.steps(1.0));
        EXPECT_NEAR(s.body()->getLinearVelocity().x, u / 3, 0.01 * u);
        EXPECT_NEAR(s.body()->getAngularVelocity().y, -2 * u / (3 * s.r), 0.01 * u / s.r);
      }
}

// The host moves a platform (an animated deck) at 1 m/s, then speeds it up at 2 m/s^2 from 0.5 s
// on; moves it through `seconds` and gives the deck's travel.
double movePlatform(Scene& s, Ky::KyPart* deck, double seconds, const std::function<void(double)>& each) {
  const double u = 1.0, acc = 2.0;
  double t = 0.0, move = 0.0;
  for (int i = 0; i < s.steps(seconds); ++i) {
    t += s.p.h;
    move = t < 0.5 ? u * t : u * t + 0.5 * acc * (t - 0.5) * (t - 0.5);
    const double at[3] = {14.0 + move, 0.0, -0.5};
    deck->setPositionKinematic(at, s.p.h);
    s.step();
    each(move);
  }
  return move;
}

// A braked cart riding on the platform stays where it stands on it, through the speeding up too:
// its hubs move on the deck only as far as the chassis's pitch on its springs rolls the braked
// wheels, r times the pitch.
TEST_P(WheelsMeetGround, OnAMovingPlatformABrakedCartRidesWhereItStands) {
  for (double h : kSteps)
    for (double scale : {0.1, 10.0}) {
      Plan p = plan(h, Ground::kNothing, scale);
      p.v0 = 1.0;
      SCOPED_TRACE(describe(p));
      Scene s(p);
      Ky::KyPart* deck = addDeck(s);
      s.addVehicle();
      for (Ky::KyPart* w : s.wheels) w->setAngularVelocity(Vec(0, 0, 0));
      s.brake(1e4 * scale);
      const double x0 = s.hubX(), pitch0 = s.pitch();
      double worst = 0.0;
      int off = 0;
      movePlatform(s, deck, 1.5, [&](double move) {
        worst = std::max(worst, std::fabs(s.hubX() - x0 - move + s.r * (s.pitch() - pitch0)));
        off += s.wheelsOff();
      });
      EXPECT_LT(worst, 1e-3);
      EXPECT_EQ(off, 0);
    }
}

// A free wheel on it: rolling on the speeding deck without slip, it speeds up at a third of the
// deck's rate, a I / r^2 / (m + I / r^2).
TEST(WheelOnAPlatform, AFreeWheelSpeedsUpAtAThirdOfThePlatformsRate) {
  for (Solver solver : kSolvers)
    for (double h : kSteps)
      for (double scale : {0.1, 10.0}) {
        Plan p;
        p.solver = solver;
        p.mount = Mount::kNone;
        p.ground = Ground::kNothing;
        p.h = h;
        p.scale = scale;
        p.v0 = 1.0;
        SCOPED_TRACE(describe(p));
        Scene s(p);
        Ky::KyPart* deck = addDeck(s);
        s.addVehicle();
        s.wheels[0]->setAngularVelocity(Vec(0, 0, 0));
        int off = 0;
        movePlatform(s, deck, 1.5, [&](double) { off += s.wheelsOff(); });
        // Riding at the deck's speed until 0.5 s, then a third of its 2 m/s^2 for 1 s.
        EXPECT_NEAR(s.body()->getLinearVelocity().x, 1.0 + 2.0 / 3.0, 0.01);
        EXPECT_EQ(off, 0);
      }
}

// ---- At rest

struct Rested {
  bool asleep = false;
  double drift = 0.0;      // of any part, from 0.5 s on
  double pushed = 0.0;     // speed along x half a second after the push
  double expected = 0.0;   // rolling: J / M_rolling
  bool awake = false;
};

// Set down on the ground and left alone for 6 s with the default sleep settings, then pushed along
// x by an impulse at the body's centre worth 0.5 m/s of rolling.
Rested restAndPush(Plan p) {
  p.sleeps = true;
  Scene s(p);
  s.addVehicle();
  std::vector<Ky::KyPart*> parts = s.wheels;
  if (s.chassis) parts.push_back(s.chassis);
  std::vector<Vec> at;
  Rested out;
  for (int i = 0; i < s.steps(6.0); ++i) {
    s.step();
    if (i + 1 == s.steps(0.5))
      for (Ky::KyPart* q : parts) at.push_back(q->getPosition());
    if (i + 1 > s.steps(0.5))
      for (size_t k = 0; k < parts.size(); ++k)
        out.drift = std::max(out.drift, (parts[k]->getPosition() - at[k]).norm());
  }
  out.asleep = true;
  for (Ky::KyPart* q : parts) out.asleep = out.asleep && !q->isDynamicsAwake();
  out.expected = 0.5;
  s.body()->addImpulse(Vec(0.5 * s.rollingMass(), 0.0, 0.0));
  s.step(s.steps(0.5));
  out.awake = true;
  for (Ky::KyPart* q : parts) out.awake = out.awake && q->isDynamicsAwake();
  out.pushed = s.body()->getLinearVelocity().x;
  return out;
}

void expectRestsAndRolls(const Rested& r) {
  EXPECT_TRUE(r.asleep);
  EXPECT_LT(r.drift, 1e-4);
  EXPECT_TRUE(r.awake);
  EXPECT_NEAR(r.pushed, r.expected, 0.02 * r.expected);
}

// Left at rest on every ground the cart falls asleep where it stands, and a push wakes it to roll
// off at J / M_rolling.
TEST_P(WheelsMeetGround, AtRestItSleepsWhereItStandsAndAPushRollsItOff) {
  for (double h : kSteps)
    for (Ground g : {Ground::kPlane, Ground::kField, Ground::kTiles, Ground::kMesh})
      for (double scale : {0.1, 10.0}) {
        Plan p = plan(h, g, scale);
        SCOPED_TRACE(describe(p));
        expectRestsAndRolls(restAndPush(p));
      }
}

TEST(WheelAtRest, AFreeWheelSleepsWhereItStandsAndAPushRollsItOff) {
  for (Solver solver : kSolvers)
    for (double h : kSteps)
      for (Ground g : {Ground::kPlane, Ground::kField, Ground::kTiles, Ground::kMesh})
        for (double scale : {0.1, 10.0}) {
          Plan p;
          p.solver = solver;
          p.mount = Mount::kNone;
          p.h = h;
          p.ground = g;
          p.scale = scale;
          SCOPED_TRACE(describe(p));
          expectRestsAndRolls(restAndPush(p));
        }
}

INSTANTIATE_TEST_SUITE_P(EverySolver, WheelsMeetGround,
                         testing::Values(Setup{Solver::kDirect, Mount::kHinge},
                                         Setup{Solver::kDirect, Mount::kCarWheel},
                                         Setup{Solver::kDirect, Mount::kWheelConstraint},
                                         Setup{Solver::kHybrid, Mount::kHinge},
                                         Setup{Solver::kHybrid, Mount::kCarWheel},
                                         Setup{Solver::kHybrid, Mount::kWheelConstraint},
                                         Setup{Solver::kIterative, Mount::kHinge},
                                         Setup{Solver::kIterative, Mount::kCarWheel},
                                         Setup{Solver::kIterative, Mount::kWheelConstraint}),
                         [](const testing::TestParamInfo<Setup>& info) {
                           std::string s = std::string(name(info.param.solver)) + name(info.param.mount);
                           const auto odd = [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); };
                           s.erase(std::remove_if(s.begin(), s.end(), odd), s.end());
                           return s;
                         });

}  // namespace
}  // namespace wheelsmeetground
