#include "CRegistry.h"

#include <cstring>

#include "ByteText.h"

namespace {

constexpr uint32_t kNameRoom = 260;  // value names, zero included
constexpr uint32_t kDataRoom = 2048;

std::unique_ptr<char[]> copyOf(const char* text) {
  const size_t size = std::strlen(text) + 1;
  std::unique_ptr<char[]> copy(new char[size]);
  std::memcpy(copy.get(), text, size);
  return copy;
}

}  // namespace

CRegistry::CRegistry(uint32_t flags) : flags_(flags) {}

CRegistry::~CRegistry() { CloseKey(); }

void CRegistry::CloseKey() {
  if (key_) {
    KyRegistry::closeKey(key_);
    key_ = nullptr;
  }
}

bool CRegistry::OpenKey(const char* subKey, KyRegistry::Key parent, uint32_t access) {
  if (flags_ & CREG_CREATE)
    return KyRegistry::openOrCreateKey(parent, subKey, access | KyRegistry::ACCESS_CREATE_SUB_KEY, &key_) ==
           KyRegistry::SUCCESS;
  return KyRegistry::openKey(parent, subKey, access, &key_) == KyRegistry::SUCCESS;
}

bool CRegistry::KeyExists(const char* subKey, KyRegistry::Key parent) {
  CRegistry probe;
  return KyRegistry::openKey(parent, subKey, KyRegistry::ACCESS_QUERY, &probe.key_) == KyRegistry::SUCCESS;
}

bool CRegistry::Open(const char* subKey, KyRegistry::Key parent, uint32_t access, bool reopenOnly) {
  if (!subKey) subKey = "";
  if (!reopenOnly) {
    if (!keyName_ || ByteText::compareNoCase(keyName_.get(), subKey) != 0) {
      entries_.clear();
      keyName_ = copyOf(subKey);
    }
    parentKey_ = parent;
  }
  CloseKey();
  if ((flags_ & CREG_AUTOOPEN) && !reopenOnly)
    access = KyRegistry::ACCESS_QUERY | KyRegistry::ACCESS_CREATE_SUB_KEY;
  if (!OpenKey(subKey, parent, access)) return false;
  return reopenOnly || Refresh();
}

bool CRegistry::EnsureOpen(uint32_t access) {
  if (key_) return true;
  if (!(flags_ & CREG_AUTOOPEN)) return true;
  return OpenKey(keyName_ ? keyName_.get() : "", parentKey_, access);
}

bool CRegistry::Refresh() {
  if ((flags_ & CREG_AUTOOPEN) && !EnsureOpen(KyRegistry::ACCESS_QUERY)) return false;
  if (!key_) return false;
  uint32_t count = 0;
  if (KyRegistry::countValues(key_, &count) != KyRegistry::SUCCESS) return false;

  std::unique_ptr<char[]> data(new char[kDataRoom]);
  char name[kNameRoom];
  const uint32_t saved = flags_;
  flags_ = (flags_ & ~CREG_AUTOOPEN) | CREG_LOADING;
  if (entries_.capacity() < count) entries_.reserve(count);

  for (uint32_t i = 0; i < count; ++i) {
    uint32_t nameRoom = kNameRoom;
    uint32_t dataRoom = kDataRoom;
    uint32_t type = 0;
    if (KyRegistry::enumValue(key_, i, name, &nameRoom, &type, data.get(), &dataRoom) != KyRegistry::SUCCESS)
      continue;
    switch (type) {
      case KyRegistry::TYPE_STRING:
        (*this)[name].AssignText(data.get(), dataRoom);
        break;
      case KyRegistry::TYPE_BINARY:
        (*this)[name].SetBinary(reinterpret_cast<const unsigned char*>(data.get()), dataRoom);
        break;
      case KyRegistry::TYPE_DWORD: {
        // Little-endian; a shorter value reads as if padded with zero bytes.
        uint32_t number = 0;
        for (uint32_t b = 0; b < 4 && b < dataRoom; ++b)
          number |= static_cast<uint32_t>(static_cast<unsigned char>(data[b])) << (8 * b);
        (*this)[name] = number;
        break;
      }
      case KyRegistry::TYPE_MULTI_STRING:
        (*this)[name].SetMulti(data.get(), dataRoom);
        break;
      default:
        break;
    }
  }

  flags_ = saved;
  if ((flags_ & CREG_AUTOOPEN) && key_) CloseKey();
  return true;
}

CRegEntry& CRegistry::operator[](const char* name) {
  if (!name) name = "";
  const uint32_t hash = ByteText::hashNoCase(name);
  for (size_t i = entries_.size(); i-- > 0;) {
    CRegEntry& entry = *entries_[i];
    if (entry.nameHash_ == hash && ByteText::compareNoCase(entry.Name(), name) == 0) return entry;
  }
  entries_.emplace_back(new CRegEntry(this, name));
  return *entries_.back();
}
