/*
 * Advances rigid bodies by a time step, with either a scalar mass and 3x3 inertia or a full 6x6
 * added-mass tensor. The passes build on each other through stored fields, in this order: world
 * inertia, momentum, stabilised inverse mass, acceleration, velocity, pose. Gyroscopic torque,
 * where wanted, goes into the external force after momentum and before acceleration. Scalar
 * results lie in the body; added-mass ones lie in a pooled record, whose m[0] to m[4] are the body
 * tensor, its world form, the body inverse, its world form and the stabilised inverse.
 */
#include "ZandsBodyDynamics.h"

#include <cmath>
#include <cstring>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"
#include "ZanMatrix.h"
#include "ZanPool.h"
#include "ZanQuaternion.h"

namespace {

// The process-wide added-mass pool and its count of records in use (host thread only).
ZanPool* gAddedMassPool = nullptr;
int32_t gAddedMassCount = 0;

// The body transform is column by column: R(i, j) at t[4 j + i].
inline double rot(const double* t, int i, int j) { return t[4 * j + i]; }

// out = R B R^T for a 3x3 block b read at row stride `stride`, written at row stride `outStride`.
inline void rotateBlock(const double* t, const double* b, int stride, double* out, int outStride) {
  // R B is finished in rb before out is written, so out may be the same storage as b.
  double rb[3][3];
  for (int i = 0; i < 3; ++i) {
    for (int l = 0; l < 3; ++l) {
      rb[i][l] = rot(t, i, 0) * b[0 * stride + l] + rot(t, i, 1) * b[1 * stride + l] + rot(t, i, 2) * b[2 * stride + l];
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      out[i * outStride + j] = rb[i][0] * rot(t, j, 0) + rb[i][1] * rot(t, j, 1) + rb[i][2] * rot(t, j, 2);
    }
  }
}

// Rows (0, -z, y), (z, 0, -x), (-y, x, 0) of the cross-product matrix of v.
inline void crossMatrix(const double* v, double s[9]) {
  s[0] = 0.0, s[1] = -v[2], s[2] = v[1];
  s[3] = v[2], s[4] = 0.0, s[5] = -v[0];
  s[6] = -v[1], s[7] = v[0], s[8] = 0.0;
}

// y = M x for the 6x6 row-major m and body vectors x, y (entries 0-2 and 4-6).
inline void multiply6(const double* m, const double* x, double* y) {
  // The pads 3 and 7 are skipped on reading and zeroed on writing; x is copied first, so y may be
  // x.
  const double v[6] = {x[0], x[1], x[2], x[4], x[5], x[6]};
  double r[6];
  for (int i = 0; i < 6; ++i) {
    const double* row = m + 6 * i;
    r[i] = row[0] * v[0] + row[1] * v[1] + row[2] * v[2] + row[3] * v[3] + row[4] * v[4] + row[5] * v[5];
  }
  y[0] = r[0], y[1] = r[1], y[2] = r[2], y[3] = 0.0;
  y[4] = r[3], y[5] = r[4], y[6] = r[5], y[7] = 0.0;
}

// y = B x for the angular 3x3 of a body matrix (rows of 4).
inline void multiply3(const double b[3][4], const double* x, double* y) {
  // Column 3 is left out, since [0][3] holds a mass and not an inertia.
  const double x0 = x[0], x1 = x[1], x2 = x[2];
  y[0] = b[0][0] * x0 + b[0][1] * x1 + b[0][2] * x2;
  y[1] = b[1][0] * x0 + b[1][1] * x1 + b[1][2] * x2;
  y[2] = b[2][0] * x0 + b[2][1] * x1 + b[2][2] * x2;
}

// A nonzero ignore sends even a body with a record down the scalar path.
inline bool useAddedMass(const ZandsBody* b, uint8_t ignore) { return ignore == 0 && b->addedMass != nullptr; }

template <typename F>
inline void forEachBody(ZandsBody* const* bodies, int32_t count, F f) {
  // Array order is kept: 10 bodies run as 0 to 3, 4 to 7, then 8 and 9 singly. A count of zero or
  // less does nothing.
  int32_t i = 0;
  for (; i + 4 <= count; i += 4) {
    f(bodies[i]);
    f(bodies[i + 1]);
    f(bodies[i + 2]);
    f(bodies[i + 3]);
  }
  for (; i < count; ++i) f(bodies[i]);
}

inline void worldInertiaScalar(ZandsBody* b) {
  // A multiple of the identity is unchanged by rotation, so the transform is not needed. A
  // diagonal of 1, 2, 3 gives mean 2 and inverse 0.5; off-diagonal entries are dropped.
  if (b->flags & kZandsBodySphericalInertia) {
    const double mean = (b->bodyInertia[0][0] + b->bodyInertia[1][1] + b->bodyInertia[2][2]) / 3.0;
    const double inverse = 1.0 / mean;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) {
        b->worldInertia[i][j] = i == j ? mean : 0.0;
        b->worldInverseInertia[i][j] = i == j ? inverse : 0.0;
      }
    }
  } else {
    rotateBlock(b->transform, &b->bodyInertia[0][0], 4, &b->worldInertia[0][0], 4);
    rotateBlock(b->transform, &b->bodyInverseInertia[0][0], 4, &b->worldInverseInertia[0][0], 4);
  }
  // The mass rides in the pad of row 0, derived from inverseMass; momentumScalar reads it from
  // here.
  b->worldInertia[0][3] = 1.0 / b->inverseMass;
  b->worldInverseInertia[0][3] = b->inverseMass;
  b->worldInertia[1][3] = b->worldInertia[2][3] = 0.0;
  b->worldInverseInertia[1][3] = b->worldInverseInertia[2][3] = 0.0;
}

inline void worldInertiaAddedMass(ZandsBody* b) {
  ZandsAddedMassRecord* r = b->addedMass;
  for (int bi = 0; bi < 2; ++bi) {
    for (int bj = 0; bj < 2; ++bj) {
      // R acts on the linear and angular halves alike, so the four 3x3 blocks turn separately;
      // they start at entries 0, 3, 18 and 21.
      const int at = 18 * bi + 3 * bj;
      rotateBlock(b->transform, r->m[0] + at, 6, r->m[1] + at, 6);
      rotateBlock(b->transform, r->m[2] + at, 6, r->m[3] + at, 6);
    }
  }
}

inline void momentumScalar(ZandsBody* b) {
  const double m = b->worldInertia[0][3];
  b->momentum[0] = m * b->velocity[0];
  b->momentum[1] = m * b->velocity[1];
  b->momentum[2] = m * b->velocity[2];
  b->momentum[3] = 0.0;
  multiply3(b->worldInertia, b->velocity + 4, b->momentum + 4);
  b->momentum[7] = 0.0;
}

inline void momentumAddedMass(ZandsBody* b) { multiply6(b->addedMass->m[1], b->velocity, b->momentum); }

inline void stabilizedScalar(ZandsBody* b, double h) {
  // Damping is taken implicitly, by enlarging the mass: mass 2, h 0.01 and damping 10 give 1 /
  // 2.1, about 0.476. Strong damping thus slows a body without reversing it.
  b->stabilizedInverseMass[0][3] = 1.0 / (1.0 / b->inverseMass + h * b->linearDamping);
  b->stabilizedInverseMass[1][3] = 0.0;
  b->stabilizedInverseMass[2][3] = 0.0;
  double k[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) k[3 * i + j] = b->worldInertia[i][j];
    k[4 * i] += h * b->angularDamping;
  }
  if (!(b->flags & kZandsBodyNoGyroscopicStabilization)) {
    // k gains -h^2 S I^-1 S, with S the cross-product matrix of the angular momentum. S is
    // antisymmetric, so with a positive definite inertia this term can stiffen k but not soften
    // it.
    double s[9], t[9];
    crossMatrix(b->momentum + 4, s);
    ZanMatrix3x3BlockMultiplyAdd(1.0, &b->worldInverseInertia[0][0], 4, s, 3, 0.0, t);
    ZanMatrix3x3BlockMultiplyAdd(-h * h, s, 3, t, 3, 1.0, k);
  }
  if (!ZanMatrix3x3Invert(k)) Ky::LogTrace("Cannot invert mass matrix of body.  Mass properties are wrong!");
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) b->stabilizedInverseMass[i][j] = k[3 * i + j];
  }
}

inline void stabilizedAddedMass(ZandsBody* b, double h) {
  ZandsAddedMassRecord* r = b->addedMass;
  double* a = r->m[4];
  // Works on a copy in m[4]: m[1] must survive, since the momentum is computed from it.
  std::memcpy(a, r->m[1], sizeof(r->m[1]));
  for (int i = 0; i < 3; ++i) {
    // Entries 0, 7 and 14 are the linear diagonal; 21, 28 and 35 are the angular one.
    a[7 * i] += h * b->linearDamping;
    a[7 * (i + 3)] += h * b->angularDamping;
  }
  if (!(b->flags & kZandsBodyNoGyroscopicStabilization)) {
    double s[9], t[9], u[9];
    crossMatrix(b->momentum + 4, s);
    // Entry 21 begins the angular block of the world inverse; the linear and coupling blocks take
    // no part in this term.
    ZanMatrix3x3BlockMultiplyAdd(1.0, r->m[3] + 21, 6, s, 3, 0.0, t);
    ZanMatrix3x3BlockMultiplyAdd(1.0, s, 3, t, 3, 0.0, u);
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) a[6 * (3 + i) + 3 + j] -= h * h * u[3 * i + j];
    }
  }
  if (!ZanMatrix6x6SymmetricInvert(a)) {
    Ky::LogTrace("Cannot invert kirchhoff tensor of body. Mass properties are wrong!");
  }
}

// Euler's equations: I dw/dt = tau + L x w. (w x L, the other sign, turns a tumbling body's
// angular momentum round within seconds.)
inline void gyroscopic(ZandsBody* b) {
  const double* w = b->velocity + 4;
  const double* l = b->momentum + 4;
  // Adds to what is there, so a second call counts the torque twice. L = (0, 0, 2) with w = (1, 0,
  // 0) gives (0, 2, 0).
  b->externalForce[4] += l[1] * w[2] - l[2] * w[1];
  b->externalForce[5] += l[2] * w[0] - l[0] * w[2];
  b->externalForce[6] += l[0] * w[1] - l[1] * w[0];
}

inline void removeGyroscopic(ZandsBody* b) {
  // Recomputes the torque, so it cancels the earlier addition only while velocity and momentum are
  // unchanged.
  const double* w = b->velocity + 4;
  const double* l = b->momentum + 4;
  b->externalForce[4] -= l[1] * w[2] - l[2] * w[1];
  b->externalForce[5] -= l[2] * w[0] - l[0] * w[2];
  b->externalForce[6] -= l[0] * w[1] - l[1] * w[0];
}

inline void accelerationScalar(ZandsBody* b) {
  // The stabilised inverse already contains the damping, so no damping force is added to the sums
  // below.
  const double m = b->stabilizedInverseMass[0][3];
  b->acceleration[0] = m * (b->externalForce[0] + b->constraintForce[0]);
  b->acceleration[1] = m * (b->externalForce[1] + b->constraintForce[1]);
  b->acceleration[2] = m * (b->externalForce[2] + b->constraintForce[2]);
  b->acceleration[3] = 0.0;
  const double t[3] = {b->externalForce[4] + b->constraintForce[4], b->externalForce[5] + b->constraintForce[5],
                       b->externalForce[6] + b->constraintForce[6]};
  multiply3(b->stabilizedInverseMass, t, b->acceleration + 4);
  b->acceleration[7] = 0.0;
}

inline void accelerationAddedMass(ZandsBody* b) {
  double f[8];
  for (int i = 0; i < 8; ++i) f[i] = b->externalForce[i] + b->constraintForce[i];
  multiply6(b->addedMass->m[4], f, b->acceleration);
}

inline void velocityScalar(ZandsBody* b, double h) {
  // The old momentum is divided by the enlarged mass, which is where damping acts: at mass 2 a
  // speed of 3 has momentum 6, and 6 / 2.1 leaves about 2.857. The acceleration must come from the
  // same stabilised inverse.
  const double m = b->stabilizedInverseMass[0][3];
  b->velocity[0] = m * b->momentum[0] + h * b->acceleration[0];
  b->velocity[1] = m * b->momentum[1] + h * b->acceleration[1];
  b->velocity[2] = m * b->momentum[2] + h * b->acceleration[2];
  b->velocity[3] = 0.0;
  double w[3];
  multiply3(b->stabilizedInverseMass, b->momentum + 4, w);
  b->velocity[4] = w[0] + h * b->acceleration[4];
  b->velocity[5] = w[1] + h * b->acceleration[5];
  b->velocity[6] = w[2] + h * b->acceleration[6];
  b->velocity[7] = 0.0;
}

inline void velocityAddedMass(ZandsBody* b, double h) {
  double v[8];
  multiply6(b->addedMass->m[4], b->momentum, v);
  for (int i = 0; i < 8; ++i) b->velocity[i] = v[i] + h * b->acceleration[i];
}

inline void position(ZandsBody* b, double h) {
  // Entries 12 to 14 are the translation. Called after the velocity pass, this moves the body by
  // its new velocity.
  b->transform[12] += h * b->velocity[0];
  b->transform[13] += h * b->velocity[1];
  b->transform[14] += h * b->velocity[2];
  b->transform[15] = 1.0;
}

inline void orientation(ZandsBody* b, double h) {
  double w[3] = {b->velocity[4], b->velocity[5], b->velocity[6]};
  // A fast spin is split off as its own turn about the spin axis, and the rest follows as a second
  // turn: w = (0, 100, 1) with world axis (0, 1, 0) turns by 100 h about y, then by h about z.
  if (b->flags & kZandsBodyFastSpinAxis) {
    const double* t = b->transform;
    const double* a = b->spinAxis;
    double e[3];
    // The axis goes to the world by the rotation block from before this turn, which the quaternion
    // updates leave alone.
    for (int i = 0; i < 3; ++i) e[i] = rot(t, i, 0) * a[0] + rot(t, i, 1) * a[1] + rot(t, i, 2) * a[2];
    const double length = std::sqrt(e[0] * e[0] + e[1] * e[1] + e[2] * e[2]);
    if (length == 0.0) {
      // A zero axis has no direction; x stands in, which avoids a division by zero.
      e[0] = 1.0, e[1] = 0.0, e[2] = 0.0;
    } else {
      e[0] /= length, e[1] /= length, e[2] /= length;
    }
    const double s = e[0] * w[0] + e[1] * w[1] + e[2] * w[2];
    // e has unit length, so the spin rate s moves into the time argument.
    ZanQuaternionIntegrate(b->orientation, e, s * h);
    w[0] -= s * e[0], w[1] -= s * e[1], w[2] -= s * e[2];
  }
  ZanQuaternionIntegrate(b->orientation, w, h);
}

inline void pose(ZandsBody* b, double h) {
  position(b, h);
  orientation(b, h);
  // Rebuilt last, because orientation still needs the old rotation block for the spin axis.
  ZanMatrix4TMSetRotationFromQuaternion(b->transform, b->orientation);
}

}  // namespace

extern "C" {

void ZandsBodySetInertiaTensor(ZandsBody* body, const double tensor[9]) {
  double inverse[3][3];
  ZanMatrix3x3SymmetricInvertToRows(tensor, inverse[0], inverse[1], inverse[2]);
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      // Body and world tensors get the same values, which fits an unrotated body; other poses need
      // the world inertia pass. The mass slots in column 3 are untouched.
      body->bodyInertia[i][j] = body->worldInertia[i][j] = tensor[3 * i + j];
      body->bodyInverseInertia[i][j] = body->worldInverseInertia[i][j] = inverse[i][j];
    }
  }
}

ZandsAddedMassRecord* ZandsAddedMassRecordAlloc(void) {
  // The pool is made on first use, and again after the last record has gone back.
  if (!gAddedMassPool) {
    gAddedMassPool = static_cast<ZanPool*>(Ky::KyMemory::createZeroed(sizeof(ZanPool)));
    if (!gAddedMassPool) return nullptr;
    // Blocks double in size: 1000 records, then 2000, then 4000.
    ZanPoolInit(gAddedMassPool, 1000, static_cast<int32_t>(sizeof(ZandsAddedMassRecord)), 0, 2.0f, 16);
  }
  void* record = ZanPoolAlloc(gAddedMassPool);
  // Only a record really handed out is counted, since the count decides when the pool goes.
  if (record) ++gAddedMassCount;
  return static_cast<ZandsAddedMassRecord*>(record);
}

void ZandsAddedMassRecordFree(ZandsAddedMassRecord* record) {
  if (!record || !gAddedMassPool) return;
  --gAddedMassCount;
  ZanPoolFree(gAddedMassPool, record);
  // With no record in use, the pool and its blocks go back to the heap. A body's addedMass pointer
  // is not cleared here; that is left to the caller.
  if (gAddedMassCount == 0) {
    ZanPoolRelease(gAddedMassPool);
    Ky::KyMemory::destroy(gAddedMassPool);
    gAddedMassPool = nullptr;
  }
}

int32_t ZandsAddedMassRecordCount(void) { return gAddedMassCount; }

void ZandsBodySetAddedMassTensor(ZandsBody* body, const double tensor[36]) {
  if (!body->addedMass) body->addedMass = ZandsAddedMassRecordAlloc();
  ZandsAddedMassRecord* r = body->addedMass;
  // With no record to be had the body keeps a null addedMass, and the batch calls treat it as
  // scalar.
  if (!r) return;
  std::memcpy(r->m[0], tensor, sizeof(r->m[0]));
  // Rigid mass and body inertia are folded into the tensor, so both must be set before this call,
  // and a later change needs another. An inverse mass of 0.5 adds 2 to entries 0, 7 and 14.
  const double mass = 1.0 / body->inverseMass;
  for (int i = 0; i < 3; ++i) {
    r->m[0][7 * i] += mass;
    for (int j = 0; j < 3; ++j) r->m[0][6 * (3 + i) + 3 + j] += body->bodyInertia[i][j];
  }
  // Only m[0] and m[2] are filled here; m[1] and m[3] wait for the world inertia pass, m[4] for
  // the stabilising one.
  std::memcpy(r->m[2], r->m[0], sizeof(r->m[0]));
  if (!ZanMatrix6x6SymmetricInvert(r->m[2])) {
    Ky::LogTrace("ZandsBodySetAddedMassTensor: Cannot invert added mass tensor. body=%p\n",
                 static_cast<void*>(body));
  }
}

void ZandsBodyGetInverseMassMatrix6x6(const ZandsBody* body, double out[36]) {
  // Both branches give the stabilised inverse, with damping and step size in it, so that pass must
  // have run.
  if (body->addedMass) {
    std::memcpy(out, body->addedMass->m[4], 36 * sizeof(double));
    return;
  }
  std::memset(out, 0, 36 * sizeof(double));
  for (int i = 0; i < 3; ++i) {
    out[7 * i] = body->stabilizedInverseMass[0][3];
    for (int j = 0; j < 3; ++j) out[6 * (3 + i) + 3 + j] = body->stabilizedInverseMass[i][j];
  }
}

// The single-body calls do not look for a record: the caller picks the form, and the AddedMass
// ones need addedMass set.
void ZandsBodyUpdateWorldInertia(ZandsBody* body) { worldInertiaScalar(body); }
void ZandsBodyUpdateWorldInertiaAddedMass(ZandsBody* body) { worldInertiaAddedMass(body); }
void ZandsBodiesUpdateWorldInertia(ZandsBody* const* bodies, int32_t count, uint8_t ignoreAddedMass) {
  forEachBody(bodies, count, [ignoreAddedMass](ZandsBody* b) {
    // The later passes need the same ignoreAddedMass: the two forms keep their results in
    // different places, and a switch would read stale ones.
    if (useAddedMass(b, ignoreAddedMass)) {
      worldInertiaAddedMass(b);
    } else {
      worldInertiaScalar(b);
    }
  });
}

void ZandsBodyComputeMomentum(ZandsBody* body) { momentumScalar(body); }
void ZandsBodyComputeMomentumAddedMass(ZandsBody* body) { momentumAddedMass(body); }
void ZandsBodiesComputeMomentum(ZandsBody* const* bodies, int32_t count, uint8_t ignoreAddedMass) {
  forEachBody(bodies, count, [ignoreAddedMass](ZandsBody* b) {
    if (useAddedMass(b, ignoreAddedMass)) {
      momentumAddedMass(b);
    } else {
      momentumScalar(b);
    }
  });
}

// Needs the momentum as well as the world inertia, for the gyroscopic term.
void ZandsBodyComputeStabilizedInverseMass(ZandsBody* body, double h) { stabilizedScalar(body, h); }
void ZandsBodyComputeStabilizedInverseMassAddedMass(ZandsBody* body, double h) { stabilizedAddedMass(body, h); }
void ZandsBodiesComputeStabilizedInverseMass(ZandsBody* const* bodies, int32_t count, double h,
                                             uint8_t ignoreAddedMass) {
  forEachBody(bodies, count, [h, ignoreAddedMass](ZandsBody* b) {
    if (useAddedMass(b, ignoreAddedMass)) {
      stabilizedAddedMass(b, h);
    } else {
      stabilizedScalar(b, h);
    }
  });
}

void ZandsBodyInertialVelocity(const ZandsBody* body, double h, double out[8]) {
  // The linear velocity passes through unchanged, as does the whole velocity of a body with added
  // mass.
  std::memcpy(out, body->velocity, 8 * sizeof(double));
  if (body->addedMass) return;
  // The world inertia at the body's present pose, as the stepper's setup takes it.
  double inertia[3][4], inverse[3][4];
  // Built in locals: the body is const, and its stored world inertia may belong to an earlier
  // pose.
  if (body->flags & kZandsBodySphericalInertia) {
    const double mean = (body->bodyInertia[0][0] + body->bodyInertia[1][1] + body->bodyInertia[2][2]) / 3.0;
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 4; ++j) {
        inertia[i][j] = i == j ? mean : 0.0;
        inverse[i][j] = i == j ? 1.0 / mean : 0.0;
      }
    }
  } else {
    rotateBlock(body->transform, &body->bodyInertia[0][0], 4, &inertia[0][0], 4);
    rotateBlock(body->transform, &body->bodyInverseInertia[0][0], 4, &inverse[0][0], 4);
  }
  const double* w = body->velocity + 4;
  double l[3];
  multiply3(inertia, w, l);
  // L + h (L x w), then the stabilised inverse of the inertia (damping left out).
  const double p[3] = {l[0] + h * (l[1] * w[2] - l[2] * w[1]), l[1] + h * (l[2] * w[0] - l[0] * w[2]),
                       l[2] + h * (l[0] * w[1] - l[1] * w[0])};
  double k[9];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) k[3 * i + j] = inertia[i][j];
  }
  if (!(body->flags & kZandsBodyNoGyroscopicStabilization)) {
    double s[9], t[9];
    crossMatrix(l, s);
    ZanMatrix3x3BlockMultiplyAdd(1.0, &inverse[0][0], 4, s, 3, 0.0, t);
    ZanMatrix3x3BlockMultiplyAdd(-h * h, s, 3, t, 3, 1.0, k);
  }
  // If the inversion fails, out keeps the present angular velocity copied at the top.
  if (!ZanMatrix3x3Invert(k)) return;
  for (int i = 0; i < 3; ++i) out[4 + i] = k[3 * i] * p[0] + k[3 * i + 1] * p[1] + k[3 * i + 2] * p[2];
}

void ZandsBodyAddGyroscopicTorque(ZandsBody* body) { gyroscopic(body); }
void ZandsBodiesAddGyroscopicTorque(ZandsBody* const* bodies, int32_t count) {
  forEachBody(bodies, count, [](ZandsBody* b) { gyroscopic(b); });
}
void ZandsBodiesRemoveGyroscopicTorque(ZandsBody* const* bodies, int32_t count) {
  forEachBody(bodies, count, [](ZandsBody* b) { removeGyroscopic(b); });
}

void ZandsBodyComputeAcceleration(ZandsBody* body) { accelerationScalar(body); }
void ZandsBodyComputeAccelerationAddedMass(ZandsBody* body) { accelerationAddedMass(body); }
void ZandsBodiesComputeAcceleration(ZandsBody* const* bodies, int32_t count, uint8_t ignoreAddedMass) {
  forEachBody(bodies, count, [ignoreAddedMass](ZandsBody* b) {
    if (useAddedMass(b, ignoreAddedMass)) {
      accelerationAddedMass(b);
    } else {
      accelerationScalar(b);
    }
  });
}

void ZandsBodyComputeVelocity(ZandsBody* body, double h) { velocityScalar(body, h); }
void ZandsBodyComputeVelocityAddedMass(ZandsBody* body, double h) { velocityAddedMass(body, h); }
void ZandsBodiesComputeVelocity(ZandsBody* const* bodies, int32_t count, double h, uint8_t ignoreAddedMass) {
  forEachBody(bodies, count, [h, ignoreAddedMass](ZandsBody* b) {
    if (useAddedMass(b, ignoreAddedMass)) {
      velocityAddedMass(b, h);
    } else {
      velocityScalar(b, h);
    }
  });
}

void ZandsBodyIntegratePosition(ZandsBody* body, double h) { position(body, h); }
void ZandsBodiesIntegratePositions(ZandsBody* const* bodies, int32_t count, double h) {
  forEachBody(bodies, count, [h](ZandsBody* b) { position(b, h); });
}

// Only the quaternion turns; the rotation block of transform stays old until it is rebuilt, as
// pose does.
void ZandsBodyIntegrateOrientation(ZandsBody* body, double h) { orientation(body, h); }
void ZandsBodiesIntegrateOrientations(ZandsBody* const* bodies, int32_t count, double h) {
  forEachBody(bodies, count, [h](ZandsBody* b) { orientation(b, h); });
}

// Velocity comes first, so the pose moves by the new one. The scalar form is used even if the body
// has a record.
void ZandsBodyIntegrate(ZandsBody* body, double h) {
  velocityScalar(body, h);
  pose(body, h);
}

void ZandsBodyIntegrateAddedMass(ZandsBody* body, double h) {
  velocityAddedMass(body, h);
  pose(body, h);
}

// Moves the position as well, through pose.
void ZandsBodiesComputeVelocityAndOrientation(ZandsBody* const* bodies, int32_t count, double h,
                                              uint8_t ignoreAddedMass) {
  forEachBody(bodies, count, [h, ignoreAddedMass](ZandsBody* b) {
    if (useAddedMass(b, ignoreAddedMass)) {
      ZandsBodyIntegrateAddedMass(b, h);
    } else {
      ZandsBodyIntegrate(b, h);
    }
  });
}

// Takes the velocities as they stand and does not update them.
void ZandsBodiesIntegratePose(ZandsBody* const* bodies, int32_t count, double h) {
  forEachBody(bodies, count, [h](ZandsBody* b) { pose(b, h); });
}

}  // extern "C"
