#pragma once
// A bounded set of particles: every particle quantity is a property of the structured-array store,
// one entry per particle (variable) or one shared entry (fixed). Position, velocity, force and
// particle ID exist from construction; mass and radius are one common value until set per particle.
#include <cstdint>

#include "Ky/KyCoreExport.h"
#include "Ky/KyPsAccessors.h"
#include "Ky/KyStructuredArrays.h"

namespace Ky {

class KyPsGrid;

class KY_CORE_API KyParticleSystem : public KyStructuredArrays {
 public:
  // 0: each property added by size gets a struct of its own; 1: properties of equal entry count
  // share one interleaved struct.
  enum MemoryLayoutEnum { kLayoutSeparate = 0, kLayoutInterleaved = 1 };

  KyParticleSystem(int32_t maxCount, MemoryLayoutEnum layout);
  ~KyParticleSystem() override;

  virtual void build();
  virtual void setParticleMass(float mass, float deviation, bool variable);
  virtual void setParticleRadius(float radius, float deviation, bool variable);
  // Writes a particle behind the live ones; it counts once initAddedParticles admits it.
  virtual void addParticle(const double* position, const double* velocity);
  virtual void initAddedParticles();

  int32_t addVariableProperty(int32_t size, bool persistent);
  int32_t addFixedProperty(int32_t size, const void* value);
  int32_t getPropertyCount() const { return singleDataCount; }
  SingleData* getPropertyData(int32_t index) { return &singleData[index]; }
  char* getPropertyValueAt(int32_t index, int32_t particle);
  const char* getPropertyValueAt(int32_t index, int32_t particle) const;
  bool isDataFixed(int32_t index) const { return singleData[index].entryCount == 1; }

  int32_t getParticlePositionIndex() const { return m_positionIndex; }
  int32_t getVelocityIndex() const { return m_velocityIndex; }
  int32_t getForceIndex() const { return m_forceIndex; }
  int32_t getParticleIDIndex() const { return m_idIndex; }
  int32_t getMassPropIndex() const { return m_massIndex; }
  int32_t getRadiusPropIndex() const { return m_radiusIndex; }
  // -1 until an age property is added.
  int32_t getParticleAgeIndex() const { return m_ageIndex; }
  // Adds a persistent float age per particle, once and before the build; returns its index.
  int32_t addParticleAgeProperty();
  bool containsParticleRadiusProp() const { return m_radiusIndex != -1; }

  void getParticlePosition(VectorAccessor* accessor, int32_t first) const;
  void getParticleVelocity(VectorAccessor* accessor, int32_t first) const;
  void getParticleForce(VectorAccessor* accessor, int32_t first) const;
  void getParticleMass(FloatAccessor* accessor, int32_t first) const;
  void getParticleRadius(FloatAccessor* accessor, int32_t first) const;
  float* getParticlePositionStream() const { return reinterpret_cast<float*>(singleData[m_positionIndex].data); }

  // The common value when it is not 0, else the particle's entry; 0 when there is neither.
  float getParticleMassValue(int32_t i) const;
  float getParticleRadiusValue(int32_t i) const;
  float getParticleRadiusCommon() const { return m_radiusValue; }
  bool isParticleRadiusFixed() const { return m_radiusValue > 0.0f; }

  int32_t getParticleMaxCount() const { return m_maxCount; }
  int32_t getParticleCount() const { return m_particleCount; }
  int32_t getAddedParticleCount() const { return m_addedCount; }
  bool isBuilt() const { return m_built; }
  MemoryLayoutEnum getMemoryConfigurationLayout() const { return m_layout; }
  int32_t getResponseType() const { return m_responseType; }

  // The scratch list of max count indices; null while lent.
  int32_t* getTmpArray();
  void releaseTmpArray();

  // The system owns its grid; a new grid replaces (and deletes) the old one.
  void setGrid(KyPsGrid* grid);
  KyPsGrid* getGrid() const { return m_grid; }

 protected:
  int32_t findStructIndex(int32_t entryCount) const;

 private:
  float valueOf(float common, int32_t index, int32_t i) const;
  void setCommonOrProperty(float value, float deviation, bool variable, float& common, float& mean, int32_t& index);

  int32_t m_responseType = 2;
  int32_t m_positionIndex = -1, m_velocityIndex = -1, m_forceIndex = -1, m_idIndex = -1, m_massIndex = -1;
  int32_t m_ageIndex = -1;
  float m_radiusValue = 1.0f;
  float m_massValue = 1.0f;
  float m_radiusMean = 1.0f;  // value given to new particles of a per-particle radius
  float m_massMean = 1.0f;
  int32_t m_radiusIndex = -1;
  int32_t m_maxCount = 0;
  int32_t m_particleCount = 0;
  int32_t m_addedCount = 0;
  uint32_t m_nextId = 0;
  bool m_built = false;
  int32_t* m_tmpArray = nullptr;
  bool m_tmpArrayAvailable = false;
  KyPsGrid* m_grid = nullptr;
  MemoryLayoutEnum m_layout;
};

}  // namespace Ky
