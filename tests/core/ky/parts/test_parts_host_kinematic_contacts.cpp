// Parts carried or pushed through contacts by kinematic parts a host moves at constant speed,
// under every solver, steps 1/60 to 1/240 s, masses 0.1 to 10 times, speeds 0.1 to 2 m/s: a box
// on a lift going up or down, on a platform going sideways, on a turning table, and one pushed
// over the floor. The kinematic part is placed at its target before each step; what it carries
// ends the step on its surface, at its speed, not a step's travel ahead of it or inside it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "KyPartsHostScene.h"

namespace parts_host_kinematic_contacts {

using namespace KyPartsHost;
using Ky::KyPart;

enum class Carrier { kLiftUp, kLiftDown, kSideways, kPusher, kTable };

const char* carrierName(Carrier k) {
  switch (k) {
    case Carrier::kLiftUp: return "lift going up";
    case Carrier::kLiftDown: return "lift going down";
    case Carrier::kSideways: return "platform going sideways";
    case Carrier::kPusher: return "pusher";
    case Carrier::kTable: return "turning table";
  }
  return "";
}

// What rides a lift: the box on a box; a ball or an upright capsule as tall as the box on a box; a
// hull box on a box; the box on a lift made as a composite.
enum class Shapes { kBoxes, kBallOnBox, kCapsuleOnBox, kHullOnBox, kBoxOnComposite };

const char* shapesName(Shapes k) {
  switch (k) {
    case Shapes::kBoxes: return "box on box";
    case Shapes::kBallOnBox: return "ball on box";
    case Shapes::kCapsuleOnBox: return "capsule on box";
    case Shapes::kHullOnBox: return "hull on box";
    case Shapes::kBoxOnComposite: return "box on composite";
  }
  return "";
}

// A part of the given geometry, mass and control at p, with the geometry's own inertia.
KyPart* addPart(Scene& s, Ky::KyCollisionGeometry* geometry, double mass, const Vec& p,
                KyPart::EntityControlTypeEnum control) {
  auto* part = new KyPart(mass);
  part->addCollisionGeometry(geometry);
  part->resetInertiaAndCOMFromCollisionGeometry();
  part->setLinearVelocityDamping(0.0);
  part->setAngularVelocityDamping(0.0);
  part->setPosition(p.x, p.y, p.z);
  part->setControl(control);
  s.universe->addPart(part);
  return part;
}

// What a carried or pushed box did over the measured steps, each read at the step's end.
struct Ride {
  double gapLow = 1e9, gapHigh = -1e9;  // m, from the box's face to the carrier's, along the normal
  double slip = 0.0;                    // largest |box velocity - carrier's velocity at the box|
  double drift = 0.0;                   // the box's largest move along the surface, in the carrier's frame
  double travel = 0.0;                  // the carrier's travel at the box over one step
  double outwards = 0.0;                // the box's largest move away from a table's axis
  double radius = 0.0;                  // of the box's circle on a table
};

// The box of the case's mass and size, carried or pushed at `speed` (m/s at the box's centre)
// for 0.2 s to settle and 0.5 s measured. Box and carrier start at the same velocity.
Ride ride(const Case& c, Carrier kind, double speed, Shapes shapes = Shapes::kBoxes) {
  const bool floor = kind == Carrier::kPusher;
  Scene s(c, floor);
  const double L = c.size, h = c.h;
  Ride out;
  KyPart* carrier = nullptr;
  KyPart* box = nullptr;
  Vec at, way;       // carrier's place and unit direction of travel
  double omega = 0;  // table's turn rate about z
  double radius = 0;
  switch (kind) {
    case Carrier::kLiftUp:
    case Carrier::kLiftDown:
    case Carrier::kSideways:
      at = Vec(0, 0, 2 * L);
      way = kind == Carrier::kLiftUp ? Vec(0, 0, 1) : kind == Carrier::kLiftDown ? Vec(0, 0, -1) : Vec(1, 0, 0);
      if (shapes == Shapes::kBoxOnComposite) {
        auto* composite = new Ky::KyCompositeCollisionGeometry();
        composite->addCollisionGeometry(
            new Ky::KyCollisionGeometry(new Ky::KyBox(3 * L, 3 * L, 0.2 * L), s.material.get()));
        carrier = addPart(s, composite, c.mass, at, KyPart::kAnimated);
      } else {
        carrier = s.box(c.mass, Vec(3 * L, 3 * L, 0.2 * L), at, KyPart::kAnimated);
      }
      if (shapes == Shapes::kHullOnBox) {
        double corners[8][3];
        for (int i = 0; i < 8; ++i)
          for (int k = 0; k < 3; ++k) corners[i][k] = (i >> k & 1 ? 0.5 : -0.5) * L;
        box = addPart(s, new Ky::KyCollisionGeometry(new Ky::KyConvexMesh(corners, 8, 0.0), s.material.get()), c.mass,
                      at + Vec(0, 0, 0.6 * L), KyPart::kDynamic);
      } else if (shapes == Shapes::kBallOnBox || shapes == Shapes::kCapsuleOnBox) {
        Ky::KyGeometry* shape = shapes == Shapes::kBallOnBox ? static_cast<Ky::KyGeometry*>(new Ky::KySphere(0.5 * L))
                                                             : new Ky::KyCapsule(0.25 * L, 0.5 * L);
        box = addPart(s, new Ky::KyCollisionGeometry(shape, s.material.get()), c.mass, at + Vec(0, 0, 0.6 * L),
                      KyPart::kDynamic);
      } else {
        box = s.unitBox(at + Vec(0, 0, 0.6 * L));
      }
      box->setLinearVelocity(way * speed);
      break;
    case Carrier::kPusher:
      // A plate clear of the floor, its face against the box's back.
      at = Vec(-0.6 * L, 0, 0.55 * L);
      way = Vec(1, 0, 0);
      carrier = s.box(c.mass, Vec(0.2 * L, 2 * L, 0.8 * L), at, KyPart::kAnimated);
      box = s.unitBox(Vec(0, 0, 0.5 * L));
      box->setLinearVelocity(way * speed);
      break;
    case Carrier::kTable:
      // Far enough out that the turn asks of friction half what it holds at most.
      at = Vec(0, 0, 2 * L);
      radius = std::max(1.5 * L, speed * speed / (0.25 * kG));
      omega = speed / radius;
      carrier = s.box(c.mass, Vec(2 * radius + 2 * L, 2 * radius + 2 * L, 0.2 * L), at, KyPart::kAnimated);
      box = s.unitBox(at + Vec(radius, 0, 0.6 * L));
      box->setLinearVelocity(Vec(0, speed, 0));
      box->setAngularVelocity(Vec(0, 0, omega));
      break;
  }
  const int settle = s.steps(0.2), measured = s.steps(0.5);
  Vec start;  // the box's centre in the carrier's frame when measuring starts
  for (int i = 1; i <= settle + measured; ++i) {
    Ky::KyTransform t;
    if (kind == Carrier::kTable) {
      t.makeRotation(Ky::KyTransform::Quaternion(Vec(0, 0, 1), omega * h * i));
      t.setTranslation(at);
    } else {
      t.setTranslation(at + way * (speed * h * i));
    }
    carrier->setTransformKinematic(t, h);
    s.step();
    const double* ct = carrier->getTransformPtr();
    const Vec p = box->getPosition(), o(ct[12], ct[13], ct[14]);
    const Vec d = p - o;
    // The box's centre in the carrier's frame.
    const Vec local(ct[0] * d.x + ct[1] * d.y + ct[2] * d.z, ct[4] * d.x + ct[5] * d.y + ct[6] * d.z,
                    ct[8] * d.x + ct[9] * d.y + ct[10] * d.z);
    const double gap = kind == Carrier::kPusher ? local.x - 0.6 * L : local.z - 0.6 * L;
    const Vec slip = box->getLinearVelocity() - carrier->getLinearVelocityAtAbsolutePosition(p);
    if (i == settle) start = local;
    if (i <= settle) continue;
    out.gapLow = std::min(out.gapLow, gap);
    out.gapHigh = std::max(out.gapHigh, gap);
    out.slip = std::max(out.slip, slip.norm());
    Vec along = local - start;
    if (kind == Carrier::kPusher) along.x = 0.0;
    else along.z = 0.0;
    out.drift = std::max(out.drift, along.norm());
    if (kind == Carrier::kTable)
      out.outwards = std::max(out.outwards, std::hypot(local.x, local.y) - std::hypot(start.x, start.y));
  }
  out.travel = speed * h;
  out.radius = radius;
  return out;
}

// The largest change of the gap from the one the case's box keeps at rest on its carrier: the
// contacts' own give is not a step's travel.
double gapChange(const Ride& r, const Ride& rest) {
  return std::max(std::fabs(r.gapLow - rest.gapLow), std::fabs(r.gapHigh - rest.gapHigh));
}

// Before, the kinematic part's move counted twice, once in the depth the collision read at its
// target and once in the velocity the contact took from it: a box on a rising lift or ahead of
// a pusher ended each step a step's travel off its face (3.3 cm at 2 m/s and 1/60 s).
TEST(PartsHostKinematicContacts, WhatALiftRaisesOrAPusherShovesEndsEachStepOnItsFace) {
  for (const Case& c : grid()) {
    for (Carrier k : {Carrier::kLiftUp, Carrier::kPusher, Carrier::kSideways}) {
      const Ride rest = ride(c, k, 0.0);
      for (double speed : {0.1, 0.5, 2.0}) {
        SCOPED_TRACE(describe(c) + ", " + carrierName(k) + " at " + std::to_string(speed) + " m/s");
        const Ride r = ride(c, k, speed);
        EXPECT_LT(gapChange(r, rest), 0.1 * r.travel + 1e-4 * c.size);
        EXPECT_LT(r.slip, 5e-3 * speed);
        EXPECT_LT(r.drift, 0.05 * r.travel);
      }
    }
  }
}

// A lift going down carries its box on its face at its speed, without a hop. Before, the box
// ended each step sunk into it by up to a step's travel (8 mm at 0.5 m/s and 1/60 s): the
// collision read the lift at its target. Left on its face, the box is that travel above the lift
// at the next collision, past the contact tolerances (about 2 mm), which reach that far for a
// kinematic part's primitives. A hull, or a lift made as a composite, is found only within the
// tolerances: it keeps riding sunk by about the travel (up to 1.2 times it), and does not hop
// either (its depth taken back as well, it fell freely every other step, up to half the lift's
// speed off it).
TEST(PartsHostKinematicContacts, ALiftGoingDownCarriesItsBoxOnItsFace) {
  for (const Case& c : grid()) {
    for (Shapes k :
         {Shapes::kBoxes, Shapes::kBallOnBox, Shapes::kCapsuleOnBox, Shapes::kHullOnBox, Shapes::kBoxOnComposite}) {
      const Ride rest = ride(c, Carrier::kLiftDown, 0.0, k);
      for (double speed : {0.1, 0.5, 2.0}) {
        SCOPED_TRACE(describe(c) + ", " + shapesName(k) + " at " + std::to_string(speed) + " m/s");
        const Ride r = ride(c, Carrier::kLiftDown, speed, k);
        if (k != Shapes::kHullOnBox && k != Shapes::kBoxOnComposite) {
          EXPECT_LT(gapChange(r, rest), 0.1 * r.travel + 1e-4 * c.size);
          EXPECT_LT(r.slip, 5e-3 * speed);
          EXPECT_LT(r.drift, 0.05 * r.travel);
        } else {
          EXPECT_LT(r.gapHigh - rest.gapHigh, 1e-4 * c.size);
          EXPECT_GT(r.gapLow - rest.gapLow, -1.25 * r.travel - 1e-4 * c.size);
          EXPECT_LT(r.slip, 0.05 * speed);
        }
      }
    }
  }
}

// A lift carrying its box down that then drops away faster than gravity leaves the box to fall
// freely from the first step: the contacts the collision finds across the lift's travel hold
// nothing back.
TEST(PartsHostKinematicContacts, ALiftDroppingAwayFasterThanGravityLetsItsBoxFall) {
  for (const Case& c : grid()) {
    for (double speed : {0.5, 2.0}) {
      SCOPED_TRACE(describe(c) + " at " + std::to_string(speed) + " m/s");
      Scene s(c, false);
      const double L = c.size, h = c.h;
      double z = 2 * L, v = -speed;
      KyPart* lift = s.box(c.mass, Vec(3 * L, 3 * L, 0.2 * L), Vec(0, 0, z), KyPart::kAnimated);
      KyPart* box = s.unitBox(Vec(0, 0, z + 0.6 * L));
      box->setLinearVelocity(Vec(0, 0, v));
      auto drive = [&](double a) {
        v += a * h;
        z += v * h;
        const double p[3] = {0.0, 0.0, z};
        lift->setPositionKinematic(p, h);
        s.step();
      };
      for (int n = s.steps(0.2); n > 0; --n) drive(0.0);
      const double z0 = box->getPosition().z, v0 = box->getLinearVelocity().z;
      const int n = s.steps(0.3);
      for (int i = 0; i < n; ++i) drive(-1.5 * kG);
      EXPECT_NEAR(box->getPosition().z, fallen(z0, v0, h, n), 1e-9 * L);
      EXPECT_NEAR(box->getLinearVelocity().z, v0 - kG * n * h, 1e-9);
    }
  }
}

// Lifts of each primitive shape going down at 1 m/s, each carrying a box, a ball and a capsule in
// turn, every solver at 1/60 and 1/240 s: a pair whose routine finds contacts across a gap rides
// on the lift's face; a capsule with anything but a box, found on overlap alone, rides sunk by up
// to the step's travel, as before; none hops.
TEST(PartsHostKinematicContacts, LiftsOfEveryPrimitiveShapeCarryWhatRidesThem) {
  enum class Shape { kBox, kPlane, kBall, kCapsule };
  const auto make = [](Shape k, double scale) -> Ky::KyGeometry* {
    switch (k) {
      case Shape::kBox: return new Ky::KyBox(4.0 * scale, 4.0 * scale, scale);
      case Shape::kPlane: return new Ky::KyPlane();
      case Shape::kBall: return new Ky::KySphere(2.0 * scale);
      case Shape::kCapsule: return new Ky::KyCapsule(scale, 2.0 * scale);
    }
    return nullptr;
  };
  const auto top = [](Shape k, double scale) {  // of the lift or of a rider, above its centre
    return k == Shape::kBox ? 0.5 * scale : k == Shape::kPlane ? 0.0 : 2.0 * scale;
  };
  const double speed = 1.0;
  for (const Case& c : grid()) {
    if (c.mass != 1.0) continue;
    for (Shape lift : {Shape::kBox, Shape::kPlane, Shape::kBall, Shape::kCapsule})
      for (Shape rider : {Shape::kBox, Shape::kBall, Shape::kCapsule}) {
        SCOPED_TRACE(describe(c) + ", lift " + std::to_string(static_cast<int>(lift)) + ", rider " +
                     std::to_string(static_cast<int>(rider)));
        Scene s(c, false);
        const double h = c.h, travel = speed * h;
        KyPart* carrier =
            addPart(s, new Ky::KyCollisionGeometry(make(lift, 1.0), s.material.get()), 1.0, Vec(0, 0, 0),
                    KyPart::kAnimated);
        const double rest = top(lift, 1.0) + top(rider, 0.25);
        KyPart* part = addPart(s, new Ky::KyCollisionGeometry(make(rider, 0.25), s.material.get()), 1.0,
                               Vec(0, 0, rest), KyPart::kDynamic);
        part->setLinearVelocity(Vec(0, 0, -speed));
        double low = 0.0, high = 0.0, slip = 0.0;
        for (int i = 1; i <= s.steps(0.5); ++i) {
          const double at[3] = {0.0, 0.0, -speed * h * i};
          carrier->setPositionKinematic(at, h);
          s.step();
          if (i * h < 0.2) continue;
          const double gap = part->getPosition().z - carrier->getPosition().z - rest;
          low = std::min(low, gap);
          high = std::max(high, gap);
          slip = std::max(slip, std::fabs(part->getLinearVelocity().z + speed));
        }
        const bool reaches = !(rider == Shape::kCapsule && lift != Shape::kBox) &&
                             !(lift == Shape::kCapsule && rider != Shape::kBox);
        EXPECT_LT(high, 1e-4);
        EXPECT_GT(low, reaches ? -0.1 * travel : -1.25 * travel);
        EXPECT_LT(slip, reaches ? 5e-3 * speed : 0.05 * speed);
      }
  }
}

// A kinematic platform the host moves sideways under a box floating a little above it, gravity
// off: the pair's contacts reach across the platform's travel over the step, so the box has a
// contact while that travel exceeds its gap and none while the platform stands, and the contact
// across the gap pushes nothing.
TEST(PartsHostKinematicContacts, ContactsWithAMovingKinematicPartFormAcrossItsTravel) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c, false);
    s.universe->setGravity(0.0, 0.0, 0.0);
    const double L = c.size, h = c.h, gap = 0.005 * L;
    // Travel over the step four times the gap beyond the two tolerances.
    const double speed = (4.0 * gap + 2.0 * Ky::KyUniverse::getDefaultContactTolerance()) / h;
    KyPart* platform = s.box(c.mass, Vec(3 * L, 3 * L, 0.2 * L), Vec(0, 0, 0), KyPart::kAnimated);
    KyPart* box = s.unitBox(Vec(0, 0, 0.6 * L + gap));
    const Ky::KyBridge* bridge = s.universe->getBridge();
    s.step();
    EXPECT_EQ(bridge->getContactCount(), 0u) << "standing";
    for (int i = 1; i <= 5; ++i) {
      const double p[3] = {speed * h * i, 0.0, 0.0};
      platform->setPositionKinematic(p, h);
      s.step();
      EXPECT_GT(bridge->getContactCount(), 0u) << "moving, step " << i;
    }
    EXPECT_NEAR(box->getPosition().z, 0.6 * L + gap, 1e-9 * L);
    EXPECT_LT(box->getLinearVelocity().norm(), 1e-9);
  }
}

// A kinematic plane the host turns about its normal moves no point of its surface towards what
// floats above it: a ball 9.5 m over it has no contact (a plane's turn, reaching out without end,
// once gave every primitive pair with it a reach without end).
TEST(PartsHostKinematicContacts, APlaneTheHostTurnsReachesNothingFarAboveIt) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
    SCOPED_TRACE("step 1/" + std::to_string(std::lround(1.0 / h)));
    Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(h);
    universe->setGravity(0.0, 0.0, 0.0);
    auto* plane = new KyPart(1.0);
    plane->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyPlane()));
    plane->setControl(KyPart::kAnimated);
    universe->addPart(plane);
    auto* ball = new KyPart(1.0);
    ball->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KySphere(0.5)));
    ball->setPosition(3.0, 0.0, 10.0);
    universe->addPart(ball);
    for (int i = 1; i <= 10; ++i) {
      Ky::KyTransform t;
      t.makeRotation(Ky::KyTransform::Quaternion(Vec(0, 0, 1), 30.0 * h * i));
      plane->setTransformKinematic(t, h);
      Ky::KyFrame::instance()->step();
      EXPECT_EQ(universe->getBridge()->getContactCount(), 0u) << "step " << i;
    }
    EXPECT_EQ(ball->getPosition().z, 10.0);
    Ky::KyFrame::release();
  }
}

// A table turning at constant speed carries its box round on the circle it sits on. Before,
// friction held the box to the table's velocity at the tangent where each step began, and the box
// spiralled out by (v h)^2 / 2r a step: 1 cm in half a second at 2 m/s and 1/60 s. Now it keeps
// a fraction of that, which the iterative solver's few sweeps leave larger.
TEST(PartsHostKinematicContacts, ATurningTableCarriesItsBoxRoundOnItsCircle) {
  for (const Case& c : grid()) {
    const Ride rest = ride(c, Carrier::kTable, 0.0);
    for (double speed : {0.1, 0.5, 2.0}) {
      SCOPED_TRACE(describe(c) + " at " + std::to_string(speed) + " m/s");
      const Ride r = ride(c, Carrier::kTable, speed);
      const double spiral = std::lround(0.5 / c.h) * r.travel * r.travel / (2 * r.radius);
      EXPECT_LT(r.outwards, (c.solver == Solver::kIterative ? 0.75 : 0.3) * spiral + 1e-7 * c.size);
      EXPECT_LT(gapChange(r, rest), 1e-4 * c.size);
    }
  }
}

}  // namespace parts_host_kinematic_contacts
