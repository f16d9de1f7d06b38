#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "ZanMatrix.h"
#include "ZandsBody.h"
#include "ZandsBodyDynamics.h"

namespace bodyfree {

// One step of a lone body as the stable stepper takes it: no constraint force.
void stepFree(ZandsBody* b, double h) {
  ZandsBody* list[1] = {b};
  std::memset(b->externalForce, 0, sizeof(b->externalForce));
  std::memset(b->constraintForce, 0, sizeof(b->constraintForce));
  ZandsBodiesUpdateWorldInertia(list, 1, 1);
  ZandsBodiesComputeMomentum(list, 1, 1);
  ZandsBodiesComputeStabilizedInverseMass(list, 1, h, 1);
  ZandsBodiesAddGyroscopicTorque(list, 1);
  ZandsBodiesComputeAcceleration(list, 1, 1);
  ZandsBodiesComputeVelocityAndOrientation(list, 1, h, 1);
}

// World angular momentum and rotational energy from the body's current state.
void momentumAndEnergy(ZandsBody* b, double l[3], double* energy) {
  ZandsBodyUpdateWorldInertia(b);
  ZandsBodyComputeMomentum(b);
  const double* w = b->velocity + 4;
  *energy = 0.0;
  for (int i = 0; i < 3; ++i) {
    l[i] = b->momentum[4 + i];
    *energy += 0.5 * w[i] * l[i];
  }
}

void initTumbler(ZandsBody* b, double scale) {
  ZandsBodyInit(b);
  b->mass = 2.0 * scale;
  b->inverseMass = 1.0 / b->mass;
  const double tensor[9] = {1.0 * scale, 0, 0, 0, 2.0 * scale, 0, 0, 0, 3.0 * scale};
  ZandsBodySetInertiaTensor(b, tensor);
  b->linearDamping = b->angularDamping = 0.0;
  // Mostly about the intermediate axis: the unstable spin that flips over and over.
  b->velocity[4] = 0.05;
  b->velocity[5] = 4.0;
  b->velocity[6] = 0.05;
}

}  // namespace bodyfree

// A torque-free body keeps its world angular momentum whatever its
// mass and step; with the gyroscopic term stabilised its energy does not grow either.
TEST(BodyFreeMotion, TumblingBodyKeepsItsAngularMomentum) {
  for (const double scale : {0.1, 1.0, 10.0}) {
    for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
      for (const uint32_t flags : {0u, static_cast<uint32_t>(kZandsBodyNoGyroscopicStabilization)}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale << " h " << h << " flags " << flags);
        ZandsBody b;
        bodyfree::initTumbler(&b, scale);
        b.flags = flags;
        double l0[3], e0;
        bodyfree::momentumAndEnergy(&b, l0, &e0);
        const double l0n = std::sqrt(l0[0] * l0[0] + l0[1] * l0[1] + l0[2] * l0[2]);
        const int steps = static_cast<int>(4.0 / h);
        double eMax = e0;
        for (int s = 0; s < steps; ++s) {
          bodyfree::stepFree(&b, h);
          double l[3], e;
          bodyfree::momentumAndEnergy(&b, l, &e);
          eMax = std::max(eMax, e);
          for (int i = 0; i < 3; ++i) ASSERT_NEAR(l[i], l0[i], 0.05 * l0n) << "step " << s << " axis " << i;
        }
        // The stabilised term never adds energy; the explicit one does, by a first-order error.
        if (flags == 0u) {
          EXPECT_LE(eMax, e0 * (1.0 + 1e-6));
        } else {
          EXPECT_LE(eMax, e0 * (1.0 + 6.0 * h));
        }
        double q2 = 0.0;
        for (int i = 0; i < 4; ++i) q2 += b.orientation[i] * b.orientation[i];
        EXPECT_NEAR(q2, 1.0, 1e-9);
      }
    }
  }
}

// Damping is implicit: v_{n+1} = v_n m / (m + h c), so the speed after n steps has a closed form,
// and it tends to exp(-c t / m).
TEST(BodyFreeMotion, LinearAndAngularDampingFollowTheirClosedForm) {
  for (const double mass : {0.2, 2.0, 20.0}) {
    for (const double h : {1.0 / 60.0, 1.0 / 240.0}) {
      SCOPED_TRACE(testing::Message() << "mass " << mass << " h " << h);
      ZandsBody b;
      ZandsBodyInit(&b);
      b.mass = mass;
      b.inverseMass = 1.0 / mass;
      const double inertia = 0.4 * mass;
      const double tensor[9] = {inertia, 0, 0, 0, inertia, 0, 0, 0, inertia};
      ZandsBodySetInertiaTensor(&b, tensor);
      b.flags = kZandsBodySphericalInertia;
      b.linearDamping = 0.5 * mass;
      b.angularDamping = 0.3 * inertia;
      b.velocity[0] = 3.0;
      b.velocity[6] = 2.0;
      const int steps = static_cast<int>(1.0 / h);
      for (int s = 0; s < steps; ++s) bodyfree::stepFree(&b, h);
      const double vExpected = 3.0 * std::pow(mass / (mass + h * b.linearDamping), steps);
      const double wExpected = 2.0 * std::pow(inertia / (inertia + h * b.angularDamping), steps);
      EXPECT_NEAR(b.velocity[0], vExpected, 1e-12);
      EXPECT_NEAR(b.velocity[6], wExpected, 1e-12);
      EXPECT_NEAR(b.velocity[0], 3.0 * std::exp(-0.5), 0.01);
      EXPECT_NEAR(b.velocity[6], 2.0 * std::exp(-0.3), 0.01);
      // The body went as far as the sum of its step velocities.
      const double r = mass / (mass + h * b.linearDamping);
      EXPECT_NEAR(b.transform[12], h * 3.0 * r * (1.0 - std::pow(r, steps)) / (1.0 - r), 1e-9);
    }
  }
}

// A symmetric top free of torque: seen from the body, its angular velocity turns about the symmetry
// axis at (I3 - I1) / I1 times its spin, the axial part constant. The error is of the first order
// in the step.
TEST(BodyFreeMotion, SymmetricTopPrecessesAtTheEulerRate) {
  for (const double scale : {0.1, 1.0, 10.0}) {
    double previousError = 10.0;
    for (const double h : {1.0 / 60.0, 1.0 / 120.0, 1.0 / 240.0}) {
      SCOPED_TRACE(testing::Message() << "scale " << scale << " h " << h);
      ZandsBody b;
      ZandsBodyInit(&b);
      b.mass = scale;
      b.inverseMass = 1.0 / scale;
      const double tensor[9] = {scale, 0, 0, 0, scale, 0, 0, 0, 2.0 * scale};
      ZandsBodySetInertiaTensor(&b, tensor);
      b.linearDamping = b.angularDamping = 0.0;
      const double spin = 2.0, wobble = 0.3;
      b.velocity[4] = wobble;
      b.velocity[6] = spin;
      const double rate = (2.0 - 1.0) / 1.0 * spin;
      const int steps = static_cast<int>(std::lround(1.0 / h));
      for (int s = 0; s < steps; ++s) bodyfree::stepFree(&b, h);
      // The angular velocity in body axes: R w, R the rotation rows of the transform.
      double wb[3];
      for (int j = 0; j < 3; ++j) {
        wb[j] = b.transform[4 * j] * b.velocity[4] + b.transform[4 * j + 1] * b.velocity[5] +
                b.transform[4 * j + 2] * b.velocity[6];
      }
      const double t = steps * h;
      const double expected[3] = {wobble * std::cos(rate * t), wobble * std::sin(rate * t), spin};
      double error = 0.0;
      for (int j = 0; j < 3; ++j) error = std::max(error, std::fabs(wb[j] - expected[j]));
      EXPECT_LT(error, 0.1 * wobble * 60.0 * h) << wb[0] << " " << wb[1] << " " << wb[2];
      EXPECT_LT(error, 0.6 * previousError);
      previousError = error;
    }
  }
}
