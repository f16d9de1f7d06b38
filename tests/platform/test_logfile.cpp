/*
 * Tests the log file that runs beside standard error: its name, header and content, the purge of
 * expired logs when a file is set, and a file that cannot be opened at first. Each test works in a
 * temporary folder, sets the file with setLogFile(), logs through the default handler and reads
 * the file back. The log file, its expiration, the handler and the time zone are state of the
 * whole process, so the fixture has to stop the log and restore them. The messages of setLogFile()
 * go to standard error, which is why the calls sit between capture pairs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "KyPlatform/Directory.h"
#include "KyPlatform/Filesystem.h"
#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyLogFile.h"
#include "KyPlatform/Process.h"
#include "KyTestSupport.h"

namespace {

std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

size_t occurrences(const std::string& text, const std::string& what) {
  size_t count = 0;
  // The search resumes one character after each hit, so overlapping hits count too.
  for (size_t pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++count;
  return count;
}

// Writes a file last modified `age` seconds ago.
void plant(const std::string& path, time_t age) {
  // The stream is closed by the end of this statement. Were it still open below, its late write
  // would renew the time just set.
  std::ofstream(path) << "old";
  const struct timespec times[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
  // A fatal assertion returns from the function without a value, so this helper has to be void.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// The default handler, TZ=UTC, an expiration of 1.5 days and a temporary folder; all put back.
class LogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ky_logfile_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = std::string(pattern) + "/";
    const char* tz = std::getenv("TZ");
    // Tells an unset TZ from one set to an empty string, since TearDown must unset the first and
    // restore the second.
    hadTz_ = tz != nullptr;
    // Copied before setenv changes the environment, which may invalidate the pointer from getenv.
    tz_ = tz ? tz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    previous_ = Ky::LogSetHandler(Ky::LogGetDefaultHandler());
    level_ = Ky::LogGetLevel();
    // 1.5 days are 36 hours, the border that the purge test builds its file ages around.
    Ky::LogSetExpiration(1.5);
  }
  void TearDown() override {
    testing::internal::CaptureStderr();
    // Stops the log before its folder is removed below. The capture around it keeps the stop
    // message out of the test output.
    Ky::setLogFile("");
    testing::internal::GetCapturedStderr();
    Ky::LogSetExpiration(10.0);
    Ky::LogSetHandler(previous_);
    Ky::LogSetLevel(level_);
    if (hadTz_) ::setenv("TZ", tz_.c_str(), 1); else ::unsetenv("TZ");
    ::tzset();
    KyPlatform::Filesystem::remove(KyPlatform::Directory(root_));
  }

  std::string root_;
  std::string tz_;
  bool hadTz_ = false;
  Ky::KyLogHandler previous_ = nullptr;
  Ky::eLogLevel level_ = Ky::KY_LOG_DEBUG;
};

TEST_F(LogFileTest, HeaderLinesAndOneHeaderPerName) {
  ASSERT_EQ(::mkdir((root_ + "logs").c_str(), 0700), 0);
  const std::string& host = KySim::Process::getHostName();
  const std::string pid = std::to_string(::getpid());
  const std::string base = root_ + "logs/run";
  // The name given is only a base: host, process id and ".log" are appended, which keeps programs
  // on one machine apart.
  const std::string expected = base + "_" + host + "_" + pid + ".log";

  testing::internal::CaptureStderr();
  Ky::setLogFile(base);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Writing to log file " + expected + "\n");
  EXPECT_EQ(Ky::getLogFile(), expected);
  EXPECT_DOUBLE_EQ(Ky::LogGetExpiration(), 1.5);

  testing::internal::CaptureStderr();
  Ky::LogInfo("later line %d", 5);
  Ky::setLogFile(base);  // same name: neither reopened nor a second header
  Ky::printToLogFile("raw text");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("INFO: later line 5\n"), std::string::npos);
  EXPECT_EQ(err.find("raw text"), std::string::npos) << "the raw text goes to the file only";

  const std::string text = readText(expected);
  const std::string header = "Kalyra Studio version 2020.3.0.68\nRunning application is " +
                             KySim::Process::getProcessFileName() + " (" + host + ":" + pid + ")\n";
  EXPECT_EQ(text.compare(0, header.size(), header), 0) << text;
  EXPECT_EQ(occurrences(text, "Kalyra Studio version"), 1u);
  EXPECT_NE(text.find("INFO: later line 5\n"), std::string::npos);
  // The raw text is 8 characters long and ends the file, so printToLogFile() adds neither a stamp
  // nor a newline.
  EXPECT_EQ(text.substr(text.size() - 8), "raw text");

  testing::internal::CaptureStderr();
  Ky::setLogFile("");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Stopped writing to log file\n");
  EXPECT_EQ(Ky::getLogFile(), "");
  testing::internal::CaptureStderr();
  Ky::LogInfo("after the stop");
  Ky::printToLogFile("nothing");
  testing::internal::GetCapturedStderr();
  // Nothing reaches the file once the log is stopped, neither log lines nor raw text.
  EXPECT_EQ(readText(expected), text);
}

TEST_F(LogFileTest, PurgeDeletesOnlyThisProgramsExpiredLogs) {
  ASSERT_EQ(::mkdir((root_ + "logs").c_str(), 0700), 0);
  const std::string& host = KySim::Process::getHostName();
  const std::string dir = root_ + "logs/";
  const time_t hour = 3600;
  const std::string expired = dir + "run_" + host + "_111.log";
  const std::string fresh = dir + "run_" + host + "_222.log";
  // One second past the limit is enough, as time spent in the test only makes the file older.
  plant(expired, 36 * hour + 1);
  // An hour below the limit, so a slow run does not push this file over it.
  plant(fresh, 35 * hour);
  const std::string keep[] = {
      dir + "other_" + host + "_1.log",  // another base name
      dir + "run_" + host + "_333.LOG",  // case counts
      dir + "run_" + host + "_444.txt",
      root_ + "outside_old.log",
  };
  // At 100 days old these are all far past the limit, so only their name or their folder can save
  // them.
  for (const std::string& path : keep) plant(path, 100 * 24 * hour);
  // A link with a matching name is no regular file: neither it nor its target goes.
  const std::string link = dir + "run_" + host + "_555.log";
  ASSERT_EQ(::symlink((root_ + "outside_old.log").c_str(), link.c_str()), 0);

  testing::internal::CaptureStderr();
  // Setting a log file is what starts the purge of the folder it lies in.
  Ky::setLogFile(dir + "run");
  testing::internal::GetCapturedStderr();

  struct stat st;
  EXPECT_NE(::stat(expired.c_str(), &st), 0) << "36 h + 1 s old";
  EXPECT_EQ(::stat(fresh.c_str(), &st), 0) << "35 h old";
  for (const std::string& path : keep) EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // lstat looks at the link itself, where stat would follow it. The link's target was checked in
  // the loop above.
  EXPECT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_EQ(::stat(Ky::getLogFile().c_str(), &st), 0) << "the new log";
}

TEST_F(LogFileTest, UnopenableFileLeavesStandardErrorOnly) {
  testing::internal::CaptureStderr();
  // The folder does not exist yet, so the file cannot be opened, and logging must go on without
  // it.
  Ky::setLogFile(root_ + "missing/run");
  Ky::LogInfo("still written");
  Ky::printToLogFile("dropped");
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("INFO: still written\n"), std::string::npos);
  // The name is kept although no file is open, so a set name does not prove that lines are being
  // written.
  EXPECT_FALSE(Ky::getLogFile().empty());

  // Once the folder exists, setting the same name again opens the file it announces, with its
  // header; a third call finds it open and writes no second header.
  ASSERT_EQ(::mkdir((root_ + "missing").c_str(), 0700), 0);
  testing::internal::CaptureStderr();
  Ky::setLogFile(root_ + "missing/run");
  Ky::LogInfo("now in the file");
  Ky::setLogFile(root_ + "missing/run");
  Ky::printToLogFile("raw");
  testing::internal::GetCapturedStderr();
  const std::string text = readText(Ky::getLogFile());
  // Compares just the fixed beginning of the header, which is 22 characters long.
  EXPECT_EQ(text.compare(0, 22, "Kalyra Studio version "), 0) << text;
  EXPECT_EQ(occurrences(text, "Kalyra Studio version"), 1u);
  EXPECT_NE(text.find("INFO: now in the file\n"), std::string::npos);
  // Lines logged while the file was closed are not made up for later.
  EXPECT_EQ(text.find("still written"), std::string::npos);
  // The size is tested first because on a shorter text the subtraction would wrap around and
  // compare would throw.
  EXPECT_TRUE(text.size() >= 3 && text.compare(text.size() - 3, 3, "raw") == 0) << text;
}

}  // namespace
