#pragma once
// How position-based particles meet the engine's contact machinery: the collision force model
// that only records close particle pairs (the system turns them into contact constraints), and
// the view of one part's part-contact constraints handed to intersect subscribers.
#include <cstdint>
#include <utility>

#include "Ky/KyCoreExport.h"
#include "Ky/contacts/KyDynamicsResponseInput.h"
#include "Ky/particles/KyPsCollisionForce.h"
#include "Ky/util/KySet.h"

namespace Ky {

class KyPart;
class KyParticleSystem;
class KyPsPBParticleSystem;
class KyPsPBPartContactConstraint;

class KY_CORE_API KyPsPBGatherContactsModel {
 public:
  using Pair = std::pair<int32_t, int32_t>;
  enum { kReservedPairs = 10000 };

  KyPsPBGatherContactsModel();
  KyPsPBGatherContactsModel(const KyPsPBGatherContactsModel& other);
  KyPsPBGatherContactsModel& operator=(const KyPsPBGatherContactsModel& other);
  ~KyPsPBGatherContactsModel();

  // Empties the set before a gathering pass; the reserved room stays.
  void init(KyParticleSystem* system);
  // Record (i, j); the bidirectional form also (j, i). The distances, positions and time step
  // are not used.
  void applyForceUnidirectional(float overlap, float distance, const float delta[3], int32_t i, int32_t j,
                                float* positionI, float* positionJ, double timeStep);
  void applyForceBidirectional(float overlap, float distance, const float delta[3], int32_t i, int32_t j,
                               float* positionI, float* positionJ, double timeStep);
  // The forms the collision force calls: a recorder needs no distance.
  void applyForceUnidirectional(int32_t i, int32_t j) { contacts.insert(Pair(i, j)); }
  void applyForceBidirectional(int32_t i, int32_t j) {
    contacts.insert(Pair(i, j));
    contacts.insert(Pair(j, i));
  }

  // Sorted by first then second index, without duplicates.
  const KySet<Pair>& getContacts() const { return contacts; }

 private:
  KySet<Pair> contacts;
};

template <>
struct KyPsCollisionModelSkipsDistance<KyPsPBGatherContactsModel> : std::true_type {};

extern template class KY_CORE_API KyPsCollisionForce<KyPsPBGatherContactsModel>;

// One part-contact constraint of a position-based particle and the particle.
class KY_CORE_API KyPsPBDynamicsContact {
 public:
  KyPsPBDynamicsContact(KyPsPBPartContactConstraint* constraint, int32_t particle)
      : constraint(constraint), particle(particle) {}
  KyPsPBPartContactConstraint* getConstraint() const { return constraint; }
  int32_t getParticleIndex() const { return particle; }

 private:
  KyPsPBPartContactConstraint* constraint;
  int32_t particle;
};

// The part contacts of one part: consecutive entries of the system's one-step part-contact
// container. Lives for one subscriber notification.
class KY_CORE_API KyPsPBDynamicsContactInput : public KyDynamicsResponseInput {
 public:
  // The numbers of the base: this class adds none of its own.
  bool isOfClassType(int type) const override { return type == getStaticClassType(); }
  bool isOfExactClassType(int type) const override { return type == getStaticClassType(); }
  int getExactClassType() const override { return getStaticClassType(); }
  ~KyPsPBDynamicsContactInput() override;

  KyPsPBDynamicsContactInput& operator=(const KyPsPBDynamicsContactInput& other) = default;

  KyPsPBParticleSystem* getParticleSystem() const { return system; }
  KyPart* getPart() const { return part; }
  uint64_t getContactCount() const { return contactCount; }
  // Contact k of the part; a null constraint and particle -1 for k at or past the count.
  KyPsPBDynamicsContact getContact(uint64_t k) const;

 protected:
  friend class KyPsPBParticleSystem;
  KyPsPBDynamicsContactInput(KyPsPBParticleSystem* system, KyPart* part, uint64_t firstContact, uint64_t contactCount)
      : system(system), part(part), firstContact(firstContact), contactCount(contactCount) {}
  KyPsPBDynamicsContactInput(const KyPsPBDynamicsContactInput&) = default;

 private:
  KyPsPBParticleSystem* system;
  KyPart* part;
  uint64_t firstContact;
  uint64_t contactCount;
};

}  // namespace Ky
