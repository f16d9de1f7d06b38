// Collision models: creation from the framework pool, boxes (plain, over a step, swept), mass
// properties and point distance.
#include "ZancModel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "KyPlatform/KyLog.h"
#include "KyPlatform/Mutex.h"
#include "ZanMatrix.h"
#include "ZancComposite.h"
#include "ZancError.h"
#include "ZancPointDistance.h"
#include "ZancPrimitives.h"
#include "ZancSpace.h"

namespace {

// How far a step box reaches beyond its shape, at most: a tenth of a millimetre.
constexpr double kTouchMargin = 1e-4;

// The motion every new model starts with; never written.
double sZeroMotion[3] = {0.0, 0.0, 0.0};

inline void boxAt(ZancModel* model, const double* transform, double min[3], double max[3]) {
  double box[6];
  gZancGeometryTypeTable->getAABB[model->geometry->typeId](model->geometry, transform, min, max, box);
}

inline void unite(double min[3], double max[3], const double min2[3], const double max2[3]) {
  for (int i = 0; i < 3; ++i) {
    if (min2[i] < min[i]) min[i] = min2[i];
    if (max2[i] > max[i]) max[i] = max2[i];
  }
}

inline void predict(ZancModel* model, const double* transform, double dt, double out[16]) {
  const double* accel = model->linearAcceleration ? model->linearAcceleration : sZeroMotion;
  ZanMatrix4TMUpdateFromVelocitiesAndLinearAccelAroundCOM(out, dt, model->linearVelocity, accel,
                                                           model->angularVelocity, transform, nullptr,
                                                           model->centerOfMassOffset);
}

void symmetrise(double I[9]) {
  const double a = 0.5 * (I[1] + I[3]);
  const double b = 0.5 * (I[2] + I[6]);
  const double c = 0.5 * (I[5] + I[7]);
  I[1] = I[3] = a;
  I[2] = I[6] = b;
  I[5] = I[7] = c;
}

// The hair by which every broad-phase box grows: 0.1 mm, or the model's contact tolerance when
// smaller (never below zero).
double touchGrowth(const ZancModel* model) { return std::max(std::min(model->contactTolerance, kTouchMargin), 0.0); }

// Unites [min, max] with the model's box at its pose predicted `dt` ahead, that box grown by
// `grow`; without velocities or a step, leaves it.
void uniteWithPredicted(ZancModel* model, double min[3], double max[3], double dt, double grow) {
  if (!model->linearVelocity || !model->angularVelocity || dt == 0.0) return;
  double predicted[16];
  predict(model, model->transform, dt, predicted);
  double min2[3], max2[3];
  boxAt(model, predicted, min2, max2);
  for (int i = 0; i < 3; ++i) {
    min2[i] -= grow;
    max2[i] += grow;
  }
  unite(min, max, min2, max2);
  // Leaves the composite's per-child boxes at the current pose.
  if (model->geometry->typeId == kZancCompositeTypeId) boxAt(model, model->transform, min2, max2);
}

// How far any point of a held model moves over dt at its velocities: the centre of mass's move
// plus the turn's at the bounding sphere's far side. 0 for a model at rest.
double heldTravel(ZancModel* model, double dt) {
  const double* v = model->linearVelocity;
  const double* w = model->angularVelocity;
  if (!v || !w || !(dt > 0.0)) return 0.0;
  const double speed = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double turn = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  if (speed == 0.0 && turn == 0.0) return 0.0;
  double arm = 0.0;
  if (turn > 0.0) {
    double centre[3], radius = 0.0;
    ZancModelGetBoundingSphere(model, centre, &radius);
    // A plane reaches out without end: its turn is left out, or its reach would be too.
    if (!(radius < 1e100)) return speed * dt;
    const double* t = model->transform;
    const double* o = model->centerOfMassOffset;
    double d2 = 0.0;
    for (int i = 0; i < 3; ++i) {
      const double com = t[12 + i] - (t[i] * o[0] + t[4 + i] * o[1] + t[8 + i] * o[2]);
      d2 += (centre[i] - com) * (centre[i] - com);
    }
    arm = std::sqrt(d2) + radius;
  }
  return (speed + turn * arm) * dt;
}

}  // namespace

void ZancModelSetMotionPointersDefault(ZancModel* model, double* linearVelocity, double* angularVelocity,
                                       double* linearAcceleration) {
  model->linearVelocity = linearVelocity;
  model->angularVelocity = angularVelocity;
  model->linearAcceleration = linearAcceleration;
}

ZancModel* ZancModelCreateFromPool(ZancGeometry* geometry, ZanPool* pool) {
  void* record = ZanPoolAlloc(pool);
  if (!record) return nullptr;
  std::memset(record, 0, sizeof(ZancModel));
  ZancModel* model = static_cast<ZancModel*>(record);
  new (&model->responseIds) Ky::KyHybridArray<uint32_t, 8>();
  model->geometry = geometry;
  model->linearVelocity = sZeroMotion;
  model->angularVelocity = sZeroMotion;
  model->linearAcceleration = sZeroMotion;
  model->spaceId = -1;
  model->contactTolerance = gZancFramework ? gZancFramework->defaultContactTolerance : kZancDefaultContactTolerance;
  model->setMotionPointers = ZancModelSetMotionPointersDefault;
  return model;
}

ZancModel* ZancModelCreate(ZancGeometry* geometry) {
  if (!gZancFramework) ZancInit();
  if (!gZancFramework) return nullptr;
  return ZancModelCreateFromPool(geometry, &gZancFramework->modelPool);
}

void ZancModelDestroy(ZancModel* model) {
  if (!model) return;
  if (model->space && model->space->getModel(model->spaceId) == model) {
    // Its space would keep the record, and hand it out again once the pool gives it to a new model.
    ZancError(gZancCoreErrorList, 38, "");
    ZancSpaceRemoveModel(model);
  }
  // The owner hands its lock (made with new) to the model, which ends it.
  delete model->mutex;
  model->mutex = nullptr;
  model->responseIds.~KyHybridArray();
  // A composite record belongs to its model; other geometries to their owners.
  if (model->geometry && model->geometry->typeId == kZancCompositeTypeId) {
    ZancCompositeDestroy(model->geometry);
    model->geometry = nullptr;
  }
  if (gZancFramework) ZanPoolFree(&gZancFramework->modelPool, model);
}

void ZancModelSetContactTolerance(ZancModel* model, double tolerance) { model->contactTolerance = tolerance; }
double ZancModelGetContactTolerance(const ZancModel* model) { return model->contactTolerance; }
void ZancModelSetTransformPtr(ZancModel* model, double* transform) { model->transform = transform; }
double* ZancModelGetTransformPtr(const ZancModel* model) { return model->transform; }
ZancGeometry* ZancModelGetGeometry(const ZancModel* model) { return model->geometry; }
uint32_t ZancModelGetResponseID(const ZancModel* model, int32_t index) {
  return model->responseIds[static_cast<size_t>(index)];
}

void ZancModelGetBoundingSphere(ZancModel* model, double centre[3], double* radius) {
  if (!model->geometry) return;
  double local[3];
  gZancGeometryTypeTable->getBoundingSphere[model->geometry->typeId](model->geometry, local, radius);
  const double* m = model->transform;
  for (int i = 0; i < 3; ++i) centre[i] = m[i] * local[0] + m[4 + i] * local[1] + m[8 + i] * local[2] + m[12 + i];
}

void ZancModelGetAABB(ZancModel* model, double min[3], double max[3]) {
  if (model->updateCallback) model->updateCallback(model);
  if (model->geometry) boxAt(model, model->transform, min, max);
}

void ZancModelGetStepAABB(ZancModel* model, double min[3], double max[3], double dt) {
  if (model->updateCallback) model->updateCallback(model);
  if (!model->geometry) return;
  boxAt(model, model->transform, min, max);
  if (model->fastMotion == 1) uniteWithPredicted(model, min, max, dt, 0.0);
  // Boxes that only touch must overlap here whatever order the models were inserted in: an
  // inserted end equal to another is linked on either side of it. The boxes grow by a hair, not by
  // the contact tolerance: pairs across a wider gap would reach the direct solver's pivoting,
  // which does not converge on them.
  const double grow = touchGrowth(model);
  if (grow > 0.0) {
    for (int i = 0; i < 3; ++i) {
      min[i] -= grow;
      max[i] += grow;
    }
  }
}

void ZancModelGetReachAABB(ZancModel* model, double min[3], double max[3], double dt, int32_t reach,
                           double defaultTolerance) {
  ZancModelGetStepAABB(model, min, max, dt);
  model->travel = 0.0;
  if (!model->geometry) return;
  if (reach != kZancReachHeld) {
    // A part in free flight reaches where its motion takes it over the step: boxes of a stack
    // built with gaps, falling together, pair at once instead of one level a step while those
    // above fall freely into those below. Otherwise only the hair of growth: across the gaps of a
    // pile the direct solver would carry every neighbour's gap rows, at many times the step's cost.
    if (reach == kZancReachFree && model->fastMotion != 1)
      uniteWithPredicted(model, min, max, dt, touchGrowth(model));
    return;
  }
  // A held part reaches across the gap a contact spans, so a body set just above the ground,
  // against a wall or near a pusher, or a wheel lifting off terrain, has its contact from the
  // first step. A kinematic one, which the host placed at its step's target, also across its
  // travel: a part riding a lift going down is a step's travel above it when the collision reads
  // it, and would otherwise fall freely for a step and hop.
  model->travel = heldTravel(model, dt);
  const double gap = model->contactTolerance + defaultTolerance + model->travel;
  for (int i = 0; i < 3; ++i) {
    min[i] -= gap;
    max[i] += gap;
  }
}

void ZancModelGetSweptAABB(ZancModel* model, double min[3], double max[3], double dt, const double* reference) {
  if (model->updateCallback) model->updateCallback(model);
  double relative[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const double* T = model->transform;
  if (reference) {
    ZanMatrix4TMMultiplyByInverse(relative, model->transform, reference);
    T = relative;
  }
  if (!model->geometry) return;
  boxAt(model, T, min, max);
  if (model->linearVelocity && model->angularVelocity && (model->fastMotion == 1 || dt != 0.0)) {
    // The velocities are the world's: the pose is predicted in the world, then seen from the frame.
    double predicted[16];
    predict(model, model->transform, dt, predicted);
    if (reference) {
      ZanMatrix4TMMultiplyByInverse(relative, predicted, reference);
      std::memcpy(predicted, relative, sizeof(predicted));
    }
    double min2[3], max2[3];
    boxAt(model, predicted, min2, max2);
    unite(min, max, min2, max2);
  }
}

void ZancModelUpdateTransformFromParent(ZancModel* model) {
  ZanMatrix4TMMultiply(model->transform, model->relativeTransform, model->parentTransform);
}

void ZancModelSetCenterOfMass(ZancModel* model, const double p[3]) {
  const double* r = model->relativeTransform;
  if (!r) {
    for (int i = 0; i < 3; ++i) model->centerOfMassOffset[i] = -p[i];
    return;
  }
  const double d[3] = {p[0] - r[12], p[1] - r[13], p[2] - r[14]};
  for (int j = 0; j < 3; ++j)
    model->centerOfMassOffset[j] = -(r[4 * j] * d[0] + r[4 * j + 1] * d[1] + r[4 * j + 2] * d[2]);
}

int32_t ZancModelGetMassProperties(ZancModel* model, double com[16], double inertia[9], double* volume) {
  if (!model->geometry) return 0;
  int32_t result;
  if (model->geometry->typeId == kZancCompositeTypeId) {
    result = ZancCompositeGetMassProperties(model->geometry, com, inertia, volume);
  } else {
    ZancGeometryGetMassPropertiesFn method = gZancGeometryTypeTable->getMassProperties[model->geometry->typeId];
    if (!method) return 0;
    result = method(model->geometry, com, inertia, volume);
    symmetrise(inertia);
  }
  const double* r = model->relativeTransform;
  if (r) {
    // R has the local axes as columns: R(i, j) = r[4j + i].
    double RI[9];
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += r[4 * k + i] * inertia[3 * k + j];
        RI[3 * i + j] = s;
      }
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double s = 0;
        for (int k = 0; k < 3; ++k) s += RI[3 * i + k] * r[4 * k + j];
        inertia[3 * i + j] = s;
      }
    symmetrise(inertia);
    const double x[3] = {com[12], com[13], com[14]};
    for (int i = 0; i < 3; ++i) com[12 + i] = r[i] * x[0] + r[4 + i] * x[1] + r[8 + i] * x[2] + r[12 + i];
  }
  return result;
}

int32_t ZancPointSurfaceDistance(ZancModel* model, const double point[3], double* distance, double* closest) {
  const int type = model->geometry ? model->geometry->typeId : -1;
  switch (type) {
    case kZancBoxTypeId:
      return ZancBoxPointSurfaceDistance(model, point, distance, closest);
    case kZancCylinderTypeId:
      return ZancCylinderPointSurfaceDistance(model, point, distance, closest);
    case kZancCapsuleTypeId:
      return ZancCapsulePointSurfaceDistance(model, point, distance, closest);
    case kZancSphereTypeId: {
      const double* m = model->transform;
      const double centre[3] = {m[12], m[13], m[14]};
      double scratch[3];
      *distance = ZancSpherePointSurfaceDistance(centre, reinterpret_cast<ZancSphere*>(model->geometry)->radius,
                                                 point, closest ? closest : scratch);
      return 1;
    }
    default:
      Ky::LogDebug("ZancPointSurfaceDistance: not implemented for this geometry type.\n");
      return 0;
  }
}
