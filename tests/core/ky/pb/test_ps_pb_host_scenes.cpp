// Position-based particles in the scenes a host builds first (public header only): a stream
// striking a free part, a bed in a rotating drum, a pile poured on a floor, a heap at rest in a
// bin.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "test_pb_drum.h"

namespace pb_host_scenes {

using Vec = KyMath::Vector3T<double>;
using Ky::KyPsPBParticleSystem;

constexpr double kPi = 3.14159265358979323846;

struct Host {
  Host(double h, double gz, int threads = 2) {
    universe = KyTest::startFrameWithUniverse(h);
    frame = Ky::KyFrame::instance();
    frame->setMaxThreadCount(threads);
    universe->setGravity(0.0, 0.0, gz);
  }
  ~Host() { Ky::KyFrame::release(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // The contact law of particles against everything, its friction as given.
  void law(double friction) {
    Ky::KyPsPBContactProperties p;
    p.setFrictionCoefficient(friction);
    p.toMaterial(universe->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
  }
  KyPsPBParticleSystem* system(int capacity, float radius, float mass, const Vec& centre, uint32_t cells) {
    auto* ps = new KyPsPBParticleSystem(capacity, radius);
    ps->setParticleMass(mass, 0.0f, true);
    ps->setParticleRadius(radius, 0.0f, true);
    ps->build();
    const uint32_t counts[3] = {cells, cells, cells};
    ps->setGrid(new Ky::KyPs3dGrid(centre, counts, 0.1));
    universe->addExtension(ps);
    return ps;
  }
  Ky::KyPart* box(Ky::KyPart::EntityControlTypeEnum control, const Vec& at, const Vec& size, double mass = 1.0) {
    auto* part = new Ky::KyPart(mass);
    part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(size.x, size.y, size.z)));
    part->setControl(control);
    part->setPosition(at.x, at.y, at.z);
    universe->addPart(part);
    return part;
  }

  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
};

Vec at(const Ky::KyParticleSystem& ps, int32_t property, int32_t i) {
  const float* p = reinterpret_cast<const float*>(ps.getPropertyValueAt(property, i));
  return Vec(p[0], p[1], p[2]);
}
std::string label(const char* solver, double h, double mass) {
  return std::string(*solver ? solver : "direct") + ", 1/" + std::to_string(std::lround(1.0 / h)) + " s, " +
         std::to_string(mass) + " kg";
}

// A stream of position-based particles shot along x in free space at a free box, under every
// solver. The sequential scheme keeps the box's momentum plus the particles' at the momentum
// emitted; the averaging scheme (the default) shares a correction among a particle's contacts, so
// a particle struck while pressed on the box passes on less than it takes: a few per cent are
// lost. Either way the box gains about what the stream brings (no rebound: the particles stay).
TEST(PbHostScenes, AFreePartStruckByAStreamGainsTheStreamsMomentum) {
  for (const char* solver : {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"})
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (double boxMass : {2.0, 20.0})
        for (bool sequential : {false, true}) {
          SCOPED_TRACE(label(solver, h, boxMass) + (sequential ? ", sequential" : ", averaging"));
          Host host(h, 0.0);
          if (*solver) host.universe->getSolverParameters(0)->setConstraintSolverByName(solver);
          host.law(0.0);
          Ky::KyPart* box = host.box(Ky::KyPart::kDynamic, Vec(1.0, 0, 0), Vec(0.4, 0.4, 0.4), boxMass);
          box->setLinearVelocityDamping(0.0);
          box->setAngularVelocityDamping(0.0);
          const float m = 0.002f;
          KyPsPBParticleSystem* ps = host.system(1000, 0.02f, m, Vec(1.0, 0, 0), 32);
          if (sequential) ps->setSolverType(KyPsPBParticleSystem::kSolverGaussSeidel);
          auto* disc = new Ky::KyDiscEmitter();
          disc->setNormal(1.0, 0.0, 0.0);
          disc->setRadius(0.05);
          const double v = 5.0, rate = 240.0;
          disc->setSpeedMeanAndDev(v, 0.0);
          disc->setRate(static_cast<float>(rate), 0.0f);
          disc->setHistorySize(8, 4);
          disc->emitInto(ps);
          const int steps = static_cast<int>(std::lround(1.0 / h));
          double worst = 0.0, struck = 0.0;
          for (int s = 0; s < steps; ++s) {
            host.frame->step();
            Vec total = box->getLinearVelocity() * boxMass;
            for (int32_t i = 0; i < ps->getParticleCount(); ++i)
              total += at(*ps, ps->getVelocityIndex(), i) * double(m);
            worst = std::max(worst, (total - Vec(ps->getParticleCount() * m * v, 0, 0)).norm());
            // The first particles reach the face (0.75 m away) after 0.15 s; then a box running at
            // u meets (1 - u / v) of them, each at v - u.
            const double closing = 1.0 - box->getLinearVelocity().x / v;
            if (s * h > 0.8 / v) struck += h * closing * closing;
          }
          const double flux = rate * m * v;
          EXPECT_LT(worst, (sequential ? 0.01 : 0.08) * flux) << "momentum made or lost, kg m/s";
          EXPECT_GT(box->getLinearVelocity().x * boxMass, 0.85 * flux * struck);
          EXPECT_LT(box->getLinearVelocity().x * boxMass, 1.05 * flux * (1.0 - 0.75 / v));
        }
}

// A drum of 0.5 m radius (24 staves and two end plates, one animated part) turning about y at
// 2 rad/s, with a bed of 300 particles: friction carries the bed up the side the drum's bottom
// moves toward and keeps it moving; frictionless, the bed stays at the bottom; no particle ever
// leaves the drum.
TEST(PbHostScenes, ARotatingDrumCarriesItsBedUpTheRisingSide) {
  const double radius = 0.5, wall = 0.05, halfLength = 0.2;
  for (double friction : {0.0, 1.0})
    for (double omega : {2.0, -2.0})
      for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
        if ((friction == 0.0 || omega < 0.0) && h < 0.01) continue;
        SCOPED_TRACE("friction " + std::to_string(friction) + ", " + std::to_string(omega) + " rad/s, 1/" +
                     std::to_string(std::lround(1.0 / h)));
        Host host(h, -9.81);
        host.law(friction);
        Ky::KyPart* drum = KyTest::makeDrum(radius, halfLength, wall);
        host.universe->addPart(drum);
        const float r = 0.03f;
        KyPsPBParticleSystem* ps = host.system(300, r, 0.05f, Vec(0, 0, 0), 16);
        KyTest::fillDrumBed(ps, radius, r);
        const int steps = static_cast<int>(std::lround(3.0 / h));
        double farthest = 0.0, sideways = 0.0, speed = 0.0;
        int samples = 0;
        for (int s = 1; s <= steps; ++s) {
          const double angle = omega * s * h;
          drum->setOrientationQuaternion(std::cos(0.5 * angle), 0.0, std::sin(0.5 * angle), 0.0);
          drum->setAngularVelocity(Ky::KyPart::Vector3(0.0, omega, 0.0));
          host.frame->step();
          Vec centre(0, 0, 0);
          for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
            const Vec x = at(*ps, ps->getParticlePositionIndex(), i);
            // Into the nearest stave, as the drum stands at this step.
            for (int k = 0; k < KyTest::kDrumStaves; ++k) {
              const double a = 2.0 * kPi * k / KyTest::kDrumStaves + angle;
              farthest = std::max(farthest, x.x * std::sin(a) + x.z * std::cos(a) + r);
            }
            farthest = std::max(farthest, radius + std::fabs(x.y) + r - halfLength);
            centre += x;
          }
          if (s * h < 1.5) continue;
          ++samples;
          sideways += centre.x / ps->getParticleCount();
          for (int32_t i = 0; i < ps->getParticleCount(); ++i)
            speed += at(*ps, ps->getVelocityIndex(), i).norm() / ps->getParticleCount();
        }
        ASSERT_EQ(ps->getParticleCount(), 300);
        // Part contacts are gathered from the predicted places within an envelope of a tenth of
        // the radius: one the bed pushes deeper within the step is met there the next step.
        EXPECT_LT(farthest, radius + 0.6 * r) << "a particle into or out through the wall";
        sideways /= samples;
        speed /= samples;
        // The bottom moves toward -x for omega > 0.
        if (friction > 0.0) {
          EXPECT_LT(sideways * (omega > 0 ? 1.0 : -1.0), -0.1 * radius);
          EXPECT_GT(speed, 0.2 * std::fabs(omega) * radius);
        } else {
          EXPECT_LT(std::fabs(sideways), 0.03 * radius);
        }
      }
}

// A heap of 300 particles let go in a 0.4 m bin (a static floor and four walls), over masses 0.1
// to 10 kg and steps 1/60 to 1/240 s: it settles inside the bin, none sinks into the floor or a
// wall, none is ever thrown above its start, and after 3 s it is nearly at rest.
TEST(PbHostScenes, AHeapInABinComesToRestInsideIt) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double mass : {0.1, 1.0, 10.0}) {
      if (h < 0.01 && mass != 1.0) continue;
      SCOPED_TRACE(label("", h, mass));
      Host host(h, -9.81);
      host.law(0.5);
      const double half = 0.2, wall = 0.1;
      host.box(Ky::KyPart::kStatic, Vec(0, 0, -0.05), Vec(1.0, 1.0, 0.1));
      for (double side : {-1.0, 1.0}) {
        host.box(Ky::KyPart::kStatic, Vec(side * (half + 0.5 * wall), 0, 0.25), Vec(wall, 2 * half + 2 * wall, 0.5));
        host.box(Ky::KyPart::kStatic, Vec(0, side * (half + 0.5 * wall), 0.25), Vec(2 * half, wall, 0.5));
      }
      const float r = 0.02f;
      KyPsPBParticleSystem* ps = host.system(300, r, static_cast<float>(mass), Vec(0, 0, 0.3), 12);
      // Layers of 8 x 8 and 7 x 7, each in the hollows of the one below, 5 mm apart.
      double top = 0.0;
      for (int k = 0, layer = 0; k < 300; ++layer) {
        const int side = layer % 2 == 0 ? 8 : 7;
        const double first = -0.5 * 0.045 * (side - 1);
        for (int i = 0; i < side * side && k < 300; ++i, ++k) {
          const double p[3] = {first + 0.045 * (i % side), first + 0.045 * (i / side), 0.025 + 0.03 * layer};
          const double v[3] = {0.0, 0.0, 0.0};
          ps->addParticle(p, v);
          top = std::max(top, p[2]);
        }
      }
      const int steps = static_cast<int>(std::lround(3.0 / h));
      double outside = 0.0, highest = 0.0;
      for (int s = 0; s < steps; ++s) {
        host.frame->step();
        for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
          const Vec x = at(*ps, ps->getParticlePositionIndex(), i);
          outside = std::max(outside, std::max(std::fabs(x.x), std::fabs(x.y)) + r - half);
          outside = std::max(outside, r - x.z);
          highest = std::max(highest, x.z);
        }
      }
      ASSERT_EQ(ps->getParticleCount(), 300);
      double fastest = 0.0, squares = 0.0, lowest = 1.0;
      for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
        const double v = at(*ps, ps->getVelocityIndex(), i).norm();
        fastest = std::max(fastest, v);
        squares += v * v;
        lowest = std::min(lowest, at(*ps, ps->getParticlePositionIndex(), i).z);
      }
      EXPECT_LT(outside, 0.25 * r) << "into the floor or a wall, m";
      EXPECT_LE(highest, top + 1e-6);
      // A few particles of the settled heap still creep (a few cm/s) as the averaged contacts
      // let it slump; the heap as a whole is still.
      EXPECT_LT(std::sqrt(squares / ps->getParticleCount()), 0.015) << "rms speed, m/s";
      EXPECT_LT(fastest, 0.2) << "m/s";
      EXPECT_NEAR(lowest, r, 0.1 * r);
    }
}

// 600 particles poured from a narrow spout onto a floor: frictionless they spread in one layer;
// with friction they build a cone whose flank stands the steeper the more friction (about 12 and
// 15 degrees at 0.5 and 1 with the averaging scheme, foot to top).
TEST(PbHostScenes, APouredPileStandsByItsFriction) {
  double angles[3] = {};
  const double frictions[3] = {0.0, 0.5, 1.0};
  for (int f = 0; f < 3; ++f) {
    SCOPED_TRACE(frictions[f]);
    Host host(1.0 / 60.0, -9.81);
    host.law(frictions[f]);
    host.box(Ky::KyPart::kStatic, Vec(0, 0, -0.05), Vec(3.0, 3.0, 0.1));
    const float r = 0.015f;
    KyPsPBParticleSystem* ps = host.system(600, r, 0.01f, Vec(0, 0, 0.3), 24);
    auto* spout = new Ky::KyDiscEmitter();
    spout->setNormal(0.0, 0.0, -1.0);
    spout->setRadius(0.02);
    spout->setPosition(0.0f, 0.0f, 0.35f);
    spout->setSpeedMeanAndDev(0.5, 0.0);
    spout->setRate(300.0f, 0.0f);
    spout->setMaxToGenerate(600);
    spout->setHistorySize(8, 4);
    spout->emitInto(ps);
    for (int s = 0; s < 4 * 60; ++s) host.frame->step();
    ASSERT_EQ(ps->getParticleCount(), 600);
    std::vector<double> radii;
    double height = 0.0;
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const Vec x = at(*ps, ps->getParticlePositionIndex(), i);
      radii.push_back(std::sqrt(x.x * x.x + x.y * x.y));
      height = std::max(height, x.z + r);
    }
    std::sort(radii.begin(), radii.end());
    // The foot: where all but the farthest twentieth lie.
    const double foot = radii[static_cast<size_t>(0.95 * static_cast<double>(radii.size()))] + r;
    angles[f] = std::atan2(height, foot) * 180.0 / kPi;
    if (frictions[f] == 0.0) {
      EXPECT_LT(height, 2.5 * r) << "one layer";
    }
  }
  EXPECT_GT(angles[1], angles[0] + 5.0);
  EXPECT_GT(angles[2], angles[1]);
  EXPECT_GT(angles[2], 10.0);
}

}  // namespace pb_host_scenes
