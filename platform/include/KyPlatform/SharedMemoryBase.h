#pragma once
// A named memory segment several processes open under one key, with a named lock ("<key>_mutex")
// they serialise through. A derived class knows the segment's layout and opens it.
#include <cstdint>
#include <string>

#include "KyPlatform/KyPlatformExport.h"

namespace KyPlatform {

class KY_PLATFORM_API SharedMemoryBase {
 public:
  SharedMemoryBase(const SharedMemoryBase&) = delete;
  SharedMemoryBase& operator=(const SharedMemoryBase&) = delete;

  bool isOpen() const;
  void* data();
  const void* data() const;
  const std::string& key() const;
  uint64_t size() const;

  // The lock is recursive for its owner and survives an owner that died holding it. Taking it
  // is the caller's duty: the class never takes it around data().
  void lock();
  void unlock();

 protected:
  SharedMemoryBase();
  virtual ~SharedMemoryBase();

  // Creates the segment or opens the one another process made. The key names an object of the
  // system's shared-memory namespace: it must be non-empty and hold no "/".
  bool open(const std::string& key, uint64_t size);
  // The last user of a key to close removes both names. A segment whose users all ended without
  // closing it is found unused by the next open, which starts it afresh (empty, of its size).
  void close();

 private:
  struct Record;
  Record* m_record;
};

}  // namespace KyPlatform
