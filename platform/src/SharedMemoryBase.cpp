#include "KyPlatform/SharedMemoryBase.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "KyPlatform/KyLog.h"

namespace KyPlatform {

// The named lock object. Its creator initialises the mutex, then raises `ready`; openers wait
// for it. `users` counts the open objects of all processes (under the mutex). Every open object
// also holds a shared lock on the segment's file, which the system drops when its process ends:
// the last one to close (no other lock held) unlinks both names and marks the record dead so a
// late opener starts over, and a segment nobody holds was left by processes that ended without
// closing it.
struct LockRecord {
  std::atomic<uint32_t> ready;
  uint32_t dead;
  uint64_t users;
  pthread_mutex_t mutex;
};

namespace {

constexpr mode_t kMode = 0600;
constexpr auto kReadyTimeout = std::chrono::seconds(5);

void lockRobust(pthread_mutex_t* m) {
  // An owner that died holding the lock leaves it inconsistent: take it over and go on.
  if (pthread_mutex_lock(m) == EOWNERDEAD) pthread_mutex_consistent(m);
}

bool initMutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutex_init(m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

// Maps the lock object of `name`, creating it when it does not exist. Null on failure.
LockRecord* openLockRecord(const std::string& name) {
  bool creator = true;
  int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, kMode);
  if (fd < 0 && errno == EEXIST) {
    creator = false;
    fd = shm_open(name.c_str(), O_RDWR, kMode);
  }
  if (fd < 0) return nullptr;
  if (creator) {
    if (fchmod(fd, kMode) != 0 || ftruncate(fd, sizeof(LockRecord)) != 0) {
      ::close(fd);
      shm_unlink(name.c_str());
      return nullptr;
    }
  } else {
    // The creator may not have sized it yet.
    const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
    struct stat st;
    while (fstat(fd, &st) == 0 && static_cast<size_t>(st.st_size) < sizeof(LockRecord)) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::close(fd);
        return nullptr;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void* view = mmap(nullptr, sizeof(LockRecord), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  if (view == MAP_FAILED) {
    if (creator) shm_unlink(name.c_str());
    return nullptr;
  }
  LockRecord* record = static_cast<LockRecord*>(view);
  if (creator) {
    record->dead = 0;
    record->users = 0;
    if (!initMutex(&record->mutex)) {
      munmap(view, sizeof(LockRecord));
      shm_unlink(name.c_str());
      return nullptr;
    }
    record->ready.store(1, std::memory_order_release);
    return record;
  }
  const auto deadline = std::chrono::steady_clock::now() + kReadyTimeout;
  while (record->ready.load(std::memory_order_acquire) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      munmap(view, sizeof(LockRecord));
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return record;
}

// Whether another open object, of any process, holds the segment: not when this one takes its
// lock alone. Where the file system has no such locks, the count of open objects decides.
bool othersHold(int segment, uint64_t users) {
  if (segment >= 0) {
    if (flock(segment, LOCK_EX | LOCK_NB) == 0) return false;
    if (errno == EWOULDBLOCK) return true;
  }
  return users > 0;
}

}  // namespace

struct SharedMemoryBase::Record {
  std::string key;
  uint64_t size = 0;
  LockRecord* lock = nullptr;
  void* view = nullptr;
  int segment = -1;  // the segment's file, holding this object's shared lock on it
};

SharedMemoryBase::SharedMemoryBase() : m_record(new Record) {}

SharedMemoryBase::~SharedMemoryBase() {
  close();
  delete m_record;
}

bool SharedMemoryBase::isOpen() const { return m_record->view != nullptr; }
void* SharedMemoryBase::data() { return m_record->view; }
const void* SharedMemoryBase::data() const { return m_record->view; }
const std::string& SharedMemoryBase::key() const { return m_record->key; }
uint64_t SharedMemoryBase::size() const { return m_record->size; }

void SharedMemoryBase::lock() {
  if (m_record->lock) lockRobust(&m_record->lock->mutex);
}

void SharedMemoryBase::unlock() {
  if (m_record->lock) pthread_mutex_unlock(&m_record->lock->mutex);
}

bool SharedMemoryBase::open(const std::string& key, uint64_t size) {
  Record& r = *m_record;
  if (r.view) {
    Ky::LogWarn("SharedMemory::open: called while already open");
    return false;
  }
  const std::string segmentName = "/" + key;
  const std::string lockName = "/" + key + "_mutex";

  // A closing last user may remove the names between our open and our lock: start over then.
  LockRecord* lockRecord = nullptr;
  for (int attempt = 0; attempt < 8 && !lockRecord; ++attempt) {
    if (key.empty() || key.find('/') != std::string::npos) break;
    lockRecord = openLockRecord(lockName);
    if (!lockRecord) break;
    lockRobust(&lockRecord->mutex);
    if (lockRecord->dead) {
      pthread_mutex_unlock(&lockRecord->mutex);
      munmap(lockRecord, sizeof(LockRecord));
      lockRecord = nullptr;
    }
  }
  if (!lockRecord) {
    Ky::LogWarn("SharedMemory::open - failed to create named Mutex object");
    return false;
  }

  // Under the lock: the segment's creator sizes it before anyone else can open it.
  const char* failure = nullptr;
  bool created = true;
  void* view = nullptr;
  int fd = shm_open(segmentName.c_str(), O_RDWR | O_CREAT | O_EXCL, kMode);
  if (fd < 0 && errno == EEXIST) {
    created = false;
    fd = shm_open(segmentName.c_str(), O_RDWR, kMode);
  }
  // A segment that no open object holds was left by processes that ended without closing it:
  // it starts afresh, empty and of the size asked for, as a segment made now would.
  if (fd >= 0 && !created && !othersHold(fd, lockRecord->users)) {
    created = true;
    lockRecord->users = 0;
    if (ftruncate(fd, 0) != 0) failure = "SharedMemory::open - failed to create shared memory file\n";
  }
  if (failure || fd < 0 ||
      (created && (fchmod(fd, kMode) != 0 || ftruncate(fd, static_cast<off_t>(size)) != 0))) {
    failure = "SharedMemory::open - failed to create shared memory file\n";
  } else {
    struct stat st;
    if (fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < size) {
      failure = "SharedMemory::open - shared memory segment does not meet requested size\n";
    } else {
      view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (view == MAP_FAILED) {
        view = nullptr;
        failure = "SharedMemory::open - failed to map shared memory memory segment\n";
      }
    }
  }
  if (failure) {
    // Nobody else holds the segment: it goes (with the lock's name) instead of lingering.
    const bool alone = !othersHold(fd, lockRecord->users);
    if (fd >= 0) ::close(fd);
    if (alone) {
      lockRecord->dead = 1;
      shm_unlink(segmentName.c_str());
      shm_unlink(lockName.c_str());
    }
    pthread_mutex_unlock(&lockRecord->mutex);
    munmap(lockRecord, sizeof(LockRecord));
    Ky::LogWarn("%s", failure);
    return false;
  }
  // Held until close, and dropped by the system if this process ends first.
  flock(fd, LOCK_SH);
  ++lockRecord->users;
  pthread_mutex_unlock(&lockRecord->mutex);

  r.key = key;
  r.size = size;
  r.lock = lockRecord;
  r.view = view;
  r.segment = fd;
  Ky::LogDebug("SharedMemory::open - Opened shared memory segment '%s' of size '%zu'\n", key.c_str(),
               static_cast<size_t>(size));
  return true;
}

void SharedMemoryBase::close() {
  Record& r = *m_record;
  if (r.view) munmap(r.view, r.size);
  if (r.lock) {
    lockRobust(&r.lock->mutex);
    if (r.lock->users > 0) --r.lock->users;
    // The last open object anywhere goes with the names.
    if (!othersHold(r.segment, r.lock->users)) {
      r.lock->dead = 1;
      shm_unlink(("/" + r.key).c_str());
      shm_unlink(("/" + r.key + "_mutex").c_str());
    }
    pthread_mutex_unlock(&r.lock->mutex);
    munmap(r.lock, sizeof(LockRecord));
  }
  if (r.segment >= 0) ::close(r.segment);
  r.segment = -1;
  r.view = nullptr;
  r.lock = nullptr;
  r.key.clear();
  r.size = 0;
}

}  // namespace KyPlatform
