// Particles advance once per frame step, over the whole step, also when the frame cuts a step into
// continuous-collision sub-steps (fast balls shot at a wall beside them) or repeats its rest in
// recovery sub-steps: grains fall by the closed form, ages count the time simulated and emitters
// keep their rate. And grains born moving, emitted or added, travel with their birth velocity
// under every stepper. Through the public headers only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KyPsMomentum.h"

namespace ps_host_sub_steps {

using Vec = KyMath::Vector3T<double>;
using Ky::KyParticleSystem;

enum class Motion { kEuler, kVerlet, kLeapFrog };
constexpr Motion kMotions[] = {Motion::kEuler, Motion::kVerlet, Motion::kLeapFrog};
const char* motionName(Motion s) { return s == Motion::kEuler ? "euler" : s == Motion::kVerlet ? "verlet" : "leap-frog"; }

// How the frame runs a step: whole, cut for continuous collision, or repeated in recovery.
enum class Cut { kWhole, kContinuous, kRecovery };
constexpr Cut kCuts[] = {Cut::kWhole, Cut::kContinuous, Cut::kRecovery};
const char* cutName(Cut c) { return c == Cut::kWhole ? "whole" : c == Cut::kContinuous ? "ccd" : "recovery"; }

constexpr double kGravity = -10.0;

// Counts the collision passes of the universe; with `abortEvery` > 0 it fails the first pass of
// every such step, whose rest the frame then repeats in recovery sub-steps.
struct PassCounter : Ky::KyDynamicsExtension {
  void preStep() override { firstPass = true; }
  void preCollision() override { ++passes; }
  void step() override {
    if (firstPass && abortEvery > 0 && ++steps % abortEvery == 0) Ky::KyFrame::instance()->setStepAborted(true);
    firstPass = false;
  }
  int passes = 0;
  int abortEvery = 0;
  int steps = 0;
  bool firstPass = false;
};

// Fast balls, each meeting a static wall in a step of its own: the frame cuts those steps.
void shootBallsAtWall(Ky::KyUniverse* u, double h, int balls) {
  auto* wall = new Ky::KyPart(1.0);
  wall->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.2, 4.0 * balls + 4.0, 8.0)));
  wall->setControl(Ky::KyPart::kStatic);
  wall->setPosition(5.0, 2.0 * balls, 0.0);
  u->addPart(wall);
  const double speed = 150.0;
  for (int k = 0; k < balls; ++k) {
    auto* ball = new Ky::KyPart(1.0);
    auto* shell = new Ky::KyCollisionGeometry(new Ky::KySphere(0.05));
    shell->enableFastMoving(true);
    ball->addCollisionGeometry(shell);
    ball->setPosition(4.85 - speed * h * (3 * k + 1.5), 4.0 * k, 0.0);
    u->addPart(ball);
    ball->setLinearVelocity(Ky::KyPart::Vector3(speed, 0, 0));
  }
}

constexpr const char* kSolvers[] = {"std_constraint_solver", "HybridDirectIterativeConstraintSolver",
                                    "itr_constraint_solver"};

// A frame at step h over one universe without gravity on `solver`, its steps run the way `cut`
// says; the counter is the universe's first extension.
Ky::KyUniverse* startScene(double h, Cut cut, PassCounter& counter, const char* solver = kSolvers[0]) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  Ky::KyFrame::instance()->setMaxThreadCount(1);
  u->setGravity(0.0, 0.0, 0.0);
  u->getSolverParameters(0)->setConstraintSolverByName(solver);
  u->addExtension(&counter);
  if (cut == Cut::kContinuous) {
    Ky::KyFrame::instance()->setContinuousCollisionDetection(true);
    shootBallsAtWall(u, h, 6);
  }
  if (cut == Cut::kRecovery) {
    Ky::KyFrameStepperOption::instance()->setUpdateActionRecovery(true);
    counter.abortEvery = 3;
  }
  return u;
}

void endScene(Ky::KyUniverse* u, PassCounter& counter) {
  u->removeExtension(&counter);
  Ky::KyFrameStepperOption::instance()->setUpdateActionRecovery(false);
  Ky::KyFrame::release();
}

// A built system of grains of mass m under the gravity kGravity, moved by `motion`, with ages.
KyParticleSystem* grainSystem(Ky::KyUniverse* u, Motion motion, int32_t capacity, float m) {
  auto* ps = new KyParticleSystem(capacity, KyParticleSystem::kLayoutSeparate);
  ps->setParticleMass(m, 0.0f, false);
  ps->setParticleLifeTime(1000.0f, 0.0f);
  if (motion != Motion::kEuler) {
    const int32_t aux = ps->addVariableProperty(12, true);
    if (motion == Motion::kVerlet) ps->setPropertyStepper(new Ky::KyPsVerletStepper(aux), 0);
    else ps->setPropertyStepper(new Ky::KyPsLeapFrogStepper(aux), 0);
  }
  ps->build();
  u->addExtension(ps);
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(Vec(0, 0, kGravity));
  ps->addForce(gravity);
  return ps;
}

float ageOf(const KyParticleSystem& ps, int32_t i) {
  return *reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getParticleAgeIndex(), i));
}

std::string traceOf(Motion motion, double h, Cut cut) {
  return std::string(motionName(motion)) + " 1/" + std::to_string(std::lround(1.0 / h)) + " " + cutName(cut);
}

// A grain dropped from rest gains g h in every step, cut or not, and after T = 1 s is within the
// steppers' first-order drift of v = g T and z = z0 + g T^2 / 2; its age is the time simulated.
TEST(PsHostSubSteps, AGrainFallsAndAgesByTheWholeStepWhenTheFrameCutsIt) {
  const double z0 = 50.0;
  for (Motion motion : kMotions)
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (Cut cut : kCuts)
        for (float m : {0.1f, 10.0f}) {
          SCOPED_TRACE(traceOf(motion, h, cut) + " m " + std::to_string(m));
          PassCounter counter;
          Ky::KyUniverse* u = startScene(h, cut, counter);
          KyParticleSystem* ps = grainSystem(u, motion, 4, m);
          const double p[3] = {0.0, -20.0, z0}, v[3] = {0.0, 0.0, 0.0};
          ps->addParticle(p, v);
          const int steps = static_cast<int>(std::lround(1.0 / h));
          int cutSteps = 0;
          double previous = 0.0;
          for (int s = 1; s <= steps; ++s) {
            const int before = counter.passes;
            Ky::KyFrame::instance()->step();
            if (counter.passes - before > 1) ++cutSteps;
            ASSERT_EQ(ps->getParticleCount(), 1);
            const double vz = KyTest::psVector(*ps, ps->getVelocityIndex(), 0).z;
            if (s > 1) {
              ASSERT_NEAR(vz - previous, kGravity * h, 1e-3) << "step " << s;
            }
            previous = vz;
            ASSERT_NEAR(ageOf(*ps, 0), s * h, 1e-5 * s) << "step " << s;
          }
          if (cut != Cut::kWhole) {
            EXPECT_GE(cutSteps, 3);
          }
          const double T = steps * h;
          const Vec x = KyTest::psVector(*ps, ps->getParticlePositionIndex(), 0);
          EXPECT_NEAR(previous, kGravity * T, std::fabs(kGravity) * h);
          EXPECT_NEAR(x.z, z0 + 0.5 * kGravity * T * T, std::fabs(kGravity) * T * h);
          EXPECT_NEAR(x.x, 0.0, 1e-6);
          endScene(u, counter);
        }
}

// An emitter of 90 grains per second emits 90 in a second, however the frame runs its steps.
TEST(PsHostSubSteps, AnEmitterKeepsItsRateWhenTheFrameCutsSteps) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (Cut cut : kCuts) {
      SCOPED_TRACE(traceOf(Motion::kEuler, h, cut));
      PassCounter counter;
      Ky::KyUniverse* u = startScene(h, cut, counter);
      KyParticleSystem* ps = grainSystem(u, Motion::kEuler, 400, 1.0f);
      Ky::KySmartPtr<Ky::KyPointEmitter> emitter(new Ky::KyPointEmitter());
      emitter->setPosition(0.0f, -20.0f, 50.0f);
      emitter->setRate(90.0f, 0.0f);
      emitter->emitInto(ps);
      const int steps = static_cast<int>(std::lround(1.0 / h));
      for (int s = 0; s < steps; ++s) Ky::KyFrame::instance()->step();
      EXPECT_NEAR(ps->getParticleCount(), 90, 1);
      emitter->emitInto(nullptr);
      endScene(u, counter);
    }
}

// A grain emitted at (4, 0, 0) m/s and one added at (0, 3, 0) m/s travel v t sideways and fall
// g t^2 / 2 within the steppers' first-order drift, under every stepper: the leap-frog stepper's
// half-step velocity starts at the birth velocity. The emitted grain is born after the step's
// forces, so it feels gravity one step later: a drift of one more g t h.
TEST(PsHostSubSteps, GrainsBornMovingTravelWithTheirBirthVelocity) {
  for (Motion motion : kMotions)
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (Cut cut : {Cut::kWhole, Cut::kContinuous}) {
        SCOPED_TRACE(traceOf(motion, h, cut));
        PassCounter counter;
        Ky::KyUniverse* u = startScene(h, cut, counter);
        KyParticleSystem* ps = grainSystem(u, motion, 4, 1.0f);
        Ky::KySmartPtr<Ky::KyPointEmitter> emitter(new Ky::KyPointEmitter());
        emitter->setPosition(1.0f, -20.0f, 50.0f);
        emitter->setVelocity(4.0f, 0.0f, 0.0f);
        emitter->setRate(0.0f, 0.0f);
        emitter->setNumToGenerate(1);
        emitter->setMaxToGenerate(1);
        emitter->emitInto(ps);
        const double p[3] = {0.0, -25.0, 50.0}, v[3] = {0.0, 3.0, 0.0};
        ps->addParticle(p, v);
        const int steps = static_cast<int>(std::lround(0.5 / h));
        for (int s = 0; s < steps; ++s) Ky::KyFrame::instance()->step();
        ASSERT_EQ(ps->getParticleCount(), 2);
        const double T = steps * h;
        const double fall = 50.0 + 0.5 * kGravity * T * T;
        for (int32_t i = 0; i < 2; ++i) {
          const Vec x = KyTest::psVector(*ps, ps->getParticlePositionIndex(), i);
          const Vec w = KyTest::psVector(*ps, ps->getVelocityIndex(), i);
          // The added grain is admitted first, the emitted one right after.
          const bool emitted = x.y > -22.5;
          SCOPED_TRACE(emitted ? "emitted" : "added");
          const Vec x0 = emitted ? Vec(1.0, -20.0, 50.0) : Vec(0.0, -25.0, 50.0);
          const Vec v0 = emitted ? Vec(4.0, 0.0, 0.0) : Vec(0.0, 3.0, 0.0);
          EXPECT_NEAR(x.x, x0.x + v0.x * T, 1e-4);
          EXPECT_NEAR(x.y, x0.y + v0.y * T, 1e-4);
          EXPECT_NEAR(w.x, v0.x, 1e-5);
          EXPECT_NEAR(w.y, v0.y, 1e-5);
          EXPECT_NEAR(x.z, fall, (emitted ? 2.0 : 1.0) * std::fabs(kGravity) * T * h);
        }
        emitter->emitInto(nullptr);
        endScene(u, counter);
      }
}


// A stream of grains shot at a free box: the momentum the grains bring is what the box and the
// grains hold together at every step, whether the frame cuts steps or not, under every stepper
// and solver; and the box takes as much of it as when no step is cut.
TEST(PsHostSubSteps, AStreamOnAFreeBoxKeepsItsMomentumWhenTheFrameCutsSteps) {
  const double boxMass = 0.5, speed = 5.0, rate = 300.0;
  const float m = 0.002f;
  for (Motion motion : kMotions)
    for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
      double uncut = 0.0;
      for (Cut cut : kCuts)
        for (const char* solver : kSolvers) {
          if (cut == Cut::kWhole && solver != kSolvers[0]) continue;
          SCOPED_TRACE(traceOf(motion, h, cut) + " " + solver);
          PassCounter counter;
          Ky::KyUniverse* u = startScene(h, cut, counter, solver);
          auto* box = new Ky::KyPart(boxMass);
          box->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.4, 0.4, 0.4)));
          box->setPosition(1.0, -20.0, 0.5);
          box->setLinearVelocityDamping(0.0);
          box->setAngularVelocityDamping(0.0);
          u->addPart(box);
          auto* ps = new KyParticleSystem(2000, KyParticleSystem::kLayoutSeparate);
          ps->setParticleMass(m, 0.0f, false);
          ps->setParticleRadius(0.02f, 0.0f, false);
          int32_t aux = -1;
          if (motion != Motion::kEuler) {
            aux = ps->addVariableProperty(12, true);
            if (motion == Motion::kVerlet) ps->setPropertyStepper(new Ky::KyPsVerletStepper(aux), 0);
            else ps->setPropertyStepper(new Ky::KyPsLeapFrogStepper(aux), 0);
          }
          ps->build();
          const uint32_t counts[3] = {40, 40, 40};
          ps->setGrid(new Ky::KyPs3dGrid(Vec(0, -20, 0.5), counts, 0.1));
          u->addExtension(ps);
          Ky::KySmartPtr<Ky::KyDiscEmitter> disc(new Ky::KyDiscEmitter());
          disc->setNormal(1.0, 0.0, 0.0);
          disc->setRadius(0.05);
          disc->setPosition(0.0f, -20.0f, 0.5f);
          disc->setSpeedMeanAndDev(speed, 0.0);
          disc->setRate(static_cast<float>(rate), 0.0f);
          disc->emitInto(ps);
          double worst = 0.0;
          for (int s = 0; s < static_cast<int>(std::lround(1.0 / h)); ++s) {
            Ky::KyFrame::instance()->step();
            const Vec total = box->getLinearVelocity() * boxMass +
                              KyTest::grainMomentum(*ps, aux, motion == Motion::kLeapFrog, motion == Motion::kVerlet, m);
            worst = std::max(worst, (total - Vec(ps->getParticleCount() * m * speed, 0, 0)).norm());
          }
          const double taken = box->getLinearVelocity().x * boxMass;
          EXPECT_GT(taken, 0.25 * rate * m * speed);
          EXPECT_LT(worst, 0.01 * rate * m * speed) << "momentum made or lost, kg m/s";
          if (cut == Cut::kWhole) uncut = taken;
          EXPECT_NEAR(taken, uncut, 0.01 * uncut);
          disc->emitInto(nullptr);
          endScene(u, counter);
        }
    }
}

// Position-based grains: one falling freely gains g h in every step, cut or not, and ends within
// a step's drift of the closed form; a row dropped onto a box rests at its radius on the top.
TEST(PsHostSubSteps, PositionBasedGrainsFallAndRestByTheWholeStep) {
  const float r = 0.05f;
  for (double h : {1.0 / 60.0, 1.0 / 240.0})
    for (Cut cut : kCuts) {
      SCOPED_TRACE(traceOf(Motion::kEuler, h, cut) + " position-based");
      PassCounter counter;
      Ky::KyUniverse* u = startScene(h, cut, counter);
      u->setGravity(0.0, 0.0, kGravity);
      auto* top = new Ky::KyPart(1.0);
      top->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(2.0, 2.0, 0.2)));
      top->setControl(Ky::KyPart::kStatic);
      top->setPosition(0.0, -20.0, -0.1);
      u->addPart(top);
      auto* ps = new Ky::KyPsPBParticleSystem(16, r);
      ps->setParticleMass(1.0f, 0.0f, true);
      ps->setParticleRadius(r, 0.0f, true);
      ps->build();
      const uint32_t counts[3] = {40, 40, 40};
      ps->setGrid(new Ky::KyPs3dGrid(Vec(0, -20, 0.0), counts, 0.1));
      u->addExtension(ps);
      const double z0 = 1.5, v0[3] = {0.0, 0.0, 0.0};
      const double free[3] = {1.5, -20.0, z0};
      ps->addParticle(free, v0);
      for (int k = 0; k < 4; ++k) {
        const double p[3] = {-0.6 + 0.4 * k, -20.0, 0.3};
        ps->addParticle(p, v0);
      }
      // The free grain is read by its place: the system may reorder its particles.
      auto freeGrain = [&]() {
        int32_t best = 0;
        for (int32_t i = 1; i < ps->getParticleCount(); ++i)
          if (KyTest::psVector(*ps, ps->getParticlePositionIndex(), i).x > KyTest::psVector(*ps, ps->getParticlePositionIndex(), best).x)
            best = i;
        return best;
      };
      const int fallSteps = static_cast<int>(std::lround(0.5 / h));
      double previous = 0.0;
      for (int s = 1; s <= fallSteps; ++s) {
        Ky::KyFrame::instance()->step();
        ASSERT_EQ(ps->getParticleCount(), 5);
        const double vz = KyTest::psVector(*ps, ps->getVelocityIndex(), freeGrain()).z;
        if (s > 1) {
          ASSERT_NEAR(vz - previous, kGravity * h, 1e-3) << "step " << s;
        }
        previous = vz;
      }
      const double T = fallSteps * h;
      EXPECT_NEAR(KyTest::psVector(*ps, ps->getParticlePositionIndex(), freeGrain()).z, z0 + 0.5 * kGravity * T * T,
                  std::fabs(kGravity) * T * h);
      for (int s = 0; s < fallSteps; ++s) Ky::KyFrame::instance()->step();
      for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
        if (i == freeGrain()) continue;
        EXPECT_NEAR(KyTest::psVector(*ps, ps->getParticlePositionIndex(), i).z, r, 0.1 * r) << "grain " << i;
        EXPECT_LT(KyTest::psVector(*ps, ps->getVelocityIndex(), i).norm(), 2.0 * std::fabs(kGravity) * h) << "grain " << i;
      }
      endScene(u, counter);
    }
}

}  // namespace ps_host_sub_steps
