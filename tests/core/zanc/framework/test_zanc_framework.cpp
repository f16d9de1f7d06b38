// Life cycle of the collision library, the type registry and the numbered error table.
#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "../support/zanc_test_util.h"

using namespace ZancTest;

namespace {

// The whole log line for a refused type id: "Zanc: ", the text at index 20 of gZancCoreErrorList,
// then the caller's " in ZancGeometryRegisterType." and a newline. A change to that entry's text
// must be repeated here.
const char kRegisterFailure[] =
    "Zanc: Failed to register new geometry type. Ensure sufficient number of geometries in ZancInit(). in "
    "ZancGeometryRegisterType.\n";

// Does nothing because these tests create no geometry of the dummy type. Its address serves as a
// recognisable value in the destroy table.
void dummyDestroy(ZancGeometry*) {}

// Takes a 32-bit id so that values outside the registry can be passed in. Name and destroy are the
// two columns the tests read back; the other callbacks stay null.
int16_t registerDummy(int32_t id) {
  return ZancGeometryRegisterType(id, "Dummy", dummyDestroy, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Terminates the library before and after each test, so no framework, type table or interaction
// table carries over. A test therefore starts uninitialised and must call ZancInit itself or use a
// function that does so.
class ZancLifeCycle : public KyTest::LogTest {
 protected:
  void SetUp() override { ZancTerm(); }
  void TearDown() override { ZancTerm(); }
};

TEST_F(ZancLifeCycle, InitCreatesEmptyTables) {
  ZancInit();
  ASSERT_NE(gZancFramework, nullptr);
  EXPECT_EQ(gZancFramework->initialised, 1u);
  EXPECT_EQ(gZancFramework->cleanupList, nullptr);
  // The comparison is exact, and 0.005 is a different double, so the digits must not be tidied up.
  EXPECT_EQ(gZancFramework->defaultContactTolerance, 0.005000000237487257);

  ZancGeometryTypeTable* t = gZancGeometryTypeTable;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->capacity, 36);
  EXPECT_EQ(t->count, 0);
  for (int i = 0; i < 36; ++i) {
    EXPECT_EQ(t->destroy[i], nullptr);
    EXPECT_EQ(t->getAABB[i], nullptr);
    EXPECT_EQ(t->getXYExtent[i], nullptr);
    EXPECT_EQ(t->getBoundingSphere[i], nullptr);
    EXPECT_EQ(t->getSupport[i], nullptr);
    EXPECT_EQ(t->getMassProperties[i], nullptr);
    EXPECT_EQ(t->getPointInVolume[i], nullptr);
    EXPECT_EQ(t->name[i], nullptr);
    EXPECT_EQ(gZancLineSegFirstHitTable[i], nullptr);
    EXPECT_EQ(gZancLineSegHitListTable[i], nullptr);
  }
  // The pair table is flat, 36 * 36 = 1296 elements. Comparing bytes against a value-initialised
  // element covers all its fields, and the ASSERT stops at the first mismatch.
  ASSERT_EQ(gZancInteractionTable.dimension, 36);
  const ZancInteractionElement empty{};
  for (int i = 0; i < 36 * 36; ++i)
    ASSERT_EQ(std::memcmp(&gZancInteractionTable.elements[i], &empty, sizeof(empty)), 0) << "element " << i;

  ZancRequest* r = gZancDefaultRequest;
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->contactMaxCount, 4);
  EXPECT_EQ(r->faceNormalsFirst, 0);
  // Exact comparison again: 0.1, 0.05 and 0.001 have to be held as doubles, since a value rounded
  // through float would not match.
  EXPECT_EQ(r->collinearThreshold, 0.1);
  EXPECT_EQ(r->maxPenetrationFactor, 0.05);
  EXPECT_EQ(r->groupMaxCount, 4);
  EXPECT_EQ(r->groupAngleCosineTolerance, 0.5);
  EXPECT_EQ(r->computeGroupSurface, 0);
  EXPECT_EQ(r->groupNormalMethod, 0);
  EXPECT_EQ(r->contactMatchingEpsilon, 0.001);
  EXPECT_EQ(r->reductionMode, 2);
  EXPECT_EQ(r->removeSmallestAreaOnly, 0);
  EXPECT_EQ(r->normalizeVolume, 1);
}

TEST_F(ZancLifeCycle, TermWithoutInitOrTwiceDoesNothing) {
  // SetUp has already terminated the library, so this call runs with no framework at all.
  ZancTerm();
  EXPECT_EQ(gZancFramework, nullptr);
  ZancInit();
  ZancTerm();
  ZancTerm();
  EXPECT_EQ(gZancFramework, nullptr);
  EXPECT_EQ(gZancGeometryTypeTable, nullptr);
  EXPECT_EQ(gZancInteractionTable.elements, nullptr);
  EXPECT_TRUE(log.lines().empty());
}

TEST_F(ZancLifeCycle, TermRunsCleanupsNewestFirstAndFreesEverything) {
  // Has to exist before ZancInit, or the creates made there would be missed and the final balance
  // would not hold.
  KyTest::MemoryApiCounter counter;
  ZancInit();
  // Static so that the lambdas can reach it without a capture; a lambda with captures could not
  // convert to a plain function pointer. It outlives the test, hence the clear before use when
  // tests are repeated.
  static std::vector<int> order;
  order.clear();
  ZancFrameworkAddCleanup([](ZancZancFramework* fw) {
    // The global framework pointer must still be set while the cleanups run, and be the one handed
    // to them.
    EXPECT_EQ(fw, gZancFramework);
    order.push_back(1);
  });
  ZancFrameworkAddCleanup([](ZancZancFramework*) { order.push_back(2); });
  ZancModel* model = ZancModelCreate(nullptr);  // left alive: goes with the pool's blocks
  ASSERT_NE(model, nullptr);
  ZancTerm();
  EXPECT_EQ(order, (std::vector<int>{2, 1}));
  EXPECT_EQ(counter.creates(), counter.destroys());
}

TEST_F(ZancLifeCycle, RegisterInitialisesAndReturnsTheId) {
  // There is no ZancInit before this call: registration has to create the framework on demand.
  EXPECT_EQ(registerDummy(3), 3);
  ASSERT_NE(gZancFramework, nullptr);
  // The count is the highest registered id plus one, not the number of types: id 3 gives 4, id 35
  // gives 36, and id 1 afterwards leaves it at 36.
  EXPECT_EQ(gZancGeometryTypeTable->count, 4);
  EXPECT_STREQ(gZancGeometryTypeTable->name[3], "Dummy");
  EXPECT_EQ(gZancGeometryTypeTable->destroy[3], &dummyDestroy);
  EXPECT_EQ(registerDummy(35), 35);
  EXPECT_EQ(gZancGeometryTypeTable->count, 36);
  EXPECT_EQ(registerDummy(1), 1);
  EXPECT_EQ(gZancGeometryTypeTable->count, 36);
}

TEST_F(ZancLifeCycle, RegisterOutsideTheRegistryAborts) {
  // The threadsafe style starts the test binary afresh for the child instead of continuing from a
  // bare fork. The log handler set inside the death statement thus changes the child alone.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The registry has 36 slots, ids 0 to 35, so 36 and -1 are the nearest values outside it on
  // either side.
  for (int id : {36, -1, 1000}) {
    EXPECT_DEATH(
        {
          Ky::LogSetHandler(stderrHandler);
          registerDummy(id);
        },
        literal(kRegisterFailure))
        << "id " << id;
  }
}

TEST_F(ZancLifeCycle, RegisterOutsideTheRegistryWritesNothing) {
  // With the default handler the error raises before anything is written.
  Ky::KyLogHandler previous = Ky::LogSetHandler(Ky::LogGetDefaultHandler());
  // Initialised up front so that the table exists and can be inspected after both refused calls.
  ZancInit();
  EXPECT_THROW(registerDummy(-1), std::runtime_error);
  EXPECT_THROW(registerDummy(36), std::runtime_error);
  Ky::LogSetHandler(previous);
  EXPECT_EQ(gZancGeometryTypeTable->count, 0);
  for (int i = 0; i < 36; ++i) EXPECT_EQ(gZancGeometryTypeTable->name[i], nullptr);
}

TEST_F(ZancLifeCycle, EveryAllocationOfInitMayFail) {
  // Fail each allocation of ZancInit in turn: the error is raised, no half state stays, nothing leaks.
  Ky::KyLogHandler previous = Ky::LogSetHandler(Ky::LogGetDefaultHandler());
  int total = 0;
  {
    // A budget far above what ZancInit needs, so nothing fails and the run just counts the
    // allocations. The count then sets the range of the loop below.
    FailingMemory all(1 << 30);
    ZancInit();
    ZancTerm();
    total = all.allocations();
    EXPECT_EQ(all.live(), 0);
  }
  // Guards against an empty or very short loop, which would pass without testing much.
  ASSERT_GT(total, 5);
  for (int n = 0; n < total; ++n) {
    // The argument is how many allocations succeed first: 0 makes the very first one fail, total -
    // 1 the last one of the counted run.
    FailingMemory failing(n);
    bool raised = false;
    try {
      ZancInit();
    } catch (const std::runtime_error& e) {
      raised = true;
      // The two spaces before "in" belong to the expected message.
      EXPECT_NE(std::string(e.what()).find("Zanc: Allocation failed for object of type:  in ZancInit.\n"),
                std::string::npos)
          << e.what();
    }
    // The model pool's first block is only retried later, not an error.
    if (raised) {
      EXPECT_EQ(gZancFramework, nullptr) << "allocation " << n;
      EXPECT_EQ(failing.live(), 0) << "allocation " << n;
    } else {
      ASSERT_NE(gZancFramework, nullptr) << "allocation " << n;
      // Must run before live() is read, since a successful init still holds its blocks.
      ZancTerm();
      EXPECT_EQ(failing.live(), 0) << "allocation " << n;
    }
  }
  Ky::LogSetHandler(previous);
}

// ---- Error table ----

class ZancErrorTable : public KyTest::LogTest {};

TEST_F(ZancErrorTable, UnknownCodeLogsCallerTextThenAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The anchors show that the caller's text stands alone: the end entry's own "No error" is not
  // printed.
  EXPECT_DEATH(
      {
        Ky::LogSetHandler(stderrHandler);
        ZancError(gZancCoreErrorList, 99, "in caller");
      },
      "^Zanc: in caller\n$");
  // Code 2 lies within the table's range but has no entry: it ends on the end entry, fatal.
  EXPECT_DEATH(
      {
        Ky::LogSetHandler(stderrHandler);
        ZancError(gZancCoreErrorList, 2, "X");
      },
      "^Zanc: X\n$");
  EXPECT_DEATH(
      {
        Ky::LogSetHandler(stderrHandler);
        ZancError(gZancCoreErrorList, 24, "");
      },
      literal("Zanc: Out of memory for ZancModelPairs in ZancSpace. Resizing not implemented. Please use a larger "
              "number of pairs in ZancAxisSortCreate.\n"));
}

TEST_F(ZancErrorTable, LinesBySeverityAndLevel) {
  // A private table: the exported one keeps its levels for the other tests.
  ZancErrorDescription table[] = {
      {1, 1, 5, ""},            {2, 2, 5, "info "},    {3, 1, 0, "silent"},  {4, 1, -3, "silent"},
      {5, 7, 5, "no severity"}, {23, 1, 5, "Invalid Intersect Request (%s),."}, {34, 1, 5, "Unimplemented case in ZancSafeTime in "},
      {42, 0, 5, "No error"}};
  struct Case {
    int code;
    const char* caller;
    Ky::eLogLevel level;
    const char* line;  // null: nothing logged
  };
  const Case cases[] = {
      {34, "T", Ky::KY_LOG_WARN, "Zanc: Unimplemented case in ZancSafeTime in T\n"},
      {2, "x", Ky::KY_LOG_INFO, "Zanc: info x\n"},
      {23, "", Ky::KY_LOG_WARN, "Zanc: Invalid Intersect Request (%s),.\n"},
      {1, "c", Ky::KY_LOG_WARN, "Zanc: c\n"},
      {3, "c", Ky::KY_LOG_WARN, nullptr},
      {4, "c", Ky::KY_LOG_WARN, nullptr},
      {5, "c", Ky::KY_LOG_WARN, nullptr},
  };
  for (const Case& c : cases) {
    // Cleared for each case so that the line count below belongs to this call alone.
    log.clear();
    ZancError(table, c.code, c.caller);
    if (!c.line) {
      EXPECT_TRUE(log.lines().empty()) << "code " << c.code;
      continue;
    }
    ASSERT_EQ(log.lines().size(), 1u) << "code " << c.code;
    EXPECT_EQ(log.lines()[0].level, c.level) << "code " << c.code;
    EXPECT_EQ(log.lines()[0].text, c.line);
  }
}

TEST_F(ZancErrorTable, OnlyAnEntryOfTheRequestedCodeGivesItsText) {
  // The end entry lowered to a warning, so the missing codes log instead of aborting.
  ZancErrorDescription table[] = {
      {0, 1, 5, "zero text "}, {1, 1, 5, "one "}, {3, 1, 5, "three "}, {41, 1, 5, "forty-one "}, {42, 1, 5, "No error"}};
  struct Case {
    int code;
    const char* line;
  };
  const Case cases[] = {
      {2, "Zanc: X\n"},              // missing, inside 1..41
      {0, "Zanc: X\n"},              // present, but outside 1..41
      {42, "Zanc: X\n"},             // the end entry itself
      {99, "Zanc: X\n"},             // missing, past the end code
      {-1, "Zanc: X\n"},             // missing, negative
      {1, "Zanc: one X\n"},          // present
      {3, "Zanc: three X\n"},        // present, after the gap
      {41, "Zanc: forty-one X\n"},   // present, last before the end
  };
  for (const Case& c : cases) {
    log.clear();
    // Code 2 falls in the gap between 1 and 3 and must not borrow either text; it logs just "Zanc:
    // X".
    ZancError(table, c.code, "X");
    ASSERT_EQ(log.lines().size(), 1u) << "code " << c.code;
    EXPECT_EQ(log.lines()[0].level, Ky::KY_LOG_WARN) << "code " << c.code;
    EXPECT_EQ(log.lines()[0].text, c.line) << "code " << c.code;
  }
}

TEST_F(ZancErrorTable, ExportedTextsReachTheLogVerbatim) {
  // The real entries of codes 23 and 34, lowered to warnings in a copy.
  std::vector<ZancErrorDescription> table;
  for (const ZancErrorDescription* e = gZancCoreErrorList;; ++e) {
    // Copied before the test for the end, so the end entry with code 42 is included; lookups of
    // missing codes land on it.
    table.push_back(*e);
    if (e->code == 42) break;
  }
  // Codes 0 to 42 are 43 values, less the absent code 2.
  ASSERT_EQ(table.size(), 42u);
  // The end entry is lowered too. Code 0 lies outside 1..41 and resolves to it, so the last call
  // below would otherwise abort.
  for (ZancErrorDescription& e : table) e.severity = 1;
  ZancError(table.data(), 23, "");
  ZancError(table.data(), 34, "T");
  ZancError(table.data(), 0, "zero");
  EXPECT_EQ(log.texts(Ky::KY_LOG_WARN),
            (std::vector<std::string>{"Zanc: Invalid Intersect Request (%s),.\n",
                                      "Zanc: Unimplemented case in ZancSafeTime in T\n", "Zanc: zero\n"}));
}

TEST_F(ZancErrorTable, LongCallerTextIsKeptWhole) {
  ZancErrorDescription table[] = {{34, 1, 5, "Unimplemented case in ZancSafeTime in "}, {42, 0, 5, "No error"}};
  // Long enough to expose a line cut short by a fixed-size buffer of up to about a thousand
  // characters.
  const std::string caller(1000, 'c');
  ZancError(table, 34, caller.c_str());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text, "Zanc: Unimplemented case in ZancSafeTime in " + caller + "\n");
}

TEST_F(ZancErrorTable, ReportOnceUnderThreadsLogsOneLine) {
  // Report level 1 allows a single report, which 8 threads with 100 calls each, 800 in all,
  // compete for.
  ZancErrorDescription table[] = {{34, 1, 1, "Unimplemented case in ZancSafeTime in "}, {42, 0, 5, "No error"}};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&] {
      // Spins until every thread has been created, so that the calls overlap as much as possible.
      while (!go.load()) {
      }
      for (int k = 0; k < 100; ++k) ZancError(table, 34, "T");
    });
  go.store(true);
  // All threads must have ended before the log and the table are read without a lock.
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].text,
            "Zanc: Unimplemented case in ZancSafeTime in T\n[This message will not be repeated again!]\n");
  // The one report takes the level from 1 to 0, and the other 799 calls must not push it below
  // that.
  EXPECT_EQ(table[0].reportLevel, 0);
}

TEST_F(ZancErrorTable, ExportedTableHasEveryCodeAtLevelFive) {
  int expected = 0;
  int count = 0;
  // The break at code 42 skips the loop's last increment, which is why the total is count + 1.
  for (const ZancErrorDescription* e = gZancCoreErrorList;; ++e, ++count) {
    if (expected == 2) expected = 3;  // code 2 has no entry
    EXPECT_EQ(e->code, expected);
    EXPECT_EQ(e->reportLevel, 5) << "code " << e->code;
    ++expected;
    if (e->code == 42) break;
  }
  EXPECT_EQ(count + 1, 42);
  // Index 20 holds code 21, because the absent code 2 shifts later entries down by one. Its
  // severity 0 is the fatal one, on which the registration death test relies.
  EXPECT_STREQ(gZancCoreErrorList[20].text,
               "Failed to register new geometry type. Ensure sufficient number of geometries in ZancInit().");
  EXPECT_EQ(gZancCoreErrorList[20].severity, 0);
}

}  // namespace
