// A universe as built: capacities, default response models, solver groups, gravity, the default
// pair request, the collision library count shared with collision geometries, the default contact
// tolerance and the contact logger's configuration.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Ky/contacts/KyBridge.h"
#include "Ky/contacts/KyCollisionDetection.h"
#include "Ky/contacts/KyCollisionPairRequest.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/contacts/KyIntersectSubscriberLogging.h"
#include "Ky/universe/KyPartitionFilter.h"
#include "Ky/responses/KyResponseModel.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/responses/KySensorResponseModel.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"
#include "Zanc.h"
#include "ZancSpace.h"
#include "ZancContactSimplify.h"
#include "ZandWorld.h"
#include "../fixtures/universe_test_support.h"

namespace {

using Ky::KyUniverse;

// Each test starts without a frame (and so without the universes a frame may own).
class UniverseConstruction : public KyTest::LogTest {
 protected:
  void SetUp() override {
    // Releasing the frame has to come before the count check below: a universe still owned by a
    // frame would hold a library count and keep it above zero.
    Ky::KyFrame::release();
    // A value inherited from the shell that runs the tests would otherwise give each universe
    // built here a contact logger.
    unsetenv("KALYRA_KYCONTACT_LOGGING");
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a library
    // that an earlier one left counted.
    ASSERT_EQ(KyCollisionDetection_getRefCount(), 0);
  }
  void TearDown() override {
    unsetenv("KALYRA_KYCONTACT_LOGGING");
    Ky::KyFrame::release();
  }
};

TEST_F(UniverseConstruction, ANewUniverseHoldsItsDefaults) {
  KyUniverse universe(2001, 10000, nullptr);
  // An odd geometry capacity is raised to the next even number, so 2001 reads back as 2002, while
  // the 2000 near the end of this test stays as given. The pair capacity is kept unchanged.
  EXPECT_EQ(universe.getCollisionGeometryMaxCount(), 2002);
  EXPECT_EQ(universe.getCollisionGeometryPairMaxCount(), 10000);
  EXPECT_EQ(universe.getSolverGroupCount(), 10);
  const double* g = universe.getZandWorld()->gravity;
  EXPECT_EQ(g[0], 0.0);
  EXPECT_EQ(g[1], 0.0);
  EXPECT_EQ(g[2], -9.80665);
  ASSERT_NE(universe.getZancSpace(), nullptr);
  ASSERT_NE(universe.getBridge(), nullptr);
  EXPECT_EQ(universe.getBridge()->getResponseCount(), 6u);

  // The position in this array is the response id the loop looks up, so the order matters as much
  // as the names.
  const char* names[] = {"DefaultRigidBodyResponseModel", "DefaultTouchSensorResponseModel",
                         "DefaultPsStdResponseModel",     "DefaultPsSphResponseModel",
                         "DefaultPsPBResponseModel",      "DefaultContactSensorResponseModel"};
  ASSERT_EQ(universe.getResponseModelCount(), 6u);
  for (int id = 0; id < 6; ++id) {
    Ky::KySmartPtr<Ky::KyResponseModel> model = universe.getResponseModel(id);
    ASSERT_TRUE(model) << id;
    EXPECT_STREQ(model->getName(), names[id]);
    EXPECT_EQ(model->getResponseID(), id);
    EXPECT_EQ(model->getUniverse(), &universe);
  }
  // The typed getter must hand out the same object as the lookup by id, not an equal one. The cast
  // brings both pointers to the base type so that their addresses can be compared.
  EXPECT_EQ(static_cast<Ky::KyResponseModel*>(universe.getRigidBodyResponseModel().get()),
            universe.getResponseModel(0).get());
  EXPECT_EQ(static_cast<Ky::KyResponseModel*>(universe.getContactSensorResponseModel().get()),
            universe.getResponseModel(5).get());
  EXPECT_STREQ(universe.getResponseModel(0)->getClassName(), "KyRigidBodyResponseModel");
  EXPECT_STREQ(universe.getResponseModel(1)->getClassName(), "KyTouchSensorResponseModel");
  EXPECT_STREQ(universe.getResponseModel(2)->getClassName(), "KyResponseModel");
  EXPECT_STREQ(universe.getResponseModel(5)->getClassName(), "KyContactSensorResponseModel");

  // This universe is a temporary that dies at the end of the statement, while the first one lives
  // on and is used again below.
  EXPECT_EQ(KyUniverse(2000, 10000, nullptr).getCollisionGeometryMaxCount(), 2000);

  // Partition filters on the universe read its world.
  EXPECT_EQ(Ky::KyPartitionFilter(&universe).getWorld(), universe.getZandWorld());
  // The upper bound is not counted: 1 to 3 gives 3 - 1 = 2 partitions.
  const Ky::KyPartitionFilter range(&universe, 1, 3);
  EXPECT_EQ(range.getWorld(), universe.getZandWorld());
  EXPECT_EQ(range.getPartitionCount(), 2);
}

// The broad phase keeps the bounds of resting parts in place along gravity: the axis follows the
// host's gravity (its largest component) and stays where it was without gravity.
TEST_F(UniverseConstruction, TheBroadPhasesRestingAxisFollowsGravity) {
  KyUniverse universe(100, 1000, nullptr);
  // Axes count 0, 1, 2 for x, y, z; the default gravity of -9.80665 along z gives 2 before any
  // call to setGravity.
  EXPECT_EQ(universe.getZancSpace()->gravityAxis, 2);
  // Size decides, not sign: 9.8 along y beats 0.5 along z, although -9.8 is the smaller signed
  // number.
  universe.setGravity(0.0, -9.8, 0.5);
  EXPECT_EQ(universe.getZancSpace()->gravityAxis, 1);
  universe.setGravity(0.0, 0.0, 0.0);
  EXPECT_EQ(universe.getZancSpace()->gravityAxis, 1);
  // The old axis was y, so the change to 0 shows that a nonzero gravity after a zero one is
  // evaluated afresh: 3 is larger than 1 and 2.
  universe.setGravity(-3.0, 1.0, 2.0);
  EXPECT_EQ(universe.getZancSpace()->gravityAxis, 0);
  // The tie between x and y plays no part, because 4 along z exceeds both.
  universe.setGravity(1.0, 1.0, -4.0);
  EXPECT_EQ(universe.getZancSpace()->gravityAxis, 2);
}

TEST_F(UniverseConstruction, TheDefaultPairRequestAndTheContactTuning) {
  // The default request exists only while something holds a library count, and SetUp has made sure
  // that nothing does.
  EXPECT_EQ(KyUniverse::getDefaultCollisionPairRequest(), nullptr);
  KyUniverse universe;
  Ky::KyCollisionPairRequest* r = KyUniverse::getDefaultCollisionPairRequest();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->getContactMaxCount(), 4);
  EXPECT_EQ(r->getCollinearThreshold(), 0.1);
  EXPECT_EQ(r->getMaxPenetrationFactor(), 0.05);
  EXPECT_EQ(r->getGroupMaxCount(), 4);
  EXPECT_EQ(r->getGroupAngleCosineTolerance(), 0.5);
  EXPECT_EQ(r->getGroupNormalMethod(), 0);
  EXPECT_EQ(r->getContactMatchingEpsilon(), 0.001);
  EXPECT_EQ(r->getZancRequest()->reductionMode, 2);
  EXPECT_TRUE(r->getNormalizeVolume());
  EXPECT_TRUE(r->getFaceNormalsFirst());
  EXPECT_EQ(gZancDefaultRequest, r->getZancRequest());
  // This is 0.99 rounded to float and widened to double; an exact comparison with the double 0.99
  // would fail.
  EXPECT_EQ(gZancContactMergeCosine, 0.9900000095367432);
  // The merge distance is kept squared, so the tolerance of 0.001 appears as 0.001 * 0.001 = 1e-6.
  // The product may differ in its last bits, hence the comparison that allows for rounding.
  EXPECT_DOUBLE_EQ(gZancContactMergeDistanceSquared, 1e-6);
  EXPECT_DOUBLE_EQ(gZancContactCollinearTolerance, 1e-6);
  EXPECT_EQ(gZancFramework->defaultContactTolerance, 0.001);

  // The bridge's request table: sensors and particles ask for fewer contacts.
  Ky::KyBridge* bridge = universe.getBridge();
  // Indexed by the two response ids, each entry holds the contact limit and then the group limit:
  // ids 0 and 3 give 2 contacts and 1 group. Each source line holds two rows. The table is
  // symmetric, so a changed entry needs its mirror changed too, and row and column 2 ask for no
  // contacts at all.
  const int table[6][6][2] = {
      {{4, 1}, {4, 4}, {0, 4}, {2, 1}, {2, 1}, {4, 4}}, {{4, 4}, {4, 4}, {0, 4}, {2, 3}, {2, 2}, {4, 4}},
      {{0, 4}, {0, 4}, {0, 4}, {0, 3}, {0, 2}, {0, 4}}, {{2, 1}, {2, 3}, {0, 3}, {2, 1}, {2, 2}, {2, 3}},
      {{2, 1}, {2, 2}, {0, 2}, {2, 2}, {1, 1}, {2, 4}}, {{4, 4}, {4, 4}, {0, 4}, {2, 3}, {2, 4}, {4, 4}}};
  for (unsigned i = 0; i < 6; ++i) {
    for (unsigned j = 0; j < 6; ++j) {
      EXPECT_EQ(bridge->getCollisionPairRequest(i, j)->getContactMaxCount(), table[i][j][0]) << i << "," << j;
      EXPECT_EQ(bridge->getCollisionPairRequest(i, j)->getGroupMaxCount(), table[i][j][1]) << i << "," << j;
    }
  }
}

TEST_F(UniverseConstruction, TheFirstCountStartsTheLibraryAndTheLastEndsIt) {
  EXPECT_EQ(gZancFramework, nullptr);
  auto* first = new KyUniverse();
  // Kept to compare addresses later: the same pointer after the second universe is built means the
  // framework was shared, not replaced.
  ZancZancFramework* framework = gZancFramework;
  ASSERT_NE(framework, nullptr);
  EXPECT_EQ(gZancGeometryTypeTable->name[kZancBoxTypeId], std::string("Box"));
  auto* second = new KyUniverse();
  EXPECT_EQ(gZancFramework, framework);  // not initialised again
  EXPECT_EQ(KyCollisionDetection_getRefCount(), 2);
  delete first;
  // The universe that started the library is gone, but the count only fell from 2 to 1, so the
  // framework stays.
  EXPECT_EQ(gZancFramework, framework);
  delete second;
  EXPECT_EQ(gZancFramework, nullptr);
  EXPECT_EQ(KyUniverse::getDefaultCollisionPairRequest(), nullptr);
  {
    // After a complete shutdown the library and the default request must come up again in the same
    // process.
    KyUniverse third;
    EXPECT_NE(gZancFramework, nullptr);
    EXPECT_NE(KyUniverse::getDefaultCollisionPairRequest(), nullptr);
  }
  EXPECT_EQ(gZancFramework, nullptr);
  {
    // A lone collision geometry holds a count the same way.
    UniverseTest::Geometry geometry;
    EXPECT_NE(gZancFramework, nullptr);
    EXPECT_EQ(KyCollisionDetection_getRefCount(), 1);
  }
  EXPECT_EQ(gZancFramework, nullptr);
  // A count given back that was never taken changes nothing.
  KyCollisionDetection_DECREF();
  // A count of -1 here would let the next holder bring it only to 0, and would fail the check in
  // SetUp for the tests that follow.
  EXPECT_EQ(KyCollisionDetection_getRefCount(), 0);
}

TEST_F(UniverseConstruction, TheDefaultContactToleranceReachesTheLibrary) {
  KyUniverse::setDefaultContactTolerance(0.002);
  EXPECT_EQ(gZancFramework, nullptr);  // stored only
  {
    KyUniverse universe;
    // Both tuning values are squares of the tolerance, 0.002 * 0.002 = 4e-6; the framework's own
    // field holds it unsquared.
    EXPECT_DOUBLE_EQ(gZancContactMergeDistanceSquared, 4e-6);
    EXPECT_DOUBLE_EQ(gZancContactCollinearTolerance, 4e-6);
    EXPECT_EQ(gZancFramework->defaultContactTolerance, 0.002);
    KyUniverse::setDefaultContactTolerance(0.003);  // a running library takes it at once
    EXPECT_DOUBLE_EQ(gZancContactMergeDistanceSquared, 9e-6);
    EXPECT_EQ(gZancFramework->defaultContactTolerance, 0.003);
  }
  // The tolerance is static and outlives every universe, so it is put back to 0.001, the value the
  // tuning test above expects whatever the test order.
  KyUniverse::setDefaultContactTolerance(0.001);
  EXPECT_EQ(KyUniverse::getDefaultContactTolerance(), 0.001);
}

class ContactLogging : public UniverseConstruction {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    UniverseConstruction::SetUp();
    // The process id in the name keeps test processes running side by side out of each other's
    // files.
    dir = std::filesystem::temp_directory_path() / ("ky_contact_log_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    UniverseConstruction::TearDown();
  }
  // Writes the text to one fixed file name, replacing any earlier configuration, and returns the
  // path for the environment variable. The stream is a temporary, so the file is flushed and
  // closed before the path is handed out.
  std::string config(const std::string& text) {
    const std::filesystem::path path = dir / "config.txt";
    std::ofstream(path) << text;
    return path.string();
  }
};

TEST_F(ContactLogging, AnEmptyVariableMeansNoLogger) {
  setenv("KALYRA_KYCONTACT_LOGGING", "", 1);
  KyUniverse universe;
  EXPECT_FALSE(universe.isLoggingCollisionValid());
  // The result tells whether a logger exists, not the state asked for: false here for a request of
  // true, and true in the next test for a request of false.
  EXPECT_FALSE(universe.setLoggingCollision(true));
  EXPECT_FALSE(universe.getBridge()->mayHaveSubscribers());
}

TEST_F(ContactLogging, TheConfiguredFileIsNumberedAndTheLoggerSubscribes) {
  setenv("KALYRA_KYCONTACT_LOGGING", config("filename: " + (dir / "log.txt").string() + "\n").c_str(), 1);
  // The counter is process-wide: the first logger of the process writes log0.txt.
  const unsigned number = Ky::KyIntersectSubscriberLogging::getLogFileCounter();
  KyUniverse universe;
  EXPECT_TRUE(universe.isLoggingCollisionValid());
  EXPECT_TRUE(universe.setLoggingCollision(false));
  // The number goes between the stem and the extension of the configured name.
  EXPECT_TRUE(std::filesystem::exists(dir / ("log" + std::to_string(number) + ".txt")));
  EXPECT_EQ(Ky::KyIntersectSubscriberLogging::getLogFileCounter(), number + 1);
  Ky::KyBridge* bridge = universe.getBridge();
  EXPECT_NE(bridge->getIntersectSubscriberList(0, 0, Ky::kIntersectEventBegin), nullptr);
  EXPECT_NE(bridge->getIntersectSubscriberList(0, 0, Ky::kIntersectEventContinue), nullptr);
  EXPECT_EQ(bridge->getIntersectSubscriberList(0, 0, Ky::kIntersectEventEnd), nullptr);
}

TEST_F(ContactLogging, ConfigurationErrorsWarnAndLeaveNoFile) {
  struct Case {
    const char* text;
    const char* warning;
  };
  // The first case has a filename line, but not as the first line; the second is an empty file.
  // Both must give the same warning.
  const Case cases[] = {
      {"detail_level: 0\nfilename: x.txt\n", "must be \"filename: myLoggingFileName\""},
      {"", "must be \"filename: myLoggingFileName\""},
  };
  for (const Case& c : cases) {
    // Dropping the previous case's messages lets the count of exactly one warning below apply to
    // this case alone.
    log.clear();
    setenv("KALYRA_KYCONTACT_LOGGING", config(c.text).c_str(), 1);
    KyUniverse universe;
    EXPECT_FALSE(universe.isLoggingCollisionValid()) << c.text;
    const std::vector<std::string> warnings = log.texts(Ky::KY_LOG_WARN);
    // Fatal on purpose: the next line reads warnings[0], which an empty list does not have.
    ASSERT_EQ(warnings.size(), 1u) << c.text;
    EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
  }
  log.clear();
  setenv("KALYRA_KYCONTACT_LOGGING", (dir / "missing.txt").string().c_str(), 1);
  {
    KyUniverse universe;
    EXPECT_FALSE(universe.isLoggingCollisionValid());
  }
  ASSERT_EQ(log.texts(Ky::KY_LOG_WARN).size(), 1u);
  // rfind with position 0 can match only at the start of the text, so a result of 0 means the
  // warning begins with these words.
  EXPECT_EQ(log.texts(Ky::KY_LOG_WARN)[0].rfind("Cannot open config file", 0), 0u);
}

TEST(ContactLoggerConfig, NamesAndDetailLevels) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("ky_contact_cfg_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  struct Case {
    std::string level;
    int expected;
  };
  // Numbers from zero up are taken as they are, and the word terse means 0. A missing level, a
  // negative number and an unknown word all give 1, the same level as verbose.
  const Case cases[] = {{"", 1},
                        {"detail_level: 0", 0},
                        {"detail_level: terse", 0},
                        {"detail_level: -3", 1},
                        {"detail_level: loud", 1},
                        {"detail_level: 7", 7},
                        {"detail_level: verbose", 1}};
  for (const Case& c : cases) {
    const std::filesystem::path cfg = dir / "c.txt";
    std::ofstream(cfg) << "filename: " << (dir / "contacts.log").string() << "\n" << c.level << "\n";
    // A new logger for each case, so that a level read earlier cannot pass for the default.
    Ky::KyIntersectSubscriberLogging logger;
    ASSERT_TRUE(logger.readConfigFile(cfg.string().c_str())) << c.level;
    EXPECT_EQ(logger.getDetailLevel(), c.expected) << c.level;
    const std::string name = std::filesystem::path(logger.getLogFileName()).filename().string();
    // Only the start and the end of the name are compared, since the number between them depends
    // on how many loggers the process has already made.
    EXPECT_EQ(name.rfind("contacts", 0), 0u);
    EXPECT_EQ(name.substr(name.size() - 4), ".log");
    EXPECT_TRUE(std::filesystem::exists(logger.getLogFileName()));
  }
  // Without a dot the number is appended.
  std::ofstream(dir / "d.txt") << "filename: " << (dir / "plain").string() << "\n";
  Ky::KyIntersectSubscriberLogging logger;
  ASSERT_TRUE(logger.readConfigFile((dir / "d.txt").string().c_str()));
  EXPECT_EQ(std::filesystem::path(logger.getLogFileName()).filename().string().rfind("plain", 0), 0u);
  // The word plain has 5 characters, so a longer name proves that something was added after it.
  EXPECT_GT(std::filesystem::path(logger.getLogFileName()).filename().string().size(), 5u);
  std::filesystem::remove_all(dir);
}

}  // namespace
