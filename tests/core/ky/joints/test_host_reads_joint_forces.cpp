// What a host reads back from its joints after a step, built through the public headers and
// checked against statics under every solver, at 1/60 to 1/240 s, for parts of 0.1 to 10 kg and
// 0.1 to 10 m: a beam held level on a hinge's lock or motor (its weight and m g L/2, equal and
// opposite on the two parts), a load on a slider's lock and on a winch's line (m g), a motor at
// its limit, a joint's friction, and a parked car's wheel loads split by its axle positions. The
// readings are forces in N and torques in N m, the same at every step.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyChainSettings.h"
#include "KyFrameFixture.h"

namespace host_reads_joints {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;

// kChain: the iterative solver on the README's chain and loop settings.
enum class Solver { kDirect, kHybrid, kIterative, kChain };
const Solver kSolvers[] = {Solver::kDirect, Solver::kHybrid, Solver::kIterative, Solver::kChain};
const double kSteps[] = {1.0 / 60, 1.0 / 120, 1.0 / 240};

std::string name(Solver s, double h) {
  const char* names[] = {"direct", "hybrid", "iterative", "iterative, chain settings"};
  return std::string(names[static_cast<int>(s)]) + ", step 1/" + std::to_string(std::lround(1.0 / h));
}

// Relative error of the readings at rest: the sweeps stop short by a few parts in 10^4, and the
// chain settings' joints give 0.3 mm under the weight they carry.
double tolerance(Solver s) { return s == Solver::kIterative || s == Solver::kChain ? 5e-4 : 1e-4; }

// `weight`: the heaviest weight the joints carry, for the chain settings.
Ky::KyUniverse* start(Solver s, double h, double weight) {
  Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
  u->setGravity(0.0, 0.0, -kG);
  Ky::KySolverParameters* p = u->getSolverParameters(0);
  if (s == Solver::kHybrid) p->setConstraintSolverByName("HybridDirectIterativeConstraintSolver");
  if (s == Solver::kIterative) p->setConstraintSolverByName("itr_constraint_solver");
  if (s == Solver::kChain) KyTest::useChainSettings(p, weight);
  return u;
}

// A box-shaped body of mass m and sides d, centred at c, undamped.
Ky::KyPart* block(Ky::KyUniverse* u, double m, const Vec& d, const Vec& c) {
  auto* part = new Ky::KyPart(m);
  const double inertia[3][3] = {{m * (d.y * d.y + d.z * d.z) / 12.0, 0.0, 0.0},
                                {0.0, m * (d.x * d.x + d.z * d.z) / 12.0, 0.0},
                                {0.0, 0.0, m * (d.x * d.x + d.y * d.y) / 12.0}};
  part->setMassAndInertia(m, inertia);
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  part->setPosition(c.x, c.y, c.z);
  u->addPart(part);
  return part;
}

void run(double seconds, double h) {
  for (int i = 0; i < static_cast<int>(std::lround(seconds / h)); ++i) Ky::KyFrame::instance()->step();
}

Vec partForce(const Ky::KyConstraint* c, int slot) {
  double f[3];
  c->getPartForce(slot, f);
  return Vec(f[0], f[1], f[2]);
}
Vec partTorque(const Ky::KyConstraint* c, int slot) {
  double t[3];
  c->getPartTorque(slot, t);
  return Vec(t[0], t[1], t[2]);
}

struct Beam {
  double m, L;
};
const Beam kBeams[] = {{0.1, 0.1}, {0.1, 10.0}, {1.0, 1.0}, {10.0, 0.1}, {10.0, 10.0}};

// A base of 3 m and length L on a locked hinge (about y) to the world at its centre, and a level
// beam of m and L on a hinge at the base's end, held by its lock or by a motor at speed 0. The
// beam's hinge holds it by W = m g up and by -W L / 2 about y (the coordinate force acts on the
// beam, its first part); the base reads the opposite force, and each part's torque about its own
// centre balances it: the moments of the two parts' readings about any point sum to zero. The
// world's hinge carries both weights and the beam's moment, 2 W L.
TEST(HostReadsJointForces, ABeamHeldLevelOnAHingeReadsItsWeightAndTorqueOnBothPartsUnderEverySolver) {
  const Vec y(0, 1, 0);
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const Beam& b : kBeams) {
        for (const bool motor : {false, true}) {
          SCOPED_TRACE(name(s, h) + ", beam " + std::to_string(b.m) + " kg, " + std::to_string(b.L) + " m, " +
                       (motor ? "motor" : "lock"));
          const double w = b.m * kG, t = w * b.L / 2.0;
          Ky::KyUniverse* u = start(s, h, 4.0 * w);
          Ky::KyPart* base = block(u, 3.0 * b.m, Vec(b.L, 0.2 * b.L, 0.2 * b.L), Vec(0, 0, 0));
          Ky::KyPart* beam = block(u, b.m, Vec(b.L, 0.1 * b.L, 0.1 * b.L), Vec(b.L, 0, 0));
          const double origin[3] = {0, 0, 0}, end[3] = {b.L / 2.0, 0, 0}, axis[3] = {0, 1, 0};
          auto world = std::make_unique<Ky::KyHinge>(base, nullptr, origin, axis);
          auto hinge = std::make_unique<Ky::KyHinge>(beam, base, end, axis);
          const int a = Ky::KyHinge::kAngularCoordinate;
          world->setControl(a, Ky::KyConstraint::kControlLocked);
          if (motor) {
            hinge->setControl(a, Ky::KyConstraint::kControlMotorized);
            hinge->setMotorParameters(a, 0.0, 100.0 * t, 0.0);
          } else {
            hinge->setControl(a, Ky::KyConstraint::kControlLocked);
          }
          u->addConstraint(world.get());
          u->addConstraint(hinge.get());
          run(0.25, h);

          const double tol = tolerance(s);
          const Vec onBeam = partForce(hinge.get(), 0), onBase = partForce(hinge.get(), 1);
          EXPECT_NEAR(onBeam.z / w, 1.0, tol);
          EXPECT_LT(std::hypot(onBeam.x, onBeam.y) / w, tol);
          EXPECT_LT((onBeam + onBase).norm() / w, 1e-12);
          const Vec moment = partTorque(hinge.get(), 0) + beam->getPosition().cross(onBeam) +
                             partTorque(hinge.get(), 1) + base->getPosition().cross(onBase);
          EXPECT_LT(moment.norm() / t, tol);
          EXPECT_NEAR(hinge->getCoordinateForce(a) / t, -1.0, tol);
          EXPECT_EQ(hinge->getCoordinateControlForce(a), hinge->getCoordinateForce(a));
          EXPECT_NEAR(partForce(world.get(), 0).z / (4.0 * w), 1.0, tol);
          EXPECT_NEAR(world->getCoordinateForce(a) / (4.0 * t), -0.5, tol);
          EXPECT_LT(std::fabs(beam->getPosition().z), 1e-3 * (b.L + 1.0)) << "the beam stays level";
          u->removeConstraint(hinge.get());
          u->removeConstraint(world.get());
          Ky::KyFrame::release();
        }
      }
    }
  }
}

// A load of m hangs on a vertical slider's lock, and another on a winch's line from a drum held by
// a locked hinge (radius 0.25 m): the lock reads +m g (it pushes the load up the axis), the line
// -m g (negative in tension), the drum's hinge m g times the radius, and each pushes the load up
// by m g. A host's pull of 3 m g on the slider's load reads 4 m g in the step it acts, under the
// rigid solvers; the chain settings' lock gives under it over their relaxation time instead.
TEST(HostReadsJointForces, ALoadOnASlidersLockAndOnAWinchsLinePullsByItsWeightUnderEverySolver) {
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const double m : {0.1, 1.0, 10.0}) {
        SCOPED_TRACE(name(s, h) + ", load " + std::to_string(m) + " kg");
        const double w = m * kG, r = 0.25, tol = tolerance(s);
        Ky::KyUniverse* u = start(s, h, w);
        Ky::KyPart* carried = block(u, m, Vec(0.2, 0.2, 0.2), Vec(3, 0, -1));
        const double at[3] = {3, 0, -1}, z[3] = {0, 0, 1};
        auto slide = std::make_unique<Ky::KyPrismatic>(carried, nullptr, at, z);
        slide->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlLocked);
        u->addConstraint(slide.get());
        // The line runs from the world's origin (its first end, no part) to the load's centre.
        Ky::KyPart* drum = block(u, 10.0 * m, Vec(0.5, 0.5, 0.5), Vec(0, 0, 0));
        Ky::KyPart* hanging = block(u, m, Vec(0.2, 0.2, 0.2), Vec(0, 0, -5));
        const double centre[3] = {0, 0, 0}, y[3] = {0, 1, 0};
        auto holder = std::make_unique<Ky::KyHinge>(drum, nullptr, centre, y);
        holder->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
        u->addConstraint(holder.get());
        auto winch = std::make_unique<Ky::KyWinch>(drum, nullptr, hanging, r, 0, 1, 0, nullptr);
        u->addConstraint(winch.get());
        run(0.5, h);

        EXPECT_NEAR(slide->getCoordinateForce(Ky::KyPrismatic::kLinearCoordinate) / w, 1.0, tol);
        EXPECT_NEAR(partForce(slide.get(), 0).z / w, 1.0, tol);
        EXPECT_NEAR(winch->getConstraintEquationForce(0) / w, -1.0, tol);
        EXPECT_NEAR(partForce(winch.get(), 2).z / w, 1.0, tol);
        EXPECT_NEAR(std::fabs(holder->getCoordinateForce(Ky::KyHinge::kAngularCoordinate)) / (w * r), 1.0, tol);
        if (s != Solver::kChain) {
          carried->addForce(Vec(0, 0, -3.0 * w));
          Ky::KyFrame::instance()->step();
          EXPECT_NEAR(slide->getCoordinateForce(Ky::KyPrismatic::kLinearCoordinate) / w, 4.0, tol);
          Ky::KyFrame::instance()->step();
          EXPECT_NEAR(slide->getCoordinateForce(Ky::KyPrismatic::kLinearCoordinate) / w, 1.0, tol);
        }
        u->removeConstraint(winch.get());
        u->removeConstraint(holder.get());
        u->removeConstraint(slide.get());
        Ky::KyFrame::release();
      }
    }
  }
}

// A level beam of m and 1 m on a hinge to the world, whose gravity torque is T = m g / 2: a motor
// of T / 2 at speed 0 gives way and reads its limit, -T / 2; a motor raising it at 0.2 rad/s reads
// -T cos(angle) (the weight's torque at the angle the step starts from, the beam turning
// steadily: against the step's end angle it would be off by tan(angle) 0.2 h); with no control,
// the hinge's friction of up to 2 T holds it and reads -T, and a limit at 0.5 rad stops its fall
// and reads -T cos(0.5).
TEST(HostReadsJointForces, AMotorAtItsLimitARaisingMotorAHoldingFrictionAndALimitReadTheirTorques) {
  const int a = Ky::KyHinge::kAngularCoordinate;
  enum Kind { kWeakMotor, kRaisingMotor, kFriction, kLimit };
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const double m : {0.1, 10.0}) {
        for (const Kind kind : {kWeakMotor, kRaisingMotor, kFriction, kLimit}) {
          SCOPED_TRACE(name(s, h) + ", beam " + std::to_string(m) + " kg, case " + std::to_string(kind));
          const double w = m * kG, t = w / 2.0;
          Ky::KyUniverse* u = start(s, h, w);
          Ky::KyPart* beam = block(u, m, Vec(1.0, 0.1, 0.1), Vec(0.5, 0, 0));
          const double origin[3] = {0, 0, 0}, y[3] = {0, 1, 0};
          auto hinge = std::make_unique<Ky::KyHinge>(beam, nullptr, origin, y);
          if (kind == kFriction) {
            hinge->getCoordinateFriction(a)->setEnabled(true);
            hinge->getCoordinateFriction(a)->setMaxForce(2.0 * t);
          } else if (kind == kLimit) {
            hinge->setLimitPositions(a, -0.05, 0.5);
            hinge->setLimitsActive(a, true);
          } else {
            hinge->setControl(a, Ky::KyConstraint::kControlMotorized);
            hinge->setMotorParameters(a, kind == kWeakMotor ? 0.0 : 0.2, kind == kWeakMotor ? 0.5 * t : 10.0 * t, 0.0);
          }
          u->addConstraint(hinge.get());
          run(kind == kLimit ? 1.0 : 0.5, h);
          const double angle = hinge->getCoordinateCurrentPosition(a);
          switch (kind) {
            case kWeakMotor:
              EXPECT_NEAR(hinge->getCoordinateForce(a) / t, -0.5, 1e-9);
              EXPECT_GT(angle, 0.5) << "it gives way";
              break;
            case kRaisingMotor:
              EXPECT_NEAR(angle, 0.1, 1e-4);
              // The step's force is solved where the step starts, 0.2 h rad back.
              EXPECT_NEAR(hinge->getCoordinateForce(a) / (t * std::cos(angle - 0.2 * h)), -1.0, tolerance(s));
              break;
            case kFriction:
              EXPECT_NEAR(hinge->getCoordinateFrictionForceLastFrame(a) / t, -1.0, tolerance(s));
              EXPECT_LT(std::fabs(angle), 1e-4);
              break;
            case kLimit:
              EXPECT_NEAR(angle, 0.5, 1e-3);
              EXPECT_NEAR(hinge->getCoordinateLimitForce(a) / (t * std::cos(0.5)), -1.0, 1e-3);
              EXPECT_EQ(hinge->getCoordinateForce(a), hinge->getCoordinateLimitForce(a));
              break;
          }
          u->removeConstraint(hinge.get());
          Ky::KyFrame::release();
        }
      }
    }
  }
}

// ---- A parked car

// A body of M (4 x 1.6 x 0.8 m, its centre 0.6 m up at x = xc) on four car wheels at x = +-1.3 m,
// y = +-0.8 m, each a 0.3 m cylinder of M / 60 on a suspension that sags 5 cm, spin locked (the
// parking brake), on a road of friction 1.
struct ParkedCar {
  static constexpr double kBase = 2.6, kHalfTrack = 0.8, kR = 0.3;
  ParkedCar(Solver s, double h, double M, double xc) : mass(M), wheelMass(M / 60.0) {
    universe = start(s, h, M * kG);
    auto* road = new Ky::KyMaterial();
    road->setName("road");
    road->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
    road->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 1.0);
    ground = KyTest::addGround(universe, road);
    body = block(universe, M, Vec(4.0, 1.6, 0.8), Vec(xc, 0, 0.6));
    Ky::KyTransform across;  // the cylinder's axis along the wheel part's y
    const double turn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    across.set(turn);
    const double up[3] = {0, 0, 1}, axis[3] = {0, 1, 0};
    const double k = M * kG / 4.0 / 0.05;
    for (const double x : {kBase / 2, -kBase / 2}) {
      for (const double y : {-kHalfTrack, kHalfTrack}) {
        Ky::KyPart* w = block(universe, wheelMass, Vec(2 * kR, 0.2, 2 * kR), Vec(x, y, kR));
        auto* g = new Ky::KyCollisionGeometry(new Ky::KyCylinder(kR, 0.2));
        g->setTransformRelative(across);
        g->setMaterial(road);
        w->addCollisionGeometry(g);
        const double at[3] = {x, y, kR};
        auto joint = std::make_unique<Ky::KyCarWheel>(body, w, at, up, axis);
        joint->setSuspensionParams(k, 2.0 * std::sqrt(k * M / 4.0), 0.0);
        joint->setPowerSteeringParameters(1.0, 0.0, 1e9, 0.0, 1e6);
        joint->setPowerSteeringDesiredAngle(0.0);
        joint->setControl(Ky::KyCarWheel::kWheelCoordinate, Ky::KyConstraint::kControlLocked);
        universe->addConstraint(joint.get());
        joints.push_back(std::move(joint));
        wheels.push_back(w);
      }
    }
  }
  ~ParkedCar() {
    for (auto& j : joints) universe->removeConstraint(j.get());
    Ky::KyFrame::release();
  }
  // The upward force of the road on wheel i.
  double roadLoad(int i) const {
    double sum = 0.0;
    for (auto c = universe->dynamicsContactBegin(); c != universe->dynamicsContactEnd(); ++c) {
      Ky::KyPart *a, *b;
      c->getPartPair(a, b);
      double x, y, z;
      if (a == wheels[i] && b == ground) {
        c->getForce(0, x, y, z);
        sum += z;
      } else if (b == wheels[i] && a == ground) {
        c->getForce(1, x, y, z);
        sum += z;
      }
    }
    return sum;
  }
  // The body's weight on each wheel of the front (i < 2) or rear axle by the moment balance about
  // the axles as they stand now (the body pitches on its springs, and its centre moves with it).
  double share(int i) const {
    const double front = 0.5 * (wheels[0]->getPosition().x + wheels[1]->getPosition().x);
    const double rear = 0.5 * (wheels[2]->getPosition().x + wheels[3]->getPosition().x);
    const double x = body->getPosition().x;
    return 0.5 * mass * kG * (i < 2 ? x - rear : front - x) / (front - rear);
  }

  double mass, wheelMass;
  Ky::KyUniverse* universe;
  Ky::KyPart* ground;
  Ky::KyPart* body;
  std::vector<Ky::KyPart*> wheels;
  std::vector<std::unique_ptr<Ky::KyCarWheel>> joints;
};

// Each wheel carries its axle's share of the body: the suspension's coordinate force and the
// wheel joint's force on the body read it, and the road carries it and the wheel's weight: within
// 0.3 % under the direct and hybrid solvers (the suspension reads along its axis, tilted with the
// body), 1.5 % on the chain settings (W the body's weight), and only within about 5 % on the
// iterative solver's defaults.
TEST(HostReadsJointForces, AParkedCarsWheelLoadsSplitByItsAxlePositionsUnderEverySolver) {
  for (const Solver s : kSolvers) {
    for (const double h : kSteps) {
      for (const double M : {120.0, 1200.0, 12000.0}) {
        for (const double xc : {0.0, 0.4}) {
          SCOPED_TRACE(name(s, h) + ", body " + std::to_string(M) + " kg, centre at x " + std::to_string(xc));
          ParkedCar car(s, h, M, xc);
          run(2.0, h);
          const double tol = s == Solver::kIterative ? 0.06 : (s == Solver::kChain ? 0.015 : 3e-3);
          for (int i = 0; i < 4; ++i) {
            const double load = car.share(i);
            EXPECT_NEAR(car.joints[i]->getCoordinateForce(Ky::KyCarWheel::kSuspensionCoordinate) / load, 1.0, tol) << "wheel " << i;
            EXPECT_NEAR(partForce(car.joints[i].get(), 0).z / load, 1.0, tol) << "wheel " << i;
            EXPECT_NEAR(car.roadLoad(i) / (load + car.wheelMass * kG), 1.0, tol) << "wheel " << i;
          }
        }
      }
    }
  }
}

}  // namespace host_reads_joints

