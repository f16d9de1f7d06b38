// Log files as a host uses them: odd expirations, many writing threads, long lines.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <KyPlatform/KyPlatform.h>

namespace logfile_host {

// Writes a log last modified `age` seconds ago.
inline void plantLog(const std::string& path, time_t age) {
  std::ofstream(path) << "old";
  // The temporary stream above is closed at the end of its statement, so no later write can move
  // the times set here. Access and modification time both get the planted age.
  const struct timespec times[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A failing stat of whatever kind counts as absent, so false does not prove that the file was
// removed.
inline bool present(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class LogFileHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ky_loghost_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = std::string(pattern) + "/";
    previous_ = Ky::LogSetHandler(Ky::LogGetDefaultHandler());
    level_ = Ky::LogGetLevel();
  }
  void TearDown() override {
    // Google Test allows one capture of standard error at a time, so neither this nor openLog may
    // run while a test still holds a capture of its own.
    testing::internal::CaptureStderr();
    Ky::setLogFile("");
    testing::internal::GetCapturedStderr();
    // Unlike the handler and the level, the expiration is not read in SetUp; it goes back to a
    // fixed 10.
    Ky::LogSetExpiration(10.0);
    Ky::LogSetHandler(previous_);
    Ky::LogSetLevel(level_);
    KyPlatform::Filesystem::remove(KyPlatform::Directory(root_));
  }
  void openLog(const std::string& base) {
    testing::internal::CaptureStderr();
    Ky::setLogFile(base);
    testing::internal::GetCapturedStderr();
  }

  std::string root_;
  Ky::KyLogHandler previous_ = nullptr;
  Ky::eLogLevel level_ = Ky::KY_LOG_DEBUG;
};

TEST_F(LogFileHostTest, ExpirationsOutOfRangePurgeSoundly) {
  // The name starts with the base given to openLog below, which makes the planted file a candidate
  // when that log is opened.
  const std::string old = root_ + "run_" + KySim::Process::getHostName() + "_1.log";
  // 365 days in seconds, 31,536,000. An expiration of 5.0e9 days is far longer, so the file stays;
  // 0 or -1 days makes it overdue.
  const time_t year = 365 * 24 * 3600;
  struct Case {
    double days;
    bool purged;
  } const cases[] = {
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), false},
      {1.0e300, false},
      {5.0e9, false},
      {-1.0e300, true},
      {-std::numeric_limits<double>::infinity(), true},
      {-1.0, true},
      {0.0, true},
  };
  // Each round plants the file anew, since an earlier one may have purged it, and sets the
  // expiration before opening, because opening is what purges.
  for (const Case& c : cases) {
    plantLog(old, year);
    Ky::LogSetExpiration(c.days);
    openLog(root_ + "run");
    EXPECT_EQ(!present(old), c.purged) << c.days;
    EXPECT_TRUE(present(Ky::getLogFile())) << c.days << ": the new log is never purged";
    openLog("");
  }
}

TEST_F(LogFileHostTest, ThreadsLoseAndMixNoLine) {
  openLog(root_ + "threads");
  const std::string path = Ky::getLogFile();
  ASSERT_FALSE(path.empty());
  testing::internal::CaptureStderr();
  constexpr int kThreads = 6, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      // Length and letter both depend on the thread: thread 0 pads with 40 times 'a', thread 5
      // with 140 times 'f'. A line mixed from two threads therefore fails the comparison below.
      const std::string pad(40 + 20 * t, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) Ky::LogInfo("thread %d line %d %s\n", t, i, pad.c_str());
    });
  for (std::thread& th : threads) th.join();
  testing::internal::GetCapturedStderr();

  std::ifstream in(path);
  std::map<std::string, int> seen;
  std::string line;
  int logged = 0;
  while (std::getline(in, line)) {
    const size_t at = line.find("INFO: thread ");
    if (at == std::string::npos) continue;
    ++logged;
    int t = -1, i = -1;
    char pad[400] = {};
    // The width 399 leaves room for the terminator in pad, and the longest padding is 140
    // characters.
    ASSERT_EQ(std::sscanf(line.c_str() + at, "INFO: thread %d line %d %399s", &t, &i, pad), 3) << line;
    ASSERT_TRUE(t >= 0 && t < kThreads) << line;
    EXPECT_EQ(std::string(pad), std::string(40 + 20 * t, static_cast<char>('a' + t))) << line;
    ++seen[std::to_string(t) + ":" + std::to_string(i)];
  }
  EXPECT_EQ(logged, kThreads * kLines);
  // The total alone would miss one lost line offset by one doubled line. 1800 distinct
  // "thread:line" keys, each seen once, rule that out.
  EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLines));
  for (const auto& entry : seen) EXPECT_EQ(entry.second, 1) << entry.first;
}

TEST_F(LogFileHostTest, FoldersThatDoNotExistAndNamesWithSpaces) {
  openLog(root_ + "no/such/folder/run");
  EXPECT_FALSE(Ky::getLogFile().empty()) << "the name is kept";
  testing::internal::CaptureStderr();
  Ky::printToLogFile("dropped\n");
  Ky::LogInfo("still on standard error\n");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("still on standard error"), std::string::npos);
  EXPECT_FALSE(present(root_ + "no"));

  openLog(root_ + "a b 'c' $(x)");
  const std::string path = Ky::getLogFile();
  Ky::printToLogFile("raw\n");
  // The log is still open here, so the text must have reached the file without waiting for a
  // close.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("raw\n"), std::string::npos) << path;
}

}  // namespace logfile_host
