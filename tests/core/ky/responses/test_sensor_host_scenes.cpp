// Sensors as a host builds them, through the public headers: a trigger volume that hears every
// part entering and leaving it at the steps their free fall says and never holds one up, a
// sensor carried by an animated part past parts at rest, and sensor-sensor pairs heard only
// while someone listens for them. Under every solver, over masses, sizes and steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace sensor_host_scenes {

using Vec = Ky::KyPart::Vector3;
constexpr double kGravity = 9.81;
const char* const kSolvers[] = {"std_constraint_solver", "HybridDirectIterativeConstraintSolver",
                                "itr_constraint_solver"};

// Begin and end events of the pairs a sensor geometry is in, per other part, with the step
// of the first begin and the last end.
struct Trigger : Ky::KyUniverse::IntersectSubscriber {
  struct Heard {
    const Ky::KyPart* part = nullptr;
    int begins = 0, ends = 0, continues = 0, contacts = 0;
    int firstBegin = -1, lastEnd = -1;
  };
  const Ky::KyCollisionGeometry* sensor = nullptr;
  std::vector<Heard> heard;
  int step = 0;

  Heard& of(const Ky::KyPart* part) {
    for (Heard& h : heard)
      if (h.part == part) return h;
    heard.push_back(Heard{});
    heard.back().part = part;
    return heard.back();
  }
  const Ky::KyPart* other(Ky::KyIntersectResult* result) const {
    Ky::KyCollisionGeometry* a = nullptr;
    Ky::KyCollisionGeometry* b = nullptr;
    result->getCollisionGeometryPair(&a, &b);
    if (a == sensor) return b ? b->getPart() : nullptr;
    if (b == sensor) return a ? a->getPart() : nullptr;
    return nullptr;
  }
  void record(Ky::KyUniverse::eIntersectEventType type, Ky::KyIntersectResult* result) {
    const Ky::KyPart* part = other(result);
    if (!part) return;
    Heard& h = of(part);
    h.contacts += result->getContactCount();
    if (type == Ky::kIntersectEventBegin) {
      if (h.firstBegin < 0) h.firstBegin = step;
      ++h.begins;
    } else if (type == Ky::kIntersectEventEnd) {
      h.lastEnd = step;
      ++h.ends;
    } else if (type == Ky::kIntersectEventContinue) {
      ++h.continues;
    }
  }
  void notifyDisjoint(Ky::KyUniverse::eIntersectEventType type, Ky::KyIntersectResult* result) override {
    record(type, result);
  }
  void notifyIntersect(Ky::KyUniverse::eIntersectEventType type, Ky::KyIntersectResult* result,
                       Ky::KyDynamicsResponseInput*) override {
    record(type, result);
  }
  void listen(Ky::KyUniverse* u, int id1, int id2) {
    for (auto type : {Ky::kIntersectEventBegin, Ky::kIntersectEventContinue, Ky::kIntersectEventEnd})
      u->addIntersectSubscriber(id1, id2, type, this, 0);
  }
  void stopListening(Ky::KyUniverse* u, int id1, int id2) {
    for (auto type : {Ky::kIntersectEventBegin, Ky::kIntersectEventContinue, Ky::kIntersectEventEnd})
      u->removeIntersectSubscriber(id1, id2, type, this);
  }
};

Ky::KyPart* addBox(Ky::KyUniverse* u, double mass, double size, const Vec& at, Ky::KyCollisionGeometry** geometry = nullptr) {
  auto* part = new Ky::KyPart(mass);
  auto* g = new Ky::KyCollisionGeometry(new Ky::KyBox(size, size, size));
  part->addCollisionGeometry(g);
  part->setPosition(at.x, at.y, at.z);
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  u->addPart(part);
  if (geometry) *geometry = g;
  return part;
}

// First step n (from 1) after which a part dropped from rest at z0 has fallen below z:
// the step's velocity first, then the position (z_n = z0 - g h^2 n (n + 1) / 2).
int stepBelow(double z0, double z, double h) {
  int n = 0;
  while (z0 - kGravity * h * h * n * (n + 1) / 2.0 >= z) ++n;
  return n;
}

// A static trigger volume (2 x 2 x 1 around the origin) under three boxes dropped from
// different heights: each is heard entering once and leaving once, at the steps its fall says,
// the volume carries no contact, and every box falls by g exactly.
TEST(SensorHostScenes, ATriggerVolumeHearsEachFallingPartEnterAndLeaveOnce) {
  struct Case {
    int sensorId;
    double h;
    double mass;
    double size;
  };
  const Case cases[] = {
      {Ky::KyUniverse::kResponseSensorTouch, 1.0 / 60, 1.0, 0.3},
      {Ky::KyUniverse::kResponseSensorTouch, 1.0 / 240, 0.1, 0.2},
      {Ky::KyUniverse::kResponseSensorTouch, 1.0 / 120, 10.0, 0.4},
      {Ky::KyUniverse::kResponseSensorContact, 1.0 / 60, 1.0, 0.3},
      {Ky::KyUniverse::kResponseSensorContact, 1.0 / 240, 10.0, 0.2},
      {Ky::KyUniverse::kResponseSensorContact, 1.0 / 120, 0.1, 0.4},
  };
  for (const char* solver : kSolvers) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(solver) + ", sensor id " + std::to_string(c.sensorId) + ", step 1/" +
                   std::to_string(std::lround(1.0 / c.h)) + ", m " + std::to_string(c.mass) + ", size " +
                   std::to_string(c.size));
      Ky::KyUniverse* u = KyTest::startFrameWithUniverse(c.h);
      u->setGravity(0.0, 0.0, -kGravity);
      u->getSolverParameters(0)->setConstraintSolverByName(solver);
      auto* volume = new Ky::KyPart(1.0);
      auto* sensor = new Ky::KyCollisionGeometry(new Ky::KyBox(2.0, 2.0, 1.0));
      volume->addCollisionGeometry(sensor);
      volume->setControl(Ky::KyPart::kStatic);
      u->addPart(volume);
      ASSERT_TRUE(sensor->replaceAllResponseIDs(c.sensorId));
      Trigger trigger;
      trigger.sensor = sensor;
      trigger.listen(u, Ky::KyUniverse::kResponseRigidBody, c.sensorId);

      const double z0[] = {1.2, 1.6, 2.0};
      const double x[] = {-0.6, 0.0, 0.6};
      Ky::KyPart* boxes[3];
      for (int i = 0; i < 3; ++i) boxes[i] = addBox(u, c.mass, c.size, Vec(x[i], 0.0, z0[i]));
      // Out of the volume after a fall of 2 m + size below the highest start.
      const int steps = stepBelow(z0[2], -0.5 - c.size, c.h) + 3;
      Ky::KyFrame* frame = Ky::KyFrame::instance();
      for (int n = 1; n <= steps; ++n) {
        trigger.step = n;
        frame->step();
      }
      const double t = steps * c.h;
      for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("box " + std::to_string(i));
        EXPECT_NEAR(boxes[i]->getLinearVelocity().z, -kGravity * t, 1e-9 * kGravity * t);
        EXPECT_NEAR(boxes[i]->getLinearVelocity().x, 0.0, 1e-12);
        EXPECT_NEAR(boxes[i]->getAngularVelocity().norm(), 0.0, 1e-12);
        const Trigger::Heard& heard = trigger.of(boxes[i]);
        EXPECT_EQ(heard.begins, 1);
        EXPECT_EQ(heard.ends, 1);
        // Enters when its bottom passes the volume's top, leaves when its top passes the bottom.
        const int enter = stepBelow(z0[i], 0.5 + c.size / 2, c.h);
        const int leave = stepBelow(z0[i], -0.5 - c.size / 2, c.h);
        EXPECT_NEAR(heard.firstBegin, enter, 1);
        EXPECT_NEAR(heard.lastEnd, leave, 1);
        EXPECT_NEAR(heard.continues, heard.lastEnd - heard.firstBegin - 1, 1);
        if (c.sensorId == Ky::KyUniverse::kResponseSensorTouch) {
          EXPECT_EQ(heard.contacts, 0);
        }
      }
      EXPECT_EQ(trigger.heard.size(), 3u);
      trigger.stopListening(u, Ky::KyUniverse::kResponseRigidBody, c.sensorId);
      Ky::KyFrame::release();
    }
  }
}

// A sensor box on an animated part, placed by the host at each step, sweeps at constant speed past a box resting on the ground
// (asleep by then) and a static post: it hears both, enters and leaves at the steps its own
// motion says, keeps its speed, and leaves the resting box where it lay.
TEST(SensorHostScenes, ASensorOnAMovingPartHearsPartsAtRestAndPushesNone) {
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60, 1.0 / 240}) {
      for (const double m : {0.1, 10.0}) {
        SCOPED_TRACE(std::string(solver) + ", step 1/" + std::to_string(std::lround(1.0 / h)) + ", m " +
                     std::to_string(m));
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
        u->setGravity(0.0, 0.0, -kGravity);
        u->getSolverParameters(0)->setConstraintSolverByName(solver);
        KyTest::addGround(u);
        Ky::KyPart* resting = addBox(u, m, 0.4, Vec(2.0, 0.0, 0.2));
        auto* post = new Ky::KyPart(1.0);
        post->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.2, 0.2, 2.0)));
        post->setControl(Ky::KyPart::kStatic);
        post->setPosition(4.0, 0.0, 1.0);
        u->addPart(post);
        Ky::KyFrame* frame = Ky::KyFrame::instance();
        // Let the box settle and go to sleep before the sweep.
        for (int n = 0; n < static_cast<int>(3.0 / h); ++n) frame->step();
        const double zRest = resting->getPosition().z;

        auto* carrier = new Ky::KyPart(1.0);
        auto* sensor = new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 1.0, 1.0));
        carrier->addCollisionGeometry(sensor);
        carrier->setControl(Ky::KyPart::kAnimated);
        carrier->setPosition(0.0, 0.0, 0.6);
        u->addPart(carrier);
        ASSERT_TRUE(sensor->replaceAllResponseIDs(Ky::KyUniverse::kResponseSensorTouch));
        const double speed = 2.0;
        carrier->setLinearVelocity(Vec(speed, 0.0, 0.0));
        Trigger trigger;
        trigger.sensor = sensor;
        trigger.listen(u, Ky::KyUniverse::kResponseRigidBody, Ky::KyUniverse::kResponseSensorTouch);
        const int steps = static_cast<int>(std::ceil(5.0 / speed / h));
        for (int n = 1; n <= steps; ++n) {
          trigger.step = n;
          carrier->setPosition(speed * n * h, 0.0, 0.6);
          frame->step();
        }
        EXPECT_NEAR(resting->getPosition().x, 2.0, 1e-6);
        EXPECT_NEAR(resting->getPosition().z, zRest, 1e-6);
        EXPECT_LT(resting->getLinearVelocity().norm(), 1e-6);
        // Front edge x + 0.25 reaches the near face, back edge x - 0.25 passes the far face.
        struct Passed {
          const Ky::KyPart* part;
          double nearFace, farFace;
        };
        for (const Passed& p : {Passed{resting, 1.8, 2.2}, Passed{post, 3.9, 4.1}}) {
          const Trigger::Heard& heard = trigger.of(p.part);
          EXPECT_EQ(heard.begins, 1);
          EXPECT_EQ(heard.ends, 1);
          EXPECT_NEAR(heard.firstBegin * h * speed, p.nearFace - 0.25, speed * h * 1.01);
          EXPECT_NEAR(heard.lastEnd * h * speed, p.farFace + 0.25, speed * h * 1.01);
        }
        trigger.stopListening(u, Ky::KyUniverse::kResponseRigidBody, Ky::KyUniverse::kResponseSensorTouch);
        Ky::KyFrame::release();
      }
    }
  }
}

// Two overlapping sensors are heard only while a subscriber listens for sensor pairs: from the
// step it registers, and not after it goes; neither sensor moves the other.
TEST(SensorHostScenes, SensorPairsAreHeardOnlyWhileSomeoneListens) {
  using U = Ky::KyUniverse;
  struct Case {
    int first, second;
  };
  for (const Case c : {Case{U::kResponseSensorTouch, U::kResponseSensorTouch},
                       Case{U::kResponseSensorTouch, U::kResponseSensorContact},
                       Case{U::kResponseSensorContact, U::kResponseSensorContact}}) {
    SCOPED_TRACE("ids " + std::to_string(c.first) + ", " + std::to_string(c.second));
    Ky::KyUniverse* u = KyTest::startFrameWithUniverse(1.0 / 60);
    u->setGravity(0.0, 0.0, 0.0);
    Ky::KyCollisionGeometry* a = nullptr;
    Ky::KyCollisionGeometry* b = nullptr;
    Ky::KyPart* pa = addBox(u, 1.0, 1.0, Vec(0.0, 0.0, 0.0), &a);
    Ky::KyPart* pb = addBox(u, 1.0, 1.0, Vec(0.5, 0.0, 0.0), &b);
    ASSERT_TRUE(a->replaceAllResponseIDs(c.first));
    ASSERT_TRUE(b->replaceAllResponseIDs(c.second));
    Ky::KyFrame* frame = Ky::KyFrame::instance();
    Trigger trigger;
    trigger.sensor = a;
    // Listening to sensors against rigid bodies says nothing of sensor pairs.
    trigger.listen(u, U::kResponseRigidBody, c.first);
    for (int n = 0; n < 5; ++n) frame->step();
    EXPECT_TRUE(trigger.heard.empty());

    trigger.listen(u, c.first, c.second);
    for (int n = 1; n <= 5; ++n) {
      trigger.step = n;
      frame->step();
    }
    ASSERT_EQ(trigger.heard.size(), 1u);
    EXPECT_EQ(trigger.of(pb).begins, 1);
    EXPECT_EQ(trigger.of(pb).firstBegin, 1);
    EXPECT_EQ(trigger.of(pb).continues, 4);

    trigger.stopListening(u, c.first, c.second);
    const int continues = trigger.of(pb).continues;
    for (int n = 0; n < 5; ++n) frame->step();
    EXPECT_EQ(trigger.of(pb).continues, continues);
    EXPECT_EQ(trigger.of(pb).begins, 1);
    EXPECT_EQ(pa->getPosition().x, 0.0);
    EXPECT_EQ(pb->getPosition().x, 0.5);
    trigger.stopListening(u, U::kResponseRigidBody, c.first);
    Ky::KyFrame::release();
  }
}

// A trigger zone on the floor: a box dropped into it lands, goes to sleep there and is not heard
// leaving while it sleeps; pushed out by the host it is heard leaving once. A proximity shell
// carried by the box itself reports the floor while the box stands on its solid geometry.
TEST(SensorHostScenes, APartAsleepInAZoneStaysInUntilItIsPushedOut) {
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60, 1.0 / 240}) {
      for (const double m : {0.1, 10.0}) {
        SCOPED_TRACE(std::string(solver) + ", step 1/" + std::to_string(std::lround(1.0 / h)) + ", m " +
                     std::to_string(m));
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
        u->setGravity(0.0, 0.0, -kGravity);
        u->getSolverParameters(0)->setConstraintSolverByName(solver);
        Ky::KyPart* ground = KyTest::addGround(u);
        auto* zonePart = new Ky::KyPart(1.0);
        auto* zone = new Ky::KyCollisionGeometry(new Ky::KyBox(2.0, 2.0, 1.0));
        zonePart->addCollisionGeometry(zone);
        zonePart->setControl(Ky::KyPart::kStatic);
        zonePart->setPosition(0.0, 0.0, 0.5);
        u->addPart(zonePart);
        ASSERT_TRUE(zone->replaceAllResponseIDs(Ky::KyUniverse::kResponseSensorTouch));

        Ky::KyPart* box = addBox(u, m, 0.4, Vec(0.0, 0.0, 1.5));
        auto* shell = new Ky::KyCollisionGeometry(new Ky::KySphere(0.5));
        box->addCollisionGeometry(shell);
        ASSERT_TRUE(shell->replaceAllResponseIDs(Ky::KyUniverse::kResponseSensorContact));

        Trigger inZone;
        inZone.sensor = zone;
        inZone.listen(u, Ky::KyUniverse::kResponseRigidBody, Ky::KyUniverse::kResponseSensorTouch);
        Trigger near;
        near.sensor = shell;
        near.listen(u, Ky::KyUniverse::kResponseRigidBody, Ky::KyUniverse::kResponseSensorContact);
        Ky::KyFrame* frame = Ky::KyFrame::instance();
        for (int n = 1; n <= static_cast<int>(4.0 / h); ++n) {
          inZone.step = near.step = n;
          frame->step();
        }
        EXPECT_FALSE(box->isDynamicsAwake());
        // It stands on its box, not on the shell.
        EXPECT_NEAR(box->getPosition().z, 0.2, 5e-3);
        EXPECT_LT(box->getLinearVelocity().norm(), 1e-3);
        EXPECT_EQ(inZone.of(box).begins, 1);
        EXPECT_EQ(inZone.of(box).ends, 0);
        EXPECT_EQ(near.of(ground).begins, 1);
        EXPECT_EQ(near.of(ground).ends, 0);

        // Out past the zone's side: the zone hears it leave once.
        box->setPosition(3.0, 0.0, 0.2);
        const int now = inZone.step;
        for (int n = 1; n <= 3; ++n) {
          inZone.step = near.step = now + n;
          frame->step();
        }
        EXPECT_EQ(inZone.of(box).begins, 1);
        EXPECT_EQ(inZone.of(box).ends, 1);
        EXPECT_NEAR(inZone.of(box).lastEnd, now + 1, 1);
        EXPECT_EQ(near.of(ground).ends, 0);
        // The zone is a sensor: a sensor pair, unheard by a listener of sensors and rigid bodies.
        EXPECT_EQ(near.heard.size(), 1u);
        inZone.stopListening(u, Ky::KyUniverse::kResponseRigidBody, Ky::KyUniverse::kResponseSensorTouch);
        near.stopListening(u, Ky::KyUniverse::kResponseRigidBody, Ky::KyUniverse::kResponseSensorContact);
        Ky::KyFrame::release();
      }
    }
  }
}

// A rain of two-box parts through a trigger volume, with the narrow phase threaded and the
// parts' contacts gathered per part pair: each geometry is heard entering once and leaving once,
// on the same steps as with neither, and falls by g.
TEST(SensorHostScenes, ARainThroughAVolumeIsHeardAlikeThreadedAndGroupedPerPart) {
  constexpr int kSide = 4;
  constexpr double h = 1.0 / 120;
  for (const int sensorId : {Ky::KyUniverse::kResponseSensorTouch, Ky::KyUniverse::kResponseSensorContact}) {
    std::vector<std::pair<int, int>> reference;
    for (const bool threaded : {false, true}) {
      for (const bool grouped : {false, true}) {
        SCOPED_TRACE("sensor id " + std::to_string(sensorId) + (threaded ? ", threaded" : "") +
                     (grouped ? ", grouped per part" : ""));
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
        Ky::KyFrame::instance()->setMaxThreadCount(4);
        u->setGravity(0.0, 0.0, -kGravity);
        u->setCollisionMultithreaded(threaded);
        auto* volume = new Ky::KyPart(1.0);
        auto* sensor = new Ky::KyCollisionGeometry(new Ky::KyBox(6.0, 6.0, 1.0));
        volume->addCollisionGeometry(sensor);
        volume->setControl(Ky::KyPart::kStatic);
        u->addPart(volume);
        ASSERT_TRUE(sensor->replaceAllResponseIDs(sensorId));
        Trigger trigger;
        trigger.sensor = sensor;
        trigger.listen(u, Ky::KyUniverse::kResponseRigidBody, sensorId);
        std::vector<Ky::KyPart*> parts;
        for (int i = 0; i < kSide * kSide; ++i) {
          auto* p = new Ky::KyPart(1.0 + i % 3);
          for (const double dx : {-0.15, 0.15}) {
            Ky::KyTransform at = Ky::KyTransform::createIdentity();
            at.setTranslation(KyMath::Vector3T<double>(dx, 0.0, 0.0));
            p->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.3, 0.3, 0.3), nullptr, at));
          }
          p->setPosition(-2.25 + 1.5 * (i % kSide), -2.25 + 1.5 * (i / kSide), 1.0 + 0.1 * i);
          p->setLinearVelocityDamping(0.0);
          u->addPart(p);
          if (grouped) p->setEnableContactSimplification(true);
          parts.push_back(p);
        }
        const int steps = stepBelow(1.0 + 0.1 * (kSide * kSide - 1), -0.7, h) + 3;
        for (int n = 1; n <= steps; ++n) {
          trigger.step = n;
          Ky::KyFrame::instance()->step();
        }
        std::vector<std::pair<int, int>> heard;
        for (size_t i = 0; i < parts.size(); ++i) {
          SCOPED_TRACE("part " + std::to_string(i));
          const Trigger::Heard& of = trigger.of(parts[i]);
          // Once for each of its two geometries.
          EXPECT_EQ(of.begins, 2);
          EXPECT_EQ(of.ends, 2);
          EXPECT_NEAR(parts[i]->getLinearVelocity().z, -kGravity * steps * h, 1e-9);
          heard.emplace_back(of.firstBegin, of.lastEnd);
        }
        if (reference.empty())
          reference = heard;
        else
          EXPECT_EQ(heard, reference);
        trigger.stopListening(u, Ky::KyUniverse::kResponseRigidBody, sensorId);
        Ky::KyFrame::release();
      }
    }
  }
}

// A fast part that crosses a thin trigger plate between two steps is heard entering and leaving
// once by its swept volume, with continuous collision detection on or off, and keeps its speed.
TEST(SensorHostScenes, AFastPartCrossingAThinPlateBetweenStepsIsHeardAndKeepsItsSpeed) {
  for (const int sensorId : {Ky::KyUniverse::kResponseSensorTouch, Ky::KyUniverse::kResponseSensorContact}) {
    for (const bool ccd : {false, true}) {
      for (const double h : {1.0 / 60, 1.0 / 120}) {
        SCOPED_TRACE("sensor id " + std::to_string(sensorId) + (ccd ? ", ccd" : "") + ", step 1/" +
                     std::to_string(std::lround(1.0 / h)));
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
        Ky::KyFrame::instance()->setContinuousCollisionDetection(ccd);
        u->setGravity(0.0, 0.0, 0.0);
        auto* plate = new Ky::KyPart(1.0);
        auto* sensor = new Ky::KyCollisionGeometry(new Ky::KyBox(0.05, 4.0, 4.0));
        plate->addCollisionGeometry(sensor);
        plate->setControl(Ky::KyPart::kStatic);
        plate->setPosition(2.0, 0.0, 0.0);
        u->addPart(plate);
        ASSERT_TRUE(sensor->replaceAllResponseIDs(sensorId));
        auto* ball = new Ky::KyPart(1.0);
        auto* shell = new Ky::KyCollisionGeometry(new Ky::KySphere(0.05));
        shell->enableFastMoving(true);
        ball->addCollisionGeometry(shell);
        ball->setLinearVelocityDamping(0.0);
        ball->setPosition(0.15, 0.0, 0.0);
        u->addPart(ball);
        // 0.67 m or 0.33 m a step: no step ends with the ball on the plate.
        const double speed = 40.0;
        ball->setLinearVelocity(Vec(speed, 0.0, 0.0));
        Trigger trigger;
        trigger.sensor = sensor;
        trigger.listen(u, Ky::KyUniverse::kResponseRigidBody, sensorId);
        const int steps = static_cast<int>(std::lround(0.25 / h));
        for (int n = 1; n <= steps; ++n) {
          trigger.step = n;
          Ky::KyFrame::instance()->step();
          const double x = 0.15 + speed * n * h;
          ASSERT_GT(std::fabs(x - 2.0), 0.075);
        }
        EXPECT_NEAR(ball->getPosition().x, 0.15 + speed * steps * h, 1e-9);
        EXPECT_EQ(ball->getLinearVelocity().x, speed);
        EXPECT_EQ(trigger.of(ball).begins, 1);
        EXPECT_EQ(trigger.of(ball).ends, 1);
        trigger.stopListening(u, Ky::KyUniverse::kResponseRigidBody, sensorId);
        Ky::KyFrame::release();
      }
    }
  }
}

// A floor the host turns into a sensor under a box resting on it lets the box fall by g from
// that step and hears it, whether the box was asleep or not; turned solid again with the box
// half through, it stops the box. The pair ends under its old response and begins under the new.
TEST(SensorHostScenes, AFloorTurnedSensorLetsItsBoxFallAndTurnedSolidStopsIt) {
  for (const char* solver : kSolvers) {
    for (const int sensorId : {Ky::KyUniverse::kResponseSensorTouch, Ky::KyUniverse::kResponseSensorContact}) {
      for (const double h : {1.0 / 60, 1.0 / 240}) {
        for (const double m : {0.1, 10.0}) {
          for (const bool asleep : {false, true}) {
            SCOPED_TRACE(std::string(solver) + ", sensor id " + std::to_string(sensorId) + ", step 1/" +
                         std::to_string(std::lround(1.0 / h)) + ", m " + std::to_string(m) +
                         (asleep ? ", asleep" : ", awake"));
            Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
            u->setGravity(0.0, 0.0, -kGravity);
            u->setAutoSleep(asleep);
            u->getSolverParameters(0)->setConstraintSolverByName(solver);
            auto* floor = new Ky::KyPart(1.0);
            auto* slab = new Ky::KyCollisionGeometry(new Ky::KyBox(4.0, 4.0, 1.0));
            floor->addCollisionGeometry(slab);
            floor->setControl(Ky::KyPart::kStatic);
            floor->setPosition(0.0, 0.0, -0.5);
            u->addPart(floor);
            Ky::KyPart* box = addBox(u, m, 0.4, Vec(0.0, 0.0, 0.2));
            Trigger trigger;
            trigger.sensor = slab;
            trigger.listen(u, Ky::KyUniverse::kResponseRigidBody, sensorId);
            Ky::KyFrame* frame = Ky::KyFrame::instance();
            for (int n = 0; n < static_cast<int>(2.0 / h); ++n) frame->step();
            if (asleep) {
              EXPECT_FALSE(box->isDynamicsAwake());
            }
            ASSERT_NEAR(box->getPosition().z, 0.2, 2e-3);

            // The iterative solver leaves a resting box a residual speed.
            const double v0 = box->getLinearVelocity().z;
            ASSERT_TRUE(slab->replaceAllResponseIDs(sensorId));
            const int fall = static_cast<int>(std::lround(0.1 / h));
            for (int n = 1; n <= fall; ++n) {
              trigger.step = n;
              frame->step();
            }
            // Free fall from the step of the change.
            EXPECT_NEAR(box->getLinearVelocity().z - v0, -kGravity * fall * h, 1e-6);
            EXPECT_EQ(trigger.of(box).begins, 1);
            EXPECT_EQ(trigger.of(box).firstBegin, 1);
            EXPECT_EQ(trigger.of(box).ends, 0);

            ASSERT_TRUE(slab->replaceAllResponseIDs(Ky::KyUniverse::kResponseRigidBody));
            const double zStopped = box->getPosition().z;
            for (int n = 0; n < static_cast<int>(0.5 / h); ++n) frame->step();
            EXPECT_EQ(trigger.of(box).ends, 1);
            EXPECT_GT(box->getPosition().z, zStopped - 0.01);
            EXPECT_LT(box->getPosition().z, 0.2 + 0.01);
            EXPECT_LT(std::fabs(box->getLinearVelocity().z), 0.5);
            trigger.stopListening(u, Ky::KyUniverse::kResponseRigidBody, sensorId);
            Ky::KyFrame::release();
          }
        }
      }
    }
  }
}

}  // namespace sensor_host_scenes
