#include "CRegistry.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "ByteText.h"

namespace {

constexpr uint32_t kNameRoom = 260;  // first room for value names, zero included
constexpr uint32_t kDataRoom = 2048;  // first room for data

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

  std::vector<char> data(kDataRoom);
  std::vector<char> name(kNameRoom);
  // Folded names of this load: a later value whose name differs only in case is not the one
  // the registry answers for that name.
  std::unordered_set<std::string> seen;
  const uint32_t saved = flags_;
  flags_ = (flags_ & ~CREG_AUTOOPEN) | CREG_LOADING;
  if (entries_.capacity() < count) entries_.reserve(count);

  for (uint32_t i = 0; i < count; ++i) {
    uint32_t nameRoom = 0;
    uint32_t dataRoom = 0;
    uint32_t type = 0;
    int32_t result = KyRegistry::MORE_DATA;
    // A room too small grows and the read is tried again: the data room comes back with the
    // size needed, the name room does not and is doubled. Each try grows one room, so a
    // value that keeps changing size still ends the loop.
    for (int attempt = 0; attempt < 64 && result == KyRegistry::MORE_DATA; ++attempt) {
      nameRoom = static_cast<uint32_t>(name.size());
      dataRoom = static_cast<uint32_t>(data.size());
      result = KyRegistry::enumValue(key_, i, name.data(), &nameRoom, &type, data.data(), &dataRoom);
      if (result != KyRegistry::MORE_DATA) break;
      if (dataRoom > data.size()) {
        data.resize(dataRoom);
      } else if (name.size() < UINT32_MAX / 2) {
        name.resize(name.size() * 2);
      } else {
        break;
      }
    }
    if (result != KyRegistry::SUCCESS) continue;
    const size_t nameLength = nameRoom;
    std::string folded(name.data(), std::min<size_t>(nameLength, CRegEntry::kTextRoom - 1));
    for (char& c : folded)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!seen.insert(std::move(folded)).second) continue;
    switch (type) {
      case KyRegistry::TYPE_STRING:
        Find(name.data(), nameLength).AssignText(data.data(), dataRoom);
        break;
      case KyRegistry::TYPE_BINARY:
        Find(name.data(), nameLength).SetBinary(reinterpret_cast<const unsigned char*>(data.data()), dataRoom);
        break;
      case KyRegistry::TYPE_DWORD: {
        // Little-endian; a shorter value reads as if padded with zero bytes.
        uint32_t number = 0;
        for (uint32_t b = 0; b < 4 && b < dataRoom; ++b)
          number |= static_cast<uint32_t>(static_cast<unsigned char>(data[b])) << (8 * b);
        Find(name.data(), nameLength) = number;
        break;
      }
      case KyRegistry::TYPE_MULTI_STRING:
        Find(name.data(), nameLength).SetMulti(data.data(), dataRoom);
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
  return Find(name, std::strlen(name));
}

CRegEntry& CRegistry::Find(const char* name, size_t length) {
  // Entries keep their names cut; a lookup by the whole name must find them.
  length = std::min(length, CRegEntry::kTextRoom - 1);
  const uint32_t hash = ByteText::hashNoCase(name, length);
  for (size_t i = entries_.size(); i-- > 0;) {
    CRegEntry& entry = *entries_[i];
    if (entry.nameHash_ == hash && ByteText::equalNoCase(entry.name_.get(), entry.nameLength_, name, length))
      return entry;
  }
  entries_.emplace_back(new CRegEntry(this, name, length));
  return *entries_.back();
}
