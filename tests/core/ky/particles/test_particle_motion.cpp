/*
 * Exercises the parts that move particles: initializers fill ranges of a property, forces add into
 * the force property, and steppers turn the forces into velocities and positions. One step clears
 * the forces, applies each force and then calls a stepper, in that order, because forces
 * accumulate and some steppers leave accelerations behind in their place. Results are checked
 * against hand-computed single steps and against closed forms for free fall, on separate and
 * interleaved storage. Verlet and leap-frog also need an extra vector property, which has to be
 * added before the system is built.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>

#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPsForce.h"
#include "Ky/particles/KyPsPropertyInitializer.h"
#include "Ky/particles/KyPsPropertyStepper.h"
#include "KyHeapCount.h"

using namespace Ky;

namespace {

// A built system of `count` live particles at rest at the origin, mass fixed at `mass` (or per
// particle), with extra three-float properties for the Verlet and leap-frog carried quantities.
struct System {
  // Capacity is at least 16 even for fewer live particles, so tests can initialize entries beyond
  // the live count.
  System(int32_t count, float mass, KyParticleSystem::MemoryLayoutEnum layout = KyParticleSystem::kLayoutSeparate,
         bool perParticleMass = false, bool ages = false)
      : ps(count < 16 ? 16 : count, layout) {
    aux = ps.addVariableProperty(12, true);
    if (ages) ps.addParticleAgeProperty();
    ps.setParticleMass(mass, 0.0f, perParticleMass);
    ps.build();
    const double zero[3] = {0, 0, 0};
    for (int32_t i = 0; i < count; ++i) ps.addParticle(zero, zero);
    ps.initAddedParticles();
  }
  float* x(int32_t i) { return reinterpret_cast<float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i)); }
  float* v(int32_t i) { return reinterpret_cast<float*>(ps.getPropertyValueAt(ps.getVelocityIndex(), i)); }
  float* f(int32_t i) { return reinterpret_cast<float*>(ps.getPropertyValueAt(ps.getForceIndex(), i)); }
  // Forces add up over calls to apply, so a test that wants the effect of one step has to zero
  // them first. Just the live entries are cleared, 12 bytes for three floats.
  void clearForces() {
    for (int32_t i = 0; i < ps.getParticleCount(); ++i) std::memset(f(i), 0, 12);
  }
  KyParticleSystem ps;
  int32_t aux = -1;
};

TEST(ParticleInitializers, IdsAndIdentity) {
  for (auto layout : {KyParticleSystem::kLayoutSeparate, KyParticleSystem::kLayoutInterleaved}) {
    System s(0, 1.0f, layout);
    KyParticleSystem& ps = s.ps;
    const int32_t idIndex = ps.getParticleIDIndex();
    KyPsParticleIDPropertyInitializer ids;
    // Mark every byte, so bytes outside the IDs show a stray write.
    auto& idData = *ps.getPropertyData(idIndex);
    const auto& st = ps.getStructData(idData.structIndex);
    std::memset(st.data, 0xab, static_cast<size_t>(st.stride));
    // The property index 99 is ignored: this initializer finds the system's ID property itself.
    // Its counter lives in the object and runs on over calls, whatever the start entry, so entries
    // 0 to 4 get 0 to 4 and entries 10 to 14 get 5 to 9.
    ids.initProperty(&ps, 99, 0, 3);
    ids.initProperty(&ps, 99, 3, 2);
    ids.initProperty(&ps, 99, 10, 5);
    const uint32_t expected[] = {0, 1, 2, 3, 4};
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(*reinterpret_cast<uint32_t*>(idData.getEntryAt(i)), expected[i]);
    for (uint32_t i = 10; i < 15; ++i) EXPECT_EQ(*reinterpret_cast<uint32_t*>(idData.getEntryAt(i)), i - 5);
    // Entry 5 lies between the filled ranges and must still hold zero.
    EXPECT_EQ(*reinterpret_cast<uint32_t*>(idData.getEntryAt(5)), 0u);
    const auto* raw = reinterpret_cast<const unsigned char*>(st.data);
    // Just the first entry was marked, so one stride is scanned; the bytes next to the four ID
    // bytes belong to other properties.
    for (int32_t k = 0; k < st.stride; ++k)
      if (k < idData.offset || k >= idData.offset + 4) {
        EXPECT_EQ(raw[k], 0xab) << k;
      }
  }
  KyPsPropertyInitializerToZero zero;
  KyPsParticleIDPropertyInitializer id;
  KyPsFloatGaussianPropertyInitializer gauss(1.0f, 0.0f);
  KyPsPropertyInitializerCopyOtherProp copy(0);
  struct Row {
    const KyPsPropertyInitializer* init;
    bool is339, is340, is341;
    int exact;
  };
  // isOfClassType also accepts the base number, so all four answer to 339, while 340 and 341
  // belong to one class each. The zero and ID initializers both report 339 as their exact type.
  for (const Row& r : {Row{&zero, true, false, false, 339}, Row{&id, true, false, false, 339},
                       Row{&gauss, true, true, false, 340}, Row{&copy, true, false, true, 341}}) {
    EXPECT_EQ(r.init->isOfClassType(339), r.is339);
    EXPECT_EQ(r.init->isOfClassType(340), r.is340);
    EXPECT_EQ(r.init->isOfClassType(341), r.is341);
    EXPECT_EQ(r.init->getExactClassType(), r.exact);
  }
  KyPsTimeStepper t;
  KyPsEulerStepper e;
  KyPsVerletStepper vs(0);
  KyPsLeapFrogStepper lf(0);
  // The list below is in the order of the class numbers: time 343, Euler 344, Verlet 345,
  // leap-frog 346. Reordering it breaks the count.
  int number = 343;
  for (const KyPsPropertyStepper* st : std::initializer_list<const KyPsPropertyStepper*>{&t, &e, &vs, &lf}) {
    EXPECT_EQ(st->getExactClassType(), number);
    EXPECT_TRUE(st->isOfClassType(342));
    // Probes the number of another stepper, which has to be refused; the first one needs a
    // different probe because 343 is its own.
    EXPECT_FALSE(st->isOfClassType(number == 343 ? 344 : 343));
    ++number;
  }
  KyPsGravityForce g;
  KyVelocityDampingForce d;
  KyPsWindForce w;
  KyKpsVextForce kv(0);
  KyKextVpsForce kx(0);
  EXPECT_FALSE(g.isOfClassType(337));
  EXPECT_TRUE(g.isOfClassType(338));
  EXPECT_TRUE(d.isOfClassType(337));
  for (const KyPsForce* f : std::initializer_list<const KyPsForce*>{&g, &d, &w, &kv, &kx}) {
    EXPECT_TRUE(f->isOfClassType(332));
    EXPECT_EQ(f->getType(), 0);
  }
  EXPECT_STREQ(w.getClassName(), "KyPsWindForce");
  g.setGravity(KyMath::Vector3T<double>(0.1, 0.2, 0.3));
  double out[3];
  g.getGravity(out);
  // Gravity goes in as doubles but is kept in single precision, so 0.1 comes back as the nearest
  // float widened to double.
  EXPECT_EQ(out[0], 0.10000000149011612);
}

TEST(ParticleInitializers, ZeroGaussianAndCopy) {
  System s(6, 1.0f);
  KyParticleSystem& ps = s.ps;
  const int32_t a = s.aux;
  // Distinct marks in both properties: z of the position is 7 and y of the extra vector is 3, so a
  // copy shows in z.
  for (int32_t i = 0; i < 6; ++i) s.x(i)[2] = 7.0f, reinterpret_cast<float*>(ps.getPropertyValueAt(a, i))[1] = 3.0f;
  // The arguments after the property are a start and a count: entries 2 and 3 receive the
  // position, and entry 1 keeps its zero z.
  KyPsPropertyInitializerCopyOtherProp(ps.getParticlePositionIndex()).initProperty(&ps, a, 2, 2);
  EXPECT_EQ(reinterpret_cast<float*>(ps.getPropertyValueAt(a, 2))[2], 7.0f);
  EXPECT_EQ(reinterpret_cast<float*>(ps.getPropertyValueAt(a, 1))[2], 0.0f);
  // Clears entries 1 and 2; their neighbours 0 and 3 must keep the 7.
  KyPsPropertyInitializerToZero().initProperty(&ps, ps.getParticlePositionIndex(), 1, 2);
  EXPECT_EQ(s.x(0)[2], 7.0f);
  EXPECT_EQ(s.x(2)[2], 0.0f);
  EXPECT_EQ(s.x(3)[2], 7.0f);
  System m(4, 1.0f, KyParticleSystem::kLayoutSeparate, true);
  // Entries 1 to 10 go past the four live particles but stay within the capacity of 16. A
  // deviation of 0 yields the mean exactly.
  KyPsFloatGaussianPropertyInitializer(2.5f, 0.0f).initProperty(&m.ps, m.ps.getMassPropIndex(), 1, 10);
  auto mass = [&](int32_t i) { return *reinterpret_cast<float*>(m.ps.getPropertyValueAt(m.ps.getMassPropIndex(), i)); };
  EXPECT_EQ(mass(3), 2.5f);
  KyPsFloatGaussianPropertyInitializer(2.5f, 0.5f).initProperty(&m.ps, m.ps.getMassPropIndex(), 0, 4);
  EXPECT_NE(mass(0), mass(1));
}

TEST(ParticleSteppers, EulerFromRestAndSpeedCap) {
  System s(1, 2.0f);
  // With mass 2 the acceleration is -9.8, so a step of 0.01 gives the velocity -0.098.
  s.f(0)[2] = -19.6f;
  KyPsEulerStepper euler;
  euler.stepProperty(&s.ps, 1, 0.01);  // not the position: nothing
  EXPECT_EQ(s.v(0)[2], 0.0f);
  euler.stepProperty(&s.ps, 0, 0.01);
  EXPECT_EQ(s.v(0)[2], -0.098f);
  // The position moves with the new velocity: -0.098 * 0.01. Using the old one would leave a
  // particle that starts at rest where it is.
  EXPECT_FLOAT_EQ(s.x(0)[2], -0.00098f);  // h v rounded once more
  // Euler divides the forces in place even for a fixed mass, so afterwards the force property
  // holds the acceleration.
  EXPECT_EQ(s.f(0)[2], -9.8f);

  System c(2, 1.0f);
  c.v(0)[0] = 3.0f, c.v(0)[1] = 4.0f;
  c.v(1)[0] = 1.0f;
  // Particle 0 has speed 5, so the cap of 1 scales (3, 4) to (0.6, 0.8). This comes before the
  // move: x advances by 0.5 * 0.6 = 0.3, not 1.5.
  euler.setCapVelocity(true, 1.0);
  c.clearForces();
  euler.stepProperty(&c.ps, 0, 0.5);
  EXPECT_FLOAT_EQ(c.v(0)[0], 0.6f);
  EXPECT_FLOAT_EQ(c.v(0)[1], 0.8f);
  EXPECT_FLOAT_EQ(c.x(0)[0], 0.3f);
  EXPECT_EQ(c.v(1)[0], 1.0f);  // exactly at the cap: untouched
}

TEST(ParticleSteppers, VerletLeapFrogAndTime) {
  System s(2, 2.0f);
  s.f(0)[2] = -4.0f;
  s.v(1)[0] = 1.0f;
  KyPsVerletStepper(s.aux).stepProperty(&s.ps, 0, 0.1);
  EXPECT_EQ(s.f(0)[2], -4.0f);  // fixed mass: forces kept
  EXPECT_FLOAT_EQ(s.x(1)[0], 0.1f);
  EXPECT_EQ(s.v(1)[0], 1.0f);
  // The acceleration is -4 / 2 = -2 and a full kick would be -0.2. The carried half increment
  // starts at zero, so the first step adds just the new half, -0.1.
  EXPECT_FLOAT_EQ(s.v(0)[2], -0.1f);

  System p(2, 1.0f, KyParticleSystem::kLayoutInterleaved, true);
  // Leap-frog moves with this carried velocity and rebuilds the ordinary one from it. Though v
  // starts at 0, x advances by 2 * 0.1 and v becomes 2, as there is no force to add a half kick.
  reinterpret_cast<float*>(p.ps.getPropertyValueAt(p.aux, 0))[0] = 2.0f;  // W
  KyPsLeapFrogStepper(p.aux).stepProperty(&p.ps, 0, 0.1);
  EXPECT_FLOAT_EQ(p.x(0)[0], 0.2f);
  EXPECT_EQ(p.v(0)[0], 2.0f);

  System a(3, 1.0f, KyParticleSystem::kLayoutSeparate, false, true);
  const int32_t age = a.ps.getParticleAgeIndex();
  ASSERT_GE(age, 0);
  // The property index 5 is ignored, as the time stepper looks up the age property itself. It adds
  // the step to the age.
  KyPsTimeStepper().stepProperty(&a.ps, 5, 0.01);
  EXPECT_EQ(*reinterpret_cast<float*>(a.ps.getPropertyValueAt(age, 2)), 0.01f);
  // The constructor argument scales the step, so this call adds 2 * 0.01 to the age already
  // stored.
  KyPsTimeStepper(2.0).stepProperty(&a.ps, 5, 0.01);
  EXPECT_EQ(*reinterpret_cast<float*>(a.ps.getPropertyValueAt(age, 2)), 0.01f + 0.02f);
  // Mended: a system without ages is left alone.
  System none(2, 1.0f);
  none.x(1)[0] = 5.0f;
  KyPsTimeStepper().stepProperty(&none.ps, 0, 0.01);
  EXPECT_EQ(none.x(1)[0], 5.0f);
}

// 100 steps of free fall under gravity against the closed form, for each motion stepper and layout.
TEST(ParticleSteppers, FreeFallMatchesClosedForm) {
  struct Row {
    const char* name;
    double v, z;
  };
  // Euler moves after the kick, so its steps add 1 + 2 + ... + 100 = 5050 units of g h², about
  // -4.954. Leap-frog moves the same way, but its reported velocity is half a kick ahead: 100.5.
  // Verlet moves before the kick and adds 0 to 99, which is 4950, and ends at 99.5 kicks.
  const double h = 0.01, g = -9.81;
  // Verlet starts from a zero carried half increment: its first step gains half a kick.
  const Row rows[] = {{"euler", g * 100 * h, g * h * h * 5050}, {"leapfrog", g * 100.5 * h, g * h * h * 5050},
                      {"verlet", g * 99.5 * h, g * h * h * 4950}};
  for (auto layout : {KyParticleSystem::kLayoutSeparate, KyParticleSystem::kLayoutInterleaved})
    for (const Row& r : rows) {
      System s(5, 1.0f, layout);
      KyPsGravityForce gravity;
      gravity.setGravity(KyMath::Vector3T<double>(0, 0, g));
      std::unique_ptr<KyPsPropertyStepper> stepper;
      if (r.name[0] == 'e') stepper.reset(new KyPsEulerStepper);
      if (r.name[0] == 'l') stepper.reset(new KyPsLeapFrogStepper(s.aux));
      if (r.name[0] == 'v') stepper.reset(new KyPsVerletStepper(s.aux));
      for (int step = 0; step < 100; ++step) {
        // Without this, gravity would add to what the last step left, which after Euler is an
        // acceleration and not a force.
        s.clearForces();
        gravity.apply(&s.ps);
        stepper->stepProperty(&s.ps, 0, h);
      }
      for (int32_t i = 0; i < 5; ++i) {
        // The tolerance is relative, because a hundred single-precision additions each round; x
        // never gets a force and must stay exactly zero.
        EXPECT_NEAR(s.v(i)[2], r.v, 1e-5 * std::fabs(r.v)) << r.name << " " << layout;
        EXPECT_NEAR(s.x(i)[2], r.z, 1e-5 * std::fabs(r.z)) << r.name << " " << layout;
        EXPECT_EQ(s.x(i)[0], 0.0f);
      }
    }
}

TEST(ParticleForces, WindDampingAndBroadcast) {
  System s(2, 1.0f);
  s.v(1)[0] = 1.0f;
  KyPsWindForce wind;
  wind.setViscosity(2.0f);
  wind.setWindVelocity(1, 0, 0);
  wind.apply(&s.ps);
  // The force is viscosity times wind minus particle velocity: 2 * (1 - 0) for the particle at
  // rest and 0 for the one already moving with the wind.
  EXPECT_EQ(s.f(0)[0], 2.0f);
  EXPECT_EQ(s.f(1)[0], 0.0f);
  wind.setViscosity(0.0f);
  wind.apply(&s.ps);
  // The 2 from the first call is still there: apply adds to the force property and does not
  // overwrite it.
  EXPECT_EQ(s.f(0)[0], 2.0f);

  s.clearForces();
  KyVelocityDampingForce damping;
  // The coefficient multiplies the velocity with its sign as given, so a value that slows
  // particles is negative: -0.5 * 1 = -0.5.
  damping.setDamping(-0.5f);
  damping.apply(&s.ps);
  EXPECT_EQ(s.f(1)[0], -0.5f);

  // Mended: a one-entry vector property reaches every particle.
  KyParticleSystem ps(3, KyParticleSystem::kLayoutSeparate);
  const float up[3] = {0, 0, 1};
  // One stored vector serves all three particles. Stepping through it as if it had an entry for
  // each would read past its end.
  const int32_t uniform = ps.addFixedProperty(12, up);
  ps.build();
  const double zero[3] = {0, 0, 0};
  for (int i = 0; i < 3; ++i) ps.addParticle(zero, zero);
  ps.initAddedParticles();
  KyKextVpsForce push(uniform);
  push.setKext(3.0f);
  push.apply(&ps);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(reinterpret_cast<float*>(ps.getPropertyValueAt(ps.getForceIndex(), i))[2], 3.0f) << i;
}

TEST(ParticleSteppers, StepsAndForcesAllocateNothing) {
  // Ages are switched on so that the time stepper has a property to advance in the measured run.
  System s(64, 1.0f, KyParticleSystem::kLayoutSeparate, false, true);
  KyPsGravityForce gravity;
  KyVelocityDampingForce damping;
  KyPsWindForce wind;
  KyKpsVextForce kv(s.ps.getMassPropIndex());
  KyKextVpsForce kx(s.ps.getVelocityIndex());
  KyPsEulerStepper euler;
  euler.setCapVelocity(true, 10.0);
  KyPsVerletStepper verlet(s.aux);
  KyPsLeapFrogStepper leap(s.aux);
  KyPsTimeStepper time;
  auto run = [&] {
    for (KyPsForce* f : std::initializer_list<KyPsForce*>{&gravity, &damping, &wind, &kv, &kx}) f->apply(&s.ps);
    for (KyPsPropertyStepper* st : std::initializer_list<KyPsPropertyStepper*>{&euler, &verlet, &leap, &time})
      st->stepProperty(&s.ps, 0, 0.01);
  };
  run();  // identity vectors and the kernel table are made once
  // The second and later runs must make no heap calls, so a stepper or force that builds a
  // temporary array on each call fails here.
  EXPECT_EQ(KyTest::steadyHeapCalls(run), 0u);
}

// Per-particle masses take the steppers' other branch (forces divided in place): free fall still
// follows the closed form, the same as with a fixed mass, and the force property holds accelerations.
TEST(ParticleSteppers, PerParticleMassesFallAsTheClosedForm) {
  const double h = 0.01, g = -9.81;
  struct Row {
    char kind;
    double v, z;
  } rows[] = {{'e', g * 100 * h, g * h * h * 5050}, {'l', g * 100.5 * h, g * h * h * 5050},
              {'v', g * 99.5 * h, g * h * h * 4950}};
  for (auto layout : {Ky::KyParticleSystem::kLayoutSeparate, Ky::KyParticleSystem::kLayoutInterleaved})
    for (const Row& r : rows) {
      Ky::KyParticleSystem ps(16, layout);
      const int32_t aux = ps.addVariableProperty(12, true);
      ps.setParticleMass(3.0f, 0.0f, true);
      ps.build();
      const double zero[3] = {0, 0, 0};
      for (int i = 0; i < 4; ++i) ps.addParticle(zero, zero);
      ps.initAddedParticles();
      const int32_t mass = ps.getMassPropIndex();
      // Replaces the common 3 with masses 1, 2, 3 and 4 once the particles are admitted. Unequal
      // masses expose a stepper that divides by the wrong entry, which equal ones would hide.
      for (int i = 0; i < 4; ++i) *reinterpret_cast<float*>(ps.getPropertyValueAt(mass, i)) = 1.0f + float(i);
      Ky::KyPsGravityForce gravity;
      gravity.setGravity(KyMath::Vector3T<double>(0, 0, g));
      std::unique_ptr<Ky::KyPsPropertyStepper> stepper;
      if (r.kind == 'e') stepper.reset(new Ky::KyPsEulerStepper);
      if (r.kind == 'l') stepper.reset(new Ky::KyPsLeapFrogStepper(aux));
      if (r.kind == 'v') stepper.reset(new Ky::KyPsVerletStepper(aux));
      auto at = [&](int32_t index, int i) { return reinterpret_cast<float*>(ps.getPropertyValueAt(index, i)); };
      for (int step = 0; step < 100; ++step) {
        // Needed on each step: the previous one left accelerations here, and gravity adds its
        // force on top of whatever it finds.
        for (int i = 0; i < 4; ++i) std::memset(at(ps.getForceIndex(), i), 0, 12);
        gravity.apply(&ps);
        stepper->stepProperty(&ps, 0, h);
      }
      for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(at(ps.getVelocityIndex(), i)[2], r.v, 1e-5 * std::fabs(r.v)) << r.kind << " " << i;
        EXPECT_NEAR(at(ps.getParticlePositionIndex(), i)[2], r.z, 1e-5 * std::fabs(r.z)) << r.kind << " " << i;
        // For mass 4 gravity writes about -39.24, and the stepper's division brings it back to
        // -9.81, the same for each mass. With a fixed mass Verlet keeps the forces instead, so
        // callers cannot rely on either meaning without knowing the mass mode.
        EXPECT_NEAR(at(ps.getForceIndex(), i)[2], g, 1e-5) << r.kind << " " << i;
      }
    }
}

}  // namespace
