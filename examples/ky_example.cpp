// A small host program. First on the public API: a frame steps a universe of parts of several
// masses, an animated part moved by the host and a static one; at 3 s it rolls the universe back
// to the state saved at 1 s. Then boxes on collision contacts: one dropped from 5 m and one
// resting on a static ground box settle on their four contacts. Then sand and water: a hundred
// grains poured on the ground push each other apart and settle, and a ball half as dense as water
// floats on a calm surface. Last, a five-link chain swings on ball-and-sockets. Once a simulated
// second it prints the positions and how many parts are awake; it ends when every part sleeps (or
// after two simulated minutes). It uses the public headers only, as any host does.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "Ky/Ky.h"
#include "KyPlatform/KyPlatform.h"

namespace {

constexpr double kH = 1.0 / 60.0;
constexpr int kMaxSteps = 120 * 60;

}  // namespace

// The public-API scene: returns false when the rollback did not put the parts back exactly.
bool runUniverseScene() {
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(kH);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);  // the frame deletes it on release
  universe->setEarthGravity();

  std::vector<Ky::KyPart*> falling;
  for (double mass : {1.0, 5.0, 20.0}) {
    auto* part = new Ky::KyPart(mass);
    universe->addPart(part);
    part->setPosition(3.0 * static_cast<double>(falling.size()), 0.0, 10.0);
    falling.push_back(part);
  }
  auto* lift = new Ky::KyPart(0.0);  // animated: the host moves it
  universe->addPart(lift);
  auto* post = new Ky::KyPart(1.0);
  post->setControl(Ky::KyPart::kStatic);
  universe->addPart(post);
  post->setPosition(0.0, 5.0, 0.0);

  std::unique_ptr<Ky::KyUniverseState> saved;
  Ky::KyTransform savedPose;
  for (int step = 1; step <= 3 * 60; ++step) {
    Ky::KyTransform t = lift->getTransform();
    t.setTranslation(Ky::KyPart::Vector3(-3.0, 0.0, 0.5 * step * kH));  // rises at 0.5 m/s
    lift->setTransformKinematic(t, kH);
    frame->step();
    if (step % 60 == 0)
      std::printf("t = %d s  falling z (%.3f, %.3f, %.3f)  lift z %.3f  post z %.3f\n", step / 60,
                  falling[0]->getPosition().z, falling[1]->getPosition().z, falling[2]->getPosition().z,
                  lift->getPosition().z, post->getPosition().z);
    if (step == 60) {
      saved.reset(universe->createState());
      savedPose = falling[2]->getTransform();
    }
  }
  universe->restoreState(saved.get());
  const bool exact = falling[2]->getTransform().getTranslation() == savedPose.getTranslation();
  std::printf("rolled back to 1 s: heaviest part at z %.3f (%s)\n", falling[2]->getPosition().z,
              exact ? "exact" : "NOT exact");
  saved.reset();
  Ky::KyFrame::release();
  return exact;
}

// Boxes on the ground through the collision pipeline: returns false when a box does not come to
// rest on its four contacts.
bool runContactScene() {
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(kH);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  universe->setEarthGravity();

  auto* ground = new Ky::KyPart(1.0);
  auto* floor = new Ky::KyCollisionGeometry(new Ky::KyBox(100.0, 100.0, 1.0));
  ground->addCollisionGeometry(floor);
  ground->setControl(Ky::KyPart::kStatic);
  ground->setPosition(0.0, 0.0, -0.5);  // top face at z = 0
  universe->addPart(ground);

  Ky::KyPart* boxes[2];
  Ky::KyCollisionGeometry* geometries[2];
  for (int i = 0; i < 2; ++i) {
    boxes[i] = new Ky::KyPart(2.0);
    geometries[i] = new Ky::KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0));
    boxes[i]->addCollisionGeometry(geometries[i]);
    boxes[i]->setMass(2.0);
    universe->addPart(boxes[i]);
  }
  boxes[0]->setPosition(0.0, 0.0, 5.0);  // dropped
  boxes[1]->setPosition(-4.0, 0.0, 0.5);  // resting from the start

  int contacts[2] = {0, 0};
  for (int step = 1; step <= 5 * 60; ++step) {
    frame->step();
    if (step % 60 != 0) continue;
    for (int i = 0; i < 2; ++i) contacts[i] = static_cast<int>(boxes[i]->getContactCount());
    std::printf("t = %d s  dropped box z %.3f (%d contacts)  resting box z %.3f (%d contacts)\n", step / 60,
                boxes[0]->getPosition().z, contacts[0], boxes[1]->getPosition().z, contacts[1]);
  }
  const bool rest = std::fabs(boxes[0]->getPosition().z - 0.5) < 0.01 && std::fabs(boxes[1]->getPosition().z - 0.5) < 0.01 &&
                    contacts[0] == 4 && contacts[1] == 4;
  Ky::KyFrame::release();
  return rest;
}

// Grains poured on a static ground box stay heaped on it, pushed apart by their contact force;
// a ball of density 500 floats half submerged in water of density 1000. Returns false when
// either does not.
bool runParticleAndFluidScene() {
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(kH);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  universe->setEarthGravity();

  auto* ground = new Ky::KyPart(1.0);
  ground->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(100.0, 100.0, 1.0)));
  ground->setControl(Ky::KyPart::kStatic);
  ground->setPosition(0.0, 0.0, -0.5);  // top face at z = 0
  universe->addPart(ground);

  constexpr float kGrainRadius = 0.05f;
  auto* sand = new Ky::KyParticleSystem(100, Ky::KyParticleSystem::kLayoutSeparate);
  sand->setParticleMass(1.0f, 0.0f, false);  // a 5 cm grain of density 1,900
  sand->setParticleRadius(kGrainRadius, 0.0f, false);
  sand->build();
  const uint32_t cells[3] = {40, 40, 16};  // 4 m square: the grains spread out, and one outside would meet nothing
  sand->setGrid(new Ky::KyPs3dGrid(KyMath::Vector3T<double>(0.0, 0.0, 0.6), cells, 0.1));
  auto* gravity = new Ky::KyPsGravityForce();
  gravity->setGravity(KyMath::Vector3T<double>(0.0, 0.0, -9.81));
  sand->addForce(gravity);
  sand->addForce(new Ky::KyPsCollisionForce<Ky::KyPsSimpleCollisionForceModel>(kGrainRadius));
  for (int i = 0; i < 100; ++i) {  // a loose column, each layer over the gaps of the one below
    const double shift = 0.06 * (i / 25 % 2);
    const double p[3] = {0.12 * (i % 5) - 0.24 + shift, 0.12 * (i / 5 % 5) - 0.24 + shift, 0.2 + 0.12 * (i / 25)},
                 v[3] = {0, 0, 0};
    sand->addParticle(p, v);
  }
  universe->addExtension(sand);

  universe->addFluidState(new Ky::KyPlanarFluidState(3.0));  // water below z = 3
  auto* ball = new Ky::KyPart(500.0 * 4.0 / 3.0 * M_PI * 0.125);
  auto* hull = new Ky::KyCollisionGeometry(new Ky::KySphere(0.5));
  ball->addCollisionGeometry(hull);
  ball->resetInertiaAndCOMFromCollisionGeometry();
  ball->setPosition(10.0, 0.0, 3.0);  // released at the level it floats at
  hull->enableFluidInteraction(true);
  universe->addPart(ball);

  float lowest = 1e30f, highest = -1e30f, fastest = 0.0f;
  for (int step = 1; step <= 10 * 60; ++step) {
    frame->step();
    if (step % 60 != 0) continue;
    lowest = 1e30f, highest = -1e30f, fastest = 0.0f;
    for (int32_t i = 0; i < sand->getParticleCount(); ++i) {
      const float z = reinterpret_cast<const float*>(sand->getPropertyValueAt(sand->getParticlePositionIndex(), i))[2];
      const float* v = reinterpret_cast<const float*>(sand->getPropertyValueAt(sand->getVelocityIndex(), i));
      lowest = std::min(lowest, z);
      highest = std::max(highest, z);
      fastest = std::max(fastest, std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
    }
    std::printf("t = %2d s  %d grains between z %.3f and %.3f, fastest %.3f m/s  floating ball z %.3f\n", step / 60,
                sand->getParticleCount(), lowest, highest, fastest, ball->getPosition().z);
  }
  // At rest (every grain slower than 1 cm/s), none sunk into the ground by a tenth of its radius.
  const bool settled = sand->getParticleCount() == 100 && fastest < 0.01f && lowest >= 0.9f * kGrainRadius &&
                       highest < 0.5f && std::fabs(ball->getPosition().z - 3.0) < 0.05;
  if (!settled) std::printf("the sand or the ball did not settle\n");
  Ky::KyFrame::release();
  return settled;
}

// Five links hanging from (4, 0, 6) on ball-and-sockets, released 0.5 rad from the vertical. The
// links are damped a little, as air would, so that the chain comes to rest. Returns false when it
// does not fall asleep.
bool runChainScene() {
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  frame->setTimeStep(kH);
  auto* universe = new Ky::KyUniverse();
  frame->addUniverse(universe);
  universe->setEarthGravity();

  std::vector<Ky::KyPart*> chain;
  const double s = std::sin(0.5), c = std::cos(0.5);
  const double inertia[3][3] = {{0.1, 0, 0}, {0, 0.1, 0}, {0, 0, 0.1}};
  for (int i = 0; i < 5; ++i) {
    auto* link = new Ky::KyPart(1.0);
    link->setMassAndInertia(1.0, inertia);
    link->setPosition(4.0 + s * (i + 1), 0.0, 6.0 - c * (i + 1));
    link->setLinearVelocityDamping(0.5);
    link->setAngularVelocityDamping(0.5);
    universe->addPart(link);
    // The first link hangs from the world: a null part.
    const double pivot[3] = {4.0 + s * i, 0.0, 6.0 - c * i};
    universe->addConstraint(new Ky::KyBallAndSocket(link, chain.empty() ? nullptr : chain.back(), pivot, nullptr));
    chain.push_back(link);
  }

  auto awake = [&chain] {
    return static_cast<int>(std::count_if(chain.begin(), chain.end(), [](Ky::KyPart* p) { return p->isDynamicsAwake(); }));
  };
  int step = 0;
  for (; step < kMaxSteps && awake() > 0; ++step) {
    frame->step();
    if ((step + 1) % 60 == 0) {
      const auto e = chain.back()->getPosition();
      std::printf("t = %3d s  awake %d/5  chain end (%.3f, %.3f)\n", (step + 1) / 60, awake(), e.x, e.z);
    }
  }
  const bool asleep = awake() == 0;
  std::printf("%s after %.2f s (%d steps)\n", asleep ? "All bodies asleep" : "Stopped", step * kH, step);
  Ky::KyFrame::release();
  return asleep;
}

int main() {
  if (!runUniverseScene()) return 1;
  if (!runContactScene()) return 1;
  if (!runParticleAndFluidScene()) return 1;
  if (!runChainScene()) return 1;
  return 0;
}
