#pragma once
// An observing pointer to an engine object: it subscribes to its target's deletion and becomes
// null when the target dies. Assigning an object that is not a T leaves it null and logs why,
// instead of letting a wrong cast through.
#include <functional>
#include <typeinfo>

#include "Ky/KyCoreExport.h"
#include "KyFoundation/KyBase.h"

namespace Ky {

namespace KyPointerDetail {
// Logs the refused assignment of object into a pointer of type target that holds current.
KY_CORE_API void logIncompatible(const KyBase* object, const std::type_info& target, const KyBase* current);
}  // namespace KyPointerDetail

template <typename T>
class KyPointer : public KyBase::Subscriber {
 public:
  KyPointer() : m_target(nullptr) {}
  KyPointer(T* target) : m_target(nullptr) { changeTo(target); }
  // A copy watches the same target on its own.
  KyPointer(const KyPointer& other) : KyBase::Subscriber(), m_target(nullptr) { changeTo(other.m_target); }

  KyPointer& operator=(const KyPointer& other) {
    if (other.m_target != m_target) changeTo(other.m_target);
    return *this;
  }
  KyPointer& operator=(KyBase* object) {
    if (object != static_cast<KyBase*>(m_target)) changeTo(object);
    return *this;
  }

  ~KyPointer() override {
    if (m_target) static_cast<KyBase*>(m_target)->removeSubscriber(KyBase::kEventDeleted, this);
  }

  // Its target died.
  void notify(int, KyBase*) override { m_target = nullptr; }

  void changeTo(KyBase* object) {
    T* typed = nullptr;
    if (object) {
      typed = dynamic_cast<T*>(object);
      if (!typed) KyPointerDetail::logIncompatible(object, typeid(T), m_target);
    }
    if (m_target) static_cast<KyBase*>(m_target)->removeSubscriber(KyBase::kEventDeleted, this);
    m_target = typed;
    if (m_target) static_cast<KyBase*>(m_target)->addSubscriber(KyBase::kEventDeleted, this);
  }

  T* get() const { return m_target; }
  T* operator->() const { return m_target; }
  T& operator*() const { return *m_target; }
  operator T*() const { return m_target; }
  explicit operator bool() const { return m_target != nullptr; }

  // Pointers compare by target address, so they can key ordered containers.
  bool operator==(const KyPointer& o) const { return m_target == o.m_target; }
  bool operator!=(const KyPointer& o) const { return m_target != o.m_target; }
  bool operator<(const KyPointer& o) const { return std::less<T*>()(m_target, o.m_target); }

 private:
  T* m_target;
};

}  // namespace Ky
