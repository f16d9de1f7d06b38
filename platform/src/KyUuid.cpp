/*
 * Holds a 16-byte UUID taken from text, raw bytes, a name or, for a default-constructed object, a
 * random draw put off until the first read. Reads go through getUUid(), which makes that draw and
 * keeps it, so comparing, copying or printing an unset object fixes its value. Text that does not
 * parse gives the all-zero UUID, equal to NullUuid(). createFromName() gives equal names equal
 * UUIDs.
 */
#include "KyPlatform/KyUuid.h"

#include <algorithm>
#include <boost/uuid/name_generator_sha1.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid.hpp>
#include <boost/uuid/uuid_io.hpp>
#include <cctype>
#include <cstring>
#include <mutex>

#include "KyPlatform/KyLog.h"

namespace KySim {
namespace {

// Braces and dashes anywhere are ignored; exactly 32 hex digits must remain.
bool parseUuidText(const std::string& text, uint8_t bytes[16]) {
  char digits[32];
  size_t n = 0;
  for (char c : text) {
    if (c == '{' || c == '}' || c == '-') continue;
    // The count is tested before storing, so a 33rd digit fails the parse instead of running past
    // the buffer.
    if (n == 32 || !std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits[n++] = c;
  }
  if (n != 32) return false;
  auto value = [](char c) -> uint8_t {
    if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
    return static_cast<uint8_t>(std::tolower(static_cast<unsigned char>(c)) - 'a' + 10);
  };
  // Two digits make one byte, high half first: "4F" gives 4 << 4 | 15 = 79.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(value(digits[2 * i]) << 4 | value(digits[2 * i + 1]));
  return true;
}

boost::uuids::uuid toBoost(const uint8_t bytes[16]) {
  boost::uuids::uuid u;
  std::memcpy(u.data, bytes, 16);
  return u;
}

// Seeded once per process from the system's random source. Different UUIDs may be read on
// different threads, so the shared generator is locked.
boost::uuids::uuid nextRandomUuid() {
  static boost::uuids::random_generator generator;
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  return generator();
}

const KyUuid& nameSpace() {
  static const KyUuid ns("{E27A6542-B17C-4A04-83A6-882EEACA5A9B}");
  return ns;
}

}  // namespace

KyUuid::KyUuid() : m_bytes{}, m_set(false) {}

KyUuid::KyUuid(const std::string& text) : m_bytes{}, m_set(true) {
  if (!parseUuidText(text, m_bytes)) {
    std::memset(m_bytes, 0, sizeof m_bytes);
    Ky::LogDebug("KyUuid: '%s' is not a valid UUID. Use KyUuid::createFromName()\n", text.c_str());
  }
}

KyUuid::KyUuid(const uint8_t bytes[16]) : m_set(true) { std::memcpy(m_bytes, bytes, sizeof m_bytes); }

// Reads the source through getUUid() so that an unset one draws its value now; copying its raw
// fields would let the two objects draw different UUIDs later.
KyUuid::KyUuid(const KyUuid& other) : m_set(true) { std::memcpy(m_bytes, other.getUUid(), sizeof m_bytes); }

KyUuid& KyUuid::operator=(const KyUuid& other) {
  // memmove, because in a self-assignment source and target are the same bytes.
  std::memmove(m_bytes, other.getUUid(), sizeof m_bytes);
  m_set = true;
  return *this;
}

const uint8_t* KyUuid::getUUid() const {
  if (!m_set) {
    const boost::uuids::uuid u = nextRandomUuid();
    std::memcpy(m_bytes, u.data, sizeof m_bytes);
    m_set = true;
  }
  return m_bytes;
}

bool KyUuid::operator==(const KyUuid& other) const { return std::memcmp(getUUid(), other.getUUid(), 16) == 0; }
bool KyUuid::operator!=(const KyUuid& other) const { return !(*this == other); }
bool KyUuid::operator<(const KyUuid& other) const { return std::memcmp(getUUid(), other.getUUid(), 16) < 0; }
bool KyUuid::operator>(const KyUuid& other) const { return std::memcmp(getUUid(), other.getUUid(), 16) > 0; }

std::string KyUuid::toString() const { return boost::uuids::to_string(toBoost(getUUid())); }

const uint8_t* KyUuid::getBytes() const { return getUUid(); }

// An unset object gets its random value here and so does not count as null, while one built from
// invalid text does.
bool KyUuid::isNull() const {
  const uint8_t* b = getUUid();
  return std::all_of(b, b + 16, [](uint8_t v) { return v == 0; });
}

const KyUuid& KyUuid::NullUuid() {
  static const KyUuid null("00000000-0000-0000-0000-000000000000");
  return null;
}

KyUuid KyUuid::createFromName(const std::string& name) {
  uint8_t bytes[16];
  // A name that is itself UUID text keeps that value; other names are hashed with SHA-1 inside the
  // fixed namespace.
  if (parseUuidText(name, bytes)) return KyUuid(bytes);
  boost::uuids::name_generator_sha1 generator(toBoost(nameSpace().getBytes()));
  const boost::uuids::uuid u = generator(name);
  return KyUuid(u.data);
}

}  // namespace KySim
