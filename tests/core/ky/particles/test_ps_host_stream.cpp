// What a host builds first with a plain particle system, through the public header only: a stream
// from an emitter at a set rate and speed, the particle forces against their laws, bounds that
// kill the particles leaving a box, life times, and a stream striking a free part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace ps_host_stream {

using Vec = KyMath::Vector3T<double>;
using Ky::KyParticleSystem;

constexpr double kG = 9.81;

struct Host {
  explicit Host(double h, double gz = 0.0) {
    universe = KyTest::startFrameWithUniverse(h);
    universe->setGravity(0.0, 0.0, gz);
    frame = Ky::KyFrame::instance();
  }
  ~Host() { Ky::KyFrame::release(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  KyParticleSystem* system(int32_t capacity, float mass, float radius) {
    auto* ps = new KyParticleSystem(capacity, KyParticleSystem::kLayoutSeparate);
    ps->setParticleMass(mass, 0.0f, false);
    ps->setParticleRadius(radius, 0.0f, false);
    return ps;
  }
  // Builds, gives a grid of 0.1 m cells about `centre` and adds the system to the universe.
  void add(KyParticleSystem* ps, const Vec& centre = Vec(0, 0, 0), uint32_t cells = 40) {
    ps->build();
    const uint32_t counts[3] = {cells, cells, cells};
    ps->setGrid(new Ky::KyPs3dGrid(centre, counts, 0.1));
    universe->addExtension(ps);
  }
  Ky::KyPsGravityForce* gravity(KyParticleSystem* ps) {
    auto* g = new Ky::KyPsGravityForce();
    g->setGravity(Vec(0, 0, -kG));
    ps->addForce(g);
    return g;
  }

  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
};

const float* at(const KyParticleSystem& ps, int32_t property, int32_t i) {
  return reinterpret_cast<const float*>(ps.getPropertyValueAt(property, i));
}
Vec vec(const float* p) { return Vec(p[0], p[1], p[2]); }
std::string label(double h, double mass) {
  return "1/" + std::to_string(std::lround(1.0 / h)) + " s, " + std::to_string(mass) + " kg";
}

// A disc emitter tilted 40 degrees up at rate R and speed v: after T seconds R T particles are
// out, every one on the parabola of the launch (within the Euler step's drift), its speed as the
// energy gives at its height, and their speeds as asked.
TEST(PsHostStream, AnEmittedStreamFollowsItsArcAtTheAskedRateAndSpeed) {
  const double a = 40.0 * 3.14159265358979323846 / 180.0;
  for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
    for (double mass : {0.1, 1.0, 10.0})
      for (double rate : {50.0, 130.0}) {
        SCOPED_TRACE(label(h, mass) + ", " + std::to_string(rate) + " per s");
        Host host(h, -kG);
        KyParticleSystem* ps = host.system(1000, static_cast<float>(mass), 0.01f);
        host.add(ps);
        host.gravity(ps);
        auto* disc = new Ky::KyDiscEmitter();
        disc->setNormal(std::cos(a), 0.0, std::sin(a));
        disc->setRadius(0.0);
        const double v0 = 6.0;
        disc->setSpeedMeanAndDev(v0, 0.0);
        disc->setRate(static_cast<float>(rate), 0.0f);
        disc->emitInto(ps);
        const int steps = static_cast<int>(std::lround(1.0 / h));
        for (int s = 0; s < steps; ++s) host.frame->step();
        ps->initAddedParticles();
        EXPECT_NEAR(ps->getParticleCount(), rate, 1.0);
        double worstArc = 0.0, worstEnergy = 0.0;
        for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
          const Vec p = vec(at(*ps, ps->getParticlePositionIndex(), i));
          const Vec v = vec(at(*ps, ps->getVelocityIndex(), i));
          const double x = p.x, c = v0 * std::cos(a);
          const double arc = x * std::tan(a) - kG * x * x / (2.0 * c * c);
          worstArc = std::max(worstArc, std::fabs(p.z - arc));
          worstEnergy = std::max(worstEnergy, std::fabs(0.5 * v.dot(v) + kG * p.z - 0.5 * v0 * v0));
          EXPECT_NEAR(v.x, c, 1e-4) << "nothing acts across the stream";
          EXPECT_NEAR(p.y, 0.0, 1e-6);
        }
        // The semi-implicit step sits g h t / 2 below the arc after t (at most 1 s here), and
        // its energy drifts by g^2 h t.
        EXPECT_LT(worstArc, 0.5 * kG * h * 1.0 + 1e-4);
        EXPECT_LT(worstEnergy, kG * kG * h + 1e-3);
      }
}

// A disc emitter with a speed deviation and an angular spread: the drawn speed s goes s cos(spread)
// along the normal, with the asked mean and deviation, and at most s sin(spread) sideways, so the
// directions stay within the spread about the normal and fill it.
TEST(PsHostStream, EmittedSpeedsAndDirectionsHaveTheAskedSpread) {
  for (double spread : {0.1, 0.5}) {
    SCOPED_TRACE(spread);
    Host host(1.0 / 60.0);
    KyParticleSystem* ps = host.system(5000, 1.0f, 0.01f);
    host.add(ps);
    auto* disc = new Ky::KyDiscEmitter();
    disc->setNormal(0.0, 1.0, 1.0);
    disc->setRadius(0.1);
    disc->setSpeedMeanAndDev(3.0, 0.4);
    disc->setVelocityAngularSpread(spread);
    disc->setRate(60.0f * 1000.0f, 0.0f);
    disc->setMaxToGenerate(4000);
    disc->emitInto(ps);
    for (int s = 0; s < 4; ++s) host.frame->step();
    ps->initAddedParticles();
    ASSERT_EQ(ps->getParticleCount(), 4000);
    const Vec n = Vec(0.0, 1.0, 1.0) * (1.0 / std::sqrt(2.0));
    double sum = 0.0, sum2 = 0.0, widest = 0.0;
    for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
      const Vec v = vec(at(*ps, ps->getVelocityIndex(), i));
      const double along = v.dot(n);
      sum += along;
      sum2 += along * along;
      widest = std::max(widest, std::atan2((v - n * along).norm(), along));
    }
    const double mean = sum / 4000.0, dev = std::sqrt(sum2 / 4000.0 - mean * mean);
    EXPECT_NEAR(mean, 3.0 * std::cos(spread), 0.03);
    EXPECT_NEAR(dev, 0.4 * std::cos(spread), 0.03);
    EXPECT_LE(widest, spread + 1e-5);
    EXPECT_GT(widest, 0.8 * spread);
  }
}

// Each force alone on particles of mass m (0.1 to 10 kg), against its law: damping d < 0 makes the
// speed decay as exp(d t / m); gravity with damping settles at the terminal speed m g / |d|; wind
// of viscosity k draws the particle to the wind's velocity with the time constant m / k.
TEST(PsHostStream, ForcesFollowTheirLaws) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double mass : {0.1, 1.0, 10.0}) {
      SCOPED_TRACE(label(h, mass));
      const float m = static_cast<float>(mass);
      Host host(h);
      KyParticleSystem* damped = host.system(1, m, 0.01f);
      KyParticleSystem* falling = host.system(1, m, 0.01f);
      KyParticleSystem* blown = host.system(1, m, 0.01f);
      host.add(damped, Vec(0, 0, 0), 4);
      host.add(falling, Vec(0, 0, 0), 4);
      host.add(blown, Vec(0, 0, 0), 4);
      auto* d1 = new Ky::KyVelocityDampingForce();
      d1->setDamping(-0.5f * m);  // rate 0.5 per second
      damped->addForce(d1);
      auto* d2 = new Ky::KyVelocityDampingForce();
      d2->setDamping(-2.0f * m);  // terminal speed g / 2
      falling->addForce(d2);
      host.gravity(falling);
      auto* wind = new Ky::KyPsWindForce();
      wind->setViscosity(1.0f * m);  // time constant 1 s
      wind->setWindVelocity(3.0, -1.0, 0.0);
      blown->addForce(wind);
      const double zero[3] = {0, 0, 0}, start[3] = {4.0, 0.0, 2.0};
      damped->addParticle(zero, start);
      falling->addParticle(zero, zero);
      blown->addParticle(zero, zero);
      const int steps = static_cast<int>(std::lround(4.0 / h));
      for (int s = 1; s <= steps; ++s) {
        host.frame->step();
        const double t = s * h;
        if (s % static_cast<int>(std::lround(0.5 / h)) != 0) continue;
        const Vec vd = vec(at(*damped, damped->getVelocityIndex(), 0));
        const Vec vf = vec(at(*falling, falling->getVelocityIndex(), 0));
        const Vec vb = vec(at(*blown, blown->getVelocityIndex(), 0));
        const double decay = std::exp(-0.5 * t);
        // Explicit Euler decays faster by about rate^2 h t / 2 relatively.
        EXPECT_NEAR(vd.x, 4.0 * decay, 4.0 * decay * (0.25 * h * t + 1e-4)) << t;
        EXPECT_NEAR(vd.z, 2.0 * decay, 2.0 * decay * (0.25 * h * t + 1e-4)) << t;
        EXPECT_NEAR(vf.z, -0.5 * kG * (1.0 - std::exp(-2.0 * t)), 0.5 * kG * 2.0 * h) << t;
        const double approach = 1.0 - std::exp(-t);
        EXPECT_NEAR(vb.x, 3.0 * approach, 3.0 * h) << t;
        EXPECT_NEAR(vb.y, -1.0 * approach, 1.0 * h) << t;
        EXPECT_EQ(vb.z, 0.0);
      }
      const Vec pf = vec(at(*falling, falling->getParticlePositionIndex(), 0));
      // x(t) = -v_t (t - (1 - exp(-2 t)) / 2), v_t = g / 2.
      EXPECT_NEAR(pf.z, -0.5 * kG * (4.0 - 0.5 * (1.0 - std::exp(-8.0))), 0.5 * kG * h * 2.0);
    }
}

// Six bounds on the position kill every particle leaving a 2 m box; a sphere emitter at its
// centre sends them out at v in every direction, so none lives longer than the way to the
// farthest face (sqrt(3) m / v) and, with a life time shorter than that, the live count settles
// at rate times life time.
TEST(PsHostStream, BoundsKillParticlesLeavingABoxAndLifeTimesCapTheCount) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (double life : {0.0, 0.3}) {
      SCOPED_TRACE(std::to_string(h) + " s, life " + std::to_string(life));
      Host host(h);
      KyParticleSystem* ps = host.system(2000, 1.0f, 0.01f);
      const int32_t age = life > 0.0 ? -1 : ps->addParticleAgeProperty();
      if (life > 0.0) ps->setParticleLifeTime(static_cast<float>(life), 0.0f);
      host.add(ps, Vec(0, 0, 0), 4);
      const int32_t ageIndex = life > 0.0 ? ps->getParticleAgeIndex() : age;
      ASSERT_GE(ageIndex, 0);
      for (int k = 0; k < 3; ++k) {
        ASSERT_GE(ps->addParticleVectorComponentBound(ps->getParticlePositionIndex(), KyParticleSystem::kLowerBound,
                                                      -1.0f, k, KyParticleSystem::kEventDeath),
                  0);
        ASSERT_GE(ps->addParticleVectorComponentBound(ps->getParticlePositionIndex(), KyParticleSystem::kUpperBound,
                                                      1.0f, k, KyParticleSystem::kEventDeath),
                  0);
      }
      auto* sphere = new Ky::KySphereEmitter();
      sphere->setRadius(0.0);
      const double v = 2.0;
      sphere->setSpeedMeanAndDev(v, 0.0);
      sphere->setRate(600.0f, 0.0f);
      sphere->emitInto(ps);
      const int steps = static_cast<int>(std::lround(3.0 / h));
      double oldest = 0.0, farthest = 0.0;
      int settled = 0;
      double countSum = 0.0;
      for (int s = 0; s < steps; ++s) {
        host.frame->step();
        for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
          const Vec p = vec(at(*ps, ps->getParticlePositionIndex(), i));
          const double inf = std::max(std::fabs(p.x), std::max(std::fabs(p.y), std::fabs(p.z)));
          farthest = std::max(farthest, inf);
          oldest = std::max(oldest, static_cast<double>(at(*ps, ageIndex, i)[0]));
        }
        if (s * h > 2.0) {
          ++settled;
          countSum += ps->getParticleCount();
        }
      }
      // A particle past a face dies at the end of the step that took it there.
      EXPECT_LT(farthest, 1.0 + v * h + 1e-4);
      const double maxLife = life > 0.0 ? life : std::sqrt(3.0) / v;
      EXPECT_LE(oldest, maxLife + h + 1e-4);
      if (life > 0.0) {
        EXPECT_NEAR(countSum / settled, 600.0 * life, 0.03 * 600.0 * life);
      } else {
        // Every direction's way to the box, averaged over the sphere, is about 0.72 of its
        // half side over v.
        EXPECT_GT(countSum / settled, 600.0 * 0.5 / v);
        EXPECT_LT(countSum / settled, 600.0 * std::sqrt(3.0) / v);
      }
    }
}

// A stream shot along x in free space at a free box: what the stream brings the box takes. The
// box's momentum plus the particles' is the momentum emitted, at every step, under every solver;
// and the box gains at least the stream's flux over the time it has been struck.
TEST(PsHostStream, AFreePartStruckByAStreamGainsTheStreamsMomentum) {
  for (const char* solver : {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"})
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (double boxMass : {0.5, 5.0, 50.0}) {
        SCOPED_TRACE(std::string(*solver ? solver : "direct") + ", " + label(h, boxMass));
        Host host(h);
        if (*solver) host.universe->getSolverParameters(0)->setConstraintSolverByName(solver);
        auto* box = new Ky::KyPart(boxMass);
        box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.4, 0.4, 0.4)));
        box->setControl(Ky::KyPart::kDynamic);
        box->setPosition(1.0, 0.0, 0.0);
        box->setLinearVelocityDamping(0.0);
        box->setAngularVelocityDamping(0.0);
        host.universe->addPart(box);
        const float m = 0.002f;
        KyParticleSystem* ps = host.system(2000, m, 0.02f);
        host.add(ps, Vec(1.0, 0, 0));
        auto* disc = new Ky::KyDiscEmitter();
        disc->setNormal(1.0, 0.0, 0.0);
        disc->setRadius(0.05);
        const double v = 5.0, rate = 300.0;
        disc->setSpeedMeanAndDev(v, 0.0);
        disc->setRate(static_cast<float>(rate), 0.0f);
        disc->emitInto(ps);
        const int steps = static_cast<int>(std::lround(1.5 / h));
        double worst = 0.0, struck = 0.0;
        for (int s = 0; s < steps; ++s) {
          host.frame->step();
          ps->initAddedParticles();
          Vec total = box->getLinearVelocity() * boxMass;
          for (int32_t i = 0; i < ps->getParticleCount(); ++i)
            total += vec(at(*ps, ps->getVelocityIndex(), i)) * static_cast<double>(m);
          const double emitted = ps->getParticleCount() * m * v;
          worst = std::max(worst, (total - Vec(emitted, 0, 0)).norm());
          // The first grains reach the face (0.8 m away) after 0.16 s; then a box running at u
          // meets (1 - u / v) of the grains, each at v - u.
          const double closing = 1.0 - box->getLinearVelocity().x / v;
          if (s * h > 0.8 / v + 0.05) struck += h * closing * closing;
        }
        const double flux = rate * m * v;  // N
        EXPECT_LT(worst, 0.01 * flux) << "momentum made or lost, kg m/s";
        EXPECT_GT(box->getLinearVelocity().x * boxMass, 0.95 * flux * struck);
        EXPECT_LT(box->getLinearVelocity().x * boxMass, 1.1 * 1.1 * flux * (1.5 - 0.8 / v)) << "restitution 0.1";
        EXPECT_LT(std::fabs(box->getLinearVelocity().y) + std::fabs(box->getLinearVelocity().z), 0.05);
      }
}

}  // namespace ps_host_stream
