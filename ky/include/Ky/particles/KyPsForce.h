#pragma once
// Particle forces: once per step each adds its contribution to the force property of the live
// particles. Products of a float and a vector are taken component by component in float.
#include <cstdint>

#include "Ky/util/KyClassIdentity.h"
#include "Ky/KyCoreExport.h"
#include "KyMath/Vector3T.h"
#include "KyPlatform/KyRefCount.h"

namespace Ky {

class KyParticleSystem;

class KY_CORE_API KyPsForce : public KyRefCount {
 public:
  KyPsForce() = default;
  ~KyPsForce() override = default;
  // Classes that keep these slots answer for the base's number alone.
  virtual bool isOfClassType(int type) const { return isOfExactClassType(type); }
  virtual bool isOfExactClassType(int type) const { return type == 332; }
  virtual int getExactClassType() const { return 332; }
  virtual const char* getClassName() const = 0;
  virtual void apply(KyParticleSystem* system) = 0;
  static const KyArray<int>& getIDVector();
  static int getStaticClassType() { return 332; }
  int32_t getType() const { return type; }

 protected:
  int32_t type = 0;
};

// F[i] += K[i] vext, K a float property (a one-entry K adds K[0] vext everywhere).
class KY_CORE_API KyKpsVextForce : public KyPsForce {
  KY_DECLARE_CLASS_TYPE(KyKpsVextForce, 338)

 public:
  explicit KyKpsVextForce(int32_t scalarIndex) : scalarIndex(scalarIndex) {}
  void setVext(float x, float y, float z) {
    vext[0] = x;
    vext[1] = y;
    vext[2] = z;
  }
  const float* getVext() const { return vext; }
  int32_t getScalarIndex() const { return scalarIndex; }
  void apply(KyParticleSystem* system) override;

 protected:
  float vext[3] = {0.0f, 0.0f, 0.0f};
  int32_t scalarIndex;
};

// F[i] += m[i] g, with the mass property of the system it is applied to.
class KY_CORE_API KyPsGravityForce : public KyKpsVextForce {
  KY_DECLARE_CLASS_TYPE(KyPsGravityForce, 336)

 public:
  KyPsGravityForce() : KyKpsVextForce(0) {}
  void setGravity(const KyMath::Vector3T<double>& g) {
    setVext(static_cast<float>(g.x), static_cast<float>(g.y), static_cast<float>(g.z));
  }
  void getGravity(double* out) const {
    for (int k = 0; k < 3; ++k) out[k] = static_cast<double>(vext[k]);
  }
  KyMath::Vector3T<double> getGravity() const { return KyMath::Vector3T<double>(vext[0], vext[1], vext[2]); }
  void apply(KyParticleSystem* system) override;
};

// F[i] += kext V[i], V a per-particle vector property (a one-entry V is the same for everyone).
class KY_CORE_API KyKextVpsForce : public KyPsForce {
  KY_DECLARE_CLASS_TYPE(KyKextVpsForce, 337)

 public:
  explicit KyKextVpsForce(int32_t vectorIndex) : vectorIndex(vectorIndex) {}
  void setKext(float k) { kext = k; }
  float getKext() const { return kext; }
  int32_t getVectorIndex() const { return vectorIndex; }
  void apply(KyParticleSystem* system) override;

 protected:
  float kext = 0.0f;
  int32_t vectorIndex;
};

// F[i] += d v[i]; a negative d opposes the motion.
class KY_CORE_API KyVelocityDampingForce : public KyKextVpsForce {
  KY_DECLARE_CLASS_TYPE(KyVelocityDampingForce, 335)

 public:
  KyVelocityDampingForce() : KyKextVpsForce(0) {}
  void setDamping(float d) { setKext(d); }
  float getDamping() const { return getKext(); }
  void apply(KyParticleSystem* system) override;
};

// F[i] += viscosity (wind - v[i]).
class KY_CORE_API KyPsWindForce : public KyPsForce {
  KY_DECLARE_CLASS_TYPE(KyPsWindForce, 334)

 public:
  KyPsWindForce() = default;
  KyPsWindForce(const KyPsWindForce&) = delete;
  KyPsWindForce& operator=(const KyPsWindForce&) = delete;
  void setViscosity(float v) { viscosity = v; }
  float getViscosity() const { return viscosity; }
  void setWindVelocity(double x, double y, double z) {
    windVelocity = windVelocityStorage;
    windVelocity[0] = static_cast<float>(x);
    windVelocity[1] = static_cast<float>(y);
    windVelocity[2] = static_cast<float>(z);
  }
  // The three floats of the wind; callers may change them through it.
  float* getWindVelocity() { return windVelocity; }
  void apply(KyParticleSystem* system) override;

 private:
  float viscosity = 1.0f;
  float* windVelocity = windVelocityStorage;
  float windVelocityStorage[3] = {0.0f, 0.0f, 0.0f};
};

}  // namespace Ky
