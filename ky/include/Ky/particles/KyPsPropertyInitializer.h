#pragma once
// Initialisers give newly added particles the first values of one property, for the slots
// first .. first + count - 1.
#include <cstdint>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "KyPlatform/KyRefCount.h"

namespace Ky {

class KyParticleSystem;

class KY_CORE_API KyPsPropertyInitializer : public KyRefCount {
 public:
  ~KyPsPropertyInitializer() override = default;
  // Classes without a number of their own answer for the base's alone.
  virtual bool isOfClassType(int type) const { return isOfExactClassType(type); }
  virtual bool isOfExactClassType(int type) const { return type == 339; }
  virtual int getExactClassType() const { return 339; }
  virtual const char* getClassName() const { return "KyPsPropertyInitializer"; }
  virtual void initProperty(KyParticleSystem* system, int32_t propertyIndex, int32_t first, int32_t count) = 0;
  static const KyArray<int>& getIDVector();
  static int getStaticClassType() { return 339; }

  // The slots of emitters and fillers. assignSlot takes a reference to the new initializer (the
  // slot stays empty when none can be had), then lets the old one go; clearSlot lets it go.
  static void assignSlot(KyPsPropertyInitializer*& slot, KyPsPropertyInitializer* initializer);
  static void clearSlot(KyPsPropertyInitializer*& slot);
};

class KY_CORE_API KyPsPropertyInitializerToZero : public KyPsPropertyInitializer {
 public:
  const char* getClassName() const override { return "KyPsPropertyInitializerToZero"; }
  void initProperty(KyParticleSystem* system, int32_t propertyIndex, int32_t first, int32_t count) override;
};

// IDs run 0, 1, 2 ... over the initialiser's life, whatever property index it is given.
class KY_CORE_API KyPsParticleIDPropertyInitializer : public KyPsPropertyInitializer {
 public:
  const char* getClassName() const override { return "KyPsParticleIDPropertyInitializer"; }
  void initProperty(KyParticleSystem* system, int32_t propertyIndex, int32_t first, int32_t count) override;
  uint32_t getNextId() const { return nextId; }

 private:
  uint32_t nextId = 0;
};

// Draws each float around the mean from the process-wide generator; a deviation of 0 writes the mean.
class KY_CORE_API KyPsFloatGaussianPropertyInitializer : public KyPsPropertyInitializer {
  KY_DECLARE_CLASS_TYPE(KyPsFloatGaussianPropertyInitializer, 340)

 public:
  KyPsFloatGaussianPropertyInitializer(float mean, float deviation) : mean(mean), deviation(deviation) {}
  void setMeanAndDev(float m, float d) {
    mean = m;
    deviation = d;
  }
  float getMean() const { return mean; }
  float getDeviation() const { return deviation; }
  // For a quantity that must be above zero (a mass, a radius): with a mean above zero, a draw at
  // or below zero is drawn again, so the values follow the Gaussian's positive side. Off by default.
  void setPositive(bool p) { positive = p; }
  bool isPositive() const { return positive; }
  void initProperty(KyParticleSystem* system, int32_t propertyIndex, int32_t first, int32_t count) override;

 private:
  float mean;
  float deviation;
  bool positive = false;
};

// Copies the same slots from another property of the system.
class KY_CORE_API KyPsPropertyInitializerCopyOtherProp : public KyPsPropertyInitializer {
  KY_DECLARE_CLASS_TYPE(KyPsPropertyInitializerCopyOtherProp, 341)

 public:
  explicit KyPsPropertyInitializerCopyOtherProp(int32_t sourceIndex) : sourceIndex(sourceIndex) {}
  int32_t getSourceIndex() const { return sourceIndex; }
  void initProperty(KyParticleSystem* system, int32_t propertyIndex, int32_t first, int32_t count) override;

 private:
  int32_t sourceIndex;
};

}  // namespace Ky
