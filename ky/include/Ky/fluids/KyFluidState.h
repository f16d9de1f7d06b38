#pragma once
// One body of fluid in a universe: its surface level along its up vector, its flow, its density
// and the gravity that makes bodies float in it, with a hook that may limit or veto each hand-over
// of fluid forces to a part. Also holds the process-wide default fluid coefficients.
#include "Ky/KyCoreExport.h"
#include "KyFoundation/KyBase.h"
#include "KyMath/Vector3T.h"

#include <string>

namespace Ky {

class KyUniverse;
class KyCollisionGeometry;

class KY_CORE_API KyFluidState : public KyBase {
 public:
  using Vector3 = KyMath::Vector3T<double>;

  // Sees the force and torque one force-function call is about to add to a part; false vetoes.
  class KY_CORE_API Subscriber {
   public:
    virtual bool filterForces(KyCollisionGeometry* geometry, double force[3], double torque[3], bool fullySubmerged) = 0;
    virtual ~Subscriber() = default;
  };

  // Keeps one hand-over from giving the part more than factor * g of acceleration.
  class KY_CORE_API DefaultFluidStateSub : public Subscriber {
   public:
    DefaultFluidStateSub(double accelerationLimitFactor = 20.0, double gravityAcceleration = 9.8)
        : m_accelerationLimitFactor(accelerationLimitFactor), m_gravityAcceleration(gravityAcceleration) {}
    bool filterForces(KyCollisionGeometry* geometry, double force[3], double torque[3], bool fullySubmerged) override;

   private:
    double m_accelerationLimitFactor;
    double m_gravityAcceleration;
  };

  KyFluidState();
  KyFluidState(const KyFluidState&) = delete;
  KyFluidState& operator=(const KyFluidState&) = delete;
  ~KyFluidState() override;

  const char* getClassName() const override { return "KyFluidState"; }

  void setName(const std::string& name) { m_name = name; }
  std::string getName() const { return m_name; }

  KyUniverse* getUniverse() const { return m_universe; }
  void _setUniverse(KyUniverse* universe) { m_universe = universe; }

  // The state owns its subscriber; null applies forces unfiltered.
  void setSubscriber(Subscriber* subscriber);
  Subscriber* getSubscriber() const { return m_subscriber; }
  void setDefaultFluidStateSub();

  // Gravity shorter than 1e-7 gives no buoyancy and up (0, 0, 1).
  void setGravity(const Vector3& gravity);
  void setGravity(double x, double y, double z) { setGravity(Vector3(x, y, z)); }
  Vector3 getGravity() const { return m_upVector * -m_gravityMagnitude; }
  double getGravityMagnitude() const { return m_gravityMagnitude; }
  const Vector3& getUpVector() const { return m_upVector; }

  // The density everywhere; also the order of the states in their universe (densest first), so a
  // state in a universe moves to its new place at once.
  void setDefaultDensity(double density);
  double getDefaultDensity() const { return m_defaultDensity; }
  void setDefaultVelocity(const Vector3& velocity) { m_defaultVelocity = velocity; }
  const Vector3& getDefaultVelocity() const { return m_defaultVelocity; }

  // Levels are heights along the up vector; a point p is in the fluid when up . p < getLevel(p).
  virtual double getLevel(const Vector3& point) const = 0;
  virtual void getMinMaxLevel(const Vector3& boxMin, const Vector3& boxMax, double& minLevel, double& maxLevel) const = 0;
  virtual void getVelocity(const Vector3& /*point*/, Vector3& velocity) const { velocity = m_defaultVelocity; }
  virtual double getTemperature(const Vector3& /*point*/) const { return 0.0; }
  virtual double getDensity(const Vector3& /*point*/) const { return m_defaultDensity; }

  // Default coefficients of the force functions.
  static double sFaceDragCoeff;
  static double sFaceLiftCoeff;
  static double sFaceAddedMassCoeff;
  static double sFaceDragMomentCoeff;
  static double sFaceAddedMassMomentCoeff;
  static double sSphereDragCoeff;
  static double sCylinderDragCoeff;
  static double sCylinderTorqueDragScale;
  static double sBoxTorqueDragScale;
  static KyMath::Vector3T<double> sBoxSubdivisionSideMaxLengthXYZ;

  static double getDefaultFaceDragCoefficient() { return sFaceDragCoeff; }
  static void setDefaultFaceDragCoefficient(double c) { sFaceDragCoeff = c; }
  static double getDefaultFaceLiftCoefficient() { return sFaceLiftCoeff; }
  static void setDefaultFaceLiftCoefficient(double c) { sFaceLiftCoeff = c; }
  static double getDefaultFaceAddedMassCoefficient() { return sFaceAddedMassCoeff; }
  static void setDefaultFaceAddedMassCoefficient(double c) { sFaceAddedMassCoeff = c; }
  static double getDefaultFaceDragMomentCoefficient() { return sFaceDragMomentCoeff; }
  static void setDefaultFaceDragMomentCoefficient(double c) { sFaceDragMomentCoeff = c; }
  static double getDefaultFaceAddedMassMomentCoefficient() { return sFaceAddedMassMomentCoeff; }
  static void setDefaultFaceAddedMassMomentCoefficient(double c) { sFaceAddedMassMomentCoeff = c; }
  static double getDefaultSphereDragCoefficient() { return sSphereDragCoeff; }
  static void setDefaultSphereDragCoefficient(double c) { sSphereDragCoeff = c; }
  static double getDefaultCylinderDragCoefficient() { return sCylinderDragCoeff; }
  static void setDefaultCylinderDragCoefficient(double c) { sCylinderDragCoeff = c; }
  // A box partly in the fluid floats cell by cell: along each box axis max(2, trunc(half extent /
  // length)) cells, each pushed up at its centre. The default 1 m is coarse for boxes of metre
  // size: a 6 x 2 x 1 m barge rolled 10 degrees gets a roll moment about 30 % too high, and rolls
  // too fast; 0.05 m brings the moment within 1 %, at more cells per step.
  // A length that is not positive gives the fewest cells, 2 per axis.
  static const KyMath::Vector3T<double>& getBoxSubdivisionSideMaxLengthXYZ() { return sBoxSubdivisionSideMaxLengthXYZ; }
  static void setBoxSubdivisionSideMaxLengthXYZ(KyMath::Vector3T<double> v) { sBoxSubdivisionSideMaxLengthXYZ = v; }

 protected:
  // For a state made for one call: it uses the given hook without owning it, so making and
  // dropping the state allocates nothing. Setting another hook later owns that one as usual.
  explicit KyFluidState(Subscriber* sharedSubscriber);
  void setUniverse(KyUniverse* universe) { m_universe = universe; }

 private:
  Subscriber* m_subscriber = nullptr;
  std::string m_name;
  Vector3 m_upVector{0.0, 0.0, 1.0};
  Vector3 m_defaultVelocity{0.0, 0.0, 0.0};
  double m_gravityMagnitude = 9.80665;
  KyUniverse* m_universe = nullptr;
  double m_defaultDensity = 1000.0;
  bool m_ownsSubscriber = true;
};

// A flat surface at a fixed level.
class KY_CORE_API KyPlanarFluidState : public KyFluidState {
 public:
  explicit KyPlanarFluidState(double level = 0.0) : m_level(level) {}
  double getLevel(const Vector3& /*point*/) const override { return m_level; }
  void getMinMaxLevel(const Vector3&, const Vector3&, double& minLevel, double& maxLevel) const override {
    minLevel = maxLevel = m_level;
  }
  void setLevel(double level) { m_level = level; }

 private:
  double m_level;
};

}  // namespace Ky
