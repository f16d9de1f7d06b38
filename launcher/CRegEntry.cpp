/*
 * Holds one registry value in memory and passes assignments on to the owner's key. The type tag
 * tells which form is current: text, number, bytes or a list of texts. Assignments set the tag
 * before writing, because the write passes it along; reads may first have the owner refresh, then
 * convert from the current form. The owner's flags and key steer both directions, so the owner
 * must outlive the entry.
 */
#include "CRegEntry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ByteText.h"
#include "CRegistry.h"

CRegEntry::CRegEntry(CRegistry* owner, const char* name, size_t length)
    : nameLength_(std::min(length, kTextRoom - 1)), owner_(owner) {
  name_.reset(new char[nameLength_ + 1]);
  std::memcpy(name_.get(), name, nameLength_);
  name_[nameLength_] = '\0';
  // The hash covers the name as stored, after any cut to kTextRoom - 1 bytes.
  nameHash_ = ByteText::hashNoCase(name_.get(), nameLength_);
}

CRegEntry::~CRegEntry() = default;

// The buffer is made on first need and keeps its size.
void CRegEntry::EnsureText() {
  if (!text_) {
    text_.reset(new char[kTextRoom]);
    text_[0] = '\0';
  }
}

void CRegEntry::WriteBack(const void* data, uint32_t size) {
  CRegistry& owner = *owner_;
  // While the owner is loading, nothing is written. Otherwise an auto-open owner has its key
  // opened for this write and closed after it; without that flag, only a key already open is
  // written to.
  if (!(owner.flags_ & CREG_LOADING)) {
    const bool autoOpen = owner.flags_ & CREG_AUTOOPEN;
    if (autoOpen ? owner.EnsureOpen(KyRegistry::ACCESS_SET) : owner.key_ != nullptr)
      if (owner.key_) KyRegistry::setKeyValue(owner.key_, name_.get(), type_, data, size);
    if (autoOpen) owner.CloseKey();
  }
  assigned_ = true;
}

void CRegEntry::RereadBeforeRead() {
  CRegistry& owner = *owner_;
  if (!(owner.flags_ & CREG_AUTOREFRESH) || (owner.flags_ & CREG_LOADING)) return;
  if (owner.flags_ & CREG_AUTOOPEN) {
    if (owner.EnsureOpen(KyRegistry::ACCESS_QUERY)) owner.Refresh();
  } else if (owner.key_) {
    owner.Refresh();
  }
}

void CRegEntry::AssignText(const char* text, size_t size) {
  EnsureText();
  type_ = KyRegistry::TYPE_STRING;
  ByteText::copyCut(text_.get(), text, size, kTextRoom);
  fresh_ = true;
}

CRegEntry& CRegEntry::operator=(const char* text) {
  if (!text) text = "";
  const size_t length = std::strlen(text);
  AssignText(text, length);
  // The registry keeps the whole text, not just what the buffer holds.
  WriteBack(text, static_cast<uint32_t>(std::min<size_t>(length + 1, UINT32_MAX)));
  return *this;
}

CRegEntry& CRegEntry::operator=(uint32_t number) {
  type_ = KyRegistry::TYPE_DWORD;
  fresh_ = true;
  number_ = number;
  // The bytes are laid out lowest first whatever the host's order: 0x12345678 becomes 78 56 34 12.
  const unsigned char bytes[4] = {static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                                  static_cast<unsigned char>(number >> 16), static_cast<unsigned char>(number >> 24)};
  WriteBack(bytes, sizeof(bytes));
  return *this;
}

void CRegEntry::SetBinary(const unsigned char* data, uint32_t count) {
  // An empty block leaves the entry as it was, type included.
  if (count == 0) return;
  type_ = KyRegistry::TYPE_BINARY;
  WriteBack(data, count);
  bytes_.assign(data, data + count);
}

void CRegEntry::SetMulti(const char* data, uint32_t count) {
  type_ = KyRegistry::TYPE_MULTI_STRING;
  multi_.clear();
  if (count > 2) {
    // Texts end at a zero byte before the scan end; the pieces are sought within `count`.
    const uint32_t end = data[count - 1] == '\0' ? count - 1 : count;
    uint32_t start = 0;
    for (;;) {
      const void* zero = std::memchr(data + start, 0, count - start);
      if (!zero) break;
      const uint32_t at = static_cast<uint32_t>(static_cast<const char*>(zero) - data);
      if (at >= end) break;
      multi_.emplace_back(data + start, at - start);
      start = at + 1;
    }
  }
  WriteBack(data, count);
}

// The buffer must have room for kTextRoom bytes. Texts are copied whole, stopping at the first
// that does not fit.
char* CRegEntry::GetMulti(char* buffer) {
  if (type_ != KyRegistry::TYPE_MULTI_STRING) {
    buffer[0] = '\0';
    return buffer;
  }
  RereadBeforeRead();
  size_t at = 0;
  for (const std::string& text : multi_) {
    // The text, its zero and the closing zero must fit.
    if (at + text.size() + 2 > kTextRoom) break;
    std::memcpy(buffer + at, text.data(), text.size());
    at += text.size();
    buffer[at++] = '\0';
  }
  buffer[at] = '\0';
  return buffer;
}

// The pointer refers to the entry's own buffer, so a later read or assignment can change the text
// behind it.
CRegEntry::operator const char*() {
  RereadBeforeRead();
  EnsureText();
  switch (type_) {
    case KyRegistry::TYPE_BINARY:
      ByteText::copyCut(text_.get(), reinterpret_cast<const char*>(bytes_.data()), bytes_.size(), kTextRoom);
      break;
    case KyRegistry::TYPE_DWORD:
      std::snprintf(text_.get(), kTextRoom, "%u", number_);
      break;
    case KyRegistry::TYPE_MULTI_STRING:
      GetMulti(text_.get());
      break;
    default:
      break;
  }
  return text_.get();
}

CRegEntry::operator uint32_t() {
  RereadBeforeRead();
  // The cast is made for its side effect: it fills text_ from the bytes, which are then parsed
  // like a string, so the bytes "42" give 42.
  if (type_ == KyRegistry::TYPE_BINARY) static_cast<const char*>(*this);
  if (type_ == KyRegistry::TYPE_STRING || type_ == KyRegistry::TYPE_BINARY) {
    EnsureText();
    return ByteText::toUInt32(text_.get());
  }
  return number_;
}
