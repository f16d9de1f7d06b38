/*
 * Checks how names become small integers: Gen holds one table for the whole process, and
 * KySequentialID objects carry an index into it. Since that table outlives each test, the tests
 * read getIDCount() first and state what they expect relative to it. The LogTest fixture captures
 * log lines, so silent paths and reported errors are both checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "Ky/util/KySequentialID.h"
#include "KyTestSupport.h"

using Ky::KySequentialID;
using Gen = Ky::KySequentialIDGenerator<KySequentialID>;

class KySequentialIDTest : public KyTest::LogTest {};

TEST_F(KySequentialIDTest, EmptyNamesAreZero) {
  const int count = Gen::getIDCount();
  KySequentialID none;
  KySequentialID empty("");
  // The cast gives the null a const char* type, so the constructor for C strings is the one under
  // test.
  KySequentialID null(static_cast<const char*>(nullptr));
  for (const KySequentialID* id : {&none, &empty, &null}) {
    EXPECT_EQ(int(*id), 0);
    EXPECT_EQ(id->asString(), "");
  }
  // None of the three empty forms may add an entry, since 0 is an index the table already holds.
  EXPECT_EQ(Gen::getIDCount(), count);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(KySequentialIDTest, SameNameOneInteger) {
  const int count = Gen::getIDCount();
  // Names of their own on every run, so the test repeats in one process.
  const std::string wheel = "seq-test-wheel-" + std::to_string(count);
  const std::string chassis = "seq-test-chassis-" + std::to_string(count);
  KySequentialID a(wheel.c_str());
  KySequentialID b(wheel);
  EXPECT_EQ(int(a), int(b));
  // Indices run from 0 without gaps, so the count before the insertion is the new name's index.
  // With 5 entries the wheel gets 5 and the chassis 6.
  EXPECT_EQ(int(a), count);
  EXPECT_EQ(Gen::getIDCount(), count + 1);
  EXPECT_EQ(a.asString(), wheel);
  EXPECT_TRUE(Gen::exist(wheel.c_str()));
  EXPECT_FALSE(Gen::exist("seq-test-never"));

  KySequentialID c(chassis.c_str());
  EXPECT_EQ(int(c), count + 1);
  c.reset(wheel.c_str());
  EXPECT_EQ(int(c), int(a));
  // Resetting to null moves only this object to 0. Both names stay registered, so the count below
  // remains count + 2.
  c.reset(nullptr);
  EXPECT_EQ(int(c), 0);
  EXPECT_EQ(Gen::getIDCount(), count + 2);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(KySequentialIDTest, UnknownIdsLogAndAnswerUnknown) {
  const int count = Gen::getIDCount();
  EXPECT_STREQ(Gen::getName(-1), "Unknown ID");
  // count is the first index past the table, the tightest upper bound to probe.
  EXPECT_STREQ(Gen::getName(count), "Unknown ID");
  // Index 0 has a name, the empty one, so this call adds no third line to the expected log.
  EXPECT_STREQ(Gen::getName(0), "");
  const std::vector<std::string> expected{"Cannot get the name from an unknown ID (-1).\n",
                                          "Cannot get the name from an unknown ID (" + std::to_string(count) + ").\n"};
  EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG), expected);
}

TEST_F(KySequentialIDTest, CreateOfAPresentNameAssertsAndAddsNothing) {
  KySequentialID present("seq-test-present");
  const int count = Gen::getIDCount();
  EXPECT_EQ(Gen::create("seq-test-present"), int(present));
  EXPECT_EQ(Gen::create(""), 0);  // the empty name is entry 0
  EXPECT_EQ(Gen::create(nullptr), 0);
  EXPECT_EQ(Gen::getIDCount(), count);
  const auto errors = log.texts(Ky::KY_LOG_ERROR);
  ASSERT_EQ(errors.size(), 3u);
  auto endsWith = [](const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  };
  EXPECT_TRUE(endsWith(errors[0], "Cannot create a sequential ID 'seq-test-present'. The name is already in use.\n"))
      << errors[0];
  EXPECT_TRUE(endsWith(errors[1], "Cannot create a sequential ID ''. The name is already in use.\n")) << errors[1];
  EXPECT_TRUE(endsWith(errors[2], "Trying to create a sequential ID with a NULL name.\n")) << errors[2];
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(errors[0].rfind("KySequentialID.h: ", 0), 0u) << errors[0];  // reported with its place

  // A new name through create gets the next index.
  EXPECT_EQ(Gen::create(("seq-test-created-" + std::to_string(count)).c_str()), count);
  EXPECT_EQ(Gen::getIDCount(), count + 1);
}
