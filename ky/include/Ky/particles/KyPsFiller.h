#pragma once
// Fillers populate a particle system in one call, after its live particles: a box with a
// staggered lattice, or a planar rectangle with a square grid, with optional jitter drawn from
// the process-wide random stream. endFill initialises, counts and announces what was written.
#include <cstdint>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KyParticleSystem;
class KyPsPropertyInitializer;

class KY_CORE_API KyPsFiller {
 public:
  enum { kMaxInitializers = 20 };

  explicit KyPsFiller(int32_t count);
  // Copies hold references of their own on the initialisers.
  KyPsFiller(const KyPsFiller& other);
  KyPsFiller& operator=(const KyPsFiller& other);
  virtual ~KyPsFiller();

  // Records the system and the number of this fill: the count, limited by the room left.
  virtual void fill(KyParticleSystem* system);

  void setCount(int32_t count) { m_count = count; }
  int32_t getCount() const { return m_count; }
  // The particles of the last fill.
  int32_t getFillCount() const { return m_fillCount; }
  // Slot p (0 to 19) initialises property p of the filled particles in place of the system's.
  void setPropertyInitializer(KyPsPropertyInitializer* initializer, int32_t property);
  KyPsPropertyInitializer* getPropertyInitializer(int32_t property) const {
    return property >= 0 && property < kMaxInitializers ? m_initializers[property] : nullptr;
  }
  // Jitter of each coordinate, uniform within +-factor times the half step; 0 draws nothing.
  void setRandomFactor(double factor) { m_randomFactor = factor; }
  double getRandomFactor() const { return m_randomFactor; }

 protected:
  virtual void endFill();
  // Adds ((u 2a) - a) times the random factor to each component, one draw each, x, y, z.
  void addRandom(float* v, const float* a) const;

  KyPsPropertyInitializer* m_initializers[kMaxInitializers] = {};
  int32_t m_count = 0;
  int32_t m_fillCount = 0;
  KyParticleSystem* m_particleSystem = nullptr;
  double m_randomFactor = 0.0;

 private:
  void takeInitializers(const KyPsFiller& other);
  void releaseInitializers();
};

// An axis-aligned box of full extents `size`, centred on its frame's origin and optionally moved
// by a transform (four rows of four doubles, the fourth row the translation).
class KY_CORE_API KyPsBoxFiller : public KyPsFiller {
 public:
  KyPsBoxFiller(const float* size, const double (*transform)[4], int32_t count);

  void fill(KyParticleSystem* system) override;

  const int32_t* getCellCounts() const { return m_cellCounts; }
  float getSpacing() const { return m_spacing; }

 protected:
  explicit KyPsBoxFiller(int32_t count);

 private:
  // The lattice step and counts for n points; false when no lattice fits the box.
  bool settleLattice(int32_t n);

  double m_transform[4][4] = {};
  bool m_hasTransform = false;
  float m_size[3] = {0.0f, 0.0f, 0.0f};
  int32_t m_cellCounts[3] = {0, 0, 0};
  float m_spacing = 0.0f;
};

// A rectangle of lengths along two directions, centred on `origin`, filled with a square grid.
class KY_CORE_API KyPsSurfaceFiller : public KyPsFiller {
 public:
  // Normalises both direction arrays in place.
  KyPsSurfaceFiller(const float* origin, float* direction1, double length1, float* direction2, double length2,
                    int32_t count);

  void fill(KyParticleSystem* system) override;

 private:
  float m_direction1[3];
  float m_direction2[3];
  float m_origin[3];
  double m_length1;
  double m_length2;
};

}  // namespace Ky
