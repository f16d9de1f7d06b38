/*
 * Casts a grid of rays from a sensor against the geometries that touch its volume, and keeps the
 * nearest hit of each ray. During a step the handler sorts touching geometries into two candidate
 * lists; scan drops those the universe no longer holds, casts every ray against the rest and then
 * empties the lists. A scan therefore needs a universe and a step before it, and a second scan
 * with no step between finds nothing. mRays and mResults run in parallel, index for index.
 * Changing the range, near plane, width or height also remakes the volume once one exists.
 */
#include "Ky/tools/KyRayCastSensor.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "Ky/geometry/KyBox.h"
#include "Ky/contacts/KyBridge.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/universe/KyCollisionRule.h"
#include "Ky/geometry/KyConvexMesh.h"
#include "Ky/geometry/KyHeightField.h"
#include "Ky/contacts/KyIntersectResult.h"
#include "Ky/tools/KyLineSegIntersect.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "KyPlatform/KyLog.h"
#include "ZancContact.h"
#include "ZandBody.h"

namespace Ky {

namespace {

// Marks a result without a hit. Being the largest double, it also loses to a real hit in the
// nearest-hit comparison, so the first hit needs no special case.
constexpr double kNoHit = std::numeric_limits<double>::max();
constexpr double kNearPlaneMargin = 1e-7;
constexpr double kSmallLength = 1e-14;
// The handler hears of pairs that continue touching and of pairs that begin to.
constexpr KyUniverse::eIntersectEventType kHandlerEvents[] = {kIntersectEventContinue, kIntersectEventBegin};

// Null counts as no terrain, so callers may pass the answer of getGeometry unchecked.
bool isTerrain(const KyGeometry* shape) {
  return shape && (shape->isOfClassType(KyTriangleMeshUVGrid::getStaticClassType()) ||
                   shape->isOfClassType(KyHeightField::getStaticClassType()));
}

double dot(const double a[3], const double b[3]) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Scales v to unit length; false (v unchanged) for a length not above kSmallLength.
bool normalise(double v[3]) {
  const double length = std::sqrt(dot(v, v));
  // The negated comparison also rejects a NaN length, which a plain "length <= kSmallLength" would
  // let through to the division.
  if (!(length > kSmallLength)) return false;
  for (int k = 0; k < 3; ++k) v[k] /= length;
  return true;
}

// A ray coordinate in [-1, 1]: evenly spaced over count rays, 0 for a single ray; computed in
// single precision, then widened.
double rayCoordinate(unsigned index, unsigned count) {
  // A single ray goes through the middle; the formula below would divide by zero for it.
  if (count <= 1) return 0.0;
  // With 5 rays the step is 2 / 4 = 0.5, so indices 0, 1 and 4 give -1, -0.5 and 1.
  const float u = 2.0f / static_cast<float>(count - 1) * static_cast<float>(index) - 1.0f;
  return static_cast<double>(u);
}

// The surface normal a terrain gives at a hit on one of its triangles, world frame; false when the
// hit geometry is no terrain or the terrain has no normal there.
bool terrainNormal(KyCollisionGeometry* geometry, int triangle, const double position[3], double hardEdgeThreshold,
                   double normal[3]) {
  KyGeometry* shape = geometry ? geometry->getGeometry() : nullptr;
  if (!isTerrain(shape)) return false;
  // The sixteen values hold the frame's axes at 0, 4 and 8 and its origin at 12.
  const double* t = geometry->getTransformAbsolute().data();
  const double d[3] = {position[0] - t[12], position[1] - t[13], position[2] - t[14]};
  double local[3];
  // Projecting on the axes undoes the rotation, which holds only while they are orthonormal. With
  // the x axis at (0, 1, 0) and the y axis at (-1, 0, 0), an offset of (0, 2, 0) becomes (2, 0, 0)
  // locally.
  for (int k = 0; k < 3; ++k) local[k] = d[0] * t[4 * k] + d[1] * t[4 * k + 1] + d[2] * t[4 * k + 2];
  double n[3] = {0.0, 0.0, 0.0};
  bool found;
  if (shape->isOfClassType(KyHeightField::getStaticClassType()))
    found = static_cast<KyHeightField*>(shape)->getSurfaceNormal(triangle, local, n);
  else
    found = static_cast<KyTriangleMeshUVGrid*>(shape)->getSurfaceNormal(triangle, local, n, hardEdgeThreshold);
  // The caller's normal is untouched up to here, so on failure it keeps the value it came with.
  if (!found) return false;
  // A normal is a direction: it is turned back to world axes but not moved by the origin.
  for (int i = 0; i < 3; ++i) normal[i] = n[0] * t[i] + n[1] * t[4 + i] + n[2] * t[8 + i];
  return true;
}

// Marks the entries of `held` (sorted by address) that are the geometry or one of its children.
template <class Held>
void markHeld(const KyCollisionGeometry* geometry, KyArray<Held>& held) {
  // Only the addresses are compared, so an entry whose geometry has been freed is not
  // dereferenced. std::less gives unrelated pointers a total order, which the built-in comparison
  // does not promise; it must match the order the array was sorted by.
  const auto at = std::lower_bound(held.begin(), held.end(), geometry, [](const Held& h, const KyCollisionGeometry* g) {
    return std::less<const KyCollisionGeometry*>()(h.geometry, g);
  });
  // A geometry reported several times has several neighbouring entries, and all of them are
  // marked.
  for (auto it = at; it != held.end() && it->geometry == geometry; ++it) it->found = true;
  // A candidate may be the child of a composite, which the universe's own list need not show, so
  // the walk descends through nested composites.
  if (!geometry->isOfClassType(KyCompositeCollisionGeometry::getStaticClassType())) return;
  for (const KyCollisionGeometry* child :
       static_cast<const KyCompositeCollisionGeometry*>(geometry)->getCollisionGeometries())
    if (child) markHeld(child, held);
}

// A null part gives zero velocity, so static geometry needs no separate branch in the caller.
void velocityAt(const KyPart* part, const double point[3], double out[3]) {
  out[0] = out[1] = out[2] = 0.0;
  if (part) ZandBodyGetVelocityAtPoint(part->getZandBody(), point, out);
}

}  // namespace

// The handler.

KySensorIntersectHandler::~KySensorIntersectHandler() = default;

void KySensorIntersectHandler::notifyIntersect(KyUniverse::eIntersectEventType /*type*/, KyIntersectResult* result,
                                               KyDynamicsResponseInput* /*input*/) {
  // Called back for each subscribed event. It only records candidates, since the rays are cast
  // later, in scan.
  if (!result || !mSensor) return;
  const ZancIntersectResult* inner = result->getZancIntersectResult();
  if (!inner || inner->touching == 0) return;
  KyCollisionGeometry* sensorGeometry = mSensor->getCollisionGeometry();
  if (!sensorGeometry) return;
  KyCollisionGeometry* first = nullptr;
  KyCollisionGeometry* second = nullptr;
  result->getCollisionGeometryPair(&first, &second);
  KyCollisionGeometry* candidate = nullptr;
  // The sensor's geometry can be either one of the pair; the other is the candidate. A pair
  // without the sensor's geometry leaves candidate null and is ignored.
  if (first == sensorGeometry)
    candidate = second;
  else if (second == sensorGeometry)
    candidate = first;
  if (!candidate) return;
  // Terrains are kept apart so that they are cast against after everything else, which decides
  // ties between equally near hits.
  if (isTerrain(candidate->getGeometry()))
    mTerrainCandidates.push_back(candidate);
  else
    mOtherCandidates.push_back(candidate);
}

// Must run before the candidates are cast against, because they are raw pointers gathered earlier.
// Both lists are checked together, by address alone.
void KySensorIntersectHandler::keepCandidatesIn(const KyUniverse* universe) {
  // One walk over the universe's geometries finds them all: a candidate's own fields may be freed.
  mHeld.clear();
  for (const KyArray<KyCollisionGeometry*>* list : {&mTerrainCandidates, &mOtherCandidates})
    for (const KyCollisionGeometry* candidate : *list) mHeld.push_back({candidate, false});
  const auto byAddress = [](const Held& a, const Held& b) {
    return std::less<const KyCollisionGeometry*>()(a.geometry, b.geometry);
  };
  std::sort(mHeld.begin(), mHeld.end(), byAddress);
  // Without a universe nothing gets marked, so both lists end up empty.
  if (universe && !mHeld.empty())
    for (const KyCollisionGeometry* geometry : universe->getCollisionGeometries()) markHeld(geometry, mHeld);
  for (KyArray<KyCollisionGeometry*>* list : {&mTerrainCandidates, &mOtherCandidates}) {
    size_t kept = 0;
    for (KyCollisionGeometry* candidate : *list) {
      // The search lands on the first of several equal entries, which is enough because markHeld
      // marks equal entries together.
      const auto at = std::lower_bound(mHeld.begin(), mHeld.end(), Held{candidate, false}, byAddress);
      // Compacts the list in place and keeps its order; kept cannot overtake the element being
      // read, so no unread candidate is overwritten.
      if (at != mHeld.end() && at->geometry == candidate && at->found) (*list)[kept++] = candidate;
    }
    list->resize(kept);
  }
}

// Results.

static_assert(sizeof(KyRayCastSensor::RayIntersectResult) == 14 * 8, "one result is 14 eight-byte fields");

// The direction and normal fall back to the x axis, so they are unit vectors even without a hit.
// The distance is what tells a hit from a miss, not these fields.
void KyRayCastSensor::RayIntersectResult::reset() {
  collisionGeometry = nullptr;
  distance = kNoHit;
  position[0] = position[1] = position[2] = 0.0;
  cosine = 0.0;
  material = nullptr;
  velocity = 0.0;
  direction[0] = 1.0;
  direction[1] = direction[2] = 0.0;
  normal[0] = 1.0;
  normal[1] = normal[2] = 0.0;
}

// An exact comparison is right here, because the marker is assigned and not computed.
bool KyRayCastSensor::RayIntersectResult::hit() const { return distance != kNoHit; }

// Life cycle.

KyRayCastSensor::KyRayCastSensor() {
  // One ray and one result, so that the two arrays have equal length from the start.
  mRays.push_back(Vector3(0.0, 0.0, 0.0));
  mResults.push_back(RayIntersectResult());
}

// Creates the part and the handler but no volume; that is made on the first call of
// getOrCreateKyGeometry, or by setUniverse.
KyRayCastSensor::KyRayCastSensor(double range, double nearPlane, double width, double height) : KyRayCastSensor() {
  mRange = range;
  mNearPlane = nearPlane;
  mWidth = width;
  mHeight = height;
  mPart = new KyPart();
  mPart->setName("SonarSensor");
  if (mPart->getControl() != KyPart::kAnimated) mPart->setControl(KyPart::kAnimated);
  mIntersectHandler = new KySensorIntersectHandler(this);
  // A universe deleted first deletes the part with it.
  mPartCallback = mPart->registerDestructionCallback([this] { _forgetPart(); });
}

KyRayCastSensor::~KyRayCastSensor() {
  // Comes first, while the handler and the part still exist: it unsubscribes the one and takes the
  // other out of the universe.
  setUniverse(nullptr);
  delete mIntersectHandler;
  if (mPart) {
    // The callback has to go before the part does. Otherwise deleting the part would run
    // _forgetPart, which uses the handler deleted just above.
    mPart->unregisterDestructionCallback(mPartCallback);
    delete mPart;
  }
}

// Runs while the part is being destroyed by someone else, so it only unsubscribes the handler and
// drops pointers. Clearing mPart is what keeps the destructor from deleting the part a second
// time.
void KyRayCastSensor::_forgetPart() {
  if (mUniverse) {
    if (KyBridge* bridge = mUniverse->getBridge())
      for (KyUniverse::eIntersectEventType type : kHandlerEvents)
        bridge->removeIntersectSubscriber(KyUniverse::kResponseRigidBody, KyUniverse::kResponseSensorTouch, type,
                                          mIntersectHandler);
  }
  if (mIntersectHandler) mIntersectHandler->clearCandidates();
  mCollisionRuleIDs.clear();
  mUniverse = nullptr;
  mPart = nullptr;
  mCollisionGeometry = nullptr;
  mGeometry = nullptr;
}

// Leaves the old universe completely before joining the new one; null just detaches. Candidates
// are cleared first, since they belong to the old universe.
void KyRayCastSensor::setUniverse(KyUniverse* universe) {
  if (universe == mUniverse) return;
  if (mIntersectHandler) mIntersectHandler->clearCandidates();
  if (KyUniverse* old = mUniverse) {
    // The rules name the sensor's geometry and live in the old universe, so they are removed there
    // and their IDs forgotten. They are not carried over: disableCollisionWith has to be called
    // again after a move.
    if (!mCollisionRuleIDs.empty()) old->removeCollisionRules(mCollisionRuleIDs);
    mCollisionRuleIDs.clear();
    if (mIntersectHandler)
      for (KyUniverse::eIntersectEventType type : kHandlerEvents)
        old->getBridge()->removeIntersectSubscriber(KyUniverse::kResponseRigidBody, KyUniverse::kResponseSensorTouch,
                                                    type, mIntersectHandler);
    if (mPart) old->removePart(mPart);
  }
  mUniverse = universe;
  if (!universe) return;
  // The response pair and event types must be the same as in the two removal loops, or a
  // subscription would outlive the handler.
  if (mIntersectHandler)
    for (KyUniverse::eIntersectEventType type : kHandlerEvents)
      universe->getBridge()->addIntersectSubscriber(KyUniverse::kResponseRigidBody, KyUniverse::kResponseSensorTouch,
                                                    type, mIntersectHandler, 0);
  if (!mPart) return;
  // The volume is what the collision detection finds candidates with: without it the sensor
  // would scan nothing.
  if (!mCollisionGeometry) getOrCreateKyGeometry();
  universe->addPart(mPart);
  // The handler is subscribed to pairs of kResponseRigidBody with kResponseSensorTouch, so the
  // part's geometries must carry the latter to be heard of.
  for (KyCollisionGeometry* geometry : mPart->getCollisionGeometries())
    geometry->replaceResponseID(geometry->getResponseID(0), KyUniverse::kResponseSensorTouch);
}

// The volume.

KyGeometry* KyRayCastSensor::getOrCreateKyGeometry() { return mGeometry ? mGeometry : createKyGeometry(); }

// Builds a fresh shape from the current sizes and puts it into the sensor's collision geometry,
// which is created the first time and reused afterwards. That keeps pointers to the collision
// geometry, such as those in collision rules, valid across size changes.
KyGeometry* KyRayCastSensor::createKyGeometry() {
  const double halfW = 0.5 * mWidth, halfH = 0.5 * mHeight, range = mRange;
  KySmartPtr<KyGeometry> shape;
  // Kind 1 is a pyramid with its tip at the sensor's origin, or a frustum when there is a near
  // plane; other kinds give a box.
  if (mVolumeKind == 1) {
    double vertices[8][3] = {{halfW, range, halfH}, {-halfW, range, halfH}, {-halfW, range, -halfH},
                             {halfW, range, -halfH}};
    size_t count = 5;
    // With a near plane of zero, the four near corners would all fall on the origin, so a single
    // tip stands for them.
    if (mNearPlane == 0.0) {
      vertices[4][0] = vertices[4][1] = vertices[4][2] = 0.0;
    } else {
      // Scaling the far corners towards the origin keeps the sides on the same planes. With a
      // range of 10, a near plane of 2 and a half width of 2, the scale is 0.2 and the near corner
      // lies at x = 0.4, y = 2.
      const double scale = mNearPlane / range;
      for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 3; ++k) vertices[4 + i][k] = vertices[i][k] * scale;
      count = 8;
    }
    auto* mesh = new KyConvexMesh();
    shape = mesh;
    // A flat or empty volume has no hull: the sensor keeps the shape it had.
    if (!mesh->initFromVertices(vertices, count, 0.0)) {
      LogDebug("KyRayCastSensor::createKyGeometry: the sensor volume is degenerate; the shape is left unchanged.\n");
      // Null if no shape was made before; the sensor then has no collision geometry either, and
      // scan reports that.
      return mGeometry;
    }
  } else {
    shape = new KyBox(mWidth, mRange, mHeight);
  }
  // Set only after the hull has succeeded, so a failure leaves the old shape in use.
  mGeometry = shape.get();

  if (mCollisionGeometry) {
    // Taken out of the space and put back, so that its pairs are made again for the new shape.
    if (mPart && mPart->getUniverse()) {
      mCollisionGeometry->setTemporaryDisabledStatus(KyCollisionGeometry::kTemporaryDisabledLongTerm);
      mCollisionGeometry->setTemporaryDisabledStatus(KyCollisionGeometry::kTemporaryDisabledNone);
    }
    mCollisionGeometry->setGeometry(mGeometry);
  } else {
    mCollisionGeometry = new KyCollisionGeometry(mGeometry);
    mCollisionGeometry->setName("SensorCG");
  }
  mCollisionGeometry->setRequestID(2, true);
  mCollisionGeometry->replaceResponseID(mCollisionGeometry->getResponseID(0), KyUniverse::kResponseSensorTouch);
  if (mPart) mPart->addCollisionGeometry(mCollisionGeometry);
  return mGeometry;
}

// Settings.

bool KyRayCastSensor::setRange(double range) {
  // Written so that a NaN or infinite range fails too: its rays would have no end.
  if (!std::isfinite(range) || mNearPlane > range - kNearPlaneMargin) {
    LogDebug("KyRayCastSensor::setRange: near plane can't be farther than mRange. mRange left unchanged. \n");
    return false;
  }
  if (range == mRange) return true;
  // The rays end at the range, so they are rebuilt along with the volume.
  mRange = range;
  _buildRays();
  if (mGeometry) createKyGeometry();
  return true;
}

bool KyRayCastSensor::setNearPlane(double nearPlane) {
  if (!std::isfinite(nearPlane) || nearPlane > mRange - kNearPlaneMargin) {
    LogDebug(
        "KyRayCastSensor::setNearPlane: near plane can't be farther than mRange. mNearPlane is left unchanged. \n");
    return false;
  }
  if (nearPlane == mNearPlane) return true;
  // The rays are not rebuilt: they run from the origin to the range, and scan moves their starting
  // points to the near plane.
  mNearPlane = nearPlane;
  if (mGeometry) createKyGeometry();
  return true;
}

void KyRayCastSensor::setWidth(double width) {
  // A NaN or infinite width would make every ray NaN, the middle one too: the sensor would go blind.
  if (!std::isfinite(width)) {
    LogDebug("KyRayCastSensor::setWidth: the width must be finite. mWidth left unchanged. \n");
    return;
  }
  if (width == mWidth) return;
  mWidth = width;
  _buildRays();
  if (mGeometry) createKyGeometry();
}

void KyRayCastSensor::setHeight(double height) {
  if (!std::isfinite(height)) {
    LogDebug("KyRayCastSensor::setHeight: the height must be finite. mHeight left unchanged. \n");
    return;
  }
  if (height == mHeight) return;
  mHeight = height;
  _buildRays();
  if (mGeometry) createKyGeometry();
}

// Zero counts are raised to 1, so there is at least one ray. Earlier results are lost, even if the
// counts stay the same.
void KyRayCastSensor::setRayArrayDimensions(unsigned raysX, unsigned raysY) {
  if (raysX == 0) {
    LogDebug("KyRayCastSensor::setRayArrayDimensions: number of rays in X direction must be larger or equal to 1. \n");
    raysX = 1;
  }
  if (raysY == 0) {
    LogDebug("KyRayCastSensor::setRayArrayDimensions: number of rays in Y direction must be larger or equal to 1. \n");
    raysY = 1;
  }
  mRayCountX = raysX;
  mRayCountY = raysY;
  // Widened before multiplying, so that large counts do not overflow unsigned arithmetic.
  const size_t count = static_cast<size_t>(raysX) * raysY;
  // Both arrays take their new size before _buildRays, which writes by the new counts.
  mRays.resize(count, Vector3(0.0, 0.0, 0.0));
  mResults.resize(count, RayIntersectResult());
  for (RayIntersectResult& result : mResults) result.reset();
  _buildRays();
}

void KyRayCastSensor::setRayDistributionType(kRayDistribution distribution) {
  mRayDistribution = distribution;
  _buildRays();
}

void KyRayCastSensor::setCubicRayDistributionShift(double shift) {
  mCubicRayDistributionShift = shift;
  _buildRays();
}

// Stores the end point of each ray in the sensor's frame, row by row, with y as the viewing
// direction. It relies on mRays holding mRayCountX * mRayCountY entries.
void KyRayCastSensor::_buildRays() {
  const double halfW = 0.5 * mWidth, halfH = 0.5 * mHeight, range = mRange;
  const double angleX = std::atan(halfW / range), angleY = std::atan(halfH / range);
  for (unsigned j = 0; j < mRayCountY; ++j) {
    const double v = rayCoordinate(j, mRayCountY);
    for (unsigned i = 0; i < mRayCountX; ++i) {
      const double u = rayCoordinate(i, mRayCountX);
      Vector3& ray = mRays[static_cast<size_t>(mRayCountX) * j + i];
      // Angular spacing gives equal angles, the other branch equal steps on the far plane. With a
      // range and half width of 10 the half angle is 45 degrees, so u = 0.5 lands at tan(22.5°) *
      // 10, about 4.14, instead of 5. The outermost rays agree in both.
      if (mRayDistribution == kRayDistributionAngular)
        ray.set(std::tan(u * angleX) * range, range, std::tan(v * angleY) * range);
      else
        ray.set(u * halfW, range, v * halfH);
    }
  }
}

const KyRayCastSensor::Vector3& KyRayCastSensor::getScanningDirection() const {
  // The reference returned is to a member that the next call overwrites; without a volume it is
  // the zero vector.
  if (mCollisionGeometry) {
    const double* t = mCollisionGeometry->getTransformAbsolute().data();
    mScanningDirection.set(t[0], t[1], t[2]);
  } else {
    mScanningDirection.set(0.0, 0.0, 0.0);
  }
  return mScanningDirection;
}

// Scanning.

void KyRayCastSensor::scan() {
  for (RayIntersectResult& result : mResults) result.reset();
  if (!mCollisionGeometry) {
    LogDebug("KyRayCastSensor::scan: the sensor has no volume, so nothing is scanned; setUniverse or "
             "getOrCreateKyGeometry makes it.\n");
    if (mIntersectHandler) mIntersectHandler->clearCandidates();
    return;
  }
  // The candidates were gathered during the step; what the host deleted since is not cast against.
  if (mIntersectHandler) mIntersectHandler->keepCandidatesIn(mUniverse);
  const double* m = mCollisionGeometry->getTransformAbsolute().data();
  const double origin[3] = {m[12], m[13], m[14]};
  for (size_t k = 0; k < mResults.size(); ++k) {
    const Vector3& ray = mRays[k];
    double far[3], d[3], start[3];
    for (int i = 0; i < 3; ++i) {
      // Takes the ray's end from the sensor's frame to the world: axes at 0, 4 and 8, origin at
      // 12.
      far[i] = ray.x * m[i] + ray.y * m[4 + i] + ray.z * m[8 + i] + origin[i];
      d[i] = far[i] - origin[i];
    }
    normalise(d);
    // The cast begins at the near plane but still ends at the full range. With a near plane of 2
    // and a range of 10, the middle ray covers the 8 units from 2 to 10.
    for (int i = 0; i < 3; ++i) start[i] = origin[i] + mNearPlane * d[i];
    RayIntersectResult& result = mResults[k];
    double direction[3] = {far[0] - start[0], far[1] - start[1], far[2] - start[2]};
    normalise(direction);
    for (int i = 0; i < 3; ++i) result.direction[i] = direction[i];
    _calculateLineIntersect(result, start, far);
  }
  // Each scan uses up its candidates, so the next one sees only what the handler gathers
  // afterwards.
  if (mIntersectHandler) mIntersectHandler->clearCandidates();
}

void KyRayCastSensor::_calculateLineIntersect(RayIntersectResult& result, const double start[3], const double end[3]) {
  // Terrains come last, and as an equally near later hit replaces an earlier one, a terrain wins a
  // tie with other geometry.
  if (!mIntersectHandler) return;
  for (KyCollisionGeometry* geometry : mIntersectHandler->getOtherCandidates())
    _calculateLineIntersect2(result, geometry, start, end);
  for (KyCollisionGeometry* geometry : mIntersectHandler->getTerrainCandidates())
    _calculateLineIntersect2(result, geometry, start, end);
}

void KyRayCastSensor::_calculateLineIntersect2(RayIntersectResult& result, KyCollisionGeometry* geometry,
                                               const double start[3], const double end[3]) {
  KyLineSegIntersectResult hit;
  if (!KyLineSegIntersectWithCollisionGeometry(geometry, start, end, false, &hit, nullptr)) return;
  // A ray starting on a surface sees nothing there; an equally near later hit wins.
  if (!(hit.distance > 0.0) || !(result.distance - mNearPlane >= hit.distance)) return;

  for (int i = 0; i < 3; ++i) result.position[i] = hit.position[i];
  // Hit distances count from the near plane, stored ones from the sensor's origin. With a near
  // plane of 2 and a stored distance of 6, a new hit at 3 passes the test above (6 - 2 >= 3) and
  // is stored as 5.
  result.distance = hit.distance + mNearPlane;
  // The material of the surface met: in a composite, the child hit carries it (the composite
  // answers its first child's).
  result.material = (hit.geometry ? hit.geometry : geometry)->getMaterial(hit.featureIndex);
  // The candidate itself is stored, even when the hit was on one of its children.
  result.collisionGeometry = geometry;
  double e[3] = {end[0] - start[0], end[1] - start[1], end[2] - start[2]};
  normalise(e);
  for (int i = 0; i < 3; ++i) result.direction[i] = e[i];

  // The flat normal is the default, which terrainNormal replaces only when it finds a better one.
  double normal[3] = {hit.normal[0], hit.normal[1], hit.normal[2]};
  // Terrains answer their smooth normal rather than the flat one of the triangle hit.
  terrainNormal(hit.geometry, hit.featureIndex, hit.position, mHardEdgeThreshold, normal);

  if (end[0] == start[0] && end[1] == start[1] && end[2] == start[2]) return;
  if (!normalise(normal)) return;
  for (int i = 0; i < 3; ++i) result.normal[i] = normal[i];
  // Negative when the surface faces the sensor: a head-on hit gives -1, a grazing one is near 0.
  result.cosine = dot(normal, e);
  if (!mComputeVelocity) return;
  // The range rate: the hit point's velocity relative to the sensor along the ray, negative while
  // they close. A geometry without a part stands still.
  double vHit[3], vSensor[3];
  velocityAt(geometry->getPartRecursive(), result.position, vHit);
  velocityAt(mPart, start, vSensor);
  // If the surface moves towards the sensor at 3 and the sensor towards it at 2, the terms are -3
  // and 2, and the range rate is -5.
  result.velocity = dot(vHit, e) - dot(vSensor, e);
}

// Writes six doubles per hit, start then end, and returns the number of hits. The caller's buffer
// needs room for six times the number of rays, as every ray may hit.
unsigned KyRayCastSensor::getRayCastedSegmentsPosition(double* out) const {
  unsigned count = 0;
  for (const RayIntersectResult& result : mResults) {
    if (!result.hit()) continue;
    // Segments are packed without gaps, so a segment's place does not tell which ray it came from.
    double* segment = out + 6 * static_cast<size_t>(count);
    for (int i = 0; i < 3; ++i) {
      // As the distance includes the near plane, stepping back by it ends at the sensor's origin
      // and not at the near plane.
      segment[i] = result.position[i] - result.distance * result.direction[i];
      segment[3 + i] = result.position[i];
    }
    ++count;
  }
  return count;
}

void KyRayCastSensor::disableCollisionWith(KyCollisionGeometry* geometry) {
  // Without a universe or a volume the request is dropped, not remembered, so it has to follow
  // setUniverse.
  if (!mUniverse || !mCollisionGeometry || !geometry) return;
  // The ID is kept so that setUniverse can remove the rule when the sensor leaves this universe.
  mCollisionRuleIDs.push_back(mUniverse->addCollisionRule(KyCollisionRule(mCollisionGeometry, geometry, false, 0)));
}

}  // namespace Ky
