/*
 * Checks thread ids, thread creation and sleeping against values worked out here. The kernel
 * thread id goes through expectedId and fnv1a, and the result is compared with what KyThreadGetID
 * returns in the running thread, a std::thread and a forked child. Threads made by KyThreadCreate
 * report back through a Started record, whose semaphore has to be acquired before the record is
 * read.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "KyPlatform/KyThread.h"
#include "KyPlatform/Mutex.h"

namespace {

// Reference FNV-1a, 64-bit, over a byte string.
uint64_t fnv1a(const unsigned char* bytes, size_t n) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (size_t i = 0; i < n; ++i) {
    h ^= bytes[i];
    h *= 0x100000001b3ull;
  }
  return h;
}

// The shifts put the low byte first whatever the byte order of the host: tid 258 (0x0102) is
// hashed as the bytes 2, 1, 0, 0.
uint64_t expectedId(pid_t tid) {
  const uint32_t v = static_cast<uint32_t>(tid);
  const unsigned char bytes[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                  static_cast<unsigned char>(v >> 16),
                                  static_cast<unsigned char>(v >> 24)};
  return fnv1a(bytes, 4);
}

TEST(KyThreadID, IsTheHashOfTheKernelThreadIdAndStable) {
  const unsigned char a = 'a';
  ASSERT_EQ(fnv1a(&a, 1), 0xaf63dc4c8601ec8cull);  // the reference itself
  EXPECT_EQ(Ky::KyThreadGetID(), expectedId(gettid()));
  EXPECT_EQ(Ky::KyThreadGetID(), Ky::KyThreadGetID());

  uint64_t other = 0, otherExpected = 0;
  std::thread t([&] {
    other = Ky::KyThreadGetID();
    otherExpected = expectedId(gettid());
  });
  // The join orders the thread's writes to the two plain variables before the reads below.
  t.join();
  EXPECT_EQ(other, otherExpected);
  EXPECT_NE(other, Ky::KyThreadGetID());
}

TEST(KyThreadID, ForkedChildGetsItsOwnId) {
  const uint64_t parent = Ky::KyThreadGetID();  // cached in this thread now
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // A failed EXPECT in the child would not reach the parent's results, so the verdict travels as
  // the exit status. _exit also keeps the child from running on into the remaining tests.
  if (child == 0) {
    const uint64_t id = Ky::KyThreadGetID();
    _exit(id == expectedId(gettid()) && id != parent ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

struct Started {
  std::atomic<uint64_t> id{0};
  // Not atomic: the release of done after the write, and the acquire before the read, order the
  // two.
  void* argumentSeen = nullptr;
  KyPlatform::Semaphore done;
};

uint32_t recordId(void* argument) {
  Started* s = static_cast<Started*>(argument);
  s->argumentSeen = argument;
  s->id = Ky::KyThreadGetID();
  s->done.release();  // last touch of *s
  return 7;
}

TEST(KyThreadCreate, ReturnsTheIdTheThreadSeesAndPassesTheArgument) {
  Started first, second;
  const uint64_t firstId = Ky::KyThreadCreate(&recordId, &first);
  const uint64_t secondId = Ky::KyThreadCreate(&recordId, &second);
  // Both threads write into locals of this test, so both must have released before it reads the
  // records or returns.
  first.done.acquire();
  second.done.acquire();
  EXPECT_EQ(firstId, first.id.load());
  EXPECT_EQ(secondId, second.id.load());
  EXPECT_EQ(first.argumentSeen, &first);
  EXPECT_NE(firstId, Ky::KyThreadGetID());
  EXPECT_NE(firstId, secondId);
}

TEST(KyThreadSleep, WaitsAtLeastTheAskedTime) {
  struct Case {
    bool micro;
    uint32_t amount;
    std::chrono::microseconds atLeast;
  };
  const Case cases[] = {
      {true, 1500, std::chrono::microseconds(1500)},
      {true, 0, std::chrono::microseconds(0)},
      {false, 3, std::chrono::microseconds(3000)},
  };
  for (const Case& c : cases) {
    const auto before = std::chrono::steady_clock::now();
    if (c.micro) {
      Ky::KyThreadMicroSleep(c.amount);
    } else {
      Ky::KyThreadSleep(c.amount);
    }
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_GE(took, c.atLeast) << c.amount;
    // The loose bound still catches a wrong unit: 1500 taken as milliseconds would last 1.5 s,
    // over the 1.0015 s allowed.
    EXPECT_LT(took, c.atLeast + std::chrono::seconds(1)) << c.amount;
  }
}

}  // namespace
