/*
 * Tests named shared memory through Linux's /dev/shm, where an open segment appears as one file
 * named by its key and a second with the suffix _mutex. Several objects, and forked children, open
 * the same key; one writes through its own mapping and another reads the result. The tests then
 * check that both names stay while a user is left and go with the last close. Keys that are really
 * opened contain the process id, so test runs side by side do not meet.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "KyPlatform/SharedMemoryBase.h"
#include "KyTestSupport.h"

namespace {

// Laid directly over the raw bytes of a segment: 8 bytes of counter and 56 of text make 64. It
// holds no pointers, as an address from one process would mean nothing in another.
struct Shared {
  uint64_t counter;
  char text[56];
};

class Segment : public KyPlatform::SharedMemoryBase {
 public:
  using SharedMemoryBase::close;
  using SharedMemoryBase::open;
  // Usable only while the segment is open with at least sizeof(Shared) bytes; the cast checks
  // neither.
  Shared* shared() { return static_cast<Shared*>(data()); }
};

std::string uniqueKey(const char* tag) { return std::string("kytest_") + tag + "_" + std::to_string(getpid()); }

// Asks the file system, not the class, so a name left behind is seen even when no object refers to
// it. Any stat failure counts as absent.
bool shmExists(const std::string& name) {
  struct stat st;
  return stat(("/dev/shm/" + name).c_str(), &st) == 0;
}

class SharedMemoryTest : public KyTest::LogTest {};

TEST_F(SharedMemoryTest, OpenCloseAndSecondOpen) {
  const std::string key = uniqueKey("basic");
  Segment a;
  EXPECT_FALSE(a.isOpen());
  ASSERT_TRUE(a.open(key, sizeof(Shared)));
  EXPECT_TRUE(a.isOpen());
  EXPECT_EQ(a.key(), key);
  EXPECT_EQ(a.size(), sizeof(Shared));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "SharedMemory::open - Opened shared memory segment '" + key +
                                                 "' of size '" + std::to_string(sizeof(Shared)) + "'\n"));

  struct stat st;
  ASSERT_EQ(stat(("/dev/shm/" + key).c_str(), &st), 0);
  // The mask drops the file type bits; 0600 leaves reading and writing to the owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(("/dev/shm/" + key + "_mutex").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  a.shared()->counter = 41;
  void* before = a.data();
  // The failed second open must leave the first mapping as it was, which the saved address and the
  // 41 written before it show.
  EXPECT_FALSE(a.open(key, sizeof(Shared)));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "SharedMemory::open: called while already open"));
  EXPECT_EQ(a.data(), before);
  EXPECT_EQ(a.shared()->counter, 41u);

  Segment b;
  ASSERT_TRUE(b.open(key, sizeof(Shared)));
  EXPECT_EQ(b.shared()->counter, 41u);
  Segment tooBig;
  // Asks for 1 MiB of a segment that a and b hold at 64 bytes. One in use is not resized, unlike
  // the abandoned ones further down.
  EXPECT_FALSE(tooBig.open(key, 1 << 20));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "SharedMemory::open - shared memory segment does not meet requested size\n"));

  a.close();
  EXPECT_FALSE(a.isOpen());
  EXPECT_EQ(a.size(), 0u);
  EXPECT_TRUE(a.key().empty());
  EXPECT_TRUE(shmExists(key));  // b still uses it
  b.close();
  EXPECT_FALSE(shmExists(key));
  EXPECT_FALSE(shmExists(key + "_mutex"));
}

TEST_F(SharedMemoryTest, BadKeysFailAtTheLock) {
  for (const char* key : {"", "a/b"}) {
    // Without this, the warning logged for the first key would satisfy the check for the second.
    log.clear();
    Segment s;
    EXPECT_FALSE(s.open(key, 64)) << key;
    EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "SharedMemory::open - failed to create named Mutex object"));
    EXPECT_FALSE(s.isOpen());
  }
}

TEST_F(SharedMemoryTest, TwoProcessesShareWritesAndTheLock) {
  const std::string key = uniqueKey("fork");
  constexpr int kIncrements = 100000;
  Segment parent;
  ASSERT_TRUE(parent.open(key, sizeof(Shared)));
  // Written before the fork, so the child finds both values when it attaches by key.
  parent.shared()->counter = 0;
  std::strcpy(parent.shared()->text, "from parent");

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    {
      // The inner block ends the life of s before _exit, which runs no destructors.
      Segment s;
      if (!s.open(key, sizeof(Shared))) _exit(10);
      if (std::strcmp(s.shared()->text, "from parent") != 0) status = 11;
      for (int i = 0; i < kIncrements; ++i) {
        s.lock();
        s.lock();  // recursive for its owner
        ++s.shared()->counter;
        s.unlock();
        s.unlock();
      }
      std::strcpy(s.shared()->text, "from child");
    }
    _exit(status);
  }
  for (int i = 0; i < kIncrements; ++i) {
    parent.lock();
    ++parent.shared()->counter;
    parent.unlock();
  }
  int status = -1;
  // The parent must wait before it reads the totals, since the child may still be counting. An
  // update lost between the two loops would leave less than 200000.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(parent.shared()->counter, 2u * kIncrements);
  EXPECT_STREQ(parent.shared()->text, "from child");
  parent.close();
  EXPECT_FALSE(shmExists(key));
  EXPECT_FALSE(shmExists(key + "_mutex"));
}

// A process that opens the segment, fills it with 7s, takes its lock and ends without closing
// (as a crashed one would).
void endWithoutClosing(const std::string& key, uint64_t size) {
  // A fatal assertion here returns from this helper only; the caller carries on. The child leaves
  // through _exit, so s is not destroyed and its lock is still held.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Segment s;
    if (!s.open(key, size)) _exit(10);
    std::memset(s.data(), 7, size);
    s.lock();
    _exit(0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
}

// What processes that ended without closing left behind is no segment in use: the next open
// gets a fresh one, empty and of the size it asks for, and the names go with its close.
TEST_F(SharedMemoryTest, ASegmentLeftByEndedProcessesStartsAfresh) {
  const std::string key = uniqueKey("ended");
  // The pairs cover asking for less than was left, the same and more.
  for (const uint64_t left : {uint64_t(64), uint64_t(1) << 16}) {
    for (const uint64_t asked : {uint64_t(64), uint64_t(1) << 16, uint64_t(1) << 20}) {
      SCOPED_TRACE(testing::Message() << left << " bytes left, " << asked << " asked");
      endWithoutClosing(key, left);
      endWithoutClosing(key, left);  // twice: the count of users it leaves is no guide
      ASSERT_TRUE(shmExists(key));
      Segment s;
      ASSERT_TRUE(s.open(key, asked));
      const unsigned char* bytes = static_cast<const unsigned char*>(s.data());
      // The children filled everything with 7, so zeros at both ends show fresh memory, and the
      // last byte also shows that the full size is mapped.
      EXPECT_EQ(bytes[0], 0);
      EXPECT_EQ(bytes[asked - 1], 0);
      s.lock();  // the ended owner's hold is gone
      s.unlock();
      s.close();
      EXPECT_FALSE(shmExists(key));
      EXPECT_FALSE(shmExists(key + "_mutex"));
    }
  }
  // A user still open keeps what it shares; the names go with the last close.
  Segment open;
  ASSERT_TRUE(open.open(key, 64));
  std::memset(open.data(), 5, 64);
  // Here this process still has the segment open, so the child joins it and its 7s replace the 5s.
  endWithoutClosing(key, 64);
  Segment later;
  ASSERT_TRUE(later.open(key, 64));
  EXPECT_EQ(static_cast<const unsigned char*>(later.data())[0], 7) << "written by the ended process";
  later.close();
  EXPECT_TRUE(shmExists(key));
  open.close();
  EXPECT_FALSE(shmExists(key));
  EXPECT_FALSE(shmExists(key + "_mutex"));
}

}  // namespace
