/*
 * Keeps a named value whose type is picked at run time, a container of such values, and a base
 * class that lets an object carry one container. A kind tag says which slot of a value is live: a
 * setter fills its slot and the tag, the typed getters test the tag and fall back to shared
 * constants, and the as... conversions switch on it. The container finds values by name and
 * replaces one when the name is taken. The base class creates its container on first use and gives
 * a copied object a container of its own.
 */
#include "Ky/util/KyUserData.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace Ky {

namespace {

// Values handed out by reference when the kind does not match.
const std::string& emptyString() {
  // A function-local static is built on the first call and lives until the program ends, so a
  // reference to it outlasts the value that was asked.
  static const std::string value;
  return value;
}
const KyUserData::Vector3& zeroVector() {
  static const KyUserData::Vector3 value;
  return value;
}
const KyTransform& identityTransform() {
  static const KyTransform value;
  return value;
}
const KyUserData::Quaternion& defaultQuaternion() {
  static const KyUserData::Quaternion value;
  return value;
}
// Stands in for a name that is not found. Its kind is kNone, so asInteger gives 0 and asString an
// empty text.
const KyUserData& emptyUserData() {
  static const KyUserData value;
  return value;
}

// Reads a T from the start of the text and ignores the rest: "12.9" read as int gives 12. Text
// with no number at its start, or with one out of T's range, makes the extraction fail and gives
// the fallback.
template <typename T>
T parse(const std::string& text, T fallback) {
  std::istringstream in(text);
  T value{};
  if (!(in >> value)) return fallback;
  return value;
}

// Cuts toward zero, 3.9 to 3 and -3.9 to -3, and clamps at the ends of int, so 1e10 gives
// 2147483647 for a 32-bit int. The range tests must precede the cast, which is undefined for a
// double that int cannot hold.
int truncateToInt(double v) {
  // NaN compares false with both limits and would reach the cast, so it is caught first.
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

// The separator goes before an item, not after it, so there is no trailing comma and an empty
// range writes nothing.
template <typename It>
void writeList(std::ostringstream& out, It first, It last) {
  for (It it = first; it != last; ++it) {
    if (it != first) out << ", ";
    out << *it;
  }
}

}  // namespace

KyUserData::KyUserData()
    : m_kind(kNone), m_integer(0), m_real(0.0), m_pointer(nullptr), m_color(KyColor::WHITE) {}

KyUserData::KyUserData(const std::string& name) : KyUserData() { m_name = KyID(name); }

KyUserData::KyUserData(const std::string& name, bool value) : KyUserData(name) { setValueBoolean(value); }
KyUserData::KyUserData(const std::string& name, const std::string& value) : KyUserData(name) { setValueString(value); }
// Without this overload a string literal would convert to bool rather than to std::string, as a
// built-in conversion wins over a class one. Null is stored as an empty string.
KyUserData::KyUserData(const std::string& name, const char* value) : KyUserData(name) {
  setValueString(value ? value : "");
}
KyUserData::KyUserData(const std::string& name, int value) : KyUserData(name) { setValueInteger(value); }
KyUserData::KyUserData(const std::string& name, double value) : KyUserData(name) { setValueReal(value); }
KyUserData::KyUserData(const std::string& name, const Vector3& value) : KyUserData(name) { setValueKyVector3(value); }
KyUserData::KyUserData(const std::string& name, const KyTransform& value) : KyUserData(name) {
  setValueKyTransform(value);
}
KyUserData::KyUserData(const std::string& name, const Quaternion& value) : KyUserData(name) {
  setValueKyQuaternion(value);
}
// The static type of the pointer picks among these overloads; one without an overload of its own,
// such as int*, lands here.
KyUserData::KyUserData(const std::string& name, void* value) : KyUserData(name) { setPointerVoid(value); }
KyUserData::KyUserData(const std::string& name, KyAssembly* value) : KyUserData(name) { setPointerKyAssembly(value); }
KyUserData::KyUserData(const std::string& name, KyPart* value) : KyUserData(name) { setPointerKyPart(value); }
KyUserData::KyUserData(const std::string& name, KyCollisionGeometry* value) : KyUserData(name) {
  setPointerKyCollisionGeometry(value);
}
KyUserData::KyUserData(const std::string& name, KyConstraint* value) : KyUserData(name) {
  setPointerKyConstraint(value);
}
KyUserData::KyUserData(const std::string& name, KyAttachment* value) : KyUserData(name) {
  setPointerKyAttachment(value);
}
KyUserData::KyUserData(const std::string& name, KyAttachmentPoint* value) : KyUserData(name) {
  setPointerKyAttachmentPoint(value);
}
KyUserData::KyUserData(const std::string& name, KyBase* value) : KyUserData(name) { setPointerKyBase(value); }
KyUserData::KyUserData(const std::string& name, const KyColor& value) : KyUserData(name) { setValueKyColor(value); }

// Resets the slots as well as the kind, whereas the setValue functions below leave the other slots
// as they were. The name stays.
void KyUserData::clearValue() {
  m_kind = kNone;
  m_string.clear();
  m_integer = 0;
  m_real = 0.0;
  m_pointer = nullptr;
  m_vector = Vector3();
  m_color = KyColor::WHITE;
  m_transform = KyTransform();
  m_quaternion = Quaternion();
}

// The typed getters do not convert: an integer 5 gives an empty string here, while asString gives
// "5". The kind must be tested because a slot can still hold an older value after another setter
// has run.
const std::string& KyUserData::getValueString() const { return m_kind == kString ? m_string : emptyString(); }
const KyUserData::Vector3& KyUserData::getValueKyVector3() const { return m_kind == kVector ? m_vector : zeroVector(); }
const KyTransform& KyUserData::getValueKyTransform() const {
  return m_kind == kTransform ? m_transform : identityTransform();
}
const KyUserData::Quaternion& KyUserData::getValueKyQuaternion() const {
  return m_kind == kQuaternion ? m_quaternion : defaultQuaternion();
}
// A mismatch gives the same white that a caller may have stored, so the result alone does not tell
// the two apart.
const KyColor& KyUserData::getValueKyColor() const { return m_kind == kColor ? m_color : KyColor::WHITE; }

// Booleans share m_integer with the integer kind, which lets asBoolean treat both alike.
void KyUserData::setValueBoolean(bool value) {
  m_integer = value ? 1 : 0;
  m_kind = kBoolean;
}
void KyUserData::setValueString(const std::string& value) {
  m_string = value;
  m_kind = kString;
}
void KyUserData::setValueInteger(int value) {
  m_integer = value;
  m_kind = kInteger;
}
void KyUserData::setValueReal(double value) {
  m_real = value;
  m_kind = kReal;
}
void KyUserData::setValueKyVector3(const Vector3& value) {
  m_vector = value;
  m_kind = kVector;
}
void KyUserData::setValueKyTransform(const KyTransform& value) {
  m_transform = value;
  m_kind = kTransform;
}
void KyUserData::setValueKyQuaternion(const Quaternion& value) {
  m_quaternion = value;
  m_kind = kQuaternion;
}
void KyUserData::setValueKyColor(const KyColor& value) {
  m_color = value;
  m_kind = kColor;
}

std::string KyUserData::asString() const {
  // Indexed by m_kind - kPointerVoid, so the entries must follow the order of the pointer
  // enumerators, and those must be consecutive.
  static const char* const kPointerPrefix[] = {"(void *)",         "(KyAssembly *)",   "(KyPart *)",
                                               "(KyCollisionGeometry *)", "(KyConstraint *)", "(KyAttachment *)",
                                               "(KyAttachmentPoint *)",   "(KyBase *)"};
  std::ostringstream out;
  switch (m_kind) {
    case kNone:
      break;
    case kBoolean:
      out << (m_integer ? "true" : "false");
      break;
    case kString:
      return m_string;
    case kInteger:
      out << m_integer;
      break;
    case kReal:
      out << m_real;
      break;
    case kVector:
      out << "KyVector3(" << m_vector.x << ", " << m_vector.y << ", " << m_vector.z << ")";
      break;
    case kTransform:
      out << "KyVector3(";
      writeList(out, m_transform.data(), m_transform.data() + 16);
      out << ")";
      break;
    case kQuaternion:
      out << "KyQuaternion(...)";
      break;
    case kPointerVoid:
    case kPointerAssembly:
    case kPointerPart:
    case kPointerCollisionGeometry:
    case kPointerConstraint:
    case kPointerAttachment:
    case kPointerAttachmentPoint:
    case kPointerKyBase:
      out << kPointerPrefix[m_kind - kPointerVoid] << m_pointer;
      break;
    case kColor: {
      // The channels are copied into an array because writeList walks a range.
      const float c[4] = {m_color.r, m_color.g, m_color.b, m_color.a};
      out << "KyColor(";
      writeList(out, c, c + 4);
      out << ")";
      break;
    }
  }
  return out.str();
}

// A real is tested without truncation, so 0.5 is true here although asInteger gives 0. Vectors,
// transforms, quaternions, colors and kNone give false.
bool KyUserData::asBoolean() const {
  switch (m_kind) {
    case kBoolean:
    case kInteger:
      return m_integer != 0;
    case kString:
      return parse<bool>(m_string, false);
    case kReal:
      return m_real != 0.0;
    case kPointerVoid:
    case kPointerAssembly:
    case kPointerPart:
    case kPointerCollisionGeometry:
    case kPointerConstraint:
    case kPointerAttachment:
    case kPointerAttachmentPoint:
    case kPointerKyBase:
      return m_pointer != nullptr;
    default:
      return false;
  }
}

// Kinds that hold no number, pointers included, give 0, so a result of 0 does not prove that a
// number was stored.
int KyUserData::asInteger() const {
  switch (m_kind) {
    case kBoolean:
      return m_integer != 0 ? 1 : 0;
    case kString:
      return parse<int>(m_string, 0);
    case kInteger:
      return m_integer;
    case kReal:
      return truncateToInt(m_real);
    default:
      return 0;
  }
}

// Chooses by kind as asInteger does but keeps the fraction: the string "12.9" gives 12.9 here and
// 12 there.
double KyUserData::asDouble() const {
  switch (m_kind) {
    case kBoolean:
      return m_integer != 0 ? 1.0 : 0.0;
    case kString:
      return parse<double>(m_string, 0.0);
    case kInteger:
      return static_cast<double>(m_integer);
    case kReal:
      return m_real;
    default:
      return 0.0;
  }
}

KyUserDataContainer& KyUserDataContainer::operator=(const KyUserDataContainer& other) {
  // The clear() below would empty the source too if both sides were the same container.
  if (this == &other) return *this;
  m_data.clear();
  m_data = other.m_data;
  return *this;
}

// A missing name inserts nothing. A stored value may also be of kind kNone, so use hasData to tell
// the two cases apart.
const KyUserData& KyUserDataContainer::getData(const KyID& name) const {
  auto it = m_data.find(name);
  return it != m_data.end() ? *it : emptyUserData();
}

bool KyUserDataContainer::hasData(const KyID& name) const { return m_data.find(name) != m_data.end(); }

KyID KyUserDataContainer::setData(const KyUserData& data) {
  auto it = m_data.find(data.getNameID());
  // Inserting under a name already present would leave the old element in place, which is why the
  // other path erases it first.
  if (it == m_data.end()) return m_data.insert(data).first->getNameID();
  // The data may be the element it replaces: copy it before that element goes.
  const KyUserData copy(data);
  m_data.erase(it);
  return m_data.insert(copy).first->getNameID();
}

// Replaces the whole set: entries whose names are not in the new one are gone afterwards.
void KyUserDataContainer::setData(const DataSet& data) {
  if (&data != &m_data) m_data = data;
}

void KyUserDataContainer::removeData(const KyID& name) {
  auto it = m_data.find(name);
  if (it != m_data.end()) m_data.erase(it);
}

// The copy gets its own container, or none if the source has none, so the two destructors do not
// delete the same object.
KyBaseUserData::KyBaseUserData(const KyBaseUserData& other)
    : KyBase(other), m_userData(other.m_userData ? new KyUserDataContainer(*other.m_userData) : nullptr) {}

KyBaseUserData& KyBaseUserData::operator=(const KyBaseUserData& other) {
  if (this == &other) return *this;
  KyBase::operator=(other);
  // When the source has no container, this object's one is emptied rather than deleted, so
  // references obtained from userData() stay valid.
  if (other.m_userData)
    userData() = *other.m_userData;
  else if (m_userData)
    m_userData->clear();
  return *this;
}

KyBaseUserData::~KyBaseUserData() {
  if (m_userData) {
    m_userData->clear();
    delete m_userData;
  }
}

KyUserDataContainer& KyBaseUserData::userData() {
  if (!m_userData) m_userData = new KyUserDataContainer;
  return *m_userData;
}

// Reading through a const object also creates the container, as a reference needs something to
// refer to; m_userData has to be mutable for this.
const KyUserDataContainer& KyBaseUserData::userData() const {
  if (!m_userData) m_userData = new KyUserDataContainer;
  return *m_userData;
}

}  // namespace Ky
