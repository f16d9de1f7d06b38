/*
 * Checks the text a CallStackViewer produces for the calling thread's stack. A case asks for a
 * trace with getCallstack, then takes the text with getOutput, which also empties the viewer. The
 * viewer keeps state between traces: its set-up lines appear in the first output and not again.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KyPlatform/CallStackViewer.h"

namespace {

// The newline stays on each piece so that a case can check the line ending: "a\nb" gives "a\n" and
// "b", and empty text gives no pieces.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    out.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end + 1 - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

// Outside the anonymous namespace: dladdr names only exported functions.
std::string captureHere(KyPlatform::CallStackViewer& viewer);
// noinline gives the function a frame of its own; inlined into the test, its name would be missing
// from the first frame line.
__attribute__((noinline)) std::string captureHere(KyPlatform::CallStackViewer& viewer) {
  EXPECT_TRUE(viewer.getCallstack(nullptr, nullptr));
  return viewer.getOutput();
}

TEST(CallStackViewer, SetUpLinesOnceThenFramesFromTheCaller) {
  KyPlatform::CallStackViewer viewer;
  const std::vector<std::string> first = lines(captureHere(viewer));
  // Two set-up lines and at least two frames; the indexes below rely on this, so a shorter trace
  // ends the test.
  ASSERT_GE(first.size(), 4u);
  EXPECT_EQ(first[0].rfind("SymInit: Symbol-SearchPath: '.;", 0), 0u) << first[0];
  EXPECT_NE(first[0].find("', symOptions: 528, UserName: '"), std::string::npos);
  EXPECT_EQ(first[1].rfind("OS-Version: ", 0), 0u) << first[1];
  EXPECT_NE(first[1].find("(Linux) 0x0-0x0\n"), std::string::npos) << first[1];
  // The first frame is the caller of getCallstack.
  EXPECT_NE(first[2].find("(filename not available): "), std::string::npos) << first[2];
  EXPECT_NE(first[2].find("captureHere"), std::string::npos) << first[2];
  EXPECT_NE(first[2].find("(test_platform)"), std::string::npos) << first[2];
  bool sawTest = false;
  for (const std::string& l : first) {
    EXPECT_LE(l.size(), 1023u);
    EXPECT_EQ(l.back(), '\n');
    sawTest = sawTest || l.find("SetUpLinesOnceThenFramesFromTheCaller") != std::string::npos;
  }
  EXPECT_TRUE(sawTest);

  // The viewer is already set up, so the frames start at index 0 here instead of index 2.
  const std::vector<std::string> second = lines(captureHere(viewer));
  ASSERT_FALSE(second.empty());
  EXPECT_NE(second[0].find("captureHere"), std::string::npos) << second[0];
  for (const std::string& l : second) EXPECT_EQ(l.find("SymInit"), std::string::npos);

  EXPECT_EQ(viewer.getOutput(), "");
}

namespace {

TEST(CallStackViewer, OnlyTheCallingThreadIsWalked) {
  KyPlatform::CallStackViewer viewer;
  EXPECT_TRUE(viewer.getCallstack(reinterpret_cast<void*>(pthread_self()), nullptr));
  EXPECT_FALSE(viewer.getOutput().empty());
  pthread_t other{};
  std::thread t([&other] { other = pthread_self(); });
  // join makes the thread's write to other complete before it is read below.
  t.join();
  EXPECT_FALSE(viewer.getCallstack(reinterpret_cast<void*>(other), nullptr));
  EXPECT_EQ(viewer.getOutput(), "");
}

}  // namespace
