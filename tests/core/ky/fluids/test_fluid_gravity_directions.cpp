// The same floating scene built by hosts whose gravity points along -z, -y, -x or an oblique
// direction, the water's surface across it: a box, a sphere, a long and a short cylinder and a
// long and a stubby capsule, upright or tilted, feel the same buoyancy force and torque turned
// into the host's frame, and float the same way, at the draft where the displaced water weighs
// the body.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace fluid_gravity_directions {

using Vec = KyMath::Vector3T<double>;
using Quat = KyMath::QuaternionT<double>;
constexpr double kG = 9.81;
constexpr double kRho = 1000.0;

const char* const kSolvers[] = {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};
const double kSteps[] = {1.0 / 60.0, 1.0 / 240.0};

// Turns the z-up scene into a host's frame: up stays +z, becomes +y, +x, or an oblique direction.
const Quat kHosts[] = {Quat(), Quat(Vec(1, 0, 0), -M_PI / 2), Quat(Vec(0, 1, 0), M_PI / 2),
                       Quat(Vec(1, 2, 3) * (1 / std::sqrt(14.0)), 1.1)};
const char* const kHostNames[] = {"gravity -z", "gravity -y", "gravity -x", "oblique gravity"};

Vec turn(const Quat& q, const Vec& v) { return q.rotate(v); }
Vec unturn(const Quat& q, const Vec& v) { return Quat(q.w, -q.x, -q.y, -q.z).rotate(v); }

enum Shape { kBox, kSphere, kLongCylinder, kDrum, kCapsule, kStubbyCapsule };
const char* shapeName(Shape s) {
  const char* names[] = {"box", "sphere", "long cylinder", "drum", "capsule", "stubby capsule"};
  return names[s];
}
const Shape kShapes[] = {kBox, kSphere, kLongCylinder, kDrum, kCapsule, kStubbyCapsule};

// Shapes of size s with their axis (or shortest side) along z: a 1 x 0.6 x 0.4 box, a sphere of
// radius 0.3, a cylinder of radius 0.2 and length 1, a drum of radius 0.5 and height 0.4 and a
// capsule of radius 0.5 and straight length 0.1 (both wider than long: they float as four
// thinner pieces), a capsule of radius 0.2 and straight length 0.6. halfHeight: upright.
Ky::KyGeometry* makeShape(Shape shape, double s) {
  switch (shape) {
    case kBox: return new Ky::KyBox(s, 0.6 * s, 0.4 * s);
    case kSphere: return new Ky::KySphere(0.3 * s);
    case kLongCylinder: return new Ky::KyCylinder(0.2 * s, s);
    case kDrum: return new Ky::KyCylinder(0.5 * s, 0.4 * s);
    case kCapsule: return new Ky::KyCapsule(0.2 * s, 0.6 * s);
    default: return new Ky::KyCapsule(0.5 * s, 0.1 * s);
  }
}
double halfHeight(Shape shape, double s) {
  const double h[] = {0.2, 0.3, 0.5, 0.2, 0.5, 0.55};
  return h[shape] * s;
}

// The wet volume of the upright shapes whose law is closed: box and drum (prisms) and sphere,
// with the centre at z under a level at 0.
double uprightWetVolume(Shape shape, double s, double z) {
  const double a = halfHeight(shape, s), k = std::min(2 * a, std::max(0.0, a - z));
  if (shape == kBox) return 0.6 * s * s * k;
  if (shape == kDrum) return M_PI * 0.25 * s * s * k;
  return M_PI * k * k * (3 * a - k) / 3;  // sphere
}
double shapeVolume(Shape shape, double s) {
  if (shape == kLongCylinder) return M_PI * 0.04 * s * s * s;
  if (shape == kCapsule || shape == kStubbyCapsule) {
    const double r = (shape == kCapsule ? 0.2 : 0.5) * s, l = (shape == kCapsule ? 0.6 : 0.1) * s;
    return M_PI * r * r * (l + 4 * r / 3);
  }
  return uprightWetVolume(shape, s, -1e9);
}

// Sums every hand-over of one step per geometry and vetoes it, so nothing moves.
struct Recorder : Ky::KyFluidState::Subscriber {
  std::map<const Ky::KyCollisionGeometry*, std::pair<Vec, Vec>> sums;
  bool filterForces(Ky::KyCollisionGeometry* g, double f[3], double t[3], bool) override {
    sums[g].first += Vec(f[0], f[1], f[2]);
    sums[g].second += Vec(t[0], t[1], t[2]);
    return false;
  }
};

// A universe in host frame `host` with water below the level 0 and gravity g down.
Ky::KyUniverse* startHost(const Quat& host, double h, const char* solver) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  const Vec g = turn(host, Vec(0, 0, -kG));
  u->setGravity(g.x, g.y, g.z);
  u->setAutoSleep(false);
  if (*solver) u->getSolverParameters(0)->setConstraintSolverByName(solver);
  u->addFluidState(new Ky::KyPlanarFluidState(0.0));
  return u;
}

// A part carrying the shape with its centre of mass at the shape's centre, posed `pose` at `at`
// in the z-up scene and turned into the host's frame.
Ky::KyPart* addBody(Ky::KyUniverse* u, const Quat& host, Shape shape, double s, double mass, const Quat& pose,
                    const Vec& at, const Ky::KyCollisionGeometry** geometry = nullptr) {
  auto* part = new Ky::KyPart(mass);
  auto* g = new Ky::KyCollisionGeometry(makeShape(shape, s));
  part->addCollisionGeometry(g);
  part->resetInertiaAndCOMFromCollisionGeometry();
  part->setMass(mass);
  const Quat q = host * pose;
  part->setOrientationQuaternion(q.w, q.x, q.y, q.z);
  const Vec p = turn(host, at);
  part->setPosition(p.x, p.y, p.z);
  u->addPart(part);
  g->enableFluidInteraction(true);
  if (geometry) *geometry = g;
  return part;
}

// Tilted by `angle` about the horizontal direction at `azimuth` from x.
Quat tilt(double angle, double azimuth) { return Quat(Vec(std::cos(azimuth), std::sin(azimuth), 0), angle); }

// Held still at one pose, each shape gets from the water the force and torque it gets under
// gravity -z, turned into the host's frame; upright, the force is the weight of the displaced
// water. Tilts up to 0.6 rad about horizontal axes at several azimuths, centres from deep in the
// water to barely wet, sizes 0.1 to 10. A drum or stubby capsule tilted less than 45 degrees
// had its four floating pieces set along world axes: between hosts its force differed by up to
// half where little of it was wet, and its torque by 16 to 40 % at the drafts of light floats.
TEST(FluidGravityDirections, BuoyancyTurnsWithTheHostsGravity) {
  struct Pose {
    Shape shape;
    double s, angle, azimuth, z;
  };
  std::vector<Pose> poses;
  for (Shape shape : kShapes)
    for (double s : {0.1, 1.0, 10.0})
      for (double angle : {0.0, 0.3, 0.6})
        for (double azimuth : {0.0, 0.5, 1.2})
          for (double depth : {-0.6, 0.0, 0.5})
            if (angle != 0.0 || azimuth == 0.0) poses.push_back({shape, s, angle, azimuth, depth * halfHeight(shape, s)});
  // Each host's bodies side by side in one universe, 30 m apart; one step records their forces.
  std::vector<std::pair<Vec, Vec>> got[4];
  for (int i = 0; i < 4; ++i) {
    Ky::KyUniverse* u = startHost(kHosts[i], 1.0 / 60.0, "");
    auto* recorder = new Recorder;  // owned by the state
    u->getFluidState(0)->setSubscriber(recorder);
    std::vector<const Ky::KyCollisionGeometry*> geometries;
    for (size_t k = 0; k < poses.size(); ++k) {
      const Pose& p = poses[k];
      const Ky::KyCollisionGeometry* g = nullptr;
      addBody(u, kHosts[i], p.shape, p.s, 1.0, tilt(p.angle, p.azimuth), Vec(30.0 * k, 0, p.z), &g);
      geometries.push_back(g);
    }
    Ky::KyFrame::instance()->step();
    for (const Ky::KyCollisionGeometry* g : geometries) {
      const std::pair<Vec, Vec>& sum = recorder->sums[g];
      got[i].push_back({unturn(kHosts[i], sum.first), unturn(kHosts[i], sum.second)});
    }
    Ky::KyFrame::release();
  }
  for (size_t k = 0; k < poses.size(); ++k) {
    const Pose& p = poses[k];
    SCOPED_TRACE(testing::Message() << shapeName(p.shape) << " x" << p.s << " tilt " << p.angle << " at azimuth "
                                    << p.azimuth << ", centre at " << p.z);
    const double weight = kRho * kG * std::pow(p.s, 3);  // of a cube of water of the shape's size
    const Vec& force = got[0][k].first;
    EXPECT_GT(force.z, 1e-3 * weight);
    for (int i = 1; i < 4; ++i) {
      SCOPED_TRACE(kHostNames[i]);
      EXPECT_LT((got[i][k].first - force).norm(), 1e-9 * weight);
      EXPECT_LT((got[i][k].second - got[0][k].second).norm(), 1e-9 * weight * p.s);
    }
    if (p.angle == 0.0 && (p.shape == kBox || p.shape == kSphere || p.shape == kDrum)) {
      EXPECT_NEAR(kRho * kG * uprightWetVolume(p.shape, p.s, p.z), force.z, 1e-9 * weight);
    }
  }
}

// The floating scene: the six shapes side by side, upright and released a tenth of their half
// height above their draft, and each again tilted by 0.3 rad about an axis off the world axes and
// released at its centre's draft, all a fifth to nine tenths as dense as water, sizes 0.1 to 10,
// under each solver at 1/60 and 1/240 s. Over two heave periods every body moves as it does under
// gravity -z, turned into the host's frame; and the upright box, sphere and drum heave about the
// draft where the water they displace weighs them.
TEST(FluidGravityDirections, TheFloatingSceneFloatsTheSameWhicheverWayGravityPoints) {
  for (double s : {0.1, 1.0, 10.0})
    for (double ratio : {0.2, 0.5, 0.9})
      for (const char* solver : kSolvers)
        for (double h : kSteps) {
          SCOPED_TRACE(testing::Message() << "x" << s << " density " << ratio << " "
                                          << (*solver ? solver : "direct") << " at 1/" << std::lround(1 / h) << " s");
          // Archimedes' draft of an upright box, sphere or drum: bisect the wet volume.
          auto draft = [&](Shape shape) {
            const double m = ratio * kRho * shapeVolume(shape, s);
            double lo = -halfHeight(shape, s), hi = halfHeight(shape, s);
            for (int i = 0; i < 100; ++i) {
              const double mid = (lo + hi) / 2;
              (uprightWetVolume(shape, s, mid) * kRho > m ? lo : hi) = mid;
            }
            return lo;
          };
          const double period = 2 * M_PI * std::sqrt(2 * halfHeight(kBox, s) / kG);
          const int steps = static_cast<int>(std::ceil(2 * period / h));
          // Poses (centre, then the tip of the local z axis) of every body, per step, per host.
          std::vector<std::vector<Vec>> track[4];
          std::vector<double> meanHeight[4];
          for (int i = 0; i < 4; ++i) {
            Ky::KyUniverse* u = startHost(kHosts[i], h, solver);
            std::vector<Ky::KyPart*> parts;
            std::vector<Shape> shapes;
            int slot = 0;
            for (bool tilted : {false, true})
              for (Shape shape : kShapes) {
                // The closed-form draft where there is one, else the centre at the level.
                const bool closed = shape == kBox || shape == kSphere || shape == kDrum;
                const double mass = ratio * kRho * shapeVolume(shape, s);
                const double z = (closed ? draft(shape) : 0.0) + (tilted ? 0.0 : 0.1 * halfHeight(shape, s));
                parts.push_back(addBody(u, kHosts[i], shape, s, mass, tilted ? tilt(0.3, 0.5) : Quat(),
                                        Vec(3.0 * s * slot++, 0, z)));
                shapes.push_back(shape);
              }
            meanHeight[i].assign(parts.size(), 0.0);
            for (int n = 0; n < steps; ++n) {
              Ky::KyFrame::instance()->step();
              std::vector<Vec> poses;
              for (size_t k = 0; k < parts.size(); ++k) {
                const Ky::KyTransform t = parts[k]->getTransform();
                const Vec c = unturn(kHosts[i], t.getTranslation());
                const double* d = t.data();
                poses.push_back(c);
                poses.push_back(unturn(kHosts[i], Vec(d[8], d[9], d[10])) * s);
                meanHeight[i][k] += c.z / steps;
              }
              track[i].push_back(poses);
            }
            Ky::KyFrame::release();
            for (int k = 0; k < 3; ++k) {  // the upright box, sphere and drum
              const Shape shape = shapes[k == 2 ? 3 : k];
              SCOPED_TRACE(testing::Message() << kHostNames[i] << ", upright " << shapeName(shape));
              EXPECT_NEAR(draft(shape), meanHeight[i][k == 2 ? 3 : k], 0.02 * halfHeight(shape, s));
            }
          }
          for (int i = 1; i < 4; ++i) {
            double worst = 0.0;
            size_t worstBody = 0;
            for (int n = 0; n < steps; ++n)
              for (size_t j = 0; j < track[0][n].size(); ++j) {
                const double e = (track[i][n][j] - track[0][n][j]).norm();
                if (e > worst) worst = e, worstBody = j / 2;
              }
            EXPECT_LT(worst, 1e-6 * s) << kHostNames[i] << ", worst: " << (worstBody >= 6 ? "tilted " : "upright ")
                                       << shapeName(kShapes[worstBody % 6]);
          }
        }
}

}  // namespace fluid_gravity_directions
