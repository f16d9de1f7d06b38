#pragma once
// A view of one pair's chain of dynamics contacts, valid only during the call it is handed to.
#include "Ky/KyCoreExport.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/contacts/KyDynamicsResponseInput.h"

namespace Ky {

class KyCollisionPairRequest;
class KyIntersectResult;

class KY_CORE_API KyDynamicsContactInput : public KyDynamicsResponseInput {
  KY_DECLARE_CLASS_TYPE(KyDynamicsContactInput, 276)

 public:

  // Walks the chain from its first contact; the end is null.
  class KY_CORE_API DynamicsContactIterator {
   public:
    explicit DynamicsContactIterator(KyDynamicsContact* contact = nullptr) : m_contact(contact) {}
    DynamicsContactIterator& operator++();
    DynamicsContactIterator operator++(int) {
      DynamicsContactIterator before = *this;
      ++*this;
      return before;
    }
    KyDynamicsContact* operator*() const { return m_contact; }
    bool operator==(const DynamicsContactIterator& o) const { return m_contact == o.m_contact; }
    bool operator!=(const DynamicsContactIterator& o) const { return m_contact != o.m_contact; }

   private:
    KyDynamicsContact* m_contact;
  };

  explicit KyDynamicsContactInput(KyDynamicsContact* first = nullptr) : m_first(first) {}
  KyDynamicsContactInput(const KyDynamicsContactInput& other) : KyDynamicsResponseInput(), m_first(other.m_first) {}
  KyDynamicsContactInput& operator=(const KyDynamicsContactInput& other) {
    m_first = other.m_first;
    return *this;
  }

  KyDynamicsContact* getFirstContact() const { return m_first; }
  DynamicsContactIterator dynamicsContactBegin() const { return DynamicsContactIterator(m_first); }
  DynamicsContactIterator dynamicsContactEnd() const { return DynamicsContactIterator(); }

  // Runs the chain's enabled contacts through the pair's contact simplification (under request
  // when given) and writes the kept ones back with their groups; the others leave the world.
  void recomputeContactGroups(KyIntersectResult* result, KyCollisionPairRequest* request = nullptr);
  // A copy of the contact appended to its chain as a group of its own; the end iterator when the
  // world can make no further contact.
  DynamicsContactIterator addDuplicateContact(DynamicsContactIterator contact);

 private:
  KyDynamicsContact* m_first;
};

}  // namespace Ky
