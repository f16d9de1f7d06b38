#pragma once
// Steppers advance particle properties over one time step: the time stepper ages particles, the
// Euler, Verlet and leap-frog steppers integrate the motion from the accumulated forces. Time
// steps are rounded to float once per call; the arithmetic is single precision.
#include <cstdint>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyRefCount.h"

namespace Ky {

class KyParticleSystem;

class KY_CORE_API KyPsPropertyStepper : public KyRefCount {
 public:
  ~KyPsPropertyStepper() override = default;
  virtual bool isOfClassType(int type) const { return isOfExactClassType(type); }
  virtual bool isOfExactClassType(int type) const { return type == 342; }
  virtual int getExactClassType() const { return 342; }
  virtual const char* getClassName() const { return "KyPsPropertyStepper"; }
  virtual void stepProperty(KyParticleSystem* system, int32_t propertyIndex, double dt) = 0;
  static const KyArray<int>& getIDVector();
  static int getStaticClassType() { return 342; }
};

// Adds dt x timeScale to every age; a system without ages is left alone.
class KY_CORE_API KyPsTimeStepper : public KyPsPropertyStepper {
  KY_DECLARE_CLASS_TYPE(KyPsTimeStepper, 343)

 public:
  explicit KyPsTimeStepper(double timeScale = 1.0) : timeScale(timeScale) {}
  double getTimeScale() const { return timeScale; }
  void setTimeScale(double s) { timeScale = s; }
  void stepProperty(KyParticleSystem* system, int32_t propertyIndex, double dt) override;

 private:
  double timeScale;
};

// Symplectic Euler with an optional speed limit; leaves accelerations in the force property.
class KY_CORE_API KyPsEulerStepper : public KyPsPropertyStepper {
  KY_DECLARE_CLASS_TYPE(KyPsEulerStepper, 344)

 public:
  KyPsEulerStepper() = default;
  void setCapVelocity(bool enable, double maxVelocity) {
    capVelocity = enable;
    maxVelocitySquared = maxVelocity * maxVelocity;
  }
  bool getCapVelocity() const { return capVelocity; }
  double getMaxVelocitySquared() const { return maxVelocitySquared; }
  void stepProperty(KyParticleSystem* system, int32_t propertyIndex, double dt) override;

 private:
  bool capVelocity = false;
  double maxVelocitySquared = 0.0;
};

// Velocity Verlet; the property at `halfStepIncrementIndex` carries 0.5 h a between steps.
class KY_CORE_API KyPsVerletStepper : public KyPsPropertyStepper {
  KY_DECLARE_CLASS_TYPE(KyPsVerletStepper, 345)

 public:
  explicit KyPsVerletStepper(int32_t halfStepIncrementIndex) : halfStepIncrementIndex(halfStepIncrementIndex) {}
  int32_t getHalfStepIncrementIndex() const { return halfStepIncrementIndex; }
  void stepProperty(KyParticleSystem* system, int32_t propertyIndex, double dt) override;

 private:
  int32_t halfStepIncrementIndex;
};

// Leap-frog; the property at `halfStepVelocityIndex` holds the half-step velocity.
class KY_CORE_API KyPsLeapFrogStepper : public KyPsPropertyStepper {
  KY_DECLARE_CLASS_TYPE(KyPsLeapFrogStepper, 346)

 public:
  explicit KyPsLeapFrogStepper(int32_t halfStepVelocityIndex) : halfStepVelocityIndex(halfStepVelocityIndex) {}
  int32_t getHalfStepVelocityIndex() const { return halfStepVelocityIndex; }
  void stepProperty(KyParticleSystem* system, int32_t propertyIndex, double dt) override;

 private:
  int32_t halfStepVelocityIndex;
};

}  // namespace Ky
