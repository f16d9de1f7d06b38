// Parts in a fluid state as a host builds them, through the public header only, under the direct,
// hybrid and iterative solvers at 1/60 and 1/240 s, over sizes and masses 0.1 to 10 times: light
// boxes, spheres, lying cylinders and upright drums settle at their draft without ever gaining
// energy, dense and light bodies sink and rise at the speed their drag law gives, a tilted raft
// rights itself, a current carries a raft up to its speed as quadratic drag says, and drag only
// ever takes energy away: from a ball thrown across the water and from a lever swinging a float.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace fluid_host_scenes {

using Vec = KyMath::Vector3T<double>;
constexpr double kG = 9.81;
constexpr double kRho = 1000.0;

const char* const kSolvers[] = {"", "HybridDirectIterativeConstraintSolver", "itr_constraint_solver"};
const double kSteps[] = {1.0 / 60.0, 1.0 / 240.0};

enum Shape { kBox, kSphere, kCylinder, kDrum };
const char* shapeName(Shape s) {
  return s == kBox ? "box" : s == kSphere ? "sphere" : s == kCylinder ? "cylinder" : "drum";
}

// One body of size scale s: a 1 x 1 x 0.5 box (flat, so upright is stable at any density), a
// sphere of radius 0.3, a cylinder of radius 0.25 and length 1 lying along x, or an upright drum
// of radius 0.5 and height 0.4 (wider than tall: it floats as four thinner drums); its volume, its
// wet volume with its centre at z under a level at 0, and the potential of the buoyancy,
// rho g times the integral of the wet volume from z up to where it leaves the fluid.
struct Body {
  Shape shape;
  double s;
  // Half height; the area of a box's or drum's base.
  double a() const { return (shape == kBox || shape == kCylinder ? 0.25 : shape == kSphere ? 0.3 : 0.2) * s; }
  double base() const { return shape == kBox ? s * s : M_PI * 0.25 * s * s; }
  double volume() const {
    const double r = a();
    if (shape == kBox || shape == kDrum) return 2.0 * base() * r;
    return shape == kSphere ? 4.0 / 3.0 * M_PI * r * r * r : M_PI * r * r * s;
  }
  double wet(double z) const {
    const double r = a(), k = std::min(2 * r, std::max(0.0, r - z));
    if (shape == kBox || shape == kDrum) return base() * k;
    if (shape == kSphere) return M_PI * k * k * (3 * r - k) / 3;
    const double u = r - k;
    return s * (r * r * std::acos(u / r) - u * std::sqrt(std::max(0.0, r * r - u * u)));
  }
  double buoyancyPotential(double z) const {
    const double r = a();
    const double below = std::max(0.0, -r - z);  // depth of the whole body under the point where it is just under
    const double zc = std::min(r, std::max(-r, z));
    const double k = r - zc;
    double w = 0.0;
    if (shape == kBox || shape == kDrum) {
      w = base() * k * k / 2;
    } else if (shape == kSphere) {
      w = M_PI * (r * k * k * k - k * k * k * k / 4) / 3;
    } else {
      const double u = zc, root = std::sqrt(std::max(0.0, r * r - u * u));
      w = -s * (r * r * (u * std::acos(u / r) - root) + root * root * root / 3);
    }
    return kRho * kG * (w + volume() * below);
  }
  // The centre's height at which the wet volume floats mass m.
  double draftHeight(double m) const {
    double lo = -a(), hi = a();
    for (int i = 0; i < 100; ++i) {
      const double mid = (lo + hi) / 2;
      (wet(mid) * kRho > m ? lo : hi) = mid;
    }
    return lo;
  }
  Ky::KyGeometry* geometry() const {
    if (shape == kBox) return new Ky::KyBox(s, s, 2 * a());
    if (shape == kSphere) return new Ky::KySphere(a());
    if (shape == kDrum) return new Ky::KyCylinder(0.5 * s, 2 * a());
    return new Ky::KyCylinder(a(), s);
  }
};

// A frame at h over one universe under gravity -z with water below z = 0 (moving at `current`),
// its solver group on `solver` (empty: the default, direct).
Ky::KyUniverse* startWater(const char* solver, double h, const Vec& current = Vec(0, 0, 0)) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  u->setAutoSleep(false);
  if (*solver) u->getSolverParameters(0)->setConstraintSolverByName(solver);
  auto* water = new Ky::KyPlanarFluidState(0.0);
  water->setDefaultVelocity(current);
  u->addFluidState(water);
  return u;
}

Ky::KyPart* addBody(Ky::KyUniverse* u, const Body& b, double mass, double z) {
  auto* part = new Ky::KyPart(mass);
  auto* g = new Ky::KyCollisionGeometry(b.geometry());
  part->addCollisionGeometry(g);
  part->resetInertiaAndCOMFromCollisionGeometry();
  part->setMass(mass);
  if (b.shape == kCylinder) part->setOrientationQuaternion(std::cos(M_PI / 4), 0.0, std::sin(M_PI / 4), 0.0);
  part->setPosition(0.0, 0.0, z);
  u->addPart(part);
  g->enableFluidInteraction(true);
  return part;
}

// The step's own energy: kinetic, the weight's and the buoyancy's potential, and half a step of
// the net force's work (what an explicit step keeps of a conservative heave, to second order).
double heaveEnergy(const Ky::KyPart* part, const Body& b, double m, double h) {
  const double z = part->getPosition().z, vz = part->getLinearVelocity().z;
  const double force = kRho * kG * b.wet(z) - m * kG;
  return part->getKineticEnergy() + m * kG * z + b.buoyancyPotential(z) + h * vz * force / 2;
}

std::string label(const char* solver, double h) {
  return std::string(*solver ? solver : "direct") + " at 1/" + std::to_string(std::lround(1.0 / h)) + " s";
}

// Released a tenth of its half height above its draft, a light body (a fifth to nine tenths as
// dense as water) heaves about its draft and never ends a step with more of the step's own
// energy (heaveEnergy) than it started with; its heave dies away, nothing turns it, and over
// six heave periods it settles at the draft.
void settleAtDraft(Shape shape) {
  for (double scale : {0.1, 1.0, 10.0})
    for (double ratio : {0.2, 0.5, 0.9})
      for (const char* solver : kSolvers)
        for (double h : kSteps) {
          const Body b{shape, scale};
          const double m = ratio * kRho * b.volume();
          const double zd = b.draftHeight(m);
          SCOPED_TRACE(testing::Message() << shapeName(shape) << " x" << scale << " density " << ratio << " "
                                          << label(solver, h));
          Ky::KyUniverse* u = startWater(solver, h);
          Ky::KyPart* part = addBody(u, b, m, zd + 0.1 * b.a());
          // Heave period of the waterline's stiffness.
          const double stiffness = kRho * kG * (b.wet(zd - 1e-4) - b.wet(zd + 1e-4)) / 2e-4;
          const double period = 2 * M_PI * std::sqrt(m / stiffness);
          auto energy = [&]() { return heaveEnergy(part, b, m, h); };
          const double e0 = energy(), eRest = m * kG * zd + b.buoyancyPotential(zd);
          const int steps = static_cast<int>(std::ceil(6 * period / h));
          const int window = static_cast<int>(std::lround(2 * period / h));
          double worstGain = 0.0, sum = 0.0, tilt = 0.0;  // tilt: the fastest spin
          for (int n = 0; n < steps; ++n) {
            Ky::KyFrame::instance()->step();
            worstGain = std::max(worstGain, energy() - e0);
            if (n >= steps - window) sum += part->getPosition().z;
            tilt = std::max(tilt, part->getAngularVelocity().norm());
          }
          EXPECT_LE(worstGain, 1e-4 * (e0 - eRest));
          EXPECT_LT(energy() - eRest, 0.9 * (e0 - eRest)) << "the heave decays";
          EXPECT_LT(tilt, 1e-9) << "a straight heave turns nothing";
          EXPECT_NEAR(zd, sum / window, 0.01 * b.a());
          Ky::KyFrame::release();
        }
}

TEST(FluidHostScenes, LightBoxesSettleAtTheirDraftNeverGainingEnergy) { settleAtDraft(kBox); }
TEST(FluidHostScenes, LightSpheresSettleAtTheirDraftNeverGainingEnergy) { settleAtDraft(kSphere); }
TEST(FluidHostScenes, LightCylindersSettleAtTheirDraftNeverGainingEnergy) { settleAtDraft(kCylinder); }
TEST(FluidHostScenes, LightDrumsSettleAtTheirDraftNeverGainingEnergy) { settleAtDraft(kDrum); }

// Wholly under water, a sphere (drag coefficient 0.4 on its disc) and a flat box (1 on its face)
// heavier than water sink, and lighter ones held under and let go rise, at the speed the drag law
// gives: v(t) = v_t tanh(t g' / v_t) with g' = g |m - rho V| / m and v_t^2 = 2 |m - rho V| g /
// (rho C A); the explicit step lags that curve by at most half a step's change. A riser then
// breaks the surface and never ends a step with more energy than it was let go with.
void terminalSpeed(Shape shape) {
  for (double scale : {0.1, 1.0, 10.0})
    for (double ratio : {0.2, 0.5, 2.0, 5.0})
      for (const char* solver : kSolvers)
        for (double h : kSteps) {
          const Body b{shape, scale};
          const double m = ratio * kRho * b.volume();
          const double net = std::fabs(m - kRho * b.volume()) * kG;
          const double area = shape == kBox ? scale * scale : M_PI * b.a() * b.a();
          const double cd = shape == kBox ? 1.0 : static_cast<double>(0.4f);
          const double vt = std::sqrt(2 * net / (kRho * cd * area)), g1 = net / m, tau = vt / g1;
          const double sign = ratio > 1.0 ? -1.0 : 1.0;
          SCOPED_TRACE(testing::Message() << shapeName(shape) << " x" << scale << " density " << ratio << " "
                                          << label(solver, h));
          Ky::KyUniverse* u = startWater(solver, h);
          const int steps = static_cast<int>(std::ceil(std::max(5 * tau, 60 * h) / h));
          Ky::KyPart* part = addBody(u, b, m, -(vt * (steps + 1) * h + 3 * b.a()));
          const double e0 = heaveEnergy(part, b, m, h);
          double worst = 0.0;
          for (int n = 1; n <= steps; ++n) {
            Ky::KyFrame::instance()->step();
            const double expected = sign * vt * std::tanh(n * h / tau);
            worst = std::max(worst, std::fabs(part->getLinearVelocity().z - expected));
          }
          EXPECT_LT(worst, 0.5 * h * g1 + 1e-3 * vt);
          EXPECT_NEAR(sign * vt, part->getLinearVelocity().z, 1e-3 * vt);
          EXPECT_NEAR(0.0, part->getLinearVelocity().x, 1e-9 * vt);
          EXPECT_NEAR(0.0, part->getLinearVelocity().y, 1e-9 * vt);
          if (ratio < 1.0) {
            double gain = 0.0;
            const int more = static_cast<int>(std::ceil((2 * tau + 4 * b.a() / vt) / h));
            for (int n = 0; n < more; ++n) {
              Ky::KyFrame::instance()->step();
              gain = std::max(gain, heaveEnergy(part, b, m, h) - e0);
            }
            EXPECT_LE(gain, 1e-4 * (e0 - m * kG * b.draftHeight(m) - b.buoyancyPotential(b.draftHeight(m))));
          }
          Ky::KyFrame::release();
        }
}

TEST(FluidHostScenes, SpheresSinkAndRiseAtTheirTerminalSpeed) { terminalSpeed(kSphere); }
TEST(FluidHostScenes, BoxesSinkAndRiseAtTheirTerminalSpeed) { terminalSpeed(kBox); }

// A raft (a 1 x 1 x 0.5 box, 2 x 2 x 0.5 at size 1, half as dense as water, upright stable)
// set at its draft rolled by 0.3 rad rights itself: its roll never grows past the start and,
// damped only by the quadratic drag of its faces, dies away to under a quarter of it.
TEST(FluidHostScenes, ATiltedRaftRightsItself) {
  for (double scale : {0.1, 1.0, 10.0})
    for (double ratio : {0.3, 0.5, 0.7})
      for (const char* solver : kSolvers)
        for (double h : kSteps) {
          SCOPED_TRACE(testing::Message() << "x" << scale << " density " << ratio << " " << label(solver, h));
          const Body b{kBox, scale};
          const double m = ratio * kRho * b.volume();
          Ky::KyUniverse* u = startWater(solver, h);
          Ky::KyPart* part = addBody(u, b, m, b.draftHeight(m));
          const double roll0 = 0.3;
          part->setOrientationQuaternion(std::cos(roll0 / 2), std::sin(roll0 / 2), 0.0, 0.0);
          const int steps = static_cast<int>(std::lround(30.0 * std::sqrt(scale) / h));
          double most = 0.0, late = 0.0;
          auto rollOf = [&]() {
            const Ky::KyTransform t = part->getTransform();
            const double* d = t.data();  // the box's z axis in the world
            return std::atan2(std::hypot(d[8], d[9]), d[10]);
          };
          for (int n = 0; n < steps; ++n) {
            Ky::KyFrame::instance()->step();
            const double roll = rollOf();
            most = std::max(most, roll);
            if (n >= steps * 3 / 4) late = std::max(late, roll);
          }
          EXPECT_LE(most, roll0 + 1e-3);
          EXPECT_LT(late, 0.25 * roll0);
          Ky::KyFrame::release();
        }
}

// A raft at its draft in water flowing at U along x is carried by the drag on its wet front
// face, A = width x draft: m dv/dt = rho A (U - v)^2 / 2, so U - v = 1 / (1 / U + k t) with
// k = rho A / (2 m), within 3 % of U; it never overtakes the water, keeps its height and turns
// only in pitch. The pull on the wet face, below the centre of mass, pitches the raft; a 10 cm
// raft rocks by some degrees at the current's onset and its bottom then meets the flow too, so it
// is carried faster than its front face alone would carry it (within 20 % of U), and heaves a
// little with its pitch.
TEST(FluidHostScenes, ACurrentCarriesARaftUpToItsSpeed) {
  for (double scale : {0.1, 1.0, 10.0})
    for (double ratio : {0.2, 0.5, 0.9})
      for (const char* solver : kSolvers)
        for (double h : kSteps) {
          SCOPED_TRACE(testing::Message() << "x" << scale << " density " << ratio << " " << label(solver, h));
          const Body b{kBox, scale};
          const double m = ratio * kRho * b.volume(), U = 1.0;
          const double draft = ratio * 2 * b.a(), k = kRho * scale * draft / (2 * m);
          Ky::KyUniverse* u = startWater(solver, h, Vec(U, 0, 0));
          Ky::KyPart* part = addBody(u, b, m, b.draftHeight(m));
          const int steps = static_cast<int>(std::lround(4.0 / (k * U * h)));  // to a fifth of U
          double worst = 0.0, fastest = 0.0;
          for (int n = 1; n <= steps; ++n) {
            Ky::KyFrame::instance()->step();
            const double vx = part->getLinearVelocity().x;
            worst = std::max(worst, std::fabs((U - vx) - 1.0 / (1.0 / U + k * n * h)));
            fastest = std::max(fastest, vx);
          }
          EXPECT_LT(worst, (scale < 0.5 ? 0.2 : 0.03) * U);
          EXPECT_LE(fastest, U);
          EXPECT_NEAR(b.draftHeight(m), part->getPosition().z, (scale < 0.5 ? 0.03 : 0.01) * b.a());
          EXPECT_NEAR(0.0, part->getAngularVelocity().x, 1e-9);
          EXPECT_NEAR(0.0, part->getAngularVelocity().z, 1e-9);
          EXPECT_NEAR(0.0, part->getLinearVelocity().y, 1e-9);
          Ky::KyFrame::release();
        }
}


// A light ball thrown across still water, rising at 45 degrees from its draft, skims and bobs:
// its drag only ever takes energy away, so no step ends with more of the step's own energy than
// the throw gave it, and the water stops it. Sizes, densities, solvers and steps as above, the
// throw at twice the speed of a wave the ball's size (2 sqrt(g R) each way).
TEST(FluidHostScenes, AThrownBallSkimsWithoutGainingEnergy) {
  for (double scale : {0.1, 1.0, 10.0})
    for (double ratio : {0.2, 0.5, 0.9})
      for (const char* solver : kSolvers)
        for (double h : kSteps) {
          SCOPED_TRACE(testing::Message() << "x" << scale << " density " << ratio << " " << label(solver, h));
          const Body b{kSphere, scale};
          const double m = ratio * kRho * b.volume(), zd = b.draftHeight(m);
          Ky::KyUniverse* u = startWater(solver, h);
          Ky::KyPart* part = addBody(u, b, m, zd);
          const double speed = 2 * std::sqrt(kG * b.a());
          part->setLinearVelocity(Vec(speed, 0, speed));
          const double e0 = heaveEnergy(part, b, m, h), eRest = m * kG * zd + b.buoyancyPotential(zd);
          const int steps = static_cast<int>(std::lround(20 * std::sqrt(b.a() / kG) / h));
          double worstGain = 0.0;
          for (int n = 0; n < steps; ++n) {
            Ky::KyFrame::instance()->step();
            worstGain = std::max(worstGain, heaveEnergy(part, b, m, h) - e0);
          }
          EXPECT_LE(worstGain, 1e-4 * (e0 - eRest));
          EXPECT_LT(heaveEnergy(part, b, m, h) - eRest, 0.5 * (e0 - eRest)) << "the water slows the ball";
          EXPECT_LT(part->getAngularVelocity().norm(), 1e-9) << "nothing spins a ball about its centre";
          Ky::KyFrame::release();
        }
}


// A lever hinged in deep water: a float on one arm, the centre of mass (a counterweight) on the
// other side of the hinge and below it, so the float moves against the centre of mass as the
// lever swings. The float is a sphere, or a cylinder along the hinge with a spin-lift
// coefficient: turning with the lever it spins about its own axis, and its lift stays across its
// own motion. The float's drag acts against that motion and damps the swing: no step ends with
// more energy (kinetic, weight and buoyancy) than the swing started with, and it dies away.
// Sizes 0.1 to 10, counterweights 0.5 to 5 times the float's water.
TEST(FluidHostScenes, ALeverSwingingAFloatAcrossItsHingeIsDampedByTheFloat) {
  for (bool cylinder : {false, true})
    for (double scale : {0.1, 1.0, 10.0})
      for (double weight : {0.5, 2.0, 5.0})
        for (const char* solver : kSolvers)
          for (double h : kSteps) {
            SCOPED_TRACE(testing::Message() << (cylinder ? "cylinder" : "sphere") << " x" << scale << " counterweight "
                                            << weight << " " << label(solver, h));
            Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
            u->setGravity(0.0, 0.0, -kG);
            u->setAutoSleep(false);
            if (*solver) u->getSolverParameters(0)->setConstraintSolverByName(solver);
            u->addFluidState(new Ky::KyPlanarFluidState(3.0 * scale));
            const double R = 0.3 * scale;
            const double V = cylinder ? M_PI * R * R * 2 * R : 4.0 / 3.0 * M_PI * R * R * R, M = weight * kRho * V;
            auto* lever = new Ky::KyPart(M);
            Ky::KyTransform arm;
            if (cylinder) arm.setRotation(KyMath::QuaternionT<double>(std::cos(M_PI / 4), std::sin(M_PI / 4), 0, 0));  // axis along y
            arm.setTranslation(Vec(scale, 0.0, 0.0));
            Ky::KyGeometry* shape = cylinder ? static_cast<Ky::KyGeometry*>(new Ky::KyCylinder(R, 2 * R))
                                             : static_cast<Ky::KyGeometry*>(new Ky::KySphere(R));
            auto* g = new Ky::KyCollisionGeometry(shape, nullptr, arm);
            if (cylinder) {
              Ky::KyCollisionGeometry::FluidInteractionData spinLift;
              spinLift.fourth = 1.0;
              g->setFluidInteractionData(spinLift);
            }
            lever->addCollisionGeometry(g);
            Ky::KyMassProperties mass = lever->getMassProperties();
            mass.setMass(M);
            mass.setCOMPositionLocal(Vec(-0.5 * scale, 0.0, -0.5 * scale));
            const double i = 0.1 * M * scale * scale;
            const Ky::KyMassProperties::Matrix3 inertia = {{i, 0, 0}, {0, i, 0}, {0, 0, i}};
            mass.setInertiaTensorLocal(inertia);
            lever->setMassProperties(mass);
            u->addPart(lever);
            g->enableFluidInteraction(true);
            const double at[3] = {0, 0, 0}, axis[3] = {0, 1, 0};
            u->addConstraint(new Ky::KyHinge(lever, nullptr, at, axis));
            auto energy = [&]() {
              const double zc = lever->getMassProperties().getCOMPositionAbsolute().z;
              const double zf = g->getTransformAbsolute().getTranslation().z;
              return lever->getKineticEnergy() + M * kG * zc - kRho * V * kG * zf;
            };
            // The lowest the lever's potential gets, s g (b sin t - a cos t) at its least.
            const double a = 0.5 * M, b = 0.5 * M + kRho * V;
            const double eRest = -scale * kG * std::sqrt(a * a + b * b), e0 = energy();
            const double period = 2 * M_PI * std::sqrt(scale / kG);
            const int steps = static_cast<int>(std::ceil(4 * period / h));
            double worstGain = 0.0;
            for (int n = 0; n < steps; ++n) {
              Ky::KyFrame::instance()->step();
              worstGain = std::max(worstGain, energy() - e0);
            }
            EXPECT_LE(worstGain, 1e-4 * (e0 - eRest));
            EXPECT_LT(energy() - eRest, 0.5 * (e0 - eRest)) << "the float's drag damps the swing";
            Ky::KyFrame::release();
          }
}

}  // namespace fluid_host_scenes
