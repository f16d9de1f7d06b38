#include "ZandContact.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <string>

#include "KyMath/Vector3T.h"
#include "KyPlatform/KyLog.h"
#include "ZancVec3.h"
#include "ZandBody.h"
#include "ZandWorld.h"
#include "ZandcRowBlocks.h"
#include "ZandcRowCommit.h"
#include "ZandcTypeTable.h"
#include "ZandsBodyDynamics.h"
#include "ZandsConstraints.h"
#include "lcp_problem_data.h"

static_assert(sizeof(ZandContactConstraint) <= static_cast<size_t>(kZandConstraintUnionSize),
              "a contact fits the constraint pool's element");

namespace {

using Ky::KyContactMaterial;
using Ky::KyMaterialBase;

constexpr int32_t kAxisCount = 5;
constexpr int32_t kContactRows = 6;

using ZancVec3::dot3;
using ZancVec3::cross3;

// Normalised in place; a zero vector becomes (1, 0, 0).
inline void normalise(double v[3]) {
  const double l2 = dot3(v, v);
  if (l2 > 0.0) {
    const double s = 1.0 / std::sqrt(l2);
    for (int i = 0; i < 3; ++i) v[i] *= s;
  } else {
    v[0] = 1.0;
    v[1] = 0.0;
    v[2] = 0.0;
  }
}

inline ZandContactConstraint* contactOf(const ZandcConstraint* core) {
  return ZandContactFromRecord(ZandcConstraintGetRecord(const_cast<ZandcConstraint*>(core)));
}

inline const KyContactMaterial& materialOf(const ZandContactConstraint* c) {
  return *reinterpret_cast<const KyContactMaterial*>(c->material);
}

// The per-axis arrays of a material, read in place: the builder reads every axis 0 to 4 of a
// contact each step, where the checked getters were a call for each value.
struct AxisValues : KyMaterialBase {
  using Model = KyMaterialBase::FrictionModel;
  static const Model* models(const KyMaterialBase& m) { return m.*(&AxisValues::m_frictionModel); }
  static const double* boxForce(const KyMaterialBase& m) { return m.*(&AxisValues::m_boxFrictionForce); }
  static const double* slip(const KyMaterialBase& m) { return m.*(&AxisValues::m_slip); }
  static const double* slide(const KyMaterialBase& m) { return m.*(&AxisValues::m_slide); }
  static const double* coefficient(const KyMaterialBase& m) { return m.*(&AxisValues::m_frictionCoefficient); }
  static const double* staticScale(const KyMaterialBase& m) { return m.*(&AxisValues::m_staticFrictionScale); }
};

// A fixed friction force bounds the axis; any other model scales with the normal force.
inline bool boundsByBoxForce(KyMaterialBase::FrictionModel model) {
  return KyMaterialBase::getFrictionModelTraits(model).bound == KyMaterialBase::kFrictionBoundBoxForce;
}

// Row of each friction axis (-1: none) and the contact's row count, within a budget.
int32_t assignRows(const KyContactMaterial& m, int32_t budget, int32_t rowOf[kAxisCount]) {
  const KyMaterialBase::FrictionModel* models = AxisValues::models(m);
  int32_t rows = budget > 0 ? 1 : 0;
  for (int32_t a = 0; a < kAxisCount; ++a) {
    rowOf[a] = -1;
    if (models[a] == KyMaterialBase::kFrictionModelNone) continue;
    if (rows >= budget) {
      Ky::LogDebug("ZandcAddContact: row budget of %d reached, row not written.\n", budget);
      continue;
    }
    rowOf[a] = rows++;
  }
  return rows;
}

// Gives a material the name of another: the protected setter, reached through a derived class.
struct NameWriter : Ky::KyBase {
  static void set(Ky::KyBase& object, const char* name) { (object.*(&NameWriter::setKyName))(std::string(name)); }
};

void destroyMaterial(ZandContactConstraint* c) {
  if (!c->materialConstructed) return;
  reinterpret_cast<KyContactMaterial*>(c->material)->~KyContactMaterial();
  c->materialConstructed = 0;
  c->materialName = nullptr;
}

// The depth a rigid contact's row relaxes. The group's default damping follows the step, so the
// shorter the step the faster an error relaxes: a part made half into the ground at 1/240 s left it
// at 20 m/s and rose 20 m. Beyond kDeepOverlap the depth is scaled so that it relaxes no faster
// than the same defaults relax it at kReferenceStep; shallow contacts, and any step from
// kReferenceStep up, keep the whole depth.
constexpr double kDeepOverlap = 0.01;
constexpr double kReferenceStep = 1.0 / 60.0;

double relaxedDepth(double depth, const ZandStepConstants* k) {
  const double h = k->timeStep;
  if (!(depth > kDeepOverlap) || !(h > 0.0) || h >= kReferenceStep || !(k->stepDefaults & kZandStepDefaultLinearDamping))
    return depth;
  // c d is proportional to the step under the default damping.
  const double relax = k->linearCompliance * k->linearDamping;
  const double scale = (relax + h) / (relax * (kReferenceStep / h) + h);
  return scale < 1.0 ? kDeepOverlap + (depth - kDeepOverlap) * scale : depth;
}

// J . (v; w) of one row over the slots of kinematic bodies: the host placed such a body at its
// step's target before the collision read the depth, and this is its move along the row per
// second.
double kinematicRowVelocity(const ZandcConstraint* core, const double* j0, const double* j1, int32_t row) {
  double result = 0.0;
  const double* blocks[2] = {j0, j1};
  for (int32_t s = 0; s < 2; ++s) {
    const double* v = core->bodyVelocities[s];
    if (!v || !blocks[s] || core->solverBodies[s]) continue;
    const double* j = blocks[s] + 6 * row;
    result += j[0] * v[0] + j[1] * v[1] + j[2] * v[2] + j[3] * v[4] + j[4] * v[5] + j[5] * v[6];
  }
  return result;
}

// A kinematic body turning at w carries the point under a part along the chord of its turn over
// the step, not along the tangent where the step began: held to the tangent, a part on a turning
// table spiralled out by (v h)^2 / 2r every step. The friction rows take the chord's velocity to
// second order, the tangent's plus w x (w x r) h / 2; the normal row keeps the tangent's, which a
// roller turning in place meets square.
void addKinematicTurn(const ZandcConstraint* core, const double* const blocks[2], const int32_t rowOf[kAxisCount],
                      double h, double* velocityTerm) {
  const double* point = contactOf(core)->position;
  for (int32_t s = 0; s < 2; ++s) {
    const double* v = core->bodyVelocities[s];
    const double* t = core->bodyTransforms[s];
    if (!v || !t || core->solverBodies[s]) continue;
    const double* w = v + 4;
    if (w[0] == 0.0 && w[1] == 0.0 && w[2] == 0.0) continue;
    const double r[3] = {point[0] - t[12], point[1] - t[13], point[2] - t[14]};
    double wr[3], wwr[3];
    cross3(w, r, wr);
    cross3(w, wr, wwr);
    for (int32_t a = 0; a < 2; ++a) {
      const int32_t row = rowOf[a];
      if (row < 0) continue;
      const double* j = blocks[s] + 6 * row;
      velocityTerm[row] -= 0.5 * h * (j[0] * wwr[0] + j[1] * wwr[1] + j[2] * wwr[2]);
    }
  }
}

// J . (v; w) of one row over the slots whose body moves; with a step h > 0, (v; w) the velocity
// the body's own inertia leaves it at over that step (ZandsBodyInertialVelocity).
double rowVelocity(const ZandcConstraint* core, const double* j0, const double* j1, int32_t row, double h = 0.0) {
  double result = 0.0;
  const double* blocks[2] = {j0, j1};
  for (int32_t s = 0; s < 2; ++s) {
    const double* v = core->bodyVelocities[s];
    if (!v || !blocks[s]) continue;
    double inertial[8];
    if (const ZandsBody* body = h > 0.0 ? core->solverBodies[s] : nullptr) {
      ZandsBodyInertialVelocity(body, h, inertial);
      v = inertial;
    }
    const double* j = blocks[s] + 6 * row;
    result += j[0] * v[0] + j[1] * v[1] + j[2] * v[2] + j[3] * v[4] + j[4] * v[5] + j[5] * v[6];
  }
  return result;
}

// The normal velocity a rebound reverses: that of the bodies moved by their own inertia over the
// step, as the stepper moves them (a spinning body's contact point slows under the stabilised
// gyroscopic step; reversing its speed at the step's start instead gives energy). External forces
// stay out: reversing the speed before gravity keeps a bounce's energy.
double impactVelocity(const ZandcConstraint* core, const double* j0, const double* j1, double h) {
  return rowVelocity(core, j0, j1, 0, h);
}

// Tangents t1 and t2 as the axes with rows need them; the plane-space t1 is stored as the
// primary direction when none was given.
void tangents(ZandContactConstraint* c, const int32_t rowOf[kAxisCount], double t1[3], double t2[3]) {
  const double* n = c->normal;
  double* p = c->primaryDirection;
  for (int i = 0; i < 3; ++i) {
    t1[i] = 0.0;
    t2[i] = 0.0;
  }
  if (rowOf[1] >= 0 || rowOf[4] >= 0) {
    if (c->primaryDirectionGiven) {
      cross3(p, n, t2);
      normalise(t2);
      cross3(n, t2, t1);
      normalise(t1);
    } else {
      KyMath::Vector3T<double> a, b;
      KyMath::Vector3T<double>(n[0], n[1], n[2]).planeSpace(a, b);
      t1[0] = a.x;
      t1[1] = a.y;
      t1[2] = a.z;
      t2[0] = b.x;
      t2[1] = b.y;
      t2[2] = b.z;
      for (int i = 0; i < 3; ++i) p[i] = t1[i];
    }
  } else if (rowOf[0] >= 0 || rowOf[3] >= 0) {
    const double np = dot3(n, p);
    for (int i = 0; i < 3; ++i) t1[i] = p[i] - np * n[i];
    normalise(t1);
  }
}

void buildJacobians(ZandcConstraint* core, const int32_t rowOf[kAxisCount], double* j0, double* j1) {
  ZandContactConstraint* c = contactOf(core);
  double t1[3], t2[3];
  tangents(c, rowOf, t1, t2);
  const double* n = c->normal;
  double* blocks[2] = {j0, j1};
  for (int32_t s = 0; s < 2; ++s) {
    if (!core->bodyVelocities[s]) continue;
    const double sign = s == 0 ? 1.0 : -1.0;
    // The lever arm stays in registers: written to the stack and read back two at a time, it
    // waited on the store each contact.
    const double* transform = core->bodyTransforms[s];
    const double r0 = c->position[0] - (transform ? transform[12] : 0.0);
    const double r1 = c->position[1] - (transform ? transform[13] : 0.0);
    const double r2 = c->position[2] - (transform ? transform[14] : 0.0);
    const double* directions[3] = {n, t1, t2};
    const int32_t rows[3] = {0, rowOf[0], rowOf[1]};
    for (int32_t k = 0; k < 3; ++k) {
      if (rows[k] < 0) continue;
      double* j = blocks[s] + 6 * rows[k];
      const double* d = directions[k];
      const double d0 = d[0], d1 = d[1], d2 = d[2];
      j[0] = sign * d0;
      j[1] = sign * d1;
      j[2] = sign * d2;
      j[3] = sign * (r1 * d2 - r2 * d1);
      j[4] = sign * (r2 * d0 - r0 * d2);
      j[5] = sign * (r0 * d1 - r1 * d0);
    }
  }
  const double* angular[3] = {n, t1, t2};
  for (int32_t a = 2; a < kAxisCount; ++a) {
    if (rowOf[a] < 0) continue;
    double* a0 = j0 + 6 * rowOf[a];
    double* a1 = j1 + 6 * rowOf[a];
    for (int i = 0; i < 3; ++i) {
      a0[i] = 0.0;
      a1[i] = 0.0;
      a0[3 + i] = angular[a - 2][i];
      a1[3 + i] = -angular[a - 2][i];
    }
  }
}

void updateAnchor(const ZandBody* body, const double position[3], double anchor[3]) {
  if (!body) {
    for (int i = 0; i < 3; ++i) anchor[i] = position[i];
    return;
  }
  const double* m = body->partTransform;
  double d[3];
  for (int i = 0; i < 3; ++i) d[i] = position[i] - m[12 + i];
  for (int c = 0; c < 3; ++c) anchor[c] = m[4 * c] * d[0] + m[4 * c + 1] * d[1] + m[4 * c + 2] * d[2];
}

inline void clearDisplacement(ZandContactConstraint* c) {
  for (double& v : c->integratedDisplacement) v = 0.0;
  ZandcContactUpdateAnchors(&c->base.core);
}

inline void setKind(ZandcRowView& view, int32_t row, uint32_t set, uint32_t clear) {
  view.rowMode[row] = (view.rowMode[row] & ~clear) | set;
}

// Box bound: |box force| x scale, the largest double when that would overflow.
inline double boxBound(double force, double scale) {
  const double f = std::fabs(force);
  if (scale > 1.0 && DBL_MAX / scale <= f) return DBL_MAX;
  return f * scale;
}

}  // namespace

extern "C" ZandBaseConstraint* ZandContactCreate(ZandWorld* world) {
  if (!world) return nullptr;
  ZandBaseConstraint* record = ZandConstraintInit(&world->constraintPool);
  if (!record) return nullptr;
  ++world->constraintRecordCount;
  ++world->capacitiesDirty;
  record->world = world;
  record->core.innerType = kZandContact;
  record->rowBuilder = ZandcAddContact;
  record->setBodies = ZandContactSetBodies;
  record->setAxis = ZandContactSetNormal;
  record->coordinateCount = 0;
  record->core.maximumRows = kContactRows;
  record->core.bodyCount = 2;
  ZandContactConstraint* c = ZandContactFromRecord(record);
  c->anchorBodyA = nullptr;
  c->anchorBodyB = nullptr;
  c->groupIndex = -1;
  c->originalBodies[0] = nullptr;
  c->originalBodies[1] = nullptr;
  c->nextContact = nullptr;
  c->materialConstructed = 0;  // the pool's memory holds no material yet
  ZandContactReset(record);
  return record;
}

extern "C" void ZandContactSetBodies(ZandBaseConstraint* record, ZandBody* body0, ZandBody* body1) {
  ZandConstraintSetBodies(record, body0, body1);
  record->merged = body0 && body0 == body1 ? 1 : 0;
  if (record->merged) {
    ZandConstraintClearRowResults(record);
    ZandContactFromRecord(record)->normalForceEstimate = 0.0;
  }
}

extern "C" void ZandContactReset(ZandBaseConstraint* record) {
  if (record->previousLink) ZandWorldRemoveConstraint(record);
  ZandContactConstraint* c = ZandContactFromRecord(record);
  for (int i = 0; i < 3; ++i) {
    c->position[i] = 0.0;
    c->anchorA[i] = 0.0;
    c->anchorB[i] = 0.0;
    c->integratedDisplacement[i] = 0.0;
  }
  c->normal[0] = 0.0;
  c->normal[1] = 1.0;
  c->normal[2] = 0.0;
  c->anchorBodyA = nullptr;
  c->anchorBodyB = nullptr;
  c->penetration = 0.0;
  c->surface = 1.0;
  c->normalForceEstimate = 0.0;
  c->slidingVelocityThreshold = 0.0;
  c->sliding = 0;
  c->primaryDirection[0] = 1.0;
  c->primaryDirection[1] = 0.0;
  c->primaryDirection[2] = 0.0;
  c->primaryDirectionGiven = 0;
  c->materials[0] = c->materials[1] = nullptr;
  c->geometries[0] = c->geometries[1] = nullptr;
  c->contactFlags = 0;
  c->groupIndex = -1;
  c->originalBodies[0] = c->originalBodies[1] = nullptr;
  c->nextContact = nullptr;
  // The old material goes first: it may hold references to materials and a name.
  destroyMaterial(c);
  const bool tracking = Ky::KyBase::getEnableMemoryTracking();
  Ky::KyBase::setEnableMemoryTracking(false);
  new (c->material) KyContactMaterial();
  Ky::KyBase::setEnableMemoryTracking(tracking);
  c->materialConstructed = 1;
  c->materialName = nullptr;
  ZandConstraintResetState(record);
}

extern "C" void ZandContactDestroyMaterial(ZandBaseConstraint* record) {
  if (record->core.innerType != kZandContact) return;
  destroyMaterial(ZandContactFromRecord(record));
}

extern "C" void ZandContactSetNormal(ZandBaseConstraint* record, double x, double y, double z) {
  ZandContactConstraint* c = ZandContactFromRecord(record);
  c->normal[0] = x;
  c->normal[1] = y;
  c->normal[2] = z;
}

extern "C" void ZandContactSetPosition(ZandBaseConstraint* record, double x, double y, double z) {
  ZandContactConstraint* c = ZandContactFromRecord(record);
  c->position[0] = x;
  c->position[1] = y;
  c->position[2] = z;
}

extern "C" void ZandContactSetMaterial(ZandBaseConstraint* record, const KyContactMaterial* material,
                                       Ky::KyMaterial* material0, Ky::KyMaterial* material1,
                                       Ky::KyCollisionGeometry* geometry0, Ky::KyCollisionGeometry* geometry1) {
  if (!material) return;
  ZandContactConstraint* c = ZandContactFromRecord(record);
  KyContactMaterial* embedded = ZandContactGetMaterial(record);
  if (!embedded) return;
  embedded->copyAllInternal(*material);
  // The record keeps its own copy of the name, so a renamed or deleted source leaves it valid.
  // A contact refilled every step from the same material keeps the copy it has: no allocation.
  if (std::strcmp(embedded->getName(), material->getName()) != 0) NameWriter::set(*embedded, material->getName());
  c->materialName = embedded->getName();
  c->materials[0] = material0;
  c->materials[1] = material1;
  c->geometries[0] = geometry0;
  c->geometries[1] = geometry1;
}

extern "C" void ZandcContactBuildJacobians(ZandcConstraint* core, double* jacobian0, double* jacobian1) {
  int32_t rowOf[kAxisCount];
  assignRows(materialOf(contactOf(core)), kContactRows, rowOf);
  buildJacobians(core, rowOf, jacobian0, jacobian1);
}

extern "C" double ZandcContactNormalVelocity(const ZandcConstraint* core, const double* jacobian0,
                                             const double* jacobian1) {
  return rowVelocity(core, jacobian0, jacobian1, 0);
}

extern "C" void ZandcContactRowVelocities(const ZandcConstraint* core, const double* jacobian0,
                                          const double* jacobian1, double out[3]) {
  for (int32_t r = 0; r < 3; ++r) out[r] = rowVelocity(core, jacobian0, jacobian1, r);
}

extern "C" void ZandcContactSlidingVelocity(const ZandcConstraint* core, const double* jacobian0,
                                            const double* jacobian1, const double* targetVelocities,
                                            double out[2]) {
  for (int32_t r = 1; r < 3; ++r) out[r - 1] = rowVelocity(core, jacobian0, jacobian1, r) - targetVelocities[r];
}

extern "C" void ZandcContactUpdateAnchors(ZandcConstraint* core) {
  ZandContactConstraint* c = contactOf(core);
  updateAnchor(c->anchorBodyA, c->position, c->anchorA);
  updateAnchor(c->anchorBodyB, c->position, c->anchorB);
}

extern "C" int32_t ZandcAddContact(ZandsConstraints* rows, ZandcConstraint* core, void* step) {
  const ZandStepConstants* k = static_cast<const ZandStepConstants*>(step);
  ZandContactConstraint* c = contactOf(core);
  const KyContactMaterial& m = materialOf(c);
  const double invH = k->invTimeStep;
  const double h = k->timeStep;

  // 1. The view on the partition's rows, with two Jacobian blocks, cleared below.
  double blocks[2][6 * kContactRows];
  double* slots[kZandConstraintMaxBodies] = {blocks[0], blocks[1], nullptr, nullptr, nullptr, nullptr};
  ZandcRowView view;
  const int32_t first = rows->rowCount;
  view.phi = rows->phi + first;
  view.velocityTerm = rows->velocityTerm + first;
  view.lower = rows->lower + first;
  view.upper = rows->upper + first;
  view.epsilon = rows->epsilon + first;
  view.gamma = rows->gamma + first;
  view.jacobian = slots;
  view.rowMode = rows->rowMode + first;
  view.lambda = rows->lambda + first;
  view.indexSet = rows->indexSet + first;
  int32_t budget = core->maximumRows < kContactRows ? core->maximumRows : kContactRows;
  if (rows->rowCapacity - first < budget) budget = rows->rowCapacity - first;
  view.rowBudget = budget > 0 ? budget : 0;
  if (view.rowBudget == 0) return 0;
  if (core->bodyCount > 2) core->bodyCount = 2;

  int32_t rowOf[kAxisCount];
  const int32_t count = assignRows(m, view.rowBudget, rowOf);
  // Rows past the count stay unread, but for the three whose velocities are taken below.
  const size_t cleared = sizeof(double) * 6 * static_cast<size_t>(count > 3 ? count : 3);
  std::memset(blocks[0], 0, cleared);
  std::memset(blocks[1], 0, cleared);
  const KyMaterialBase::FrictionModel* model = AxisValues::models(m);
  const double* boxForce = AxisValues::boxForce(m);
  const double* slipOf = AxisValues::slip(m);
  const double* slideOf = AxisValues::slide(m);
  const double* coefficient = AxisValues::coefficient(m);
  const double* staticScale = AxisValues::staticScale(m);

  // 2. The normal row.
  // A compliant material relaxes its own error; a rigid one takes the group's.
  const bool rigid = m.getCompliance() == 0.0 && m.getDamping() == 0.0;
  setKind(view, 0, kZandcRowLinear | kZandcRowPosition, kZandcRowAngular | kZandcRowVelocity);
  view.lower[0] = -m.getAdhesiveForce();
  view.upper[0] = DBL_MAX;
  const double cm = m.getCompliance();
  const double dm = m.getDamping();
  if (!(cm == 0.0) || !(dm == 0.0)) {
    double s = c->surface;
    if (s <= 0.0) {
      Ky::LogDebug("ZandcAddContact: invalid contact surface, the contact surface is reset to 1.\n");
      s = 1.0;
    }
    const double cs = cm / s;
    const double ds = dm * s;
    const double gamma = ds == DBL_MAX ? 0.0 : 1.0 / (1.0 + invH * cs * ds);
    view.gamma[0] = gamma;
    view.epsilon[0] = invH * invH * cs * gamma;
    view.rowMode[0] |= kZandcRowControlled;
  }

  // 3. Friction rows.
  double slip[kAxisCount] = {};
  for (int32_t a = 0; a < kAxisCount; ++a) {
    const int32_t r = rowOf[a];
    if (r < 0) continue;
    if (a < 2) setKind(view, r, kZandcRowLinear | kZandcRowVelocity, kZandcRowPosition | kZandcRowAngular);
    else setKind(view, r, kZandcRowAngular | kZandcRowVelocity, kZandcRowPosition | kZandcRowLinear);
    view.velocityTerm[r] = slideOf[a];
    slip[a] = slipOf[a];
    if (slip[a] > 0.0) {
      view.epsilon[r] = slip[a] * invH;
      view.gamma[r] = 0.0;
      view.rowMode[r] |= kZandcRowControlled;
    }
  }

  // 4. Jacobians; 5. restitution.
  buildJacobians(core, rowOf, blocks[0], blocks[1]);
  // The depth where a kinematic body began the step: read at its target, where the host put it,
  // the depth holds the move a second time beside the velocity the row takes from it. What it
  // lifts or pushes ended each step a step's travel off its surface, what it carries down a step's
  // travel inside it. A body moving away has its move taken back only where the collision reaches
  // across its travel (ZancModelGetReachAABB): elsewhere the part left on its surface would be out
  // of reach at the next step, fall freely for it and hop; it rides sunk by up to the travel.
  const double move = h * kinematicRowVelocity(core, blocks[0], blocks[1], 0);
  const double depth =
      c->penetration + ((c->contactFlags & kZandContactAcrossTravel) ? move : std::fmin(move, 0.0));
  view.phi[0] = rigid ? -relaxedDepth(depth, k) : -depth;
  // Normal and linear friction row velocities, each taken once.
  double w[3];
  for (int32_t r = 0; r < 3; ++r) w[r] = rowVelocity(core, blocks[0], blocks[1], r);
  const double vn = w[0];
  const double e = m.getRestitution();
  // Restitution, when the bodies meet within the step: the rebound speed is all the normal row
  // asks for. Pushing the impact's penetration out on top of it would give the rebound energy.
  if (e > 0.0) {
    const double impact = impactVelocity(core, blocks[0], blocks[1], h);
    if (impact < -m.getRestitutionThreshold() && -impact * h >= view.phi[0]) {
      view.velocityTerm[0] = -e * impact;
      view.phi[0] = 0.0;
    }
  }

  double bound[kAxisCount] = {};
  double scale[kAxisCount] = {1.0, 1.0, 1.0, 1.0, 1.0};
  const bool matched = (c->contactFlags & kZandContactMatched) != 0;
  c->contactFlags &= ~kZandContactBothLinearFriction;

  if (count > 1) {
    // 6. First bounds.
    for (int32_t a = 0; a < kAxisCount; ++a) {
      if (rowOf[a] < 0) continue;
      bound[a] = boundsByBoxForce(model[a]) ? std::fabs(boxForce[a]) : coefficient[a] * c->normalForceEstimate;
    }
    // 7. Sliding state.
    double u[2] = {0.0, 0.0};
    for (int32_t r = 1; r < 3 && r < count; ++r)
      u[r - 1] = w[r] - view.velocityTerm[r];
    const double thr = c->slidingVelocityThreshold;
    double largestMass = 0.0;
    for (const ZandBody* b : c->originalBodies) {
      if (b && b->controlFlags == 0 && b->solver.mass > largestMass) largestMass = b->solver.mass;
    }
    const double hOverM = largestMass > 0.0 ? h / largestMass : DBL_MAX;

    if (rowOf[0] >= 0 && rowOf[1] >= 0) {
      c->contactFlags |= kZandContactBothLinearFriction;
      if (!matched) clearDisplacement(c);
      const bool sliding = std::fabs(u[0]) > thr || std::fabs(u[1]) > thr;
      c->sliding = sliding ? 1 : 0;
      if (!sliding) {
        for (int32_t a = 0; a < 2; ++a) scale[a] = std::fmax(staticScale[a], 1.0);
        if (matched) {
          for (int32_t a = 2; a < kAxisCount; ++a) {
            if (rowOf[a] >= 0 && !(core->rowBoundStates[rowOf[a]] & 1))
              scale[a] = std::fmax(staticScale[a], 1.0);
          }
        }
      }
      for (int32_t a = 0; a < kAxisCount; ++a) {
        if (rowOf[a] < 0) continue;
        bound[a] = boundsByBoxForce(model[a])
                       ? boxBound(boxForce[a], scale[a])
                       : scale[a] * c->normalForceEstimate * coefficient[a];
      }

      // 8. Softness of the two linear rows.
      const bool integrate = m.getIntegratedSlipDisplacement() && !sliding && matched && bound[0] != 0.0 &&
                             bound[1] != 0.0;
      if (integrate) {
        c->contactFlags |= kZandContactIntegrating;
        double* D = c->integratedDisplacement;
        const bool start = D[0] == 0.0 && D[1] == 0.0 && D[2] == 0.0;
        double t1[3], t2[3];
        tangents(c, rowOf, t1, t2);
        const double* p = c->primaryDirection;
        double T[2] = {0.0, 0.0};
        if (!start) {
          for (int i = 0; i < 3; ++i) D[i] += h * (u[0] * p[i] + vn * c->normal[i] + u[1] * t2[i]);
          T[0] = dot3(D, p);
          T[1] = dot3(D, t2);
        }
        for (int32_t a = 0; a < 2; ++a) {
          const int32_t r = rowOf[a];
          const double limit = bound[a] * cm;
          if (T[a] > limit) T[a] = limit;
          if (T[a] < -limit) T[a] = -limit;
          view.phi[r] = T[a];
          double d = slip[a] != 0.0 ? slip[a] : (bound[a] == 0.0 ? hOverM : thr / bound[a]);
          if (d < k->linearKineticLoss) d = k->linearKineticLoss;
          const double stiffness = 1.0 / d;
          const double gamma = stiffness == DBL_MAX ? 0.0 : 1.0 / (1.0 + invH * cm * stiffness);
          view.gamma[r] = gamma;
          view.epsilon[r] = invH * invH * cm * gamma;
          setKind(view, r, kZandcRowPosition | kZandcRowControlled, kZandcRowVelocity);
        }
        if (start) {
          D[0] = D[1] = D[2] = 1e-14;  // marks the start
        } else {
          for (int i = 0; i < 3; ++i) D[i] = T[0] * p[i] + T[1] * t2[i];
        }
      } else {
        c->contactFlags &= ~kZandContactIntegrating;
        clearDisplacement(c);
        const double length = std::sqrt(w[1] * w[1] + w[2] * w[2]);
        const double dir[2] = {length > 0.0 ? w[1] / length : 0.0, length > 0.0 ? w[2] / length : 0.0};
        // Only a sliding contact's friction lies along its velocity: a sticking one's velocity is
        // the sweeps' residue, and its friction must hold in every direction.
        if (sliding && length > 1e-7 && m.getClampFrictionBoundsToEllipse()) {
          for (int32_t a = 0; a < 2; ++a) {
            const double f = std::fmax(std::fabs(dir[a]), 0.1);
            bound[a] *= f;
            slip[a] *= f;
            scale[a] *= f;
          }
        }
        const double loss = k->linearKineticLoss;
        for (int32_t a = 0; a < 2; ++a) {
          const int32_t r = rowOf[a];
          // No softness from the last step's sliding speed: it kept a sliding contact's friction
          // below its bound, and a creeping one creeping.
          double eps;
          if (slip[a] == 0.0 && m.getIntegratedSlipDisplacement()) {
            const double q = bound[a] == 0.0 ? loss : thr / bound[a];
            eps = std::fmax(loss, q) * invH;
          } else {
            eps = slip[a] * invH;
          }
          view.epsilon[r] = eps;
          view.gamma[r] = 0.0;
          view.rowMode[r] |= kZandcRowControlled;
        }
      }
    } else if (rowOf[0] >= 0 || rowOf[1] >= 0) {
      // One linear row, row 1.
      c->contactFlags &= ~kZandContactIntegrating;
      const double speed = std::fabs(u[0]);
      if (speed > thr) {
        const double ratio = thr / speed;
        view.epsilon[1] *= ratio * ratio;
      } else {
        clearDisplacement(c);
      }
    } else {
      c->contactFlags &= ~kZandContactIntegrating;
      clearDisplacement(c);
    }

    // 9. Final bounds.
    for (int32_t a = 0; a < kAxisCount; ++a) {
      const int32_t r = rowOf[a];
      if (r < 0) continue;
      // The scaled models start from the last step's normal force; the solvers rescale them to
      // this step's. Models still per mass or deferred here set no bounds of their own.
      const KyMaterialBase::FrictionBound kind = KyMaterialBase::getFrictionModelTraits(model[a]).bound;
      if (kind == KyMaterialBase::kFrictionBoundBoxForce || kind == KyMaterialBase::kFrictionBoundNormalForce) {
        view.lower[r] = -bound[a];
        view.upper[r] = bound[a];
      }
    }
  } else {
    c->contactFlags &= ~kZandContactIntegrating;
  }

  if (count > 1) {
    const double* const built[2] = {blocks[0], blocks[1]};
    addKinematicTurn(core, built, rowOf, h, view.velocityTerm);
  }

  // 10. Warm start of a persisting contact.
  if (matched) {
    for (int32_t r = 0; r < count; ++r) view.rowMode[r] |= kZandcRowWarmStart;
  }

  // 11. Commit; the rescaling data of the scaled models only for rows that were registered.
  const int32_t committed = ZandcCommitRows(rows, core, &view, count, k);
  if (committed > 0 && view.phi[0] > 0.0) {
    // Apart by a gap: the bodies may close all of it within the step, and the row pulls only by
    // the material's adhesion. Dropping that bound let go of an adhesive part at the first tiny
    // gap a step's rounding left: a box held under a ceiling fell from its second step.
    rows->gamma[first] = 1.0;
    // A new contact across a gap starts at that bound, without force, as a persisting one that
    // carried none does. Started free, the solve's first pass closed the gap within the step: a
    // pull that, on a resting pile, moved every force and sent the solve into a long descent
    // each time such a contact formed at the edge of the threshold.
    if (!matched && (k->warmStart & ~kZandWarmStartCouplingForces)) {
      rows->indexSet[first] = kLcpStateLower;
      rows->lambda[first] = rows->lower[first];
    }
  }
  if (committed > 0 && count > 1) {
    for (int32_t a = 0; a < kAxisCount; ++a) {
      const int32_t r = rowOf[a];
      if (r < 0) continue;
      if (model[a] == KyMaterialBase::kFrictionModelScaledBox) ++rows->scaledBoxRowCount;
      else if (model[a] == KyMaterialBase::kFrictionModelScaledBoxFast) ++rows->scaledBoxFastRowCount;
      else continue;
      rows->scaledBoxRefIndex[first + r] = static_cast<uint32_t>(r);
      rows->coefficient[first + r] = coefficient[a] * scale[a];
    }
  }
  return committed;
}
