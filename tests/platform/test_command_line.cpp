/*
 * Checks how KyCommandLine finds options, converts the values after them and takes what it has
 * read out of its argument list. A case builds the object with make, reads one or more options and
 * compares the remaining arguments, collected by rest, with the expected list. Reading can change
 * the list, so the order of calls within a case matters. Messages about missing or bad input are
 * looked up in the fixture's log, which is cleared where an earlier message could satisfy the
 * check.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KyPlatform/KyCommandLine.h"
#include "KyTestSupport.h"

namespace {

class KyCommandLineTest : public KyTest::LogTest {};

// The program name at index 0 counts as an argument, so it is part of the result too.
std::vector<std::string> rest(const Ky::KyCommandLine& line) {
  std::vector<std::string> out;
  for (int32_t i = 0; i < line.getCount(); ++i) out.push_back(line.getArguments()[static_cast<size_t>(i)]);
  return out;
}

// The vector of pointers ends with this call, so the returned object cannot rely on that array
// afterwards.
Ky::KyCommandLine make(std::vector<const char*> args) {
  return Ky::KyCommandLine(static_cast<int32_t>(args.size()), args.data());
}

using Args = std::vector<std::string>;

TEST_F(KyCommandLineTest, IntegerValues) {
  const char* missing = "Numerical parameter that should follow -n is missing! Defaulting to 0.\n";
  struct Case {
    std::vector<const char*> args;
    bool remove;
    int32_t value;
    Args left;
    // Tells a value of 0 that was read from a 0 that stands in for a missing one: "0" gives 0
    // silently, "abc" gives 0 with the message.
    bool logged;
  } cases[] = {
      {{"prog", "-n", "5", "file"}, true, 5, {"prog", "file"}, false},
      {{"prog", "-n", "5", "file"}, false, 5, {"prog", "-n", "5", "file"}, false},
      {{"prog", "-n", "abc"}, true, 0, {"prog", "abc"}, true},
      {{"prog", "-n", "abc"}, false, 0, {"prog", "-n", "abc"}, true},
      {{"prog", "-n"}, false, 0, {"prog"}, true},
      {{"prog", "-n", "0"}, true, 0, {"prog"}, false},
      {{"prog", "-n", "99999999999"}, true, INT32_MAX, {"prog"}, false},
      {{"prog", "-n", "-99999999999"}, true, INT32_MIN, {"prog"}, false},
      {{"prog", "-m", "3"}, true, 0, {"prog", "-m", "3"}, false},
  };
  // With remove false the list normally stays whole, but an option at the very end with nothing
  // after it is dropped all the same: "prog -n" leaves "prog". A value that is no number stays in
  // the list even when the option goes. Numbers out of range are clamped to the int32_t limits
  // without a message, and an option that is not there gives 0, also without one.
  for (const Case& c : cases) {
    log.clear();
    Ky::KyCommandLine line = make(c.args);
    EXPECT_EQ(line.getInt("-n", c.remove), c.value) << c.args.size();
    EXPECT_EQ(rest(line), c.left);
    EXPECT_EQ(log.contains(Ky::KY_LOG_DEBUG, missing), c.logged);
  }
}

TEST_F(KyCommandLineTest, RealsVectorsAndStrings) {
  {
    // For reals a written zero counts as a missing value: -r is taken out, "0.0" stays and the
    // message is logged. The integer "0" above is accepted instead.
    Ky::KyCommandLine line = make({"prog", "-r", "0.0"});
    EXPECT_EQ(line.getKyReal("-r", true), 0.0);
    EXPECT_EQ(rest(line), (Args{"prog", "0.0"}));
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "Floating point parameter that should follow -r is missing! Defaulting to 0.\n"));
  }
  {
    Ky::KyCommandLine line = make({"prog", "-r", "2.5", "x"});
    EXPECT_EQ(line.getKyReal("-r", true), 2.5);
    EXPECT_EQ(rest(line), (Args{"prog", "x"}));
  }
  {
    Ky::KyCommandLine line = make({"prog", "-v", "1", "2", "3"});
    double v[3] = {};
    EXPECT_EQ(line.getKyRealArray("-v", v, 3, true), 3);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[1], 2.0);
    EXPECT_EQ(v[2], 3.0);
    EXPECT_EQ(rest(line), (Args{"prog"}));
  }
  {
    log.clear();
    // Two numbers cannot fill three places, so the result is 0 and both stay in the list. The
    // option itself goes although remove is false.
    Ky::KyCommandLine line = make({"prog", "-v", "1", "2"});
    double v[3] = {};
    EXPECT_EQ(line.getKyRealArray("-v", v, 3, false), 0);
    EXPECT_EQ(rest(line), (Args{"prog", "1", "2"}));
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "Floating point 3-vector that should follow -v is missing or incomplete!\n"));
  }
  {
    // One argument that is no number fails the whole vector: the result is 0, not a count of 1,
    // and all three arguments stay.
    Ky::KyCommandLine line = make({"prog", "-v", "1", "x", "3"});
    double v[3] = {};
    EXPECT_EQ(line.getKyRealArray("-v", v, 3, true), 0);
    EXPECT_EQ(rest(line), (Args{"prog", "1", "x", "3"}));
  }
  {
    log.clear();
    // An argument starting with "-" is refused as a string value, which logs both messages. It
    // still follows the option, so unlike a missing last value it leaves the list whole.
    Ky::KyCommandLine line = make({"prog", "-o", "-x"});
    EXPECT_EQ(line.getString("-o", false), "");
    EXPECT_EQ(rest(line), (Args{"prog", "-o", "-x"}));
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "String parameter that should follow -o is missing! Returning null pointer.\n"));
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, "String parameters aren't allowed to start with `-'.\n"));
  }
  {
    Ky::KyCommandLine line = make({"prog", "-o", "out.txt", "y"});
    EXPECT_EQ(line.getString("-o", true), "out.txt");
    EXPECT_EQ(rest(line), (Args{"prog", "y"}));
  }
  {
    Ky::KyCommandLine line = make({"prog", "-o"});
    EXPECT_EQ(line.getString("-o", false), "");
    EXPECT_EQ(rest(line), (Args{"prog"}));
  }
}

TEST_F(KyCommandLineTest, ChecksListsAndEating) {
  Ky::KyCommandLine line = make({"prog", "-a", "-b"});
  // The null pointer ends the list; checkForList gets no length.
  const char* list[] = {"-a", "-b", nullptr};
  // Both matches are taken out by the one call, not just the first one found.
  EXPECT_TRUE(line.checkForList(list, true));
  EXPECT_EQ(rest(line), (Args{"prog"}));
  EXPECT_FALSE(line.checkFor("-a", false));
  EXPECT_EQ(line.getPos("prog"), 0);

  Ky::KyCommandLine eat = make({"p", "a", "b", "c", "d"});
  // Indices refer to the list as it was before the call, in any order. From p a b c d, 3 takes "c"
  // and 1 takes "a"; the second 3 must not take "d" as well, and 9 and -1 lie outside the list and
  // are ignored.
  const int32_t indices[] = {3, 1, 3, 9, -1};
  eat.eatArg(indices, 5);
  EXPECT_EQ(rest(eat), (Args{"p", "b", "d"}));
  EXPECT_EQ(eat.getCount(), 3);

  EXPECT_FALSE(line.checkFor(nullptr, false));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "KyCommandLine::checkFor: You must pass in a valid char*\n"));
  EXPECT_FALSE(line.checkForList(nullptr, false));
  EXPECT_TRUE(log.contains(Ky::KY_LOG_ERROR, "KyCommandLine::checkForList: You must pass in a valid char*[]\n"));
}

// A host reading every option it meets names each by the argument itself: the report of a
// missing value names that option, though reading it took the argument out of the list.
TEST_F(KyCommandLineTest, AnOptionNamedByItsOwnArgumentIsReportedWhole) {
  const std::string option = "--a-rather-long-option-name";
  const std::string number = "Numerical parameter that should follow " + option + " is missing! Defaulting to 0.\n";
  const std::string real = "Floating point parameter that should follow " + option + " is missing! Defaulting to 0.\n";
  const std::string vector = "Floating point 2-vector that should follow " + option + " is missing or incomplete!\n";
  struct Case {
    std::vector<const char*> args;
    int what;  // 0 integer, 1 real, 2 vector of two
    const std::string* message;
  } cases[] = {
      {{"prog", option.c_str()}, 0, &number},        {{"prog", option.c_str(), "x"}, 0, &number},
      {{"prog", option.c_str()}, 1, &real},          {{"prog", option.c_str(), "x"}, 1, &real},
      {{"prog", option.c_str(), "1"}, 2, &vector},   {{"prog", option.c_str(), "1", "x"}, 2, &vector},
  };
  for (const Case& c : cases) {
    log.clear();
    Ky::KyCommandLine line = make(c.args);
    // Points into the object's own list, and the call below removes that very argument. The
    // message must therefore be built from a name that survives the removal.
    const char* named = line.getArguments()[1].c_str();
    double values[2];
    // A double can hold all three results: the integer, the real and the number of vector elements
    // read. Each of them is 0 when the value is missing.
    const double read = c.what == 0   ? line.getInt(named, true)
                        : c.what == 1 ? line.getKyReal(named, true)
                                      : line.getKyRealArray(named, values, 2, true);
    EXPECT_EQ(read, 0.0);
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, *c.message)) << c.what << " with " << c.args.size() << " arguments";
    // The option alone is gone; an unusable "x" or a lone "1" after it is still there.
    EXPECT_EQ(line.getCount(), static_cast<int32_t>(c.args.size()) - 1);
  }
}

TEST(KyCommandLine, WideArgumentsBecomeUtf8AndHelpIsCollected) {
  const wchar_t* args[] = {L"prog", L"-name", L"gr\u00fc\u00dfe"};
  Ky::KyCommandLine line(3, args);
  // U+00FC becomes the bytes c3 bc and U+00DF becomes c3 9f. The literal is split before the "e"
  // because that letter is a hex digit and would otherwise be read as part of the last escape.
  EXPECT_EQ(line.getString("-name", true), "gr\xc3\xbc\xc3\x9f" "e");

  line.addOption("-n", "a number");
  testing::internal::CaptureStdout();
  line.printHelp();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "usage: [options]\n-n: a number\n\n");
}

}  // namespace
