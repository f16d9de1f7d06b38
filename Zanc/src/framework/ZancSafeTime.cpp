// Safe time of model pairs: coarse sub-steps with contact generation off, then fine sub-steps
// from the stride before the first touch.
#include "ZancSafeTime.h"

#include <cmath>
#include <cstring>

#include "Ky/geometry/KyCollisionGeometry.h"
#include "ZanMatrix.h"
#include "ZanQuaternion.h"
#include "ZancSpace.h"

namespace {

// Stands in for an optional velocity or acceleration that is null, through orZero.
const double kZero[3] = {0.0, 0.0, 0.0};

inline const double* orZero(const double* v) { return v ? v : kZero; }

inline bool isComposite(const ZancModel* m) { return m->geometry && m->geometry->typeId == kZancCompositeTypeId; }

// A pair with a composite on either side is skipped, so its contacts keep the models the pair
// routine wrote.
inline void setContactModels(ZancModelPair* pair, ZancIntersectResult* result) {
  if (isComposite(pair->model[0]) || isComposite(pair->model[1])) return;
  for (int32_t i = 0; i < result->contactCount; ++i) {
    result->contacts[i].model0 = pair->model[0];
    result->contacts[i].model1 = pair->model[1];
  }
}

// The model's box at a transform, interleaved.
inline void boxAt(const ZancModel* m, const double* transform, double box[6]) {
  // A model without geometry keeps these zeros: a box shrunk to a point at the world origin.
  double min[3] = {0, 0, 0}, max[3] = {0, 0, 0}, scratch[6];
  if (m->geometry) gZancGeometryTypeTable->getAABB[m->geometry->typeId](m->geometry, transform, min, max, scratch);
  for (int k = 0; k < 3; ++k) {
    box[2 * k] = min[k];
    box[2 * k + 1] = max[k];
  }
}

// A model outside any space is taken to move.
inline bool moves(const ZancModel* m) { return !m->space || m->space->isModelEnabled(m->spaceId); }

// The pair's own request comes back on every way out, an exception included.
class RequestGuard {
 public:
  // The pointer is saved at construction, so the guard must exist before pair->request is
  // redirected. Otherwise the pair would be left pointing at the local coarse request after the
  // function returns.
  explicit RequestGuard(ZancModelPair* pair) : pair_(pair), request_(pair->request) {}
  ~RequestGuard() { pair_->request = request_; }
  RequestGuard(const RequestGuard&) = delete;
  RequestGuard& operator=(const RequestGuard&) = delete;
  ZancRequest* request() const { return request_; }

 private:
  ZancModelPair* pair_;
  ZancRequest* request_;
};

}  // namespace

// Read wide and kept in 1..INT32_MAX, so sub-step 0 is always tested.
int64_t ZancFastMovingMaxSubSteps(void) {
  const uint64_t cap = Ky::KyCollisionGeometry::getFastMovingMaxIterations();
  if (cap < 1) return 1;
  if (cap > static_cast<uint64_t>(INT32_MAX)) return INT32_MAX;
  return static_cast<int64_t>(cap);
}

// Per axis, the relative surface travel over dt is divided by the share `tol` of the half extent,
// and the largest quotient, at least 1, becomes the count. With speed 105, dt 0.01, half extent
// 0.5 and tol 0.2 it is 1.05 / 0.1 = 10.5, cut to 10.
int32_t ZancSafeTimeStepCount(const ZancModel* m0, const ZancModel* m1, double dt, double tol, const double box0[6],
                              const double box1[6]) {
  double a[3], b[3], d[3];
  const double* la0 = orZero(m0->linearAcceleration);
  const double* la1 = orZero(m1->linearAcceleration);
  const double* lv0 = orZero(m0->linearVelocity);
  const double* lv1 = orZero(m1->linearVelocity);
  for (int k = 0; k < 3; ++k) {
    a[k] = 0.5 * (box0[2 * k + 1] - box0[2 * k]);
    b[k] = 0.5 * (box1[2 * k + 1] - box1[2 * k]);
    // Mean relative velocity over the step: the start velocity plus half of what the acceleration
    // adds in dt.
    d[k] = std::fabs((la0[k] - la1[k]) * dt * 0.5 + (lv0[k] - lv1[k]));
  }
  const double* w0 = orZero(m0->angularVelocity);
  const double* w1 = orZero(m1->angularVelocity);
  const double aw[3] = {std::fabs(a[1] * w0[2] - a[2] * w0[1]), std::fabs(a[2] * w0[0] - a[0] * w0[2]),
                        std::fabs(a[0] * w0[1] - a[1] * w0[0])};
  const double bw[3] = {std::fabs(b[1] * w1[2] - b[2] * w1[1]), std::fabs(b[2] * w1[0] - b[0] * w1[2]),
                        std::fabs(b[0] * w1[1] - b[1] * w1[0])};
  int32_t n = 1;
  for (int k = 0; k < 3; ++k) {
    double r, s;
    if (m0->fastMotion && m1->fastMotion) {
      r = aw[k] + bw[k] + d[k];
      // With both models fast, half of the smaller half extent is the measure, so the count is at
      // least twice what the full half extent would give.
      s = 0.5 * std::fmin(a[k], b[k]);
    } else if (m0->fastMotion) {
      // The slow model's spin is left out here; its linear velocity still counts through d.
      r = aw[k] + d[k];
      s = a[k];
    } else {
      r = bw[k] + d[k];
      s = b[k];
    }
    // A box flat on this axis makes s 0: the quotient is then infinite when there is motion and
    // NaN when there is none.
    const double q = r * dt / (s * tol);
    // A NaN fails the test and leaves n; beyond the 32-bit range it saturates.
    if (q > static_cast<double>(n)) n = q >= static_cast<double>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(q);
  }
  return n;
}

// Returns what the pair routine reported, 0 when no tested sub-step touches. The safe time is
// written only by the single test or a fine hit, so the caller has to preset it, as ZancSafeTime
// does with 0.
int32_t ZancSafeTimeIterate(ZancModelPair* pair, ZancIntersectResult* result, double dt, double tStart) {
  ZancModel* m0 = pair->model[0];
  ZancModel* m1 = pair->model[1];
  const bool fast = m0->fastMotion || m1->fastMotion;
  double box0[6], box1[6];
  boxAt(m0, m0->transform, box0);
  boxAt(m1, m1->transform, box1);

  int64_t n = 1, stride = 1;
  if (fast) {
    // The fast path reads the request directly, so pair->request must not be null here.
    const double tol = pair->request->maxPenetrationFactor;
    n = ZancSafeTimeStepCount(m0, m1, dt, tol, box0, box1);
    const int64_t cap = ZancFastMovingMaxSubSteps();
    if (n > cap) n = cap;
    if (n > 2) {
      // Clamped in double before the conversion: a tiny or NaN tolerance cannot overflow it.
      double s = 0.5 / tol;
      // Uncapped, a sub-step moves about `tol` of the half extent, so 0.5 / tol of them cover
      // about half of it. With tol 0.1 the stride is 5, but for n = 8 it is held to 4.
      const double half = static_cast<double>(n / 2);
      if (!(s >= 1.0)) s = 1.0;
      if (s > half) s = half;
      stride = static_cast<int64_t>(s);
    }
  }

  double T0[16], T1[16];
  std::memcpy(T0, m0->transform, sizeof(T0));
  std::memcpy(T1, m1->transform, sizeof(T1));

  // A single step tests only the start poses and ignores tStart.
  if (n == 1) {
    result->pair = pair;
    result->safeTime = 0.0;
    if (!pair->intersect) {
      result->contactCount = result->groupCount = 0;
      result->touching = 0;
    } else {
      result->touching = pair->intersect(pair, result, T0, T1);
      if (result->contactCount > 0) setContactModels(pair, result);
    }
    return result->touching;
  }

  double q0[4], q1[4];
  ZanQuaternionFromMatrix4TM(q0, m0->transform);
  ZanQuaternionFromMatrix4TM(q1, m1->transform);
  RequestGuard guard(pair);
  ZancRequest* R = guard.request();
  ZancRequest coarseRequest;
  int32_t touching = 0;
  bool fine = stride == 1;
  if (!fine) {
    // A copy, so that switching contacts off below leaves the pair's own request unchanged.
    coarseRequest = *R;
    pair->request = &coarseRequest;
  }
  const double h = dt / static_cast<double>(n);
  int64_t i0 = 0;
  if (tStart > 0.0) {
    // Rounded down, so the walk begins at or before the predicted contact: n = 10, dt = 0.02 and
    // tStart = 0.009 give 4.5, hence sub-step 4. A start at or past dt gives n, and the loop does
    // not run.
    const double start = static_cast<double>(n) * tStart / dt;
    i0 = start >= static_cast<double>(n) ? n : static_cast<int64_t>(start);
  }
  const bool upd0 = moves(m0), upd1 = moves(m1);

  for (int64_t i = i0; i < n; i += stride) {
    const double t = static_cast<double>(i) * h;
    // Sub-step 0 uses the start transforms and the boxes already computed. Later poses are built
    // from the start pose each time, not from the previous sub-step, so errors do not add up and
    // the walk can jump back.
    if (i > 0) {
      if (!fine) coarseRequest.contactMaxCount = 0;
      ZanMatrix4TMUpdateFromVelocitiesAndLinearAccelAroundCOM(T0, t, orZero(m0->linearVelocity),
                                                              orZero(m0->linearAcceleration),
                                                              orZero(m0->angularVelocity), m0->transform, q0,
                                                              m0->centerOfMassOffset);
      ZanMatrix4TMUpdateFromVelocitiesAndLinearAccelAroundCOM(T1, t, orZero(m1->linearVelocity),
                                                              orZero(m1->linearAcceleration),
                                                              orZero(m1->angularVelocity), m1->transform, q1,
                                                              m1->centerOfMassOffset);
      // A model that does not move keeps its start box for the whole walk.
      if (upd0) boxAt(m0, T0, box0);
      if (upd1) boxAt(m1, T1, box1);
    }
    bool apart = false;
    // Boxes that just meet are not apart, so the pair routine still decides.
    for (int k = 0; k < 3; ++k)
      if (box0[2 * k] > box1[2 * k + 1] || box1[2 * k] > box0[2 * k + 1]) apart = true;
    bool hit = false;
    if (!apart && pair->intersect) {
      touching = pair->intersect(pair, result, T0, T1);
      hit = touching != 0;
    }
    if (hit) {
      if (fine) {
        result->safeTime = t;
        break;
      }
      // Back one stride and walk every sub-step with the pair's own request.
      result->contactCount = result->groupCount = 0;
      // The coarse hit is dropped: if no fine sub-step confirms it, the walk runs on to the end of
      // the step and reports no touch.
      touching = 0;
      // The loop still adds the new stride of 1. A hit at 10 with stride 5 sets i to 5 and resumes
      // at 6, since 5 was already found free. A hit at i0 has no free sub-step before it, so i0
      // itself is tested again, this time with contacts.
      i = i > i0 ? i - stride : i0 - 1;
      stride = 1;
      fine = true;
      pair->request = R;
      continue;
    }
    // Shortens the last stride so that sub-step n - 1 is always tested: n = 12 with stride 5
    // visits 0, 5, 10 and then 11. The rewind above uses this shortened stride too.
    if (!fine && i < n - 1 && i + stride >= n) stride = n - i - 1;
  }
  pair->request = R;
  result->touching = touching;
  if (result->contactCount > 0) setContactModels(pair, result);
  return touching;
}

// Lets the pair's first-contact estimate skip the free part of the step; when it predicts no
// contact, no sub-step is tested.
int32_t ZancSafeTimeGeneric(ZancModelPair* pair, ZancIntersectResult* result, double dt) {
  result->contactCount = result->groupCount = 0;
  if (!pair->timeOfFirstContact) return ZancSafeTimeIterate(pair, result, dt, 0.0);
  ZancTimeOfFirstContact first = {pair, 0.0};
  if (!pair->timeOfFirstContact(pair, dt, &first)) return 0;
  return ZancSafeTimeIterate(pair, result, dt, first.time);
}

// The return value says whether the pair has a routine at all; whether the models touch is in
// result->touching.
int32_t ZancSafeTime(ZancModelPair* pair, ZancIntersectResult* result, double dt) {
  result->pair = pair;
  result->contactCount = result->groupCount = 0;
  result->safeTime = 0.0;
  if (!pair->intersect) {
    result->touching = 0;
    return 0;
  }
  ZancModel* m0 = pair->model[0];
  ZancModel* m1 = pair->model[1];
  if ((m0->fastMotion || m1->fastMotion) && dt > 0.0) {
    result->touching = pair->safeTime ? pair->safeTime(pair, result, dt) : ZancSafeTimeIterate(pair, result, dt, 0.0);
    return 1;
  }
  // Slow pairs, or a dt that is not positive, are tested once at their current poses, and the safe
  // time stays 0.
  result->touching = pair->intersect(pair, result, m0->transform, m1->transform);
  if (result->contactCount > 0) setContactModels(pair, result);
  return 1;
}
