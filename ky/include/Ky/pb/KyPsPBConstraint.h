#pragma once
// Position-based constraint records. A record is shared by the containers that list it: each
// holder owns one count (`duplicate` adds one, `destroy` gives one back). Contact records come in
// large numbers every step from fixed-size pools; a record whose `pool` is null was made with
// `new` by a host and is deleted when its last holder lets it go.
#include <cstdint>
#include <functional>
#include <new>

#include "Ky/KyCoreExport.h"
#include "Ky/util/KyMemoryPool.h"
#include "Ky/pb/KyPsPBContactProperties.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KyCollisionGeometry;
class KyPart;
class KyPsPBConstraint;
class KyPsPBConstraintPoolBase;

// The function that solves one constraint type for one record and iteration: (particle1,
// particle2 or -1, record, iteration, time step, position1, position2 or null, correction1,
// correction2); the result is the number of active sub-constraints, 0 when it did nothing.
using KyPsPBConstraintFunction =
    std::function<unsigned char(int, int, KyPsPBConstraint*, unsigned, double, float*, float*, float*, float*)>;

class KY_CORE_API KyPsPBConstraint {
 public:
  KyPsPBConstraint() = default;
  // Copies carry every field, the pool and the holder count included.
  KyPsPBConstraint(const KyPsPBConstraint&) = default;
  KyPsPBConstraint& operator=(const KyPsPBConstraint&) = default;
  KyPsPBConstraint(KyPsPBConstraint&& other) : KyPsPBConstraint(static_cast<const KyPsPBConstraint&>(other)) {}
  KyPsPBConstraint& operator=(KyPsPBConstraint&& other) { return *this = static_cast<const KyPsPBConstraint&>(other); }
  virtual ~KyPsPBConstraint() = default;

  // One more holder; the record is shared, not copied.
  KyPsPBConstraint* duplicate() {
    if (refCount != UINT16_MAX) ++refCount;  // a saturated record is kept for good, never freed early
    return this;
  }
  // One holder less. At 0 a pool record goes back to its pool; a record without a pool (made with
  // `new`) is deleted.
  inline void destroy();

  bool isEnabled() const { return enabled; }
  void enable(bool on) { enabled = on; }
  uint16_t getRefCount() const { return refCount; }

  // Force and correction conversions over a time step h: F = (m/h^2) x, x = (F/m) h^2.
  static KyMath::Vector3T<float> computeForce(const KyMath::Vector3T<float>& a, const KyMath::Vector3T<float>& b,
                                              float mass, double h);
  static KyMath::Vector3T<double> computeForce(const KyMath::Vector3T<double>& a, const KyMath::Vector3T<double>& b,
                                               double mass, double h);
  static KyMath::Vector3T<double> computeForce(const KyMath::Vector3T<double>& delta, double mass, double h);
  static KyMath::Vector3T<double> computePositionCorrection(const KyMath::Vector3T<double>& force, double mass,
                                                            double h);
  static KyMath::Vector3T<double> computePositionCorrectionPerUnitMass(const KyMath::Vector3T<double>& force,
                                                                      double h);

  KyPsPBConstraintPoolBase* pool = nullptr;
  bool enabled = true;
  uint16_t refCount = 1;
};

// Keeps two particles at a given distance; moves only the first one (each side gets its own entry).
class KY_CORE_API KyPsPBDistanceConstraint : public KyPsPBConstraint {
 public:
  KyPsPBDistanceConstraint() = default;
  KyPsPBDistanceConstraint(const KyPsPBDistanceConstraint&) = default;
  KyPsPBDistanceConstraint& operator=(const KyPsPBDistanceConstraint&) = default;
  KyPsPBDistanceConstraint(KyPsPBDistanceConstraint&& o) : KyPsPBDistanceConstraint(static_cast<const KyPsPBDistanceConstraint&>(o)) {}
  KyPsPBDistanceConstraint& operator=(KyPsPBDistanceConstraint&& o) { return *this = static_cast<const KyPsPBDistanceConstraint&>(o); }
  ~KyPsPBDistanceConstraint() override = default;

  // correction1 = (|x2 - x1| - restLength) along x2 - x1; returns 1.
  static unsigned char constraintFn(int particle1, int particle2, KyPsPBConstraint* constraint, unsigned iteration,
                                    double timeStep, float* position1, float* position2, float* correction1,
                                    float* correction2);

  float restLength = 0.0f;
};

// A particle touching a rigid part. The cached values are -1.0 until the functions compute them.
class KY_CORE_API KyPsPBPartContactConstraint : public KyPsPBConstraint {
 public:
  KyPsPBPartContactConstraint() = default;
  KyPsPBPartContactConstraint(const KyPsPBPartContactConstraint&) = default;
  KyPsPBPartContactConstraint& operator=(const KyPsPBPartContactConstraint&) = default;
  KyPsPBPartContactConstraint(KyPsPBPartContactConstraint&& o) : KyPsPBPartContactConstraint(static_cast<const KyPsPBPartContactConstraint&>(o)) {}
  KyPsPBPartContactConstraint& operator=(KyPsPBPartContactConstraint&& o) { return *this = static_cast<const KyPsPBPartContactConstraint&>(o); }
  ~KyPsPBPartContactConstraint() override = default;

  KyPart* part = nullptr;
  KyCollisionGeometry* collisionGeometry = nullptr;
  double normal[3] = {0.0, 0.0, 0.0};    // unit, from the part towards the particle
  double position[3] = {0.0, 0.0, 0.0};  // contact point on the part, world frame
  KyPsPBContactProperties properties;
  double partForce[3] = {0.0, 0.0, 0.0};  // what the particle exerts on the part
  double positionFactor = -1.0;
  double velocityFactor = -1.0;
  double bridgeEquilibrium = -1.0;
  double bridgeBudget = -1.0;
  bool applyForceToPart = true;
  // The part's inverse mass at the contact along the normal, times the number of particles it
  // touches in the step; 0 holds the part still within the solve. The step sets it for parts
  // that nothing but particles holds.
  double partInverseMass = 0.0;
  double partShift[3] = {0.0, 0.0, 0.0};  // the part's own move within the solve, world frame
  // Set when the particle began the step inside a part held still: the height along the normal
  // its start position lay under, which the step's velocity does not count as motion.
  bool startInside = false;
  double startLevel = 0.0;
};

// Two particles touching. Factors and bridge budgets per particle, -1.0 until computed.
class KY_CORE_API KyPsPBContactConstraint : public KyPsPBConstraint {
 public:
  KyPsPBContactConstraint() = default;
  KyPsPBContactConstraint(const KyPsPBContactConstraint&) = default;
  KyPsPBContactConstraint& operator=(const KyPsPBContactConstraint&) = default;
  KyPsPBContactConstraint(KyPsPBContactConstraint&& o) : KyPsPBContactConstraint(static_cast<const KyPsPBContactConstraint&>(o)) {}
  KyPsPBContactConstraint& operator=(KyPsPBContactConstraint&& o) { return *this = static_cast<const KyPsPBContactConstraint&>(o); }
  ~KyPsPBContactConstraint() override = default;

  KyPsPBContactProperties properties;
  double positionFactor1 = -1.0;
  double velocityFactor1 = -1.0;
  double positionFactor2 = -1.0;
  double velocityFactor2 = -1.0;
  double bridgeEquilibrium = -1.0;
  double bridgeBudget1 = -1.0;
  double bridgeBudget2 = -1.0;
};

// Fixed-size slots for records; a freed slot is the next one handed out. Not copyable: two
// owners would free the same blocks. Records still in use when the pool goes become invalid.
class KY_CORE_API KyPsPBConstraintPoolBase {
 public:
  KyPsPBConstraintPoolBase(uint64_t slotSize, uint64_t initialCount);
  virtual ~KyPsPBConstraintPoolBase();
  KyPsPBConstraintPoolBase(const KyPsPBConstraintPoolBase&) = delete;
  KyPsPBConstraintPoolBase& operator=(const KyPsPBConstraintPoolBase&) = delete;

  // A default record with this pool, one holder and enabled; null when no slot can be had.
  virtual KyPsPBConstraint* create() = 0;

  KyMemoryPool& getMemoryPool() { return memoryPool; }
  const KyMemoryPool& getMemoryPool() const { return memoryPool; }

  // A released slot goes to the front of the free list: the next create hands it out first.
  // The slots stay the memory pool's, which frees them with its blocks.
  void giveSlot(void* slot) {
    *static_cast<void**>(slot) = freeSlots;
    freeSlots = slot;
  }

 protected:
  void* takeFreeSlot() {
    void* slot = freeSlots;
    if (slot) freeSlots = *static_cast<void**>(slot);
    return slot;
  }
  // Says at DEBUG that the memory pool gave no slot.
  static void noRecord();
  KyMemoryPool memoryPool;
  void* freeSlots = nullptr;  // released slots, kept here so a steady step makes no call
};

template <class T>
class KY_CORE_API KyPsPBConstraintPool : public KyPsPBConstraintPoolBase {
 public:
  explicit KyPsPBConstraintPool(uint64_t initialCount) : KyPsPBConstraintPoolBase(sizeof(T), initialCount) {}
  KyPsPBConstraint* create() override {
    void* slot = takeFreeSlot();
    if (!slot) slot = memoryPool.get<T>();
    if (!slot) {
      noRecord();
      return nullptr;
    }
    T* record = ::new (slot) T;  // every field has its default: no zeroing pass first
    record->pool = this;
    return record;
  }
};

// Making and releasing records is the hot path of every step: both stay inline.
inline void KyPsPBConstraint::destroy() {
  // A saturated count is never given back: the record outlives its holders rather than dangle.
  if (refCount == 0 || refCount == UINT16_MAX) return;
  if (--refCount != 0) return;
  KyPsPBConstraintPoolBase* owner = pool;
  if (!owner) {
    delete this;
    return;
  }
  pool = nullptr;
  this->~KyPsPBConstraint();
  owner->giveSlot(this);
}


}  // namespace Ky
