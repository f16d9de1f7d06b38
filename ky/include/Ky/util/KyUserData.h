#pragma once
// Named values that hosts attach to engine objects. A KyUserData holds one value of one of
// sixteen kinds; every value field exists side by side and the kind says which one is current.
#include <cstdint>
#include <set>
#include <string>
#include <type_traits>

#include "Ky/KyCoreExport.h"
#include "Ky/KyForward.h"
#include "KyFoundation/KyBase.h"
#include "KyFoundation/KyColor.h"
#include "KyFoundation/KyID.h"
#include "KyMath/KyTransform.h"
#include "KyMath/QuaternionT.h"
#include "KyMath/Vector3T.h"

namespace Ky {

class KY_CORE_API KyUserData {
 public:
  using Vector3 = KyMath::Vector3T<double>;
  using Quaternion = KyMath::QuaternionT<double>;

  enum Kind : int32_t {
    kNone = 0,
    kBoolean = 1,
    kString = 2,
    kInteger = 3,
    kReal = 4,
    kVector = 5,
    kTransform = 6,
    kQuaternion = 7,
    kPointerVoid = 8,
    kPointerAssembly = 9,
    kPointerPart = 10,
    kPointerCollisionGeometry = 11,
    kPointerConstraint = 12,
    kPointerAttachment = 13,
    kPointerAttachmentPoint = 14,
    kPointerKyBase = 15,
    kColor = 16,
  };

  KyUserData();
  explicit KyUserData(const std::string& name);
  KyUserData(const std::string& name, bool value);
  KyUserData(const std::string& name, const std::string& value);
  // Without this a string literal would pick the boolean form.
  KyUserData(const std::string& name, const char* value);
  KyUserData(const std::string& name, int value);
  KyUserData(const std::string& name, double value);
  KyUserData(const std::string& name, const Vector3& value);
  KyUserData(const std::string& name, const KyTransform& value);
  KyUserData(const std::string& name, const Quaternion& value);
  KyUserData(const std::string& name, void* value);
  KyUserData(const std::string& name, KyAssembly* value);
  KyUserData(const std::string& name, KyPart* value);
  KyUserData(const std::string& name, KyCollisionGeometry* value);
  KyUserData(const std::string& name, KyConstraint* value);
  KyUserData(const std::string& name, KyAttachment* value);
  KyUserData(const std::string& name, KyAttachmentPoint* value);
  KyUserData(const std::string& name, KyBase* value);
  KyUserData(const std::string& name, const KyColor& value);
  KyUserData(const KyUserData&) = default;
  KyUserData& operator=(const KyUserData&) = default;

  std::string getName() const { return m_name.str(); }
  const KyID& getNameID() const { return m_name; }
  void setName(const std::string& name) { m_name = KyID(name); }

  // Names only.
  bool operator==(const KyUserData& o) const { return m_name == o.m_name; }
  bool operator!=(const KyUserData& o) const { return m_name != o.m_name; }
  bool operator<(const KyUserData& o) const { return m_name < o.m_name; }

  Kind getKind() const { return m_kind; }
  bool hasValue() const { return m_kind != kNone; }
  // Every value back to its default; the name stays.
  void clearValue();

  // A getter of another kind than the current one gives that kind's default.
  bool getValueBoolean() const { return m_kind == kBoolean && m_integer != 0; }
  int getValueInteger() const { return m_kind == kInteger ? m_integer : 0; }
  double getValueReal() const { return m_kind == kReal ? m_real : 0.0; }
  const std::string& getValueString() const;
  const Vector3& getValueKyVector3() const;
  const KyTransform& getValueKyTransform() const;
  const Quaternion& getValueKyQuaternion() const;
  const KyColor& getValueKyColor() const;
  void* getPointerVoid() const { return pointerOf(kPointerVoid); }
  KyAssembly* getPointerKyAssembly() const { return static_cast<KyAssembly*>(pointerOf(kPointerAssembly)); }
  KyPart* getPointerKyPart() const { return static_cast<KyPart*>(pointerOf(kPointerPart)); }
  KyCollisionGeometry* getPointerKyCollisionGeometry() const {
    return static_cast<KyCollisionGeometry*>(pointerOf(kPointerCollisionGeometry));
  }
  KyConstraint* getPointerKyConstraint() const { return static_cast<KyConstraint*>(pointerOf(kPointerConstraint)); }
  KyAttachment* getPointerKyAttachment() const { return static_cast<KyAttachment*>(pointerOf(kPointerAttachment)); }
  KyAttachmentPoint* getPointerKyAttachmentPoint() const {
    return static_cast<KyAttachmentPoint*>(pointerOf(kPointerAttachmentPoint));
  }
  KyBase* getPointerKyBase() const { return static_cast<KyBase*>(pointerOf(kPointerKyBase)); }

  // By value: bool, int, double, float (the real in single precision), std::string,
  // Vector3, KyTransform, Quaternion, KyColor.
  template <typename T>
  T getValue() const;

  void setValueBoolean(bool value);
  void setValueString(const std::string& value);
  void setValueInteger(int value);
  void setValueReal(double value);
  void setValueKyVector3(const Vector3& value);
  void setValueKyTransform(const KyTransform& value);
  void setValueKyQuaternion(const Quaternion& value);
  void setValueKyColor(const KyColor& value);
  void setPointerVoid(void* value) { setPointer(kPointerVoid, value); }
  void setPointerKyAssembly(KyAssembly* value) { setPointer(kPointerAssembly, value); }
  void setPointerKyPart(KyPart* value) { setPointer(kPointerPart, value); }
  void setPointerKyCollisionGeometry(KyCollisionGeometry* value) { setPointer(kPointerCollisionGeometry, value); }
  void setPointerKyConstraint(KyConstraint* value) { setPointer(kPointerConstraint, value); }
  void setPointerKyAttachment(KyAttachment* value) { setPointer(kPointerAttachment, value); }
  void setPointerKyAttachmentPoint(KyAttachmentPoint* value) { setPointer(kPointerAttachmentPoint, value); }
  void setPointerKyBase(KyBase* value) { setPointer(kPointerKyBase, value); }

  // Text conversions of the current value.
  std::string asString() const;
  bool asBoolean() const;
  // Reals truncate toward zero, saturating at the int range; NaN gives 0.
  int asInteger() const;
  double asDouble() const;

 private:
  void* pointerOf(Kind kind) const { return m_kind == kind ? m_pointer : nullptr; }
  void setPointer(Kind kind, void* value) {
    m_pointer = value;
    m_kind = kind;
  }

  KyID m_name;
  Kind m_kind;
  std::string m_string;
  int32_t m_integer;  // the boolean or the integer
  double m_real;
  void* m_pointer;
  Vector3 m_vector;
  KyColor m_color;
  KyTransform m_transform;
  Quaternion m_quaternion;
};

template <typename T>
T KyUserData::getValue() const {
  if constexpr (std::is_same<T, bool>::value) return getValueBoolean();
  else if constexpr (std::is_same<T, int>::value) return getValueInteger();
  else if constexpr (std::is_same<T, double>::value) return getValueReal();
  else if constexpr (std::is_same<T, float>::value) return static_cast<float>(getValueReal());
  else if constexpr (std::is_same<T, std::string>::value) return getValueString();
  else if constexpr (std::is_same<T, Vector3>::value) return getValueKyVector3();
  else if constexpr (std::is_same<T, KyTransform>::value) return getValueKyTransform();
  else if constexpr (std::is_same<T, Quaternion>::value) return getValueKyQuaternion();
  else if constexpr (std::is_same<T, KyColor>::value) return getValueKyColor();
  else static_assert(!std::is_same<T, T>::value, "KyUserData holds no value of this type");
}

inline bool operator<(const KyUserData& a, const KyID& b) { return a.getNameID() < b; }
inline bool operator<(const KyID& a, const KyUserData& b) { return a < b.getNameID(); }

// User data keyed by name: one element per name.
class KY_CORE_API KyUserDataContainer {
 public:
  // Ordered by name; the transparent comparison lets names be looked up without building an
  // element.
  using DataSet = std::set<KyUserData, std::less<>>;

  KyUserDataContainer() = default;
  KyUserDataContainer(const KyUserDataContainer&) = default;
  KyUserDataContainer& operator=(const KyUserDataContainer& other);
  ~KyUserDataContainer() = default;

  // The element of that name, else a shared empty user data.
  const KyUserData& getData(const KyID& name) const;
  const KyUserData& getData(const std::string& name) const { return getData(KyID(name)); }
  const KyUserData& getData(const char* name) const { return getData(KyID(name)); }
  bool hasData(const KyID& name) const;
  bool hasData(const std::string& name) const { return hasData(KyID(name)); }
  bool hasData(const char* name) const { return hasData(KyID(name)); }

  // Replaces any element of the same name; returns the stored element's name.
  KyID setData(const KyUserData& data);
  void setData(const DataSet& data);
  const DataSet& getData() const { return m_data; }
  size_t size() const { return m_data.size(); }
  void clear() { m_data.clear(); }

  void removeData(const KyID& name);
  void removeData(const std::string& name) { removeData(KyID(name)); }
  void removeData(const char* name) { removeData(KyID(name)); }

 private:
  DataSet m_data;
};

// The base of engine classes that carry user data; its container is made on first use. It
// adds no class-type number: identity passes straight to KyBase.
class KY_CORE_API KyBaseUserData : public KyBase {
 public:
  KyBaseUserData() = default;
  // Copies carry copies of the user data.
  KyBaseUserData(const KyBaseUserData& other);
  KyBaseUserData& operator=(const KyBaseUserData& other);
  ~KyBaseUserData() override;

  KyUserDataContainer& userData();
  const KyUserDataContainer& userData() const;
  bool hasUserData() const { return m_userData != nullptr; }

 private:
  mutable KyUserDataContainer* m_userData = nullptr;
};

}  // namespace Ky
