// Position-based particles of different masses meeting each other, the ground and a part, as a
// host builds them (public header only), under both projection schemes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace pb_mixed_masses {

using Vec = KyMath::Vector3T<double>;
using Ky::KyPsPBParticleSystem;

constexpr double kG = 9.81;

struct Host {
  explicit Host(double h) {
    universe = KyTest::startFrameWithUniverse(h);
    frame = Ky::KyFrame::instance();
    frame->setMaxThreadCount(2);
    universe->setGravity(0.0, 0.0, -kG);
    Ky::KyPsPBContactProperties law;
    law.setFrictionCoefficient(0.5);
    law.toMaterial(universe->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
  }
  ~Host() { Ky::KyFrame::release(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Particles of radius r with a mass property of their own, placed at `where` with `masses`,
  // at rest unless a velocity is given.
  KyPsPBParticleSystem* particles(KyPsPBParticleSystem::eSolverType solver, float r, const std::vector<Vec>& where,
                                  const std::vector<float>& masses, const Vec& velocity = Vec(0, 0, 0)) {
    auto* ps = new KyPsPBParticleSystem(static_cast<int>(where.size()), r);
    ps->setParticleMass(1.0f, 0.0f, true);
    ps->setParticleRadius(r, 0.0f, true);
    ps->build();
    ps->setSolverType(solver);
    const uint32_t counts[3] = {16, 16, 16};
    ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, 0.3), counts, 0.1));
    universe->addExtension(ps);
    for (const Vec& x : where) {
      const double p[3] = {x.x, x.y, x.z}, v[3] = {velocity.x, velocity.y, velocity.z};
      ps->addParticle(p, v);
    }
    ps->initAddedParticles();
    for (size_t i = 0; i < masses.size(); ++i)
      *reinterpret_cast<float*>(ps->getPropertyValueAt(ps->getMassPropIndex(), static_cast<int32_t>(i))) = masses[i];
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
  void floor() { box(Ky::KyPart::kStatic, Vec(0, 0, -0.05), Vec(2.0, 2.0, 0.1)); }

  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
};

// A particle's state by the identifier it was admitted with (the grid re-sorts the arrays).
struct Particle {
  Vec x, v;
  double m;
};
std::vector<Particle> byId(const KyPsPBParticleSystem& ps) {
  std::vector<Particle> out(static_cast<size_t>(ps.getParticleCount()));
  for (int32_t i = 0; i < ps.getParticleCount(); ++i) {
    const auto* x = reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getParticlePositionIndex(), i));
    const auto* v = reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getVelocityIndex(), i));
    const float m = *reinterpret_cast<const float*>(ps.getPropertyValueAt(ps.getMassPropIndex(), i));
    const uint32_t id = *reinterpret_cast<const uint32_t*>(ps.getPropertyValueAt(ps.getParticleIDIndex(), i));
    out.at(id) = Particle{Vec(x[0], x[1], x[2]), Vec(v[0], v[1], v[2]), m};
  }
  return out;
}

const KyPsPBParticleSystem::eSolverType kSchemes[] = {KyPsPBParticleSystem::kSolverJacobi,
                                                      KyPsPBParticleSystem::kSolverGaussSeidel};
std::string label(KyPsPBParticleSystem::eSolverType scheme, double h, double ratio) {
  return std::string(scheme == KyPsPBParticleSystem::kSolverJacobi ? "averaging" : "sequential") + ", 1/" +
         std::to_string(std::lround(1.0 / h)) + " s, ratio " + std::to_string(ratio);
}

// A column of four particles, light and heavy in turn, let go touching on a floor: the scheme
// leaves some overlap where a heavy particle presses on a light one, but none passes another,
// none is thrown up and the column comes to rest.
TEST(PbMixedMasses, AColumnOfAlternatingMassesStandsInOrderAndComesToRest) {
  for (KyPsPBParticleSystem::eSolverType scheme : kSchemes)
    for (double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0})
      for (double ratio : {0.1, 1.0, 10.0}) {
        SCOPED_TRACE(label(scheme, h, ratio));
        Host host(h);
        host.floor();
        const float r = 0.05f;
        std::vector<Vec> where;
        std::vector<float> masses;
        for (int k = 0; k < 4; ++k) {
          where.push_back(Vec(0, 0, r + 2.0 * r * k));
          masses.push_back(k % 2 == 0 ? 1.0f : static_cast<float>(ratio));
        }
        KyPsPBParticleSystem* ps = host.particles(scheme, r, where, masses);
        double closest = 1.0, lowest = 1.0, risen = 0.0;
        const int steps = static_cast<int>(std::lround(2.0 / h));
        for (int s = 0; s < steps; ++s) {
          host.frame->step();
          const std::vector<Particle> p = byId(*ps);
          for (size_t k = 0; k < p.size(); ++k) {
            risen = std::max(risen, p[k].x.z - where[k].z);
            if (k > 0) closest = std::min(closest, p[k].x.z - p[k - 1].x.z);
          }
          lowest = std::min(lowest, p[0].x.z);
        }
        double fastest = 0.0;
        for (const Particle& q : byId(*ps)) fastest = std::max(fastest, q.v.norm());
        EXPECT_LT(fastest, 0.01) << "m/s after 2 s";
        EXPECT_LT(risen, 1e-4) << "m above its start";
        EXPECT_GT(lowest, 0.9 * r) << "into the floor";
        // A heavy particle on a light one with the averaging scheme at 1/60 s sinks 60 % of the
        // way in; finer steps leave little.
        EXPECT_GT(closest, (h < 0.005 ? 0.85 : 0.3) * 2.0 * r) << "centres' nearest approach, m";
      }
}

// A particle dropped 0.3 m into a tight square well filled by four particles on its floor comes to
// rest in the hollow they leave (r (1 + sqrt 2) up), whether it is lighter or heavier than they,
// without squeezing them out or throwing them faster than it struck. The averaging scheme divides
// a particle's push among its contacts: a ten times heavier particle on four light ones gets a
// quarter of what the sequential scheme gives it each iteration and, at 1/60 s with 5 iterations,
// passes between them; it needs about 20.
TEST(PbMixedMasses, AParticleDroppedIntoAWellOfOthersRestsOnThem) {
  for (KyPsPBParticleSystem::eSolverType scheme : kSchemes)
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (double ratio : {0.1, 1.0, 10.0}) {
        SCOPED_TRACE(label(scheme, h, ratio));
        Host host(h);
        host.floor();
        const float r = 0.05f;
        const double half = 2.0 * r;
        for (double side : {-1.0, 1.0}) {
          host.box(Ky::KyPart::kStatic, Vec(side * (half + 0.05), 0, 0.2), Vec(0.1, 2 * half + 0.2, 0.4));
          host.box(Ky::KyPart::kStatic, Vec(0, side * (half + 0.05), 0.2), Vec(2 * half, 0.1, 0.4));
        }
        std::vector<Vec> where;
        std::vector<float> masses;
        for (int k = 0; k < 4; ++k) {
          where.push_back(Vec((k % 2 == 0 ? -1 : 1) * r, (k < 2 ? -1 : 1) * r, r));
          masses.push_back(1.0f);
        }
        const double drop = 0.3;
        where.push_back(Vec(0, 0, drop));
        masses.push_back(static_cast<float>(ratio));
        KyPsPBParticleSystem* ps = host.particles(scheme, r, where, masses);
        const bool slowToHold = scheme == KyPsPBParticleSystem::kSolverJacobi && ratio > 1.0 && h > 0.01;
        if (slowToHold) ps->setSolverIterationCount(20);
        double struck = 0.0, thrown = 0.0, outside = 0.0, highest = 0.0;
        const int steps = static_cast<int>(std::lround(2.0 / h));
        for (int s = 0; s < steps; ++s) {
          host.frame->step();
          const std::vector<Particle> p = byId(*ps);
          struck = std::max(struck, -p[4].v.z);
          highest = std::max(highest, p[4].x.z);
          for (size_t k = 0; k < p.size(); ++k) {
            if (k < 4) thrown = std::max(thrown, p[k].v.norm());
            outside = std::max(outside, std::max(std::fabs(p[k].x.x), std::fabs(p[k].x.y)) + r - half);
            outside = std::max(outside, r - p[k].x.z);
          }
        }
        const std::vector<Particle> p = byId(*ps);
        double fastest = 0.0;
        for (const Particle& q : p) fastest = std::max(fastest, q.v.norm());
        EXPECT_LT(fastest, 0.01) << "m/s after 2 s";
        EXPECT_LE(highest, drop + 1e-6);
        // The fastest the falling particle is seen: its free fall, a step or two short of the contact.
        const double fall = std::sqrt(2.0 * kG * (drop - r * (1.0 + std::sqrt(2.0))));
        EXPECT_LE(struck, fall + 0.02) << "m/s";
        EXPECT_GT(struck, fall - 3.0 * kG * h) << "m/s";
        EXPECT_LT(thrown, 0.5 * struck) << "the struck particles' speed, m/s";
        EXPECT_LT(outside, 0.15 * r) << "into the floor or a wall, m";
        EXPECT_NEAR(p[4].x.z, r * (1.0 + std::sqrt(2.0)), (slowToHold ? 0.4 : 0.15) * r);
      }
}

// 160 particles let go in layers in a 0.3 m bin, the upper half ten times heavier or lighter than
// the lower: the heap falls and settles, the floor takes the momentum it brings, no particle leaves
// the bin, and the particles never hold more energy than they started with.
TEST(PbMixedMasses, ABinOfLayeredMassesSettlesWithoutGainingEnergy) {
  for (KyPsPBParticleSystem::eSolverType scheme : kSchemes)
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (double ratio : {0.1, 10.0}) {
        if (h < 0.01 && ratio < 1.0) continue;  // the light on top settle alike at 1/60 s
        SCOPED_TRACE(label(scheme, h, ratio));
        Host host(h);
        host.floor();
        const double half = 0.15, wall = 0.1;
        for (double side : {-1.0, 1.0}) {
          host.box(Ky::KyPart::kStatic, Vec(side * (half + 0.5 * wall), 0, 0.25), Vec(wall, 2 * half + 2 * wall, 0.5));
          host.box(Ky::KyPart::kStatic, Vec(0, side * (half + 0.5 * wall), 0.25), Vec(2 * half, wall, 0.5));
        }
        const float r = 0.02f;
        const int count = 160;
        std::vector<Vec> where;
        std::vector<float> masses;
        // Layers of 6 x 6 and 5 x 5, each over the hollows of the one below, 5 mm apart.
        for (int k = 0, layer = 0; k < count; ++layer) {
          const int side = layer % 2 == 0 ? 6 : 5;
          const double first = -0.5 * 0.045 * (side - 1);
          for (int i = 0; i < side * side && k < count; ++i, ++k) {
            where.push_back(Vec(first + 0.045 * (i % side), first + 0.045 * (i / side), 0.025 + 0.04 * layer));
            masses.push_back(k < count / 2 ? 1.0f : static_cast<float>(ratio));
          }
        }
        KyPsPBParticleSystem* ps = host.particles(scheme, r, where, masses);
        auto sums = [&](double* energy, Vec* momentum, double* centre) {
          double mass = 0.0;
          *energy = *centre = 0.0;
          *momentum = Vec(0, 0, 0);
          for (const Particle& q : byId(*ps)) {
            *energy += 0.5 * q.m * q.v.dot(q.v) + q.m * kG * q.x.z;
            *momentum += q.v * q.m;
            *centre += q.m * q.x.z;
            mass += q.m;
          }
          *centre /= mass;
        };
        double e0, c0;
        Vec p0;
        sums(&e0, &p0, &c0);
        double gained = 0.0, outside = 0.0, downward = 0.0;
        const int steps = static_cast<int>(std::lround(2.5 / h));
        for (int s = 0; s < steps; ++s) {
          host.frame->step();
          double e, c;
          Vec p;
          sums(&e, &p, &c);
          gained = std::max(gained, e - e0);
          downward = std::max(downward, -p.z);
          for (const Particle& q : byId(*ps)) {
            outside = std::max(outside, std::max(std::fabs(q.x.x), std::fabs(q.x.y)) + r - half);
            outside = std::max(outside, r - q.x.z);
          }
        }
        double e, c;
        Vec p;
        sums(&e, &p, &c);
        double fastest = 0.0;
        for (const Particle& q : byId(*ps)) fastest = std::max(fastest, q.v.norm());
        EXPECT_LE(gained, 1e-6 * e0) << "J above the start";
        EXPECT_LT(c, c0 - 0.02) << "the centre of mass, m";
        EXPECT_LT(p.norm(), 0.01 * downward) << "momentum left after 2.5 s, kg m/s";
        EXPECT_LT(fastest, 0.25) << "m/s after 2.5 s";
        // The sequential scheme at 1/60 s sums the pushes of the heavy particles on a light one and
        // presses it into a wall by up to half its radius beyond the face.
        const bool pressed = scheme == KyPsPBParticleSystem::kSolverGaussSeidel && ratio > 1.0 && h > 0.01;
        EXPECT_LT(outside, (pressed ? 1.75 : 0.4) * r) << "into the floor or a wall, m";
      }
}

// A box laid on a bed of 4 x 4 particles on the floor, or dropped 0.2 m onto it, from a tenth to
// ten times their mass, under each rigid solver: the bed carries it. Each particle used to be
// pushed out of the box as if the box stood still while the box took the reaction as well, so a
// box lighter than the particles under it left them faster than it came and was thrown off
// (hundreds of m/s at a tenth); a heavy one dropped on them squeezed them out faster than it fell.
TEST(PbMixedMasses, APartLaidOnParticlesIsCarriedWithoutBeingThrown) {
  for (const char* solver : {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"})
    for (KyPsPBParticleSystem::eSolverType scheme : kSchemes)
      for (double h : {1.0 / 60.0, 1.0 / 240.0})
        for (double ratio : {0.1, 1.0, 10.0})
          for (double above : {0.0, 0.2}) {
            if (*solver && (h < 0.01 || above > 0.0)) continue;
            SCOPED_TRACE(std::string(*solver ? solver : "direct") + ", " + label(scheme, h, ratio) + ", dropped " +
                         std::to_string(above) + " m");
            Host host(h);
            if (*solver) host.universe->getSolverParameters(0)->setConstraintSolverByName(solver);
            host.floor();
            const float r = 0.05f;
            std::vector<Vec> where;
            std::vector<float> masses;
            for (int i = 0; i < 4; ++i)
              for (int j = 0; j < 4; ++j) {
                where.push_back(Vec((i - 1.5) * 2.0 * r, (j - 1.5) * 2.0 * r, r));
                masses.push_back(1.0f);
              }
            const double thickness = 0.1, start = 2.0 * r + 0.5 * thickness + above;
            Ky::KyPart* box = host.box(Ky::KyPart::kDynamic, Vec(0, 0, start), Vec(0.4, 0.4, thickness), 16.0 * ratio);
            KyPsPBParticleSystem* ps = host.particles(scheme, r, where, masses);
            double risen = 0.0, fastestBox = 0.0, fastestParticle = 0.0, lowest = 1.0;
            const int steps = static_cast<int>(std::lround(2.0 / h));
            for (int s = 0; s < steps; ++s) {
              host.frame->step();
              const double z = box->getPosition().z;
              risen = std::max(risen, z - start);
              lowest = std::min(lowest, z);
              fastestBox = std::max(fastestBox, box->getLinearVelocity().norm());
              for (const Particle& q : byId(*ps)) fastestParticle = std::max(fastestParticle, q.v.norm());
            }
            // The box settles into the bed as the contact law gives: by what it falls in a step or
            // so, more the heavier it is on the particles; dropped, it strikes at 2 m/s and a step
            // at 1/60 s carries it a third of a particle into them.
            EXPECT_LT(risen, 1e-3) << "m above where it was let go";
            EXPECT_LT(fastestBox, std::sqrt(2.0 * kG * (start - lowest)) + kG * h) << "m/s, more than its fall";
            EXPECT_LT(fastestParticle, fastestBox + 0.05) << "m/s";
            EXPECT_GT(lowest - 0.5 * thickness, (above > 0.0 ? 0.5 : 1.4) * r) << "the box's underside, m";
            EXPECT_LT(box->getLinearVelocity().norm(), 0.01) << "m/s after 2 s";
          }
}

// The other way round: a bed of 200 particles of 50 g in two layers on a box lying on the floor,
// from a tenth to ten times their mass. The floor holds the box, so the particles must be held by
// it however light it is: none sinks into it and it stays where it lies.
TEST(PbMixedMasses, ParticlesOnAPartLyingOnTheFloorStayOnIt) {
  for (KyPsPBParticleSystem::eSolverType scheme : kSchemes)
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (double ratio : {0.1, 1.0, 10.0}) {
        SCOPED_TRACE(label(scheme, h, ratio));
        Host host(h);
        host.floor();
        const float r = 0.02f;
        std::vector<Vec> where;
        std::vector<float> masses;
        for (int l = 0; l < 2; ++l)
          for (int i = 0; i < 10; ++i)
            for (int j = 0; j < 10; ++j) {
              where.push_back(Vec((i - 4.5) * 2.0 * r, (j - 4.5) * 2.0 * r, 0.1 + r + 2.0 * r * l));
              masses.push_back(0.05f);
            }
        Ky::KyPart* bed = host.box(Ky::KyPart::kDynamic, Vec(0, 0, 0.05), Vec(0.6, 0.6, 0.1), 10.0 * ratio);
        KyPsPBParticleSystem* ps = host.particles(scheme, r, where, masses);
        double deepest = 0.0, moved = 0.0;
        const int steps = static_cast<int>(std::lround(1.0 / h));
        for (int s = 0; s < steps; ++s) {
          host.frame->step();
          const double top = bed->getPosition().z + 0.05;
          for (const Particle& q : byId(*ps)) deepest = std::max(deepest, top + r - q.x.z);
          moved = std::max(moved, (bed->getPosition() - Vec(0, 0, 0.05)).norm());
        }
        EXPECT_LT(deepest, 0.1 * r) << "into the box, m";
        EXPECT_LT(moved, 1e-3) << "m";
      }
}

// In free space, a particle from a tenth to ten times a free box's mass strikes it head on at
// 1 m/s: the two keep the particle's momentum and gain no energy. A particle heavier than the box
// used to throw it off at its own mass over the box's times the closing speed.
TEST(PbMixedMasses, AParticleStrikingAFreeBoxKeepsMomentumAndMakesNoEnergy) {
  for (KyPsPBParticleSystem::eSolverType scheme : kSchemes)
    for (double h : {1.0 / 60.0, 1.0 / 240.0})
      for (double ratio : {0.1, 1.0, 10.0}) {
        SCOPED_TRACE(label(scheme, h, ratio));
        Host host(h);
        host.universe->setGravity(0.0, 0.0, 0.0);
        const double boxMass = 2.0, v0 = 1.0, m = ratio * boxMass;
        Ky::KyPart* box = host.box(Ky::KyPart::kDynamic, Vec(0, 0, 0), Vec(0.2, 0.2, 0.2), boxMass);
        box->setLinearVelocityDamping(0.0);
        box->setAngularVelocityDamping(0.0);
        const float r = 0.05f;
        KyPsPBParticleSystem* ps =
            host.particles(scheme, r, {Vec(-0.3, 0, 0)}, {static_cast<float>(m)}, Vec(v0, 0, 0));
        double worstMomentum = 0.0, mostEnergy = 0.0;
        const int steps = static_cast<int>(std::lround(0.6 / h));
        for (int s = 0; s < steps; ++s) {
          host.frame->step();
          const Particle q = byId(*ps).at(0);
          const Vec u = box->getLinearVelocity();
          worstMomentum = std::max(worstMomentum, std::fabs(m * q.v.x + boxMass * u.x - m * v0));
          mostEnergy = std::max(mostEnergy, 0.5 * m * q.v.dot(q.v) + 0.5 * boxMass * u.dot(u));
        }
        const Particle q = byId(*ps).at(0);
        EXPECT_LT(worstMomentum, 0.02 * m * v0) << "kg m/s";
        EXPECT_LE(mostEnergy, 0.5 * m * v0 * v0 * (1.0 + 1e-3)) << "J";
        // The box leaves at least as fast as the particle: they do not pass through each other.
        EXPECT_GE(box->getLinearVelocity().x, q.v.x - 0.02) << "m/s";
        EXPECT_GT(box->getLinearVelocity().x, 0.5 * m * v0 / (m + boxMass)) << "m/s";
      }
}

}  // namespace pb_mixed_masses
