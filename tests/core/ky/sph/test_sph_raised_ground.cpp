// SPH water resting in a pen on ground that the host moves into it (public headers only): a box,
// level set or plane moved up, a height field's heights edited up, a lift moving up with its
// velocity set, a wall pushed in. The water comes out onto the ground's new top without being
// thrown, and water on ground that does not move stays on its top. Sunk particles used to stay
// sunk (1 cm raised under particles of 5 cm left them 1 cm inside for good) or be thrown out by
// the boundary push at up to its distance a step (6 m/s over the water at 1/240 s); water deeper
// than a few layers sank half a radius into the floor along the walls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace sph_raised_ground {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;

enum class Ground { kBox, kHeightField, kLevelSet, kPlane };
const char* name(Ground g) {
  return g == Ground::kBox ? "box" : g == Ground::kHeightField ? "height field" : g == Ground::kLevelSet ? "level set"
                                                                                                         : "plane";
}

// A pen of four static walls reaching below the ground, its +x wall movable, on ground with its
// top at z = 0, holding 6 x 6 x `layers` particles of radius r laid 2r apart at the gas constant
// the step holds.
struct Pen {
  Pen(Ground g, double h, double r, double density, int layers) : r(r) {
    Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
    u->setGravity(0.0, 0.0, -kG);
    u->setAutoSleep(false);
    ground = new Ky::KyPart(1.0);
    Ky::KyGeometry* shape = nullptr;
    if (g == Ground::kHeightField) {
      field = new Ky::KyHeightField(10, 10, 0.1, 0.1, 0.0);
      shape = field;
    } else if (g == Ground::kPlane) {
      shape = new Ky::KyPlane();
    } else {
      base = -0.2;
      shape = new Ky::KyBox(1.0, 1.0, 0.4);
      if (g == Ground::kLevelSet) {
        Ky::KySmartPtr<Ky::KyGeometry> slab(shape);
        const uint32_t cells[3] = {8, 8, 8};
        shape = Ky::KyLevelSetSDF::createFromGeometry(slab.get(), Ky::KyTransform::createIdentity(), 0.15f, cells,
                                                      0.05, 8, Vec(0, 0, 0));
      }
    }
    ground->addCollisionGeometry(new Ky::KyCollisionGeometry(shape));
    ground->setControl(Ky::KyPart::kStatic);
    ground->setPosition(0.0, 0.0, base);
    u->addPart(ground);
    half = n * r;
    auto wall = [&](double x, double y, double lx, double ly) {
      auto* part = new Ky::KyPart(1.0);
      part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(lx, ly, 0.6)));
      part->setControl(Ky::KyPart::kStatic);
      part->setPosition(x, y, 0.0);
      u->addPart(part);
      return part;
    };
    wall(-half - kWall / 2, 0.0, kWall, 2 * half + 2 * kWall);
    pusher = wall(half + kWall / 2, 0.0, kWall, 2 * half + 2 * kWall);
    wall(0.0, -half - kWall / 2, 2 * half, kWall);
    wall(0.0, half + kWall / 2, 2 * half, kWall);
    water = new Ky::KySphParticleSystem(n * n * layers, float(r), float(4 * r), float(density), 1,
                                        Ky::KyParticleSystem::kLayoutSeparate);
    water->build();
    const double c = 0.3 * 4 * r / h;  // the speed of sound the step holds
    water->getSphForce()->setGasConstant(std::min(10000.0, c * c * density / 5.0));
    const double gravity[3] = {0.0, 0.0, -kG};
    water->getSphForce()->setGravity(gravity);
    const uint32_t cells[3] = {uint32_t(n / 2 + 4), uint32_t(n / 2 + 4), uint32_t(layers / 2 + 6)};
    water->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, r * layers), cells, 4 * r));
    for (int k = 0; k < layers; ++k)
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          const double p[3] = {-half + r + 2 * r * i, -half + r + 2 * r * j, r + 2 * r * k}, v[3] = {0, 0, 0};
          water->addParticle(p, v);
        }
    u->addExtension(water);
  }
  ~Pen() { Ky::KyFrame::release(); }
  Pen(const Pen&) = delete;
  Pen& operator=(const Pen&) = delete;

  // Moves the ground's top up by `by` in one go: the part moved, or the heights edited.
  void raise(double by) {
    top += by;
    if (!field) {
      ground->setPosition(0.0, 0.0, base + top);
      return;
    }
    Ky::KyArray<double> heights = field->getHeights();
    for (double& z : heights) z = top;
    field->setHeights(heights);
    field->update();
  }
  const float* x(int32_t i) const {
    return reinterpret_cast<const float*>(water->getPropertyValueAt(water->getParticlePositionIndex(), i));
  }
  const float* v(int32_t i) const {
    return reinterpret_cast<const float*>(water->getPropertyValueAt(water->getVelocityIndex(), i));
  }
  // The root mean square of the particles' speeds relative to `frame`.
  double rmsSpeed(double frame = 0.0) const {
    double sum = 0.0;
    for (int32_t i = 0; i < water->getParticleCount(); ++i) {
      const float* u = v(i);
      sum += double(u[0]) * u[0] + double(u[1]) * u[1] + (u[2] - frame) * (u[2] - frame);
    }
    return std::sqrt(sum / water->getParticleCount());
  }
  // How far the lowest particle's centre lies over the ground's top.
  double lowest() const {
    double low = 1e9;
    for (int32_t i = 0; i < water->getParticleCount(); ++i) low = std::min(low, double(x(i)[2]) - top);
    return low;
  }
  // How far the particle nearest the pushed wall's inner face lies from it, its face at `face`.
  double nearestToWall(double face) const {
    double near = 1e9;
    for (int32_t i = 0; i < water->getParticleCount(); ++i) near = std::min(near, face - double(x(i)[0]));
    return near;
  }
  double meanHeight() const {
    double sum = 0.0;
    for (int32_t i = 0; i < water->getParticleCount(); ++i) sum += x(i)[2];
    return sum / water->getParticleCount() - top;
  }
  static int stepsOf(double seconds) { return int(std::lround(seconds / Ky::KyFrame::instance()->getTimeStep())); }
  static void run(double seconds) { KyTest::runSteps(stepsOf(seconds)); }

  static constexpr int n = 6;
  static constexpr double kWall = 0.05;
  double r, half = 0.0, base = 0.0, top = 0.0;
  Ky::KyPart* ground = nullptr;
  Ky::KyPart* pusher = nullptr;
  Ky::KyHeightField* field = nullptr;
  Ky::KySphParticleSystem* water = nullptr;
};

// The neighbouring scenes: steps of 1/60 and 1/240 s, radii of 1.25 to 5 cm (1.25 cm water does
// not hold together at 1/60 s even at rest), rest densities 1000 and 10000.
struct Case {
  double h, r, density;
};
std::vector<Case> cases() {
  std::vector<Case> out;
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double r : {0.0125, 0.025, 0.05})
      for (double density : {1000.0, 10000.0})
        if (!(r < 0.02 && h > 1.0 / 200.0)) out.push_back({h, r, density});
  return out;
}

testing::Message describe(const Case& c) {
  return testing::Message() << "1/" << std::lround(1.0 / c.h) << " s, r " << c.r << ", density " << c.density;
}

// Raised by 1 and 3 cm in one step under three settled layers: after 0.3 s no particle is inside
// the ground by more than a twentieth of its radius and the water's mean height over the new top is
// what it was over the old one; meanwhile the water moves no faster, in the mean, than it did at
// rest plus the raise over 0.04 s.
TEST(SphRaisedGround, WaterOnGroundRaisedUnderItComesOutOntoItsTopUnthrown) {
  for (Ground g : {Ground::kBox, Ground::kHeightField, Ground::kLevelSet, Ground::kPlane})
    for (const Case& c : cases())
      for (double raise : {0.01, 0.03}) {
        SCOPED_TRACE(describe(c) << ", " << name(g) << " raised " << raise);
        Pen pen(g, c.h, c.r, c.density, 3);
        pen.run(1.0);
        const double rest = pen.rmsSpeed(), height = pen.meanHeight();
        ASSERT_GT(pen.lowest(), 0.99 * c.r);
        pen.raise(raise);
        double fastest = 0.0;
        for (int k = 0; k < Pen::stepsOf(0.3); ++k) {
          Ky::KyFrame::instance()->step();
          fastest = std::max(fastest, pen.rmsSpeed());
        }
        EXPECT_GT(pen.lowest(), 0.95 * c.r);
        EXPECT_NEAR(pen.meanHeight(), height, 0.25 * c.r);
        EXPECT_LT(fastest, rest + raise / 0.04);
      }
}

// A lift (box, level set or plane) carrying settled water up at 0.25 m/s, its velocity set, also
// when the host starts it 1 cm above where the water rests: after 0.3 s the water rides on its top
// as it rested on it (no particle in by more than the lift's travel over a step), and relative to
// the lift it never moves, in the mean, faster than at rest plus the jump over 0.04 s.
TEST(SphRaisedGround, WaterOnALiftRidesOnItsTop) {
  constexpr double kSpeed = 0.25;
  for (Ground g : {Ground::kBox, Ground::kLevelSet, Ground::kPlane})
    for (const Case& c : cases())
      for (double jump : {0.0, 0.01}) {
        SCOPED_TRACE(describe(c) << ", " << name(g) << " lift, jump " << jump);
        Pen pen(g, c.h, c.r, c.density, 3);
        pen.run(1.0);
        const double rest = pen.rmsSpeed(), height = pen.meanHeight();
        pen.ground->setControl(Ky::KyPart::kAnimated);
        double fastest = 0.0, climbed = jump;
        for (int k = 0; k < Pen::stepsOf(0.3); ++k) {
          climbed += kSpeed * c.h;
          pen.top = climbed;
          pen.ground->setPosition(0.0, 0.0, pen.base + climbed);
          pen.ground->setLinearVelocity(Ky::KyPart::Vector3(0.0, 0.0, kSpeed));
          Ky::KyFrame::instance()->step();
          fastest = std::max(fastest, pen.rmsSpeed(kSpeed));
        }
        EXPECT_GT(pen.lowest(), 0.95 * c.r - kSpeed * c.h);
        EXPECT_NEAR(pen.meanHeight(), height, 0.25 * c.r);
        EXPECT_LT(fastest, rest + kSpeed + jump / 0.04);
      }
}

// A wall pushed 1 and 3 cm into the water in one step, and one moving in at 0.25 m/s with its
// velocity set: after 0.3 s no particle is inside it by more than a twentieth of its radius, and
// the water never moves, in the mean, faster than at rest plus the push over 0.04 s (or the wall's
// speed and the water it sets going, at most twice its own).
TEST(SphRaisedGround, WaterAgainstAWallPushedIntoItIsNotLeftInside) {
  constexpr double kSpeed = 0.25;
  for (Ground g : {Ground::kBox, Ground::kHeightField})
    for (const Case& c : cases())
      for (double push : {0.01, 0.03, -kSpeed}) {
        const bool moving = push < 0.0;
        SCOPED_TRACE(describe(c) << ", " << name(g) << (moving ? ", wall moving in" : ", wall pushed ") << push);
        Pen pen(g, c.h, c.r, c.density, 3);
        pen.run(1.0);
        const double rest = pen.rmsSpeed();
        double face = pen.half, fastest = 0.0;
        if (moving) pen.pusher->setControl(Ky::KyPart::kAnimated);
        for (int k = 0; k < Pen::stepsOf(0.3); ++k) {
          if (moving || k == 0) {
            face -= moving ? kSpeed * c.h : push;
            pen.pusher->setPosition(face + Pen::kWall / 2, 0.0, 0.0);
            if (moving) pen.pusher->setLinearVelocity(Ky::KyPart::Vector3(-kSpeed, 0.0, 0.0));
          }
          Ky::KyFrame::instance()->step();
          fastest = std::max(fastest, pen.rmsSpeed());
        }
        EXPECT_GT(pen.nearestToWall(face), 0.95 * c.r);
        EXPECT_LT(fastest, rest + (moving ? 2.0 * kSpeed : push / 0.04));
      }
}

// Water resting on ground that does not move, three and eight layers deep: from 0.3 s to 1 s no
// particle is inside the floor by more than a hundredth of its radius, along the walls too.
TEST(SphRaisedGround, WaterOnStillGroundStaysOnItsTop) {
  for (Ground g : {Ground::kBox, Ground::kHeightField, Ground::kLevelSet, Ground::kPlane})
    for (const Case& c : cases())
      for (int layers : {3, 8}) {
        if (c.r > 0.04 && layers > 3) continue;  // a column 80 cm tall: beyond this pen's grid
        SCOPED_TRACE(describe(c) << ", " << name(g) << ", " << layers << " layers");
        Pen pen(g, c.h, c.r, c.density, layers);
        pen.run(0.3);
        double low = pen.lowest();
        for (int k = 0; k < Pen::stepsOf(0.7); ++k) {
          Ky::KyFrame::instance()->step();
          low = std::min(low, pen.lowest());
        }
        EXPECT_GT(low, 0.99 * c.r);
      }
}

}  // namespace sph_raised_ground
