#pragma once
// A range finder over a rectangular array of rays, like a sonar or a scanning laser. The sensor is
// an animated part "SonarSensor" carrying one collision geometry "SensorCG" shaped as the volume
// the rays sweep. The universe's collision detection hands the geometries touching that volume to
// the sensor's intersect handler; scan() then casts every ray against them and keeps the nearest
// hit per ray. The rays start at the near plane and run along the sensor's y axis to the far
// rectangle at the range (width along x, height along z). The host moves the part and calls scan()
// after the step's collision detection.
#include <cstdint>
#include <vector>

#include "Ky/KyCoreExport.h"
#include "Ky/universe/KyUniverse.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyArray.h"

namespace Ky {

class KyCollisionGeometry;
class KyGeometry;
class KyMaterial;
class KyPart;
class KyRayCastSensor;

// Gathers the geometries that touch a sensor's volume, terrains apart from the rest.
class KY_CORE_API KySensorIntersectHandler : public KyUniverse::IntersectSubscriber {
 public:
  explicit KySensorIntersectHandler(KyRayCastSensor* sensor) : mSensor(sensor) {}
  ~KySensorIntersectHandler() override;
  void notifyDisjoint(KyUniverse::eIntersectEventType /*type*/, KyIntersectResult* /*result*/) override {}
  void notifyIntersect(KyUniverse::eIntersectEventType type, KyIntersectResult* result,
                       KyDynamicsResponseInput* input) override;

  const KyArray<KyCollisionGeometry*>& getTerrainCandidates() const { return mTerrainCandidates; }
  const KyArray<KyCollisionGeometry*>& getOtherCandidates() const { return mOtherCandidates; }
  // Empties both lists; their capacity stays.
  void clearCandidates() {
    mTerrainCandidates.clear();
    mOtherCandidates.clear();
  }
  // Drops the candidates that are no longer geometries of the universe (all of them without one):
  // a part the host removes or deletes after the step leaves its geometry among them. Only their
  // addresses are compared, never read.
  void keepCandidatesIn(const KyUniverse* universe);

 private:
  KyRayCastSensor* mSensor;
  KyArray<KyCollisionGeometry*> mTerrainCandidates;  // height fields and UV-grid terrains
  KyArray<KyCollisionGeometry*> mOtherCandidates;
  // keepCandidatesIn's scratch: the candidates by address, each found in the universe or not.
  struct Held {
    const KyCollisionGeometry* geometry;
    bool found;
  };
  KyArray<Held> mHeld;
};

class KY_CORE_API KyRayCastSensor {
 public:
  using Vector3 = KyMath::Vector3T<double>;

  // 1 spaces the rays evenly in angle; anything else evenly on the far rectangle.
  enum kRayDistribution : int32_t {
    kRayDistributionUniform = 0,
    kRayDistributionAngular = 1,
  };

  // The outcome of one ray. A ray hit something exactly when distance is not the largest double.
  struct KY_CORE_API RayIntersectResult {
    KyCollisionGeometry* collisionGeometry;
    double distance;  // from the sensor origin, near plane included
    double position[3];  // world hit point
    double cosine;  // unit normal . unit ray direction
    KyMaterial* material;
    double velocity;  // range rate: (v_hit - v_sensor) . direction, negative while closing
    double direction[3];  // unit ray direction, world
    double normal[3];  // unit surface normal, world

    RayIntersectResult() { reset(); }
    void reset();
    bool hit() const;
  };

  // Stores the four values unchecked; makes the part and the handler. One ray, not yet built:
  // call setRayArrayDimensions (or another rebuilding setter) before scanning.
  KyRayCastSensor(double range, double nearPlane, double width, double height);
  KyRayCastSensor(const KyRayCastSensor&) = delete;
  KyRayCastSensor& operator=(const KyRayCastSensor&) = delete;
  // Leaves the universe, then deletes the handler and the part with its geometry.
  virtual ~KyRayCastSensor();
  virtual const char* getClassName() const { return "KyRayCastSensor"; }

  // Moves the sensor (its part, handler and rules) to another universe; null takes it out.
  // Entering a universe makes the sensor volume when there is none yet.
  void setUniverse(KyUniverse* universe);
  KyUniverse* getUniverse() const { return mUniverse; }

  // The sensor volume, made with its collision geometry on first call.
  KyGeometry* getOrCreateKyGeometry();
  // Builds the volume (a five-vertex pyramid for near plane 0, else an eight-vertex frustum) and
  // puts it on the collision geometry, making that geometry the first time.
  KyGeometry* createKyGeometry();

  // False, with a debug message and nothing changed, when the near plane would reach the range.
  bool setRange(double range);
  bool setNearPlane(double nearPlane);
  // A width or height that is not finite is refused with a debug message.
  void setWidth(double width);
  void setHeight(double height);
  // Zero counts become 1 with a debug message. Resets every result.
  void setRayArrayDimensions(unsigned raysX, unsigned raysY);
  void setRayDistributionType(kRayDistribution distribution);
  // Stored; no distribution reads it yet.
  void setCubicRayDistributionShift(double shift);

  double getRange() const { return mRange; }
  double getNearPlane() const { return mNearPlane; }
  double getWidth() const { return mWidth; }
  double getHeight() const { return mHeight; }
  unsigned getRayCountX() const { return mRayCountX; }
  unsigned getRayCountY() const { return mRayCountY; }
  kRayDistribution getRayDistributionType() const { return mRayDistribution; }
  double getCubicRayDistributionShift() const { return mCubicRayDistributionShift; }
  // Far end of ray (i, j) in the sensor frame at index getRayCountX() j + i.
  const KyArray<Vector3>& getRays() const { return mRays; }
  const KyArray<RayIntersectResult>& getResults() const { return mResults; }
  KyPart* getPart() const { return mPart; }
  KyCollisionGeometry* getCollisionGeometry() const { return mCollisionGeometry; }
  KySensorIntersectHandler* getIntersectHandler() const { return mIntersectHandler; }

  // The first rotation column of the sensor geometry's world transform: the sensor's x axis, along
  // which the width runs (the rays run along y).
  const Vector3& getScanningDirection() const;

  // Casts every ray against the candidates gathered since the last scan, then forgets them.
  // Without a collision geometry the results are reset and nothing is cast, with a DEBUG line.
  void scan();
  // One segment against every candidate, the others first, then the terrains.
  void _calculateLineIntersect(RayIntersectResult& result, const double start[3], const double end[3]);
  // One segment against one geometry: the result changes when this hit is at least as near.
  void _calculateLineIntersect2(RayIntersectResult& result, KyCollisionGeometry* geometry, const double start[3],
                                const double end[3]);

  // For each ray that hit, in ray order: its start (the sensor origin) and its hit point, six
  // doubles. Returns the number of such rays; out must hold six doubles per ray.
  unsigned getRayCastedSegmentsPosition(double* out) const;

  // Keeps the sensor from colliding with the geometry in its current universe (a collision rule
  // that lives as long as the sensor stays there). Nothing without a universe or a sensor geometry.
  void disableCollisionWith(KyCollisionGeometry* geometry);

 protected:
  // Everything zero, without part or handler.
  KyRayCastSensor();

 private:
  void _buildRays();
  // The part's geometries, shape and rules went with it.
  void _forgetPart();

  unsigned mRayCountX = 1;
  unsigned mRayCountY = 1;
  KyArray<Vector3> mRays;
  KyArray<RayIntersectResult> mResults;
  KyUniverse* mUniverse = nullptr;
  double mNearPlane = 0.0;
  double mRange = 0.0;
  double mWidth = 0.0;
  double mHeight = 0.0;
  int32_t mVolumeKind = 1;  // 1 frustum, anything else a box
  kRayDistribution mRayDistribution = kRayDistributionUniform;
  double mCubicRayDistributionShift = 0.0;
  KyPart* mPart = nullptr;
  KyCollisionGeometry* mCollisionGeometry = nullptr;
  KyGeometry* mGeometry = nullptr;
  KySensorIntersectHandler* mIntersectHandler = nullptr;
  double mHardEdgeThreshold = 0.2;
  bool mComputeVelocity = true;
  std::vector<unsigned> mCollisionRuleIDs;
  int mPartCallback = 0;
  mutable Vector3 mScanningDirection;
};

}  // namespace Ky
