// Rolling back a machine as a host drives it: a car on four sprung car wheels on the ground, its
// front wheels steered, its rear axle driven through a gear by an engine shaft on a motorised
// hinge, a tailgate on a locked hinge and a crate riding on the bed that merges with the car while
// it cruises. Saved mid-run, it replays the first run bit for bit under each solver and step, on
// one thread and on two, through the host's steering, a gear shift and a braking that lets the
// crate go.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "../fixtures/host_solvers.h"
#include "Ky/Ky.h"

namespace rollbackcar {
namespace {

using Vec = Ky::KyPart::Vector3;
constexpr double kG = 9.81;

Ky::KyPart* body(Ky::KyUniverse* u, double m, const double (&inertia)[3], const Vec& at) {
  auto* p = new Ky::KyPart(m);
  const double tensor[3][3] = {{inertia[0], 0, 0}, {0, inertia[1], 0}, {0, 0, inertia[2]}};
  p->setMassAndInertia(m, tensor);
  p->setPosition(at.x, at.y, at.z);
  u->addPart(p);
  return p;
}

Ky::KyMaterial* grippy(double mu) {
  auto* m = new Ky::KyMaterial();
  m->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  m->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, mu);
  return m;
}

// A 600 kg car, wheelbase 2.4 m, track 1.4 m, on cylinder wheels of radius 0.3 m, heading +x.
struct Car {
  static constexpr double kBase = 2.4, kHalfTrack = 0.7, kR = 0.3, kMass = 600.0;

  Car(KyTest::HostSolver solver, double h, int threads) {
    u = KyTest::startHostUniverse(solver, h, kMass * kG, kG);
    Ky::KyFrame::instance()->setMaxThreadCount(threads);
    road = grippy(1.0);
    KyTest::addGround(u, road.get());
    const double ci[3] = {kMass * 0.3, kMass * 1.0, kMass * 1.2};
    chassis = body(u, kMass, ci, Vec(0, 0, 0.6));
    // The bed: a thin slab on the chassis' top for the crate to ride on.
    chassis->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1.6, 1.0, 0.1), road.get()));
    Ky::KyTransform across;  // the cylinder's axis along the wheel part's y
    const double turn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
    across.set(turn);
    const double up[3] = {0, 0, 1}, y[3] = {0, 1, 0};
    const double k = kMass * kG / 4 / 0.05;
    for (double x : {kBase / 2, -kBase / 2})
      for (double side : {-kHalfTrack, kHalfTrack}) {
        const double spin = 0.5 * 15.0 * kR * kR, wi[3] = {0.6 * spin, spin, 0.6 * spin};
        Ky::KyPart* w = body(u, 15.0, wi, Vec(x, side, kR));
        auto* g = new Ky::KyCollisionGeometry(new Ky::KyCylinder(kR, 0.2), road.get());
        g->setTransformRelative(across);
        w->addCollisionGeometry(g);
        const double at[3] = {x, side, kR};
        auto* joint = new Ky::KyCarWheel(chassis, w, at, up, y);
        joint->setSuspensionParams(k, 2.0 * std::sqrt(k * kMass / 4), 0.0);
        joint->setPowerSteeringParameters(1.0, 0.0, 1e9, 0.0, 1e6);
        // The rear wheels held straight: a free steering coordinate lets a driven wheel swing.
        if (x < 0.0) joint->setPowerSteeringDesiredAngle(0.0);
        u->addConstraint(joint);
        wheels.push_back(w);
        joints.emplace_back(joint);
      }
    // The engine shaft on a motorised hinge across the chassis, geared to the rear axle's wheels.
    const double si[3] = {0.5, 0.5, 0.5};
    shaft = body(u, 5.0, si, Vec(-0.6, 0, 0.6));
    const double shaftAt[3] = {-0.6, 0, 0.6};
    engine = std::make_unique<Ky::KyHinge>(shaft, chassis, shaftAt, y);
    u->addConstraint(engine.get());
    engine->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
    for (size_t rear : {2u, 3u}) {
      gears.emplace_back(new Ky::KyGearRatio(shaft, wheels[rear], chassis, chassis, y, y, 4.0));
      u->addConstraint(gears.back().get());
    }
    // The tailgate, locked upright behind the bed.
    const double gi[3] = {2.0, 1.0, 2.0};
    gate = body(u, 10.0, gi, Vec(-1.05, 0, 0.9));
    const double hingeAt[3] = {-1.05, 0, 0.65};
    tailgate = std::make_unique<Ky::KyHinge>(gate, chassis, hingeAt, y);
    u->addConstraint(tailgate.get());
    tailgate->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
    // The crate on the bed, free to merge with the chassis while they move as one.
    const double bi[3] = {3.0, 3.0, 3.0};
    crate = body(u, 40.0, bi, Vec(0.2, 0, 0.85));
    crate->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.4, 0.4, 0.4), road.get()));
    // Every part of the car merges automatically: a part joined to one that does not is kept
    // from staying merged.
    for (Ky::KyPart* p : parts()) p->enableAutoMerge(true);
  }
  ~Car() {
    for (auto& g : gears) u->removeConstraint(g.get());
    u->removeConstraint(engine.get());
    u->removeConstraint(tailgate.get());
    for (auto& j : joints) u->removeConstraint(j.get());
    Ky::KyFrame::release();
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  }
  void steer(double angle) {
    for (size_t front : {0u, 1u}) joints[front]->setPowerSteeringDesiredAngle(angle);
  }
  // The engine's speed for the rear wheels to roll at `wheelSpeed`, in first gear.
  void drive(double wheelSpeed) {
    engine->setMotorParameters(Ky::KyHinge::kAngularCoordinate, -4.0 * wheelSpeed, 2000.0, 0.0);
  }
  std::vector<Ky::KyPart*> parts() const {
    std::vector<Ky::KyPart*> out{chassis, shaft, gate, crate};
    out.insert(out.end(), wheels.begin(), wheels.end());
    return out;
  }

  Ky::KyUniverse* u;
  Ky::KySmartPtr<Ky::KyMaterial> road;
  Ky::KyPart* chassis;
  Ky::KyPart* shaft;
  Ky::KyPart* gate;
  Ky::KyPart* crate;
  std::vector<Ky::KyPart*> wheels;
  std::vector<std::unique_ptr<Ky::KyCarWheel>> joints;
  std::vector<std::unique_ptr<Ky::KyGearRatio>> gears;
  std::unique_ptr<Ky::KyHinge> engine;
  std::unique_ptr<Ky::KyHinge> tailgate;
};

using Input = std::function<void(int)>;
std::vector<double> run(const std::vector<Ky::KyPart*>& parts, int from, int n, const Input& input) {
  std::vector<double> out;
  for (int k = from; k < from + n; ++k) {
    input(k);
    Ky::KyFrame::instance()->step();
    for (Ky::KyPart* p : parts) {
      const Vec x = p->getPosition(), v = p->getLinearVelocity(), w = p->getAngularVelocity();
      double q[4];
      p->getOrientationQuaternion(q);
      for (double d : {x.x, x.y, x.z, q[0], q[1], q[2], q[3], v.x, v.y, v.z, w.x, w.y, w.z}) out.push_back(d);
    }
  }
  return out;
}

int firstDifference(const std::vector<double>& a, const std::vector<double>& b, size_t width, double* most) {
  int at = -1;
  *most = 0.0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) {
      if (at < 0) at = static_cast<int>(i / width);
      *most = std::fmax(*most, std::fabs(a[i] - b[i]));
    }
  return a.size() == b.size() ? at : 0;
}

// The host's script, in seconds: pull away, cruise (the crate merges with the car), steer left,
// brake, shift the gear, steer back. Saved while the
// crate rides merged, and just after it let go. (Before the constraints' states were put back
// after the merge groups, joining the group again started the gears' hold anew: the replays
// saved with the crate merged ran up to 10 off, m/s and rad/s, from the first step.)
TEST(RollbackCar, ADrivenCarReplaysBitForBitOnOneThreadAndTwo) {
  for (KyTest::HostSolver s : KyTest::kHostSolvers)
    for (double h : KyTest::kHostSteps)
      for (int threads : {1, 2})
        for (double saveAt : {1.5, 1.95}) {
          SCOPED_TRACE(testing::Message() << KyTest::name(s) << " 1/" << std::lround(1 / h) << " s, " << threads
                                          << " threads, saved at " << saveAt << " s");
          Car car(s, h, threads);
          const auto step = [h](double t) { return static_cast<int>(std::lround(t / h)); };
          const Input script = [&](int k) {
            if (k == 0) car.steer(0.0), car.drive(8.0);
            if (k == step(1.6)) car.steer(-0.15);
            if (k == step(1.9)) car.drive(0.0);
            if (k == step(2.2)) car.gears[0]->setGearRatio(3.0), car.gears[1]->setGearRatio(3.0);
            if (k == step(2.4)) car.steer(0.0);
          };
          const int save = step(saveAt), n = step(3.0) - save;
          run(car.parts(), 0, save, script);
          const bool mergedAtSave = car.crate->isAutoMerged();
          std::unique_ptr<Ky::KyUniverseState> state(car.u->createState());
          const std::vector<double> first = run(car.parts(), save, n, script);
          // On its four wheels, the tailgate held, the crate merged when saved cruising; on the
          // direct solver it drove off and turned left.
          for (Ky::KyPart* w : car.wheels) EXPECT_NEAR(w->getPosition().z, Car::kR, 0.02);
          EXPECT_NEAR(car.tailgate->getCoordinateCurrentPosition(Ky::KyHinge::kAngularCoordinate), 0.0, 1e-3);
          EXPECT_TRUE(mergedAtSave || saveAt > 1.9 || s == KyTest::HostSolver::kIterative) << "the crate rode merged";
          if (s == KyTest::HostSolver::kDirect) {
            EXPECT_GT(car.chassis->getPosition().x, 4.0);
            EXPECT_GT(car.chassis->getPosition().y, 0.1);
          }
          for (int replay = 1; replay <= 2; ++replay) {
            ASSERT_TRUE(car.u->restoreState(state.get()));
            double most;
            const int at = firstDifference(first, run(car.parts(), save, n, script), 8 * 13, &most);
            EXPECT_EQ(at, -1) << "replay " << replay << ", up to " << most << " off";
          }
        }
}

}  // namespace
}  // namespace rollbackcar
