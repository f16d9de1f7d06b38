// Contact logging: the configuration named by KALYRA_KYCONTACT_LOGGING, the exact text of the
// lines a resting box writes, which events write, the host's switch, and no allocation per line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Ky/responses/KyContactMaterial.h"
#include "Ky/contacts/KyIntersectSubscriberLogging.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/geometry/KyTriangleMeshUVGrid.h"
#include "KyHeapCount.h"
#include "../fixtures/contact_scene.h"

namespace {

namespace fs = std::filesystem;
using Ky::KyMaterialBase;

// Runs the contact logger from its configuration to the finished text: a test writes a
// configuration file, points the environment variable at it, lets a universe or a single logger
// read it, then steps or notifies and compares the lines written. The variable and the log file
// counter belong to the whole process, so the variable is restored after each test and the counter
// is read before a logger opens its file, to predict the name. Logs are read back only once their
// logger is destroyed, since that closes the file.
constexpr const char* kVariable = "KALYRA_KYCONTACT_LOGGING";

// A fresh folder per test, and the variable put back as it was.
class TempFolder {
 public:
  TempFolder() {
    const char* before = std::getenv(kVariable);
    // The text is copied, since a later setenv may invalidate the pointer that getenv returned.
    // The flag is needed because an unset variable and an empty one both leave m_variable empty.
    m_hadVariable = before != nullptr;
    if (before) m_variable = before;
    // Short: the configuration holds names of at most 99 characters.
    static int sNumber = 0;
    // The process id keeps test processes running side by side apart, the number keeps the folders
    // of one process apart.
    m_dir = fs::temp_directory_path() / ("kycl" + std::to_string(::getpid()) + "_" + std::to_string(sNumber++));
    // A folder left by an earlier process with the same id would bring its old files into this
    // test.
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
  }
  ~TempFolder() {
    if (m_hadVariable)
      setenv(kVariable, m_variable.c_str(), 1);
    else
      unsetenv(kVariable);
    fs::remove_all(m_dir);
  }
  const fs::path& dir() const { return m_dir; }
  // Writes the configuration file and points the variable at it.
  std::string configure(const std::string& text) const {
    const fs::path path = m_dir / "config.txt";
    // The stream is a temporary and closes at the end of this statement, so the text is complete
    // on disk before a logger opens it.
    std::ofstream(path) << text;
    setenv(kVariable, path.c_str(), 1);
    return path.string();
  }

 private:
  fs::path m_dir;
  std::string m_variable;
  bool m_hadVariable = false;
};

// Splits at line feeds: "ab\nc\n" gives "ab\n" and "c\n", and start ends at 5, the text's size. A
// file that is empty or cannot be opened gives no lines.
std::vector<std::string> readLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  const std::string text = all.str();
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
    lines.push_back(text.substr(start, end + 1 - start));  // the line feed stays: it is part of the line
  EXPECT_EQ(start, text.size()) << "text after the last line feed";
  return lines;
}

// The line without its leading time, which is the frame's wall clock: "%8f" gives at least 8
// characters with 6 decimals.
std::string withoutTime(const std::string& line) {
  const size_t comma = line.find(", ");
  EXPECT_NE(comma, std::string::npos) << line;
  // Without this return, comma + 2 would wrap round to 1 and cut off just the first character.
  if (comma == std::string::npos) return line;
  const std::string time = line.substr(0, comma);
  EXPECT_GE(time.size(), 8u) << line;
  const size_t point = time.find('.');
  // Six decimals follow the point: in "12.345678" it stands at 2, and 2 + 7 is the size 9.
  EXPECT_EQ(point + 7, time.size()) << line;
  return line.substr(comma + 2);
}

// "%16.6g" of a value written as text.
std::string g16(const char* text) { return std::string(16 - std::string(text).size(), ' ') + text; }

// ---------------------------------------------------------------------------------------------
// Configuration.

class Configuration : public KyTest::LogTest {
 protected:
  // Released before and after, so that no universe of another test is alive while these tests
  // count files and warnings.
  void SetUp() override { Ky::KyFrame::release(); }
  void TearDown() override { Ky::KyFrame::release(); }
};

TEST_F(Configuration, DetailLevelsAndFileNames) {
  TempFolder folder;
  struct Case {
    const char* second;  // the second entry, if any
    int level;
    const char* refused = nullptr;  // the word of an out-of-range level, which warns
  };
  // Level 1 is both the default and the fallback. A negative number or an unknown word falls back
  // silently, while a number above 2147483647 also warns. Leading zeros and trailing characters do
  // not stop a number from being read.
  const Case cases[] = {{"", 1},
                        {"detail_level: 0\n", 0},
                        {"detail_level: terse\n", 0},
                        {"detail_level: -3\n", 1},
                        {"detail_level: loud\n", 1},
                        {"detail_level: 7\n", 7},
                        {"detail_level: verbose\n", 1},
                        // The 32-bit edges: nothing beyond the largest level wraps into another.
                        {"detail_level: 2147483647\n", 2147483647},
                        {"detail_level: 00000000002147483647x\n", 2147483647},
                        {"detail_level: 2147483648\n", 1, "2147483648"},
                        {"detail_level: 4294967295\n", 1, "4294967295"},
                        {"detail_level: 4294967296\n", 1, "4294967296"},
                        {"detail_level: 4294967297\n", 1, "4294967297"},
                        {"detail_level: 99999999999999999999999\n", 1, "99999999999999999999999"}};
  for (const Case& c : cases) {
    log.clear();
    folder.configure("filename: " + (folder.dir() / "contacts.log").string() + "\n" + c.second);
    // Read before the logger opens its file, which advances the counter: at 5 the file is
    // contacts5.log and the counter then stands at 6.
    const unsigned number = Ky::KyIntersectSubscriberLogging::getLogFileCounter();
    Ky::KyIntersectSubscriberLogging logger;
    ASSERT_TRUE(logger.readConfigFile(std::getenv(kVariable))) << c.second;
    EXPECT_EQ(logger.getDetailLevel(), c.level) << c.second;
    const fs::path expected = folder.dir() / ("contacts" + std::to_string(number) + ".log");
    EXPECT_EQ(logger.getLogFileName(), expected.string());
    EXPECT_TRUE(fs::exists(expected));
    EXPECT_EQ(Ky::KyIntersectSubscriberLogging::getLogFileCounter(), number + 1);
    const std::vector<std::string> warnings = log.texts(Ky::KY_LOG_WARN);
    if (!c.refused) {
      EXPECT_EQ(log.lines().size(), 0u) << c.second;
    } else {
      // The level alone would not prove the refusal of 4294967297, because wrapped to 32 bits it
      // is 1 as well; the warning does. The assertion also guards the index below.
      ASSERT_EQ(warnings.size(), 1u) << c.second;
      EXPECT_EQ(warnings[0], std::string("The detail_level (") + c.refused + ") in config file " +
                                 std::getenv(kVariable) + " is out of range; the level stays 1");
    }
  }
}

TEST_F(Configuration, TheNumberGoesBeforeTheFilesOwnExtensionOrAtTheEnd) {
  TempFolder folder;
  // The dot in the folder's name must not be taken for the start of an extension: with number 5,
  // run.d/log becomes run.d/log5, and run.d/a.b.c becomes run.d/a.b5.c.
  fs::create_directories(folder.dir() / "run.d");
  struct Case {
    const char* configured;
    const char* stem;  // before the number
    const char* tail;  // after it
  };
  const Case cases[] = {{"log", "log", ""}, {"log.txt", "log", ".txt"}, {"run.d/log", "run.d/log", ""},
                        {"run.d/a.b.c", "run.d/a.b", ".c"}};
  for (const Case& c : cases) {
    folder.configure("filename: " + (folder.dir() / c.configured).string() + "\n");
    const unsigned number = Ky::KyIntersectSubscriberLogging::getLogFileCounter();
    Ky::KyIntersectSubscriberLogging logger;
    ASSERT_TRUE(logger.readConfigFile(std::getenv(kVariable))) << c.configured;
    EXPECT_EQ(logger.getLogFileName(),
              (folder.dir() / (std::string(c.stem) + std::to_string(number) + c.tail)).string());
  }
}

TEST_F(Configuration, UniversesNumberTheirFilesAndRefuseBadConfigurationsWithAWarning) {
  TempFolder folder;
  const std::string config = (folder.dir() / "config.txt").string();
  const std::string missing = (folder.dir() / "missing.txt").string();
  const std::string unwritable = (folder.dir() / "no_folder" / "contacts.log").string();
  const unsigned number = Ky::KyIntersectSubscriberLogging::getLogFileCounter();
  // The first two universes take numbers; the refused configurations before it take none.
  const std::string unwritableNumbered =
      (folder.dir() / "no_folder" / ("contacts" + std::to_string(number + 2) + ".log")).string();
  // The rows depend on their order. The second has no text of its own and reads the file written
  // by the first, and the number expected in the unwritable row counts the two files made before
  // it.
  struct Case {
    const char* what;
    std::string variable;    // null text: unset
    std::string configText;  // written to config.txt when not empty
    std::string warning;     // empty: none
    bool valid;
  };
  const Case cases[] = {
      {"two universes, first", config, "filename: " + (folder.dir() / "contacts.log").string() + "\n", "", true},
      {"two universes, second", config, "", "", true},
      {"detail level first", config, "detail_level: 0\nfilename: x.txt\n",
       "The first entry in the config file *(" + config + ") must be \"filename: myLoggingFileName\"", false},
      {"empty variable", "", "", "", false},
      {"missing file", missing, "",
       "Cannot open config file (" + missing + "). Check the environment variable (KALYRA_KYCONTACT_LOGGING)", false},
      {"unwritable folder", config, "filename: " + unwritable + "\n",
       "Cannot create file (" + unwritableNumbered + ") for logging value. (See \"filename: " + unwritableNumbered +
           "\" in config file " + config,
       false},
  };
  for (const Case& c : cases) {
    log.clear();
    if (!c.configText.empty()) std::ofstream(config) << c.configText;
    // Set in each row, to empty text in the fourth. A universe takes an empty value as no
    // configuration and does not warn.
    setenv(kVariable, c.variable.c_str(), 1);
    // The universe reads the variable while it is constructed, so the variable and the file have
    // to be ready before this line.
    Ky::KyUniverse universe;
    EXPECT_EQ(universe.isLoggingCollisionValid(), c.valid) << c.what;
    EXPECT_EQ(universe.setLoggingCollision(true), c.valid) << c.what;
    // Only a logger with a file subscribes.
    Ky::KyBridge* bridge = universe.getBridge();
    EXPECT_EQ(bridge->getIntersectSubscriberList(0, 0, Ky::kIntersectEventBegin) != nullptr, c.valid) << c.what;
    EXPECT_EQ(bridge->getIntersectSubscriberList(0, 0, Ky::kIntersectEventContinue) != nullptr, c.valid) << c.what;
    EXPECT_EQ(bridge->getIntersectSubscriberList(0, 0, Ky::kIntersectEventEnd), nullptr) << c.what;
    const std::vector<std::string> warnings = log.texts(Ky::KY_LOG_WARN);
    if (c.warning.empty()) {
      EXPECT_TRUE(warnings.empty()) << c.what << ": " << (warnings.empty() ? "" : warnings[0]);
    } else {
      ASSERT_EQ(warnings.size(), 1u) << c.what;
      EXPECT_EQ(warnings[0], c.warning) << c.what;
    }
  }
  EXPECT_TRUE(fs::exists(folder.dir() / ("contacts" + std::to_string(number) + ".log")));
  EXPECT_TRUE(fs::exists(folder.dir() / ("contacts" + std::to_string(number + 1) + ".log")));
  // The logger does not create missing folders on the way to its file.
  EXPECT_FALSE(fs::exists(folder.dir() / "no_folder"));
  EXPECT_EQ(Ky::KyIntersectSubscriberLogging::getLogFileCounter(), number + 3);  // the unwritable name took one
}

TEST_F(Configuration, ANullOrEmptyNameWarns) {
  Ky::KyIntersectSubscriberLogging logger;
  // Called directly, the reader warns about an empty name too, whereas a universe with an empty
  // variable stays silent.
  EXPECT_FALSE(logger.readConfigFile(nullptr));
  EXPECT_FALSE(logger.readConfigFile(""));
  const std::vector<std::string> warnings = log.texts(Ky::KY_LOG_WARN);
  ASSERT_EQ(warnings.size(), 2u);
  // A null name is shown as one blank between the brackets and an empty name as nothing, so the
  // two texts differ by a single character.
  EXPECT_EQ(warnings[0],
            "The config file name is invalid or NULL ( ). Check the environment variable (KALYRA_KYCONTACT_LOGGING)");
  EXPECT_EQ(warnings[1],
            "The config file name is invalid or NULL (). Check the environment variable (KALYRA_KYCONTACT_LOGGING)");
  EXPECT_FALSE(logger.isValid());
}

// ---------------------------------------------------------------------------------------------
// Lines of a 1 kg box resting on the static ground box.

class LoggedScene : public KyTest::ContactScene {
 protected:
  KyTest::LogCapture log;
  std::unique_ptr<TempFolder> folder;
  Ky::KyCollisionGeometry* boxGeometry = nullptr;
  Ky::KyPart* box = nullptr;
  fs::path logFile;
  // Written into the configuration by SetUp, so a derived fixture has to change this and
  // withMaterials in its constructor; later changes have no effect.
  std::string detail = "1";
  bool withMaterials = true;

  void SetUp() override {
    folder = std::make_unique<TempFolder>();
    // The counter is read and the configuration written before the base class sets up the
    // universe, which opens the log file as it is constructed.
    const unsigned number = Ky::KyIntersectSubscriberLogging::getLogFileCounter();
    logFile = folder->dir() / ("contacts" + std::to_string(number) + ".log");
    folder->configure("filename: " + (folder->dir() / "contacts.log").string() + "\ndetail_level: " + detail + "\n");
    ContactScene::SetUp();
    ASSERT_TRUE(universe->isLoggingCollisionValid());
    universe->setName("yard");
    groundGeometry->getGeometry()->setName("ground");
    auto* shape = new Ky::KyBox(1.0, 1.0, 1.0);
    shape->setName("crate");
    // A cube of 1 m with its centre at 0.5 has its underside at z = 0, so it touches the ground
    // from the first step and each step writes a line.
    box = body(shape, 1.0, 0.0, 0.0, 0.5, &boxGeometry);
    if (withMaterials) {
      auto* steel = new Ky::KyMaterial();
      steel->setName("steel");
      auto* rubber = new Ky::KyMaterial();
      rubber->setName("rubber");
      boxGeometry->setMaterial(steel);
      groundGeometry->setMaterial(rubber);
    }
  }
  void TearDown() override {
    // The scene is taken down before the folder, which holds the log file and restores the
    // variable when it is destroyed.
    ContactScene::TearDown();
    folder.reset();
  }

  Ky::KyMaterialTable* table() const { return universe->getRigidBodyResponseModel()->getMaterialTable(); }
  // Looks the entry up by the materials the two geometries have now, so call it only after they
  // are set.
  Ky::KyContactMaterial* contactMaterial() const {
    return table()->getContactMaterial(boxGeometry->getMaterial(), groundGeometry->getMaterial());
  }
  void setContactMaterial(KyMaterialBase::FrictionModel model) {
    Ky::KyContactMaterial* cm = contactMaterial();
    // A failed assertion leaves only this helper; the calling test runs on.
    ASSERT_NE(cm, nullptr);
    // The plain linear axis stands for both the primary and the secondary one, which is why the
    // expected line repeats the same block for each.
    cm->setFrictionModel(KyMaterialBase::kFrictionAxisLinear, model);
    cm->setFrictionCoefficient(KyMaterialBase::kFrictionAxisLinear, 0.5);
    cm->setSlip(KyMaterialBase::kFrictionAxisLinear, 0.001);
    cm->setSlide(KyMaterialBase::kFrictionAxisLinear, 0.002);
    cm->setStaticFrictionScale(KyMaterialBase::kFrictionAxisLinear, 1.1);
    cm->setRestitution(0.2);
    cm->setRestitutionThreshold(0.5);
    cm->setCompliance(1e-9);
    cm->setDamping(1e5);
    cm->setAdhesiveForce(0.0);
  }
  // Releasing the frame deletes the universe and its logger, which closes the file.
  std::vector<std::string> closeAndRead() {
    Ky::KyFrame::release();
    // The release deleted the universe, so the pointer is cleared before TearDown can meet it.
    universe = nullptr;
    return readLines(logFile);
  }
};

// The two blanks after "slip," belong to the exact text, as does the single one after "slide,".
const std::string kScaledBoxAxis = ", Friction Model Scaled Box, " + g16("0.5") + ", slip,  " + g16("0.001") +
                                   ", slide, " + g16("0.002") + ", static friction scale, " + g16("1.1");
// In the order written: restitution, its threshold, compliance, damping and adhesive force. With
// %g, 1e5 appears as 100000 and 1e-9 as 1e-09.
const std::string kValues =
    ", " + g16("0.2") + ", " + g16("0.5") + ", " + g16("1e-09") + ", " + g16("100000") + ", " + g16("0");

TEST_F(LoggedScene, AtDetailOneTheLineCarriesBothAxesAndTheFiveValues) {
  setContactMaterial(KyMaterialBase::kFrictionModelScaledBox);
  step(3);
  const std::vector<std::string> lines = closeAndRead();
  ASSERT_EQ(lines.size(), 3u);
  const std::string expected = "yard, crate, steel, ground, rubber, 2 directions, Linear Primary" + kScaledBoxAxis +
                               ", Linear Secondary" + kScaledBoxAxis + kValues + "\n";
  for (const std::string& line : lines) EXPECT_EQ(withoutTime(line), expected);
}

class TerseScene : public LoggedScene {
 protected:
  // Set in the constructor because SetUp writes the level to the file. The word terse means level
  // 0.
  TerseScene() { detail = "terse"; }
};

TEST_F(TerseScene, AtDetailZeroOnlyTheDirectionsAreWritten) {
  setContactMaterial(KyMaterialBase::kFrictionModelScaledBox);
  step(2);
  const std::vector<std::string> lines = closeAndRead();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(withoutTime(lines[0]), "yard, crate, steel, ground, rubber, 2 directions\n");
}

// Both linear axes None give ", None" at every level; the five values only at level 1.
class NoFrictionScene : public LoggedScene, public ::testing::WithParamInterface<const char*> {
 protected:
  // The parameter is already available in a fixture's constructor, which runs before SetUp writes
  // the configuration.
  NoFrictionScene() { detail = GetParam(); }
};

TEST_P(NoFrictionScene, BothAxesNoneGiveNone) {
  setContactMaterial(KyMaterialBase::kFrictionModelNone);
  step(1);
  const std::vector<std::string> lines = closeAndRead();
  ASSERT_EQ(lines.size(), 1u);
  const std::string prefix = "yard, crate, steel, ground, rubber, None";
  // The comparison is with exactly "1": at level 7 the line ends after None, just as at level 0.
  EXPECT_EQ(withoutTime(lines[0]), prefix + (detail == "1" ? kValues : "") + "\n");
}

INSTANTIATE_TEST_SUITE_P(Levels, NoFrictionScene, ::testing::Values("0", "1", "7"));

class BareScene : public LoggedScene {
 protected:
  BareScene() { withMaterials = false; }
};

TEST_F(BareScene, GeometriesWithoutMaterialsShowNoneAndAMissingEntryIsNoContactMaterial) {
  step(1);
  // The default pair (material 0 with itself) has no entry in this table.
  auto& entry = const_cast<Ky::KyContactMaterial*&>(table()->getContactMaterials().getEntry(0, 0));
  Ky::KyContactMaterial* kept = entry;
  entry = nullptr;
  step(1);
  // Put back before the frame is released, so the table is taken down with the entry it had.
  entry = kept;
  const std::vector<std::string> lines = closeAndRead();
  ASSERT_EQ(lines.size(), 2u);
  // Finding the text at position 0 means that the line starts with it; the values after it are
  // left open here.
  EXPECT_EQ(withoutTime(lines[0]).rfind("yard, crate, none, ground, none, None, ", 0), 0u)
      << lines[0];
  EXPECT_EQ(withoutTime(lines[1]), "yard, crate, none, ground, none, No contact material\n");
}

TEST_F(LoggedScene, OneAxisAndEveryModelText) {
  struct Case {
    KyMaterialBase::FrictionModel primary, secondary;
    std::string text;
  };
  const std::string slip = ", slip,  " + g16("0.001") + ", slide, " + g16("0.002") + ", static friction scale, " +
                           g16("1.1");
  // The secondary axis decides the count: None there gives one direction, and a primary None
  // beside an active secondary gives one as well. Neutral counts as a direction but shows no
  // values.
  const Case cases[] = {
      {KyMaterialBase::kFrictionModelBox, KyMaterialBase::kFrictionModelNone,
       ", 1 direction, Linear Primary, Friction Model Box, " + g16("3") + slip},
      // With one direction only the primary axis is written, also when it is the None one.
      {KyMaterialBase::kFrictionModelNone, KyMaterialBase::kFrictionModelBoxProportionalLow,
       ", 1 direction, Linear Primary, Friction Model None"},
      {KyMaterialBase::kFrictionModelBoxProportionalHigh, KyMaterialBase::kFrictionModelScaledBoxFast,
       ", 2 directions, Linear Primary, Friction Model Box proportional High, " + g16("3") + slip +
           ", Linear Secondary, Friction Model Scaled Box Fast, " + g16("0.5") + slip},
      {KyMaterialBase::kFrictionModelNeutral, KyMaterialBase::kFrictionModelBoxProportionalLow,
       ", 2 directions, Linear Primary, Friction Model Neutral, Linear Secondary, Friction Model Box proportional "
       "Low, " +
           g16("3") + slip},
  };
  setContactMaterial(KyMaterialBase::kFrictionModelScaledBox);
  Ky::KyContactMaterial* cm = contactMaterial();
  // The Box and both proportional models print this force, 3, while the scaled models print the
  // friction coefficient, 0.5.
  cm->setBoxFrictionForce(KyMaterialBase::kFrictionAxisLinear, 3.0);
  for (const Case& c : cases) {
    // The models change between steps and each step writes one line, so line i belongs to case i.
    cm->setFrictionModel(KyMaterialBase::kFrictionAxisLinearPrimary, c.primary);
    cm->setFrictionModel(KyMaterialBase::kFrictionAxisLinearSecondary, c.secondary);
    step(1);
  }
  const std::vector<std::string> lines = closeAndRead();
  ASSERT_EQ(lines.size(), 4u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(withoutTime(lines[i]), "yard, crate, steel, ground, rubber" + cases[i].text + kValues + "\n") << i;
}

// ---------------------------------------------------------------------------------------------
// Events and the host's switch.

TEST_F(LoggedScene, ATouchingPairIsLoggedEveryStepUntilItSeparates) {
  step(5);  // begins (event 2), then continues (event 0)
  // The underside is now 4.5 m up. The velocity is cleared as well, so that the box starts its
  // fall from rest.
  box->setPosition(0.0, 0.0, 5.0);
  box->setLinearVelocity(Ky::KyPart::Vector3(0.0, 0.0, 0.0));
  step(3);  // the pair ends (event 3): nothing more
  EXPECT_EQ(closeAndRead().size(), 5u);
}

TEST_F(LoggedScene, TheHostSwitchesLoggingOffAndOn) {
  step(2);
  // The result tells whether a working logger exists, not whether logging is now on, so switching
  // off returns true here. Without a configuration both calls return false.
  EXPECT_TRUE(universe->setLoggingCollision(false));
  step(3);
  EXPECT_TRUE(universe->setLoggingCollision(true));
  step(1);
  // Two lines from before the switch and one from after it; the three steps between write nothing.
  EXPECT_EQ(closeAndRead().size(), 3u);
}

TEST_F(Configuration, WithoutTheVariableNothingIsLoggedOrSubscribed) {
  TempFolder folder;
  unsetenv(kVariable);
  const unsigned number = Ky::KyIntersectSubscriberLogging::getLogFileCounter();
  Ky::KyUniverse universe;
  EXPECT_FALSE(universe.isLoggingCollisionValid());
  EXPECT_FALSE(universe.setLoggingCollision(true));
  EXPECT_FALSE(universe.setLoggingCollision(false));
  EXPECT_FALSE(universe.getBridge()->mayHaveSubscribers());
  // An unset variable is the normal case: no file number is used up and no warning is given.
  EXPECT_EQ(Ky::KyIntersectSubscriberLogging::getLogFileCounter(), number);
  EXPECT_EQ(log.count(Ky::KY_LOG_WARN), 0u);
}

// ---------------------------------------------------------------------------------------------
// A logger notified by hand.

class HandLogger : public KyTest::ResponseScene {
 protected:
  KyTest::LogCapture log;
  std::unique_ptr<TempFolder> folder;
  // Held by pointer so that a test can destroy it, and thereby close its file, before reading the
  // lines. It has no file until open() is called.
  std::unique_ptr<Ky::KyIntersectSubscriberLogging> logger = std::make_unique<Ky::KyIntersectSubscriberLogging>();

  void SetUp() override {
    ResponseScene::SetUp();
    folder = std::make_unique<TempFolder>();
    universe->setName("hand");
    a->getGeometry()->setName("top");
    b->getGeometry()->setName("bottom");
    setContacts(2);
  }
  void TearDown() override {
    ResponseScene::TearDown();
    // A test that did not reset the logger still has the file open here; POSIX lets an open file
    // be removed.
    folder.reset();
  }
  void open() {
    // The temporary stream closes at the end of this statement, so the logger below reads the
    // complete file.
    std::ofstream(folder->dir() / "c.txt") << "filename: " << (folder->dir() / "hand.log").string()
                                           << "\ndetail_level: 0\n";
    ASSERT_TRUE(logger->readConfigFile((folder->dir() / "c.txt").c_str()));
  }
};

TEST_F(HandLogger, NoAllocationPerLoggedLine) {
  open();
  Ky::KyIntersectResult view(&result, 0, 0);
  logger->notifyIntersect(Ky::kIntersectEventBegin, &view, nullptr);  // the stream takes its buffer
  const size_t before = KyTest::threadHeapAllocationCount();
  for (int i = 0; i < 1000; ++i) logger->notifyIntersect(Ky::kIntersectEventContinue, &view, nullptr);
  // The count is per thread, so other threads do not disturb it. Equality over 1000 lines also
  // rules out an allocation made only now and then.
  EXPECT_EQ(KyTest::threadHeapAllocationCount(), before);
}

TEST_F(HandLogger, NothingIsWrittenForAPairNotTouchingOrWithoutInnerResult) {
  open();
  result.touching = 0;
  Ky::KyIntersectResult view(&result, 0, 0);
  logger->notifyIntersect(Ky::kIntersectEventContinue, &view, nullptr);
  // A view without an inner result has no pair to look up and has to be passed over quietly.
  Ky::KyIntersectResult empty;
  logger->notifyIntersect(Ky::kIntersectEventContinue, &empty, nullptr);
  logger->notifyDisjoint(Ky::kIntersectEventEnd, &view);
  // Copied now, because the logger that knows the name is destroyed before the file is read.
  const std::string name = logger->getLogFileName();
  logger.reset();  // closes the file
  EXPECT_TRUE(readLines(name).empty());
  // Passing over such a pair is no error, unlike a notification to a logger without a file.
  EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);
}

// A logger registered by hand without a file reports the failed check and writes nothing.
TEST_F(HandLogger, WithoutAFileTheNotificationsOnlyReportTheFailedCheck) {
  Ky::KyIntersectResult view(&result, 0, 0);
  logger->notifyIntersect(Ky::kIntersectEventContinue, &view, nullptr);
  logger->notifyDisjoint(Ky::kIntersectEventEnd, &view);
  const std::vector<std::string> errors = log.texts(Ky::KY_LOG_ERROR);
  ASSERT_EQ(errors.size(), 2u);
  for (const std::string& e : errors)
    EXPECT_NE(e.find("KyIntersectSubscriberLogging: is not valid"), std::string::npos) << e;
}

// A pair of geometries that belong to no universe: the check fails and nothing is written.
TEST_F(HandLogger, APairOutsideAnyUniverseIsNotWritten) {
  open();
  // Neither geometry is added to a part, so there is no way from them to a universe.
  Ky::KyCollisionGeometry loose1(new Ky::KyBox(1, 1, 1));
  Ky::KyCollisionGeometry loose2(new Ky::KyBox(1, 1, 1));
  // The empty braces zero all fields, so only the ones set below carry a value.
  ZancModelPair loosePair{};
  loosePair.model[0] = loose1.getZancModel();
  loosePair.model[1] = loose2.getZancModel();
  ZancIntersectResult looseResult{};
  looseResult.pair = &loosePair;
  // Without this the pair would be passed over as not touching and the universe check would not be
  // seen to fail.
  looseResult.touching = 1;
  Ky::KyIntersectResult view(&looseResult, 0, 0);
  logger->notifyIntersect(Ky::kIntersectEventContinue, &view, nullptr);
  const std::vector<std::string> errors = log.texts(Ky::KY_LOG_ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("No universe found for logging"), std::string::npos) << errors[0];
  const std::string name = logger->getLogFileName();
  logger.reset();  // closes the file
  EXPECT_TRUE(readLines(name).empty());
}

}  // namespace

namespace {

// A box resting on a terrain grid whose triangles carry their own materials.
class TerrainScene : public LoggedScene {
 protected:
  Ky::KyCollisionGeometry* terrainGeometry = nullptr;
  Ky::KyTriangleMeshUVGrid* grid = nullptr;

  void SetUp() override {
    // The base scene comes first: it makes the universe and the logger that the terrain is added
    // to.
    LoggedScene::SetUp();
    grid = new Ky::KyTriangleMeshUVGrid();
    grid->setName("terrain");
    using V3 = KyMath::Vector3T<double>;
    // Two triangles over [0, 4] x [0, 4] at height 10.
    grid->getMeshData()->addTriangle(V3(0, 0, 10), V3(4, 0, 10), V3(0, 4, 10), 0.0);
    // It shares the diagonal x + y = 4 with the first triangle. The order of adding gives the
    // indices 0 and 1 that the material map uses.
    grid->getMeshData()->addTriangle(V3(4, 0, 10), V3(4, 4, 10), V3(0, 4, 10), 0.0);
    ASSERT_TRUE(grid->createTerrain());
    auto* dirt = new Ky::KyMaterial();
    dirt->setName("dirt");
    auto* mud = new Ky::KyMaterial();
    mud->setName("mud");
    // The map has one entry per triangle and starts with dirt, so changing entry 1 leaves triangle
    // 0 with dirt.
    grid->createMaterialMap(2, dirt);
    grid->setMaterial(1, mud);
    auto* terrain = new Ky::KyPart(1.0);
    terrainGeometry = new Ky::KyCollisionGeometry(grid);
    terrain->addCollisionGeometry(terrainGeometry);
    terrain->setControl(Ky::KyPart::kStatic);
    universe->addPart(terrain);
  }
};

// The box's corners lie at 1.7 and 2.7 on both axes: the sums are 3.4 for one corner, 4.4 for two
// and 5.4 for the last. That gives one contact on dirt and three on mud.
TEST_F(TerrainScene, EachContactGetsItsRecordWithTheTrianglesMaterial) {
  // The box's corners: one over the first triangle (x + y < 4), three over the second.
  box->setPosition(2.2, 2.2, 10.5);
  step(2);
  const std::vector<std::string> lines = closeAndRead();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    // "time, yard" then "; " and one whole record per contact, one line feed at the end.
    const std::string rest = withoutTime(line);
    ASSERT_EQ(rest.rfind("yard; ", 0), 0u) << line;
    std::vector<std::string> records;
    // The first record begins at 6, the length of "yard; ", and each next one 2 past the end of
    // the last, over its separator.
    for (size_t start = 6, end; start < rest.size(); start = end + 2) {
      end = rest.find("; ", start);
      // The last record has no separator after it and ends at the line feed, which is left out.
      if (end == std::string::npos) end = rest.size() - 1;
      records.push_back(rest.substr(start, end - start));
    }
    EXPECT_EQ(rest.back(), '\n');
    ASSERT_EQ(records.size(), 4u) << line;
    int dirt = 0, mud = 0;
    // These are the values of a contact material that no test has changed: no friction, and 0.001
    // as the restitution threshold.
    const std::string tail = ", None, " + g16("0") + ", " + g16("0.001") + ", " + g16("0") + ", " + g16("0") + ", " +
                             g16("0");
    for (const std::string& r : records) {
      // Each record carries its own time, which is removed as for a whole line.
      const std::string text = withoutTime(r + "\n");
      dirt += text == "yard, crate, steel, terrain, dirt" + tail + "\n";
      mud += text == "yard, crate, steel, terrain, mud" + tail + "\n";
    }
    // With four records, one match and three matches together show that none had any other text.
    EXPECT_EQ(dirt, 1) << line;
    EXPECT_EQ(mud, 3) << line;
  }
}

}  // namespace
