/*
 * Tests the logger on two routes. With the default handler, lines go to standard error, where the
 * tests capture them and check stamp, tag, message and newline, and an error also raises an
 * exception while a fatal message ends the process. With a capturing handler in its place,
 * messages are collected without those effects, which allows tests of the filter, of threads and
 * of assertions. Handler, level and filter are shared by the whole process, so a test that changes
 * them must see them restored.
 */
#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>
#include <string>
#include <thread>

#include "KyPlatform/KyLog.h"
#include "KyTestSupport.h"

namespace {

// The default handler with the level and filter put back afterwards.
class DefaultLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // LogSetHandler returns the handler it replaces, which TearDown puts back.
    previous_ = Ky::LogSetHandler(Ky::LogGetDefaultHandler());
    level_ = Ky::LogGetLevel();
  }
  void TearDown() override {
    Ky::LogSetHandler(previous_);
    Ky::LogSetLevel(level_);
    Ky::LogSetRegExFilter("");
  }
  Ky::KyLogHandler previous_ = nullptr;
  Ky::eLogLevel level_ = Ky::KY_LOG_DEBUG;
};

// "Thu Dec 10 20:45:40 2026 - " then the tag.
const std::regex kStamp(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4} - )");

std::string stampless(const std::string& line) {
  std::smatch m;
  // match_continuous ties the match to the start of the line, so a stamp further along does not
  // count.
  EXPECT_TRUE(std::regex_search(line, m, kStamp, std::regex_constants::match_continuous)) << line;
  // "Thu Dec 10 20:45:40 2026" has 24 characters and " - " has 3. A one-digit day is padded with a
  // space, so the length stays the same.
  EXPECT_EQ(m.length(0), 27) << "24-character time stamp and separator";
  return line.substr(static_cast<size_t>(m.length(0)));
}

TEST_F(DefaultLogTest, LineHasStampTagMessageAndOneNewline) {
  struct Case {
    Ky::eLogLevel level;
    const char* format;
    const char* expected;
  };
  const Case cases[] = {
      {Ky::KY_LOG_DEBUG, "x=%d", "DEBUG: x=3\n"},
      {Ky::KY_LOG_INFO, "done %d\n", "INFO: done 3\n"},  // no second newline
      {Ky::KY_LOG_WARN, "w%d", "WARN: w3\n"},
  };
  // Each format takes the one argument 3. The INFO case brings its own newline, and the others get
  // theirs from the logger.
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    if (c.level == Ky::KY_LOG_DEBUG) Ky::LogDebug(c.format, 3);
    if (c.level == Ky::KY_LOG_INFO) Ky::LogInfo(c.format, 3);
    if (c.level == Ky::KY_LOG_WARN) Ky::LogWarn(c.format, 3);
    EXPECT_EQ(stampless(testing::internal::GetCapturedStderr()), c.expected);
  }
  testing::internal::CaptureStderr();
  Ky::LogTrace("hidden %d", 1);  // above the default level
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DefaultLogTest, ErrorRaisesWithTheWrittenLine) {
  testing::internal::CaptureStderr();
  std::string what;
  try {
    Ky::LogError("broken %s", "thing");
    // Reached only if LogError returns, which it must not do at this level.
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& e) {
    what = e.what();
  }
  const std::string written = testing::internal::GetCapturedStderr();
  // The exception carries the complete line, with stamp, tag and newline, not just the message.
  EXPECT_EQ(what, written);
  EXPECT_EQ(stampless(written), "ERROR: broken thing\n");

  // A level lets through itself and the more severe ones, so FATAL silences errors. A silenced
  // error must not raise either.
  Ky::LogSetLevel(Ky::KY_LOG_FATAL);
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(Ky::LogError("quiet"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(DefaultLogTest, LongMessageIsCutWithoutNewline) {
  const std::string big(6000, 'a');
  testing::internal::CaptureStderr();
  Ky::LogInfo("%s", big.c_str());
  const std::string line = testing::internal::GetCapturedStderr();
  // The limit covers the whole line: 27 characters of stamp and 6 of "INFO: " leave room for 4966
  // of the 6000 letters. The newline falls to the cut.
  EXPECT_EQ(line.size(), 4999u);
  EXPECT_NE(line.back(), '\n');
}

TEST(LogDeathTest, FatalEndsTheProcessWithCodeOne) {
  // The block runs in a child process, so neither its exit nor its change of handler touches the
  // test program. The pattern is searched in the child's standard error.
  EXPECT_EXIT(
      {
        Ky::LogSetHandler(Ky::LogGetDefaultHandler());
        Ky::LogFatal("the end %d", 1);
      },
      testing::ExitedWithCode(1), "FATAL: the end 1");
}

TEST(Log, ReplacedHandlerSeesEveryLevelAndTheFilterAppliesBelowError) {
  // While the capture is in place, LogError and LogFatal below return normally. With the default
  // handler the first would throw and the second would end the test.
  KyTest::LogCapture log;
  Ky::LogTrace("trace %d", 6);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_TRACE, "trace 6"));

  ASSERT_TRUE(Ky::LogSetRegExFilter("solver"));
  log.clear();
  Ky::LogWarn("solver failed");
  Ky::LogWarn("contact lost");
  Ky::LogError("contact error");
  Ky::LogFatal("contact fatal");
  const auto lines = log.lines();
  // Four messages went in. Only "contact lost" is dropped, since it neither matches the filter nor
  // reaches the error level.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].text, "solver failed");
  EXPECT_EQ(lines[1].text, "contact error");
  EXPECT_EQ(lines[2].text, "contact fatal");
}

TEST(Log, InvalidFilterIsRefusedAndTheOldOneKept) {
  KyTest::LogCapture log;
  ASSERT_TRUE(Ky::LogSetRegExFilter("solver"));
  EXPECT_FALSE(Ky::LogSetRegExFilter("(unclosed"));
  EXPECT_EQ(Ky::LogGetRegExFilter(), "solver");
  EXPECT_NO_THROW(Ky::LogWarn("solver still filtered"));
  EXPECT_NO_THROW(Ky::LogWarn("dropped"));
  // One of the two warnings got through, so the old filter is still at work and not merely still
  // reported.
  EXPECT_EQ(log.count(Ky::KY_LOG_WARN), 1u);
}

TEST(Log, FilterWorksFromManyThreads) {
  KyTest::LogCapture log;
  ASSERT_TRUE(Ky::LogSetRegExFilter("keep"));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50; ++i) {
        Ky::LogDebug("keep %d", i);
        Ky::LogDebug("drop %d", i);
      }
    });
  }
  for (auto& t : threads) t.join();
  // 4 threads with 50 matching messages each. A lost message or a passed "drop" changes the sum.
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 200u);
}

TEST(Log, AssertionReportsFileNameAndLine) {
  KyTest::LogCapture log;
  // Only the part after the last slash or backslash is reported. The line number is padded to four
  // places, so 42 gets two extra spaces, while 12345 simply runs longer.
  Ky::KyAssertImplementation("D:/work/src/frame_step", 42, false, "bad index %d", 7);
  Ky::KyAssertImplementation("C:\\dir\\win_file.cpp", 12345, false, "plain");
  // The "%d" inside this path must be printed as it is. Used as part of the format, it would
  // swallow the argument 5.
  Ky::KyAssertImplementation("/tmp/100%done.cpp", 3, false, "rate %d%%", 5);
  Ky::KyAssertImplementation("ok.cpp", 1, true, "never");
  const auto errors = log.texts(Ky::KY_LOG_ERROR);
  // Four calls but three errors, as the assertion that holds logs nothing.
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[0], "frame_step:   42: bad index 7");
  EXPECT_EQ(errors[1], "win_file.cpp: 12345: plain");
  EXPECT_EQ(errors[2], "100%done.cpp:    3: rate 5%");
}

TEST_F(DefaultLogTest, FailedAssertionRaisesWithTheDefaultHandler) {
  testing::internal::CaptureStderr();
  EXPECT_THROW(KY_ASSERT(1 + 1 == 3, "math is %s", "broken"), std::runtime_error);
  const std::string line = testing::internal::GetCapturedStderr();
  // The line number after the file name is not checked, so edits above do not break the test.
  EXPECT_NE(line.find("ERROR: test_log.cpp: "), std::string::npos) << line;
  EXPECT_NE(line.find(": math is broken\n"), std::string::npos) << line;
}

}  // namespace
