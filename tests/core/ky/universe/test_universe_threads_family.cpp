// Scenes a host builds through the public header, each stepped on 1, 2, 4 and 8 threads: every
// part's pose and velocities, every particle, the contact counts and what a host's subscriber
// heard must keep the bits of one thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"
#include "KySlopedGround.h"
#include "../fixtures/static_tank.h"
#include "../fixtures/cell_mesh.h"

namespace universe_threads_family {

using Vec = KyMath::Vector3T<double>;

const char* const kDirect = "";
const char* const kIterative = "itr_constraint_solver";
const char* const kHybrid = "HybridDirectIterativeConstraintSolver";

// What a scene gives the recorder, and what it does between steps.
struct Scene {
  Ky::KyUniverse* u = nullptr;
  Ky::KySmartPtr<Ky::KyMaterial> rough;
  std::vector<Ky::KyPart*> parts;
  std::vector<Ky::KyParticleSystem*> systems;
  std::vector<std::shared_ptr<void>> keep;  // host objects that live as long as the run
  std::function<void(int step)> beforeStep;
  std::function<void(std::vector<double>&)> record;
};

Ky::KyPart* addBox(Scene& s, const Vec& size, double mass, const Vec& at, double tilt = 0.0, int group = 0) {
  auto* part = new Ky::KyPart(mass);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(size.x, size.y, size.z), s.rough.get()));
  const double inertia[3][3] = {{mass * (size.y * size.y + size.z * size.z) / 12.0, 0, 0},
                                {0, mass * (size.x * size.x + size.z * size.z) / 12.0, 0},
                                {0, 0, mass * (size.x * size.x + size.y * size.y) / 12.0}};
  part->setMassAndInertia(mass, inertia);
  part->setPosition(at.x, at.y, at.z);
  if (tilt != 0.0) part->setOrientationEulerAngles(tilt, 0.7 * tilt, 1.3 * tilt, Ky::KyEulerAngles::kEulerOrderDefault);
  if (group != 0) part->setSolverGroup(group);
  s.u->addPart(part);
  s.parts.push_back(part);
  return part;
}

Ky::KyPart* addBall(Scene& s, double r, double mass, const Vec& at) {
  auto* part = new Ky::KyPart(mass);
  part->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KySphere(r), s.rough.get()));
  const double j = 0.4 * mass * r * r, inertia[3][3] = {{j, 0, 0}, {0, j, 0}, {0, 0, j}};
  part->setMassAndInertia(mass, inertia);
  part->setPosition(at.x, at.y, at.z);
  s.u->addPart(part);
  s.parts.push_back(part);
  return part;
}

void addGround(Scene& s) { KyTest::addStaticShape(s.u, new Ky::KyPlane(), s.rough.get()); }

// A static bin, inside 0..side on x and y, walls `height` tall.
void addBin(Scene& s, double side, double height) {
  addGround(s);
  const double t = 0.2;
  const auto wall = [&](double x, double y, double lx, double ly) {
    Ky::KyPart* p = KyTest::addStaticShape(s.u, new Ky::KyBox(lx, ly, height), s.rough.get());
    p->setPosition(x, y, height / 2);
  };
  wall(-t / 2, side / 2, t, side + 2 * t);
  wall(side + t / 2, side / 2, t, side + 2 * t);
  wall(side / 2, -t / 2, side, t);
  wall(side / 2, side + t / 2, side, t);
}

// `count` boxes of 0.3 m dropped askew into a bin in layers of `row` x `row`.
void addHeap(Scene& s, int count, int row, double x0 = 0.0, int group = 0) {
  for (int k = 0; k < count; ++k) {
    // Odd layers over the gaps of the even ones: each box lands on four.
    const int layer = k / (row * row), i = k % row, j = (k / row) % row;
    const double shift = layer % 2 ? 0.21 : 0.0;
    addBox(s, Vec(0.3, 0.3, 0.3), 0.5 + 0.5 * (k % 4),
           Vec(x0 + 0.25 + 0.42 * i + shift, 0.25 + 0.42 * j + shift, 0.2 + 0.36 * layer), 0.1 * (k % 5) - 0.2, group);
  }
}

// Arms swept round by their hinges' motors into boxes, gear wheels turned through a gear by one
// motorised wheel, and a slider held at a place by a soft lock, an island apart for each.
void machines(Scene& s) {
  addGround(s);
  const double up[3] = {0, 0, 1}, side[3] = {0, 1, 0}, along[3] = {1, 0, 0};
  for (int i = 0; i < 6; ++i) {
    const double x = 5.0 * (i % 3), y = 5.0 * (i / 3);
    Ky::KyPart* arm = addBox(s, Vec(1.2, 0.1, 0.1), 5.0, Vec(x + 0.6, y, 0.15));
    const double pivot[3] = {x, y, 0.15};
    auto* hinge = new Ky::KyHinge(arm, nullptr, pivot, up);
    hinge->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
    hinge->setMotorParameters(Ky::KyHinge::kAngularCoordinate, 1.0 + 0.2 * i, 200.0, 0.0);
    s.u->addConstraint(hinge);
    for (int b = 0; b < 4; ++b) {
      const double a = 0.6 + 1.4 * b;
      addBox(s, Vec(0.2, 0.2, 0.2), 1.0 + 0.5 * b, Vec(x + 0.85 * std::cos(a), y + 0.85 * std::sin(a), 0.1), 0.0);
    }
    Ky::KyPart* wheels[2];
    for (int w = 0; w < 2; ++w) {
      wheels[w] = addBall(s, 0.1, 2.0 + w, Vec(x + 1.5, y + 1.5 + 0.5 * w, 1.0));
      const double at[3] = {x + 1.5, y + 1.5 + 0.5 * w, 1.0};
      auto* axle = new Ky::KyHinge(wheels[w], nullptr, at, side);
      if (w == 0) {
        axle->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
        axle->setMotorParameters(Ky::KyHinge::kAngularCoordinate, 3.0, 50.0, 0.0);
      }
      s.u->addConstraint(axle);
    }
    s.u->addConstraint(new Ky::KyGearRatio(wheels[0], wheels[1], -2.0, side));
    // A bob on the driven wheel's rim: the gear's load changes as it swings round.
    Ky::KyPart* bob = addBox(s, Vec(0.1, 0.1, 0.1), 1.0, Vec(x + 1.5, y + 2.0, 0.7));
    const double rim[3] = {x + 1.5, y + 2.0, 0.9};
    s.u->addConstraint(new Ky::KyBallAndSocket(bob, wheels[1], rim, nullptr));
    Ky::KyPart* slider = addBox(s, Vec(0.3, 0.3, 0.3), 3.0, Vec(x - 1.0, y - 1.0, 0.15));
    const double rail[3] = {x - 1.0, y - 1.0, 0.15};
    auto* prismatic = new Ky::KyPrismatic(slider, nullptr, rail, along);
    prismatic->setLockParameters(Ky::KyPrismatic::kLinearCoordinate, 0.3, 1e3, 400.0, 40.0, 0.0);
    prismatic->setControl(Ky::KyPrismatic::kLinearCoordinate, Ky::KyConstraint::kControlLocked);
    s.u->addConstraint(prismatic);
  }
}

enum class Road { kPlane, kField, kMesh };

double bump(double x, double y) { return 0.06 * std::sin(1.3 * x) * std::cos(0.9 * y); }

// Four cars of four car wheels driven by their wheels' motors, over boxes lying on the road.
void cars(Scene& s, Road road) {
  const int nx = 60, ny = 32;
  const double cell = 0.5, x0 = -4.0, y0 = -8.0;
  if (road == Road::kPlane) {
    addGround(s);
  } else if (road == Road::kField) {
    Ky::KyArray<double> heights(static_cast<size_t>((nx + 1) * (ny + 1)));
    for (int j = 0; j <= ny; ++j)
      for (int i = 0; i <= nx; ++i) heights[static_cast<size_t>(j * (nx + 1) + i)] = bump(x0 + i * cell, y0 + j * cell);
    KyTest::addStaticShape(s.u, new Ky::KyHeightField(nx, ny, cell, cell, x0, y0, heights), s.rough.get());
  } else {
    const auto corner = [&](int i, int j) {
      const double x = x0 + i * cell, y = y0 + j * cell;
      return Vec(x, y, bump(x, y));
    };
    KyTest::addStaticShape(s.u, KyTest::cellMesh(nx, ny, corner), s.rough.get());
  }
  const double r = 0.3, M = 200.0, m = 20.0, k = M * 9.81 / 4 / 0.05;
  const double up[3] = {0, 0, 1}, axis[3] = {0, 1, 0};
  for (int c = 0; c < 4; ++c) {
    const double y = -5.0 + 3.3 * c;
    // The chassis has no shape of its own: its wheels and their suspension carry it.
    auto* chassis = new Ky::KyPart(M);
    const double ci[3][3] = {{M * 0.1275, 0, 0}, {0, M * 0.2775, 0}, {0, 0, M * 0.39}};
    chassis->setMassAndInertia(M, ci);
    chassis->setPosition(0.0, y, r + 0.35);
    s.u->addPart(chassis);
    s.parts.push_back(chassis);
    for (double wx : {0.7, -0.7})
      for (double wy : {-0.6, 0.6}) {
        auto* wheel = new Ky::KyPart(m);
        const double j = 0.25 * m * r * r, inertia[3][3] = {{j, 0, 0}, {0, 0.5 * m * r * r, 0}, {0, 0, j}};
        wheel->setMassAndInertia(m, inertia);
        Ky::KyTransform across;
        const double turn[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1};
        across.set(turn);
        auto* g = new Ky::KyCollisionGeometry(new Ky::KyCylinder(r, 0.2), s.rough.get());
        g->setTransformRelative(across);
        wheel->addCollisionGeometry(g);
        wheel->setPosition(wx, y + wy, r + 0.05);
        s.u->addPart(wheel);
        s.parts.push_back(wheel);
        const double at[3] = {wx, y + wy, r + 0.05};
        auto* cw = new Ky::KyCarWheel(chassis, wheel, at, up, axis);
        cw->setSuspensionParams(k, 2.0 * std::sqrt(k * M / 4), 0.05);
        cw->setControl(Ky::KyCarWheel::kSteeringCoordinate, Ky::KyConstraint::kControlLocked);
        cw->setControl(Ky::KyCarWheel::kWheelCoordinate, Ky::KyConstraint::kControlMotorized);
        cw->setMotorParameters(Ky::KyCarWheel::kWheelCoordinate, -6.0 - c, 400.0, 0.0);
        s.u->addConstraint(cw);
      }
    for (int b = 0; b < 3; ++b) addBox(s, Vec(0.4, 0.4, 0.2), 5.0, Vec(3.0 + 2.0 * b, y + 0.3 * (b - 1), 0.3), 0.1 * b);
  }
}

// A grid of particles falling onto boxes lying on the ground.
enum class Particles { kPlain, kPositionBased };
void particlesOnParts(Scene& s, Particles kind) {
  addGround(s);
  if (kind == Particles::kPositionBased)
    Ky::KyPsPBContactProperties().toMaterial(
        s.u->getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(nullptr, nullptr));
  for (int b = 0; b < 6; ++b) addBox(s, Vec(0.5, 0.5, 0.3), 2.0 + b, Vec(-1.0 + 0.8 * (b % 3), -0.4 + 0.8 * (b / 3), 0.15), 0.0);
  const int side = 20;
  const float radius = 0.04f;
  Ky::KyParticleSystem* ps = nullptr;
  if (kind == Particles::kPositionBased)
    ps = new Ky::KyPsPBParticleSystem(side * side, radius);
  else
    ps = new Ky::KyParticleSystem(side * side, Ky::KyParticleSystem::kLayoutSeparate);
  const bool pb = kind == Particles::kPositionBased;
  ps->setParticleMass(0.05f, 0.0f, pb);
  ps->setParticleRadius(radius, 0.0f, pb);
  ps->build();
  const uint32_t cells[3] = {48, 48, 16};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0.0, 0.0, 0.5), cells, 0.1));
  if (!pb) {
    auto* gravity = new Ky::KyPsGravityForce();
    gravity->setGravity(Vec(0, 0, -9.81));
    ps->addForce(gravity);
  }
  for (int i = 0; i < side; ++i)
    for (int j = 0; j < side; ++j) {
      const double p[3] = {-1.4 + 0.11 * i, -0.9 + 0.1 * j, 0.6 + 0.01 * i}, v[3] = {0.2, 0.0, 0.0};
      ps->addParticle(p, v);
    }
  s.u->addExtension(ps);
  s.systems.push_back(ps);
}

// Water let go at one end of a tank, into two boxes.
void sphIntoParts(Scene& s) {
  const double r = 0.025;
  KyTest::addStaticTank(s.u, 1.0, 0.25, 2.0, 0.2);
  auto* ps = new Ky::KySphParticleSystem(250, static_cast<float>(r), static_cast<float>(4 * r), 1000.0f, 4,
                                         Ky::KyParticleSystem::kLayoutSeparate);
  ps->build();
  ps->getSphForce()->setGasConstant(200.0);
  const double g[3] = {0.0, 0.0, -9.81};
  ps->getSphForce()->setGravity(g);
  const uint32_t cells[3] = {12, 5, 8};
  ps->setGrid(new Ky::KyPs3dGrid(Vec(0.5, 0.125, 0.3), cells, 4 * r));
  for (int c = 0; c < 10; ++c)
    for (int b = 0; b < 5; ++b)
      for (int a = 0; a < 5; ++a) {
        const double p[3] = {r + 2 * r * a, r + 2 * r * b, r + 2 * r * c}, v[3] = {0, 0, 0};
        ps->addParticle(p, v);
      }
  s.u->addExtension(ps);
  s.systems.push_back(ps);
  addBox(s, Vec(0.1, 0.15, 0.075), 0.3, Vec(0.45, 0.125, 0.0375));
  addBox(s, Vec(0.1, 0.1, 0.1), 2.0, Vec(0.75, 0.1, 0.05));
}

// Boxes and balls light and heavy dropped into a volume of water over the ground: the light ones
// float and knock together, the heavy ones sink onto the ground.
void floating(Scene& s) {
  addGround(s);
  s.u->addFluidState(new Ky::KyPlanarFluidState(1.0));
  s.u->setFluidInteractionMultithreaded(true);
  for (int k = 0; k < 40; ++k) {
    const Vec at(0.45 * (k % 8), 0.5 * (k / 8), 1.3 + 0.1 * (k % 3));
    const double density = k % 5 == 0 ? 2500.0 : 300.0 + 50.0 * (k % 4);
    Ky::KyPart* p = k % 2 == 0 ? addBox(s, Vec(0.4, 0.3, 0.2), density * 0.024, at, 0.1 * (k % 3))
                               : addBall(s, 0.2, density * 4.0 / 3.0 * 3.14159265 * 0.008, at);
    for (Ky::KyCollisionGeometry* g : p->getCollisionGeometries()) g->enableFluidInteraction(true);
  }
}

// A pile on the iterative solver (group 1) beside arms on the direct solver that sweep into it.
void groupsCoupled(Scene& s) {
  addGround(s);
  s.u->getSolverParameters(1)->setConstraintSolverByName(kIterative);
  const double up[3] = {0, 0, 1};
  for (int i = 0; i < 3; ++i) {
    const double x = 6.0 * i;
    for (int k = 0; k < 24; ++k)
      addBox(s, Vec(0.2, 0.2, 0.2), 1.0 + 0.2 * (k % 3),
             Vec(x + 0.1 + 0.22 * (k % 4), -0.9 + 0.22 * ((k / 4) % 3), 0.1 + 0.21 * (k / 12)), 0.0, 1);
    Ky::KyPart* arm = addBox(s, Vec(1.6, 0.15, 0.3), 20.0, Vec(x, 0.8, 0.2));
    Ky::KyPart* tip = addBox(s, Vec(0.15, 0.6, 0.3), 10.0, Vec(x + 0.8, 0.5, 0.2));
    const double pivot[3] = {x - 0.8, 0.8, 0.2}, wrist[3] = {x + 0.8, 0.8, 0.2};
    auto* shoulder = new Ky::KyHinge(arm, nullptr, pivot, up);
    shoulder->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlMotorized);
    shoulder->setMotorParameters(Ky::KyHinge::kAngularCoordinate, -0.6, 2e3, 0.0);
    s.u->addConstraint(shoulder);
    auto* hand = new Ky::KyHinge(tip, arm, wrist, up);
    hand->setControl(Ky::KyHinge::kAngularCoordinate, Ky::KyConstraint::kControlLocked);
    s.u->addConstraint(hand);
  }
}

void pileInBin(Scene& s, int count) {
  addBin(s, 3.0, 1.0);
  addHeap(s, count, 6);
}

// A pile that settles and sleeps, struck by a ball from the side once it is asleep.
void sleepAndWake(Scene& s) {
  s.u->setAutoSleep(true);
  addGround(s);
  for (int k = 0; k < 30; ++k) {
    Ky::KyPart* p = addBox(s, Vec(0.3, 0.3, 0.3), 1.0, Vec(0.32 * (k % 5), 0.32 * ((k / 5) % 2), 0.15 + 0.31 * (k / 10)));
    p->setAutoSleepThreshold(0.05, 0.5, 0.05, 0.5, 5);
  }
  Ky::KyPart* ball = addBall(s, 0.2, 5.0, Vec(-3.0, 0.15, 0.2));
  ball->setAutoSleepThreshold(0.05, 0.5, 0.05, 0.5, 5);
  s.beforeStep = [ball](int step) {
    if (step == 90) ball->setLinearVelocity(Vec(8.0, 0.0, 0.0));
  };
}

// Every box of a pile in a bin merges with its neighbours when it rests on them (from about the
// fiftieth step), and a ball dropped from `drop` metres strikes the merged pile (from 8 m at about
// the seventy-fifth step, from 12 m at about the ninetieth).
void merging(Scene& s, double drop) {
  pileInBin(s, 60);
  for (Ky::KyPart* p : s.parts) p->enableAutoMerge(true);
  const std::vector<Ky::KyPart*> parts = s.parts;
  addBall(s, 0.2, 5.0, Vec(1.3, 1.4, drop));
  s.record = [parts](std::vector<double>& out) {
    int merged = 0;
    for (Ky::KyPart* p : parts) merged += p->getMergeData() && p->getMergeData()->isMerged();
    out.push_back(merged);
  };
}

// A pile and machines saved at step 30 and put back at step 60: the replay runs on the same threads.
void rollback(Scene& s) {
  machines(s);
  addHeap(s, 24, 4, 20.0);
  auto state = std::make_shared<std::unique_ptr<Ky::KyUniverseState>>();
  Ky::KyUniverse* u = s.u;
  s.beforeStep = [u, state](int step) {
    if (step == 30) state->reset(u->createState());
    if (step == 60) u->restoreState(state->get());
  };
}

// A host's subscriber on the boxes' touches: it counts beginnings and turns every continuing
// contact's friction along x; what it heard joins the record.
class Steer : public Ky::KyUniverse::IntersectSubscriber {
 public:
  void notifyDisjoint(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override {}
  void notifyIntersect(Ky::KyUniverse::eIntersectEventType type, Ky::KyIntersectResult*,
                       Ky::KyDynamicsResponseInput* input) override {
    if (type == Ky::kIntersectEventBegin) begins.fetch_add(1);
    auto* contacts = dynamic_cast<Ky::KyDynamicsContactInput*>(input);
    if (type != Ky::kIntersectEventContinue || !contacts) return;
    for (auto it = contacts->dynamicsContactBegin(); it != contacts->dynamicsContactEnd(); ++it) {
      double nx, ny, nz;
      (*it)->getNormal(nx, ny, nz);
      Vec d = Vec(1, 0, 0) - Vec(nx, ny, nz) * nx;
      if (d.norm() < 0.1) continue;
      d = d * (1.0 / d.norm());
      (*it)->setPrimaryDirection(d.x, d.y, d.z);
      steered.fetch_add(1);
    }
  }
  std::atomic<long> begins{0}, steered{0};
};

void subscribers(Scene& s) {
  pileInBin(s, 60);
  auto steer = std::make_shared<Steer>();
  const int body = Ky::KyUniverse::kResponseRigidBody;
  s.u->addIntersectSubscriber(body, body, Ky::kIntersectEventBegin, steer.get(), 0);
  s.u->addIntersectSubscriber(body, body, Ky::kIntersectEventContinue, steer.get(), 0);
  s.keep.push_back(steer);
  s.record = [steer](std::vector<double>& out) {
    out.push_back(static_cast<double>(steer->begins.load()));
    out.push_back(static_cast<double>(steer->steered.load()));
  };
}

// A thousand balls poured into a bin.
void balls(Scene& s) {
  addBin(s, 3.0, 1.5);
  for (int k = 0; k < 1000; ++k)
    addBall(s, 0.08, 0.2 + 0.1 * (k % 3),
            Vec(0.12 + 0.17 * (k % 16) + 0.01 * (k / 256), 0.12 + 0.17 * ((k / 16) % 16), 0.1 + 0.17 * (k / 256)));
}

struct Family {
  const char* name;
  const char* solver;
  double h;
  int steps;
  std::function<void(Scene&)> build;
};

// Every bit of what the scene shows, every ten steps of `f` on `threads` threads. Blocks held apart
// for each thread count put the scene at other addresses, as a host's own heap would, so that an
// order taken from addresses shows as a difference more often than the pool's own allocations make it.
std::vector<double> trajectory(const Family& f, int threads) {
  std::vector<std::unique_ptr<char[]>> spacer;
  for (int i = 0; i < 250 * (threads - 1); ++i) spacer.emplace_back(new char[16 + 8 * (i % 13)]);
  Scene s;
  s.u = KyTest::startFrameWithUniverse(f.h);
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setMaxThreadCount(threads);
  s.u->setGravity(0.0, 0.0, -9.81);
  // Piles at rest would sleep before the threads had much to do: only the sleeping scene sleeps.
  s.u->setAutoSleep(false);
  if (*f.solver) s.u->getSolverParameters(0)->setConstraintSolverByName(f.solver);
  s.rough = new Ky::KyMaterial();
  s.rough->setFrictionModel(Ky::KyMaterialBase::kFrictionAxisLinear, Ky::KyMaterialBase::kFrictionModelScaledBox);
  s.rough->setFrictionCoefficient(Ky::KyMaterialBase::kFrictionAxisLinear, 0.5);
  f.build(s);
  std::vector<double> out;
  for (int step = 0; step < f.steps; ++step) {
    if (s.beforeStep) s.beforeStep(step);
    frame->step();
    if (step % 10 != 9) continue;
    const Ky::KyBridge* bridge = s.u->getBridge();
    out.insert(out.end(), {static_cast<double>(bridge->getTouchingPairCount()),
                           static_cast<double>(bridge->getContactCount())});
    for (Ky::KyPart* p : s.parts) {
      const Vec x = p->getPosition(), v = p->getLinearVelocity(), w = p->getAngularVelocity();
      double q[4];
      p->getOrientationQuaternion(q);
      out.insert(out.end(), {x.x, x.y, x.z, v.x, v.y, v.z, w.x, w.y, w.z, q[0], q[1], q[2], q[3],
                             p->isDynamicsAwake() ? 1.0 : 0.0});
    }
    for (Ky::KyParticleSystem* ps : s.systems) {
      out.push_back(ps->getParticleCount());
      for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
        const auto* x = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getParticlePositionIndex(), i));
        const auto* v = reinterpret_cast<const float*>(ps->getPropertyValueAt(ps->getVelocityIndex(), i));
        out.insert(out.end(), {x[0], x[1], x[2], v[0], v[1], v[2]});
      }
    }
    if (s.record) s.record(out);
  }
  Ky::KyFrame::release();
  return out;
}

// The first recorded value that differs, or -1.
long firstDifference(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return static_cast<long>(i);
  return -1;
}

void expectTheBitsOfOneThread(const std::vector<Family>& families) {
  for (const Family& f : families) {
    SCOPED_TRACE(f.name);
    const std::vector<double> one = trajectory(f, 1);
    ASSERT_FALSE(one.empty());
    for (int threads : {2, 4, 8}) {
      const std::vector<double> many = trajectory(f, threads);
      EXPECT_EQ(many.size(), one.size()) << threads << " threads";
      EXPECT_EQ(firstDifference(one, many), -1) << threads << " threads";
    }
  }
}

TEST(UniverseThreadsFamily, MachinesAndCars) {
  expectTheBitsOfOneThread({
      {"machines, direct", kDirect, 1.0 / 60, 120, machines},
      {"machines, iterative", kIterative, 1.0 / 120, 120, machines},
      {"machines, hybrid", kHybrid, 1.0 / 60, 120, machines},
      {"cars on a plane", kDirect, 1.0 / 60, 120, [](Scene& s) { cars(s, Road::kPlane); }},
      {"cars on a height field", kDirect, 1.0 / 60, 120, [](Scene& s) { cars(s, Road::kField); }},
      {"cars on a mesh, hybrid", kHybrid, 1.0 / 60, 120, [](Scene& s) { cars(s, Road::kMesh); }},
  });
}

TEST(UniverseThreadsFamily, ParticlesAndFluidsMeetingParts) {
  expectTheBitsOfOneThread({
      {"plain particles onto boxes", kDirect, 1.0 / 60, 90, [](Scene& s) { particlesOnParts(s, Particles::kPlain); }},
      {"position-based particles onto boxes", kDirect, 1.0 / 60, 90,
       [](Scene& s) { particlesOnParts(s, Particles::kPositionBased); }},
      {"SPH water into boxes", kDirect, 1.0 / 240, 120, sphIntoParts},
      {"parts floating in water", kDirect, 1.0 / 60, 120, floating},
  });
}

// Piles large enough for the pool's narrow phase and, on the direct solver, for factors on threads.
TEST(UniverseThreadsFamily, PilesUnderEverySolverAndCoupledGroups) {
  expectTheBitsOfOneThread({
      {"iterative pile beside direct arms", kDirect, 1.0 / 60, 120, groupsCoupled},
      {"pile in a bin, iterative", kIterative, 1.0 / 60, 90, [](Scene& s) { pileInBin(s, 108); }},
      {"pile in a bin, hybrid", kHybrid, 1.0 / 60, 45, [](Scene& s) { pileInBin(s, 48); }},
      {"a thousand balls in a bin", kDirect, 1.0 / 60, 40, balls},
  });
}

TEST(UniverseThreadsFamily, SleepingPile) {
  expectTheBitsOfOneThread({{"pile asleep then struck", kDirect, 1.0 / 60, 150, sleepAndWake}});
}

// Merged boxes are let go when struck: each lets go of its links in the order they were made, and
// the contacts it had inside the group are found again pair by pair, the older geometry first,
// whatever the parts' addresses.
// (The hybrid solver's pile hardly comes to the rest that merges it.)
TEST(UniverseThreadsFamily, MergedPileStruck) {
  expectTheBitsOfOneThread({
      {"pile merging, direct, struck late", kDirect, 1.0 / 60, 110, [](Scene& s) { merging(s, 12.0); }},
      {"pile merging, iterative", kIterative, 1.0 / 60, 85, [](Scene& s) { merging(s, 8.0); }},
      {"pile merging, iterative, struck late", kIterative, 1.0 / 60, 110, [](Scene& s) { merging(s, 12.0); }},
  });
}

TEST(UniverseThreadsFamily, RollbackAndSubscribers) {
  expectTheBitsOfOneThread({
      {"rollback and replay", kDirect, 1.0 / 60, 90, rollback},
      {"subscriber steering friction, direct", kDirect, 1.0 / 60, 40, subscribers},
  });
}

}  // namespace universe_threads_family
