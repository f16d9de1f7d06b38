#pragma once
// One cached value of a registry key: a text, raw bytes, a 32-bit number or a list of texts.
// Assigning stores the value and writes it back to the owner's key; reading converts.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CRegistry;

class CRegEntry {
 public:
  // Room of the text buffer, and the most copied of a text or a name (zero included).
  static constexpr size_t kTextRoom = 2048;

  virtual ~CRegEntry();
  CRegEntry(const CRegEntry&) = delete;
  CRegEntry& operator=(const CRegEntry&) = delete;

  // Keeps at most 2,047 bytes; writes back the whole text with its zero.
  CRegEntry& operator=(const char* text);
  CRegEntry& operator=(uint32_t number);
  // A count of 0 changes nothing.
  void SetBinary(const unsigned char* data, uint32_t count);
  // Texts each ending in a zero byte, closed by one more zero.
  void SetMulti(const char* data, uint32_t count);

  // The value as a number: texts and raw bytes are parsed (base 0); a number as it is; any
  // other type gives the number this entry last held, or 0.
  operator uint32_t();
  // The value as a text, in the entry's own buffer (valid until the next read or assignment).
  operator const char*();
  // The list laid out in `buffer` (kTextRoom bytes): each text with its zero, then a zero.
  // Texts that do not fit whole, with the closing zero, are left out. Empty for other types.
  char* GetMulti(char* buffer);

  const char* Name() const { return name_.get(); }
  uint32_t Type() const { return type_; }

 private:
  friend class CRegistry;
  // The name is `length` bytes (zero bytes may be among them), cut to kTextRoom - 1.
  CRegEntry(CRegistry* owner, const char* name, size_t length);

  // A text of `size` bytes that need not end with a zero (loaded data).
  void AssignText(const char* text, size_t size);
  void EnsureText();
  void WriteBack(const void* data, uint32_t size);
  void RereadBeforeRead();

  std::unique_ptr<char[]> name_;
  size_t nameLength_;  // bytes before the closing zero
  uint32_t nameHash_;  // lets lookups skip most names without comparing them
  uint32_t type_ = 0;
  CRegistry* owner_;
  bool fresh_ = true;      // set when made and by each text or number assignment
  bool assigned_ = false;  // assigned at least once
  uint32_t number_ = 0;
  std::unique_ptr<char[]> text_;
  std::vector<unsigned char> bytes_;
  std::vector<std::string> multi_;
};
