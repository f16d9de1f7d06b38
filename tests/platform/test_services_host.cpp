// Process, thread pool, hashing and command-line services as a host calls them with awkward input.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <KyPlatform/KyPlatform.h>

namespace services_host {

namespace P = KySim::Process;
namespace FS = KyPlatform::Filesystem;

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProcessHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ky_phost_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = std::string(pattern) + "/";
    // A program in a folder whose name a shell would split and expand; it writes each
    // argument it gets on a line of its own and exits with the code its first argument names.
    folder_ = root_ + "a b $(x) 'q'/";
    ASSERT_TRUE(FS::create(KyPlatform::Directory(folder_)));
    program_ = folder_ + "echo args";
    std::ofstream(program_) << "#!/bin/sh\nout=\"$(dirname \"$0\")/out\"\n: > \"$out\"\n"
                               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$out\"; done\nexit \"$1\"\n";
    ASSERT_EQ(::chmod(program_.c_str(), 0755), 0);
  }
  void TearDown() override { FS::remove(KyPlatform::Directory(root_)); }

  std::string root_, folder_, program_;
};

TEST_F(ProcessHostTest, ArgumentsReachTheChildAsGivenWithoutAShell) {
  struct Case {
    std::string arguments;
    std::vector<std::string> received;
  } const cases[] = {
      {"3 plain", {"3", "plain"}},
      {"0 $(touch${IFS}pwned) `touch pwned` ;&|<> *", {"0", "$(touch${IFS}pwned)", "`touch", "pwned`", ";&|<>", "*"}},
      {"5 \"two words\" it's \xc3\xa9t\xc3\xa9 \"\"", {"5", "two words", "it's", "\xc3\xa9t\xc3\xa9", ""}},
      {"255 --opt=a=b -- -", {"255", "--opt=a=b", "--", "-"}},
      {"  7\t\ttabs  ", {"7", "tabs"}},
      // Quotes inside arguments, escaped with a backslash; other backslashes stay as they are.
      {"9 say\\\"hi\\\" \"a \\\"b\\\" c\" C:\\dir\\ \\\\\"x y\\\\\" \\\\\\\"",
       {"9", "say\"hi\"", "a \"b\" c", "C:\\dir\\", "\\x y\\", "\\\""}},
  };
  for (const Case& c : cases) {
    int64_t code = -1;
    ASSERT_TRUE(P::shellExecute(program_, c.arguments, false, true, &code)) << c.arguments;
    EXPECT_EQ(code, std::stoll(c.received[0])) << c.arguments;
    std::string expected;
    for (const std::string& a : c.received) expected += a + "\n";
    EXPECT_EQ(slurp(folder_ + "out"), expected) << c.arguments;
  }
  struct stat st;
  EXPECT_NE(::stat("pwned", &st), 0);
  EXPECT_NE(::stat((folder_ + "pwned").c_str(), &st), 0);
}

TEST_F(ProcessHostTest, FailuresAreReportedAsFailures) {
  int64_t code = 0;
  // A folder, a file that is not executable and a name that only looks like a command line.
  const std::string notProgram = folder_ + "data";
  std::ofstream(notProgram) << "x";
  for (const std::string& command : {folder_, notProgram, program_ + " 3", std::string("")}) {
    code = 0;
    EXPECT_FALSE(P::shellExecute(command, "1", false, true, &code)) << command;
    EXPECT_EQ(code, -1) << command;
    EXPECT_EQ(P::execute(command, "1"), nullptr) << command;
  }
}

struct CountingUnit : KyPlatform::ThreadPool::WorkUnit {
  void execute() override { ++runs; }
  std::atomic<int> runs{0};
};

TEST(ThreadPoolHost, GapsInTheListAreSkipped) {
  KyPlatform::ThreadPool pool(4);
  std::vector<CountingUnit> units(20);
  for (size_t n : {size_t(1), size_t(2), size_t(40)}) {
    std::vector<KyPlatform::ThreadPool::WorkUnit*> list(n, nullptr);
    for (size_t i = 0; i < n; i += 2) list[i] = &units[i % units.size()];
    for (CountingUnit& u : units) u.runs = 0;
    pool.execute(list);
    int total = 0;
    for (CountingUnit& u : units) total += u.runs;
    EXPECT_EQ(total, static_cast<int>((n + 1) / 2)) << n;
  }
  pool.execute(std::vector<KyPlatform::ThreadPool::WorkUnit*>(3, nullptr));
}

TEST(HashHost, NegativeLengthsReadNothing) {
  // The key sits at the very start of its own allocation, so any byte read before it is
  // outside (the sanitizer build sees it); the result must not depend on that memory.
  std::vector<uint8_t> key(1, 0xab);
  uint32_t a32 = 0, b32 = 0;
  uint64_t a128[2] = {}, b128[2] = {};
  for (int len : {-1, -3, -5, -15, -17, -100}) {
    ::MurmurHash3_x86_32(key.data(), len, 7, &a32);
    ::MurmurHash3_x86_32(nullptr, len, 7, &b32);
    EXPECT_EQ(a32, b32) << len;
    ::MurmurHash3_x86_128(key.data(), len, 7, a128);
    ::MurmurHash3_x86_128(nullptr, len, 7, b128);
    EXPECT_EQ(std::memcmp(a128, b128, sizeof a128), 0) << len;
    ::MurmurHash3_x64_128(key.data(), len, 7, a128);
    ::MurmurHash3_x64_128(nullptr, len, 7, b128);
    EXPECT_EQ(std::memcmp(a128, b128, sizeof a128), 0) << len;
    EXPECT_EQ(Ky::calculateCRC32(nullptr, len, 0), 0) << len;
  }
  // Lengths from zero up keep the reference answers.
  ::MurmurHash3_x86_32("", 0, 0, &a32);
  EXPECT_EQ(a32, 0u);
  ::MurmurHash3_x86_32("", 0, 1, &a32);
  EXPECT_EQ(a32, 0x514E28B7u);
}

TEST(CommandLineHost, RepeatedMissingAndMalformedOptions) {
  const char* argv[] = {"prog", "-n", "3", "-n", "x", "--", "-s", "", "-s", "a=b", "-v", "1", "2", "-n"};
  Ky::KyCommandLine line(static_cast<int32_t>(sizeof argv / sizeof *argv), argv);
  EXPECT_EQ(line.getInt("-n", true), 3) << "the first one counts";
  EXPECT_EQ(line.getInt("-n", true), 0) << "a word is no number";
  EXPECT_EQ(line.getString("-s", true), "") << "an empty value";
  EXPECT_EQ(line.getString("-s", true), "a=b");
  double v[3] = {9, 9, 9};
  EXPECT_EQ(line.getKyRealArray("-v", v, 3, true), 0) << "one value short";
  EXPECT_EQ(line.getInt("-n", true), 0) << "last, with no value";
  EXPECT_EQ(line.getPos("-n"), -1);
  EXPECT_EQ(line.getKyRealArray("-v", v, -1, true), 0);
  EXPECT_EQ(line.getKyRealArray(nullptr, v, 1, true), 0);
  EXPECT_EQ(line.getString(nullptr, true), "");
  EXPECT_TRUE(line.checkFor("--", false));
  for (const std::string& a : line.getArguments()) EXPECT_NE(a, "-n");
}

}  // namespace services_host

namespace services_host {

class HostSegment : public KyPlatform::SharedMemoryBase {
 public:
  using SharedMemoryBase::close;
  using SharedMemoryBase::open;
};

inline int shmEntries(const std::string& key) {
  int count = 0;
  for (const std::string& name : {key, key + "_mutex"}) {
    if (name == "." || name == "..") continue;  // the folder itself
    struct stat st;
    if (::stat(("/dev/shm/" + name).c_str(), &st) == 0) ++count;
  }
  return count;
}

TEST(SharedMemoryHost, UnusableSizesAndNamesFailAndLeaveNothing) {
  const std::string key = "kyhost_" + std::to_string(::getpid());
  struct Case {
    std::string key;
    uint64_t size;
  } const cases[] = {
      {key, 0},
      {key, ~uint64_t(0)},
      {key, uint64_t(1) << 63},
      {std::string(300, 'k'), 64},
      {".", 64},
      {"..", 64},
      {"a\nb", 0},
  };
  for (const Case& c : cases) {
    HostSegment s;
    EXPECT_FALSE(s.open(c.key, c.size)) << c.key.size() << " " << c.size;
    EXPECT_FALSE(s.isOpen());
    EXPECT_EQ(shmEntries(c.key), 0) << c.key.size() << " " << c.size;
  }
  // The name still works afterwards, and a second user may ask for less but never more.
  HostSegment a, b, c;
  ASSERT_TRUE(a.open(key, 4096));
  static_cast<char*>(a.data())[4095] = 'z';
  ASSERT_TRUE(b.open(key, 16));
  EXPECT_EQ(b.size(), 16u);
  EXPECT_FALSE(c.open(key, 4097));
  EXPECT_FALSE(c.open(key, 0));
  a.close();
  EXPECT_EQ(shmEntries(key), 2) << "b still holds it";
  b.close();
  EXPECT_EQ(shmEntries(key), 0);
}

}  // namespace services_host

namespace services_host {

// A random UUID made in a child of fork, read back through a pipe.
inline std::string uuidFromChild() {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    const std::string text = KySim::KyUuid().toString();
    const ssize_t written = ::write(fds[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  char buffer[128] = {};
  const ssize_t n = ::read(fds[0], buffer, sizeof buffer - 1);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "none";
}

TEST(UuidHost, ForkedChildrenDrawTheirOwnRandomValues) {
  const std::string before = KySim::KyUuid().toString();  // the generator is seeded here
  const std::string first = uuidFromChild();
  const std::string second = uuidFromChild();
  const std::string mine = KySim::KyUuid().toString();
  EXPECT_EQ(first.size(), before.size());
  EXPECT_NE(first, second);
  EXPECT_NE(first, mine);
  EXPECT_NE(second, mine);
  EXPECT_NE(before, mine);
}

}  // namespace services_host
