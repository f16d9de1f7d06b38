#pragma once
// A view of one pair's chain of dynamics contacts, valid only during the call it is handed to.
#include "Ky/KyCoreExport.h"
#include "Ky/KyDynamicsContact.h"
#include "Ky/KyDynamicsResponseInput.h"

namespace Ky {

class KY_CORE_API KyDynamicsContactInput : public KyDynamicsResponseInput {
 public:
  static int getStaticClassType() { return 276; }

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
  const char* getClassName() const override { return "KyDynamicsContactInput"; }

  KyDynamicsContact* getFirstContact() const { return m_first; }
  DynamicsContactIterator dynamicsContactBegin() const { return DynamicsContactIterator(m_first); }
  DynamicsContactIterator dynamicsContactEnd() const { return DynamicsContactIterator(); }

 private:
  KyDynamicsContact* m_first;
};

}  // namespace Ky
