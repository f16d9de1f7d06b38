/*
 * Runs a copy of the real launcher against small made-up installs and checks which edition it
 * starts, with which arguments and from which folder. Making a site also redirects the hive and
 * the record file to it, so flags must be planted after the site is made and before the launcher
 * runs. The launcher's child is a helper that writes down how it was started; once every child has
 * been reaped, that record is read back and compared. A last test checks the path functions alone,
 * without starting a process.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "HiveFixture.h"
#include "LauncherPaths.h"

extern char** environ;

namespace {

using KyTest::readFile;
using namespace KyRegistry;

// Planted through the fixture's put, which writes to whatever hive KY_REGISTRY_USER names at that
// moment.
const char kKey[] = "Software\\LomarinRobotics";

// One registry value to plant. The data is kept as raw bytes, so a row can hold a type, length or
// name that ordinary code would not write.
struct Flag {
  std::string name;
  uint32_t type;
  std::string data;
};

// Adds the closing zero that stored text carries: "1" becomes the two bytes 31 00.
Flag text(const char* name, const std::string& value) { return Flag{name, TYPE_STRING, value + '\0'}; }
// Stores the bytes as given, with no zero added.
Flag raw(const char* name, const std::string& value, uint32_t type = TYPE_BINARY) { return Flag{name, type, value}; }
// Lowest byte first, so le32(2) is 02 00 00 00.
std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

struct Launch {
  // Stays -1 if the launcher could not be spawned or waited for.
  int exitCode = -1;
  int started = 0;                  // processes the launcher left behind
  std::string folder;               // the started program's working directory
  std::string inherited;            // its descriptors above 2
  std::vector<std::string> argv;
};

// The mode is set with chmod after the write, so the umask has no say in it. Void, because ASSERT
// can only leave a void function.
void copyFile(const std::string& from, const std::string& to, mode_t mode) {
  std::ofstream(to, std::ios::binary) << readFile(from);
  ASSERT_EQ(::chmod(to.c_str(), mode), 0) << to;
}

// Each test gets its own folder holding a copy of the launcher (its own folder is read from
// /proc/self/exe, which resolves links) and the edition folders.
class LauncherTest : public KyTest::HiveTest {
 protected:
  static void SetUpTestSuite() {
    // Whatever the launcher starts becomes our child when the launcher ends, so a start is
    // seen for certain without waiting on a clock.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  }

  // A fresh site: launcher copy, hive file, and the given edition folders.
  std::string makeSite(const std::string& name, const std::vector<std::string>& installed,
                       const std::vector<std::string>& programIsFolder = {}) {
    const std::string site = folder_ + "/" + name;
    // Fails if the name was used before in the same test, so a site never starts with files from
    // another row.
    EXPECT_EQ(::mkdir(site.c_str(), 0755), 0);
    copyFile(KY_LAUNCHER_FILE, site + "/lomarinSimLauncher", 0755);
    for (const std::string& edition : installed) {
      EXPECT_EQ(::mkdir((site + "/" + edition).c_str(), 0755), 0);
      copyFile(KY_SIM_HELPER_FILE, site + "/" + edition + "/lomarinSim", 0755);
    }
    for (const std::string& edition : programIsFolder) {
      EXPECT_EQ(::mkdir((site + "/" + edition).c_str(), 0755), 0);
      // A folder under the program's name: the path exists but can't be executed.
      EXPECT_EQ(::mkdir((site + "/" + edition + "/lomarinSim").c_str(), 0755), 0);
    }
    ::setenv("KY_REGISTRY_USER", (site + "/hive.txt").c_str(), 1);
    ::setenv("KY_LAUNCH_RECORD", (site + "/record").c_str(), 1);
    char real[PATH_MAX];
    // The launcher learns its own folder with links resolved, so the site path is resolved too
    // before tests build expected paths from it.
    return ::realpath(site.c_str(), real) ? std::string(real) : site;
  }

  // Runs the site's launcher with `args`; as the unprivileged user "nobody" when root and
  // `unprivileged` asks for it.
  static Launch run(const std::string& site, const std::vector<std::string>& args, bool unprivileged = false) {
    // The record isn't deleted here: it belongs to the site, and the helper opens it with "wb",
    // which empties it on a second run.
    Launch launch;
    const std::string program = site + "/lomarinSimLauncher";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (unprivileged) {
      // posix_spawn has no standard way to switch to another user id, so this case forks and drops
      // the rights in the child before the exec.
      pid = ::fork();
      if (pid == 0) {
        // The group goes first, because after setuid the process would no longer have the right to
        // change it. The codes 99 and 98 reach exitCode and tell a failed drop from a failed exec.
        // _exit keeps the child from running the test program's exit handlers.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
        ::execve(program.c_str(), argv.data(), environ);
        ::_exit(98);
      }
    } else if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
      return launch;
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return launch;
    // A launcher killed by signal 11 gives 139, which no row expects.
    launch.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    while (::waitpid(-1, &status, 0) > 0) ++launch.started;

    const std::string record = readFile(site + "/record");
    std::vector<std::string> parts;
    // Each zero byte ends one piece, and two in a row give an empty piece. That matters for the
    // second entry, which is empty when no descriptor was inherited: the arguments must still
    // begin at index 2.
    for (size_t at = 0; at < record.size();) {
      const size_t zero = record.find('\0', at);
      parts.push_back(record.substr(at, zero - at));
      at = zero == std::string::npos ? record.size() : zero + 1;
    }
    if (parts.size() >= 2) {
      launch.folder = parts[0];
      launch.inherited = parts[1];
      launch.argv.assign(parts.begin() + 2, parts.end());
    }
    return launch;
  }
};

// Each row plants flags, runs the launcher once and names the edition expected, or null. The first
// flag that is set, in the order studio, campus, viewer, decides alone: when the studio program is
// missing or is a folder, campus isn't tried although it is flagged and installed. Text and raw
// bytes are parsed as a number and must not be zero, so raw 31 (the digit "1") counts while raw 01
// 00 00 00 holds no digit. The 64-bit and expandable types don't count at all.
TEST_F(LauncherTest, PicksTheEditionByFlagsOrStartsNothing) {
  const std::vector<std::string> all{"LomarinSimStudio", "LomarinSimCampus", "LomarinSimViewer"};
  const std::vector<std::string> studio{"LomarinSimStudio"};
  const struct {
    const char* title;
    bool keyPresent;
    std::vector<Flag> flags;
    std::vector<std::string> installed;
    std::vector<std::string> programIsFolder;
    const char* started;  // the edition folder, or null
    bool readOnlyHive;
  } rows[] = {
      {"missing key", false, {}, all, {}, nullptr, false},
      {"key without values", true, {}, all, {}, nullptr, false},
      {"all three", true, {text("LOMARINSIM_STUDIO", "1"), text("LOMARINSIM_CAMPUS", "1"), text("LOMARINSIM_VIEWER", "1")},
       all, {}, "LomarinSimStudio", false},
      {"campus and viewer", true, {text("LOMARINSIM_VIEWER", "1"), text("LOMARINSIM_CAMPUS", "1")}, all, {},
       "LomarinSimCampus", false},
      {"viewer alone", true, {raw("LOMARINSIM_VIEWER", le32(2), TYPE_DWORD)}, all, {}, "LomarinSimViewer", false},
      {"studio flagged but missing", true, {text("LOMARINSIM_STUDIO", "1"), text("LOMARINSIM_CAMPUS", "1")},
       {"LomarinSimCampus", "LomarinSimViewer"}, {}, nullptr, false},
      {"studio program is a folder", true, {text("LOMARINSIM_STUDIO", "1"), text("LOMARINSIM_CAMPUS", "1")},
       {"LomarinSimCampus"}, {"LomarinSimStudio"}, nullptr, false},
      {"text 1", true, {text("LOMARINSIM_STUDIO", "1")}, studio, {}, "LomarinSimStudio", false},
      {"text 0x10", true, {text("LOMARINSIM_STUDIO", "0x10")}, studio, {}, "LomarinSimStudio", false},
      {"raw 0x31", true, {raw("LOMARINSIM_STUDIO", "\x31")}, studio, {}, "LomarinSimStudio", false},
      {"number 1", true, {raw("LOMARINSIM_STUDIO", le32(1), TYPE_DWORD)}, studio, {}, "LomarinSimStudio", false},
      {"lower-case name", true, {text("lomarinsim_studio", "1")}, studio, {}, "LomarinSimStudio", false},
      {"text 0", true, {text("LOMARINSIM_STUDIO", "0")}, studio, {}, nullptr, false},
      {"text 0x0", true, {text("LOMARINSIM_STUDIO", "0x0")}, studio, {}, nullptr, false},
      {"text abc", true, {text("LOMARINSIM_STUDIO", "abc")}, studio, {}, nullptr, false},
      {"number 0", true, {raw("LOMARINSIM_STUDIO", le32(0), TYPE_DWORD)}, studio, {}, nullptr, false},
      {"raw 01 00 00 00", true, {raw("LOMARINSIM_STUDIO", le32(1))}, studio, {}, nullptr, false},
      {"64-bit 1", true, {raw("LOMARINSIM_STUDIO", le32(1) + le32(0), TYPE_QWORD)}, studio, {}, nullptr, false},
      {"expandable 1", true, {raw("LOMARINSIM_STUDIO", std::string("1", 2), TYPE_EXPAND_STRING)}, studio, {}, nullptr,
       false},
      {"3,000-byte flag", true, {raw("LOMARINSIM_STUDIO", "1" + std::string(2998, ' ') + '\0', TYPE_STRING)}, studio, {},
       "LomarinSimStudio", false},
      {"name with a zero inside", true, {Flag{std::string("LOMARINSIM_STUDIO\0junk", 22), TYPE_DWORD, le32(1)}}, studio,
       {}, nullptr, false},
      {"hive not writable", true, {text("LOMARINSIM_STUDIO", "1")}, studio, {}, nullptr, true},
  };
  // mkdtemp makes the folder with mode 0700, which "nobody" could not enter.
  ASSERT_EQ(::chmod(folder_.c_str(), 0755), 0);  // the unprivileged row reads below it
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    // Has to come before put: it points KY_REGISTRY_USER at this site's hive, and put would
    // otherwise write into the hive of the row before.
    const std::string site = makeSite("site" + std::to_string(index++), row.installed, row.programIsFolder);
    // Gives every row a hive file. In the row with the missing key the value goes under another
    // key, so the file exists while the launcher's key does not.
    put(row.keyPresent ? kKey : "Software\\Other", "Unrelated", TYPE_STRING, std::string("1", 2));
    // Planted in the order listed; "campus and viewer" puts viewer first to show that the order in
    // the hive doesn't decide.
    for (const Flag& flag : row.flags) put(kKey, flag.name, flag.type, flag.data);
    const std::string hive = site + "/hive.txt";
    if (row.readOnlyHive) {
      // Permission bits don't hold back root, so this row also asks run to drop to an ordinary
      // user.
      ASSERT_EQ(::chmod(hive.c_str(), 0444), 0);
    }
    // Taken after the last put, so a difference later can only come from the run.
    const std::string before = readFile(hive);

    const Launch launch = run(site, {"x"}, row.readOnlyHive);
    EXPECT_EQ(launch.exitCode, 0);
    EXPECT_EQ(readFile(hive), before) << "the hive never changes";
    if (row.started) {
      EXPECT_EQ(launch.started, 1);
      EXPECT_EQ(launch.folder, site + "/" + row.started);
      // The first argument is the full path of the started program, not the launcher's; the
      // caller's arguments follow it.
      EXPECT_EQ(launch.argv, (std::vector<std::string>{site + "/" + row.started + "/lomarinSim", "x"}));
    } else {
      EXPECT_EQ(launch.started, 0);
      // The record lies in this row's own site, so nothing can be left in it from an earlier
      // start.
      EXPECT_TRUE(launch.argv.empty());
    }
  }
}

TEST_F(LauncherTest, HandsOnItsArgumentsByteForByteWithoutAShell) {
  const std::string site = makeSite("site", {"LomarinSimStudio"});
  put(kKey, "LOMARINSIM_STUDIO", TYPE_DWORD, le32(1));
  const std::string edition = site + "/LomarinSimStudio";

  // A descriptor the launcher inherits is not handed on.
  const int stray = ::open("/dev/null", O_RDONLY);
  // The helper lists descriptors above 2. A stray one that landed on 0, 1 or 2 would go unseen,
  // and the check for an empty list would prove nothing.
  ASSERT_GE(stray, 3);
  // Passed through a shell, these would split at the blank and the semicolon, run touch, and lose
  // the empty argument and the quotes.
  const std::vector<std::string> args{"a b", "c;d", "$(touch X)", "", "\"q\" 'r'"};
  const Launch launch = run(site, args);
  ::close(stray);
  EXPECT_EQ(launch.exitCode, 0);
  ASSERT_EQ(launch.started, 1);
  EXPECT_EQ(launch.folder, edition);
  std::vector<std::string> expected{edition + "/lomarinSim"};
  expected.insert(expected.end(), args.begin(), args.end());
  EXPECT_EQ(launch.argv, expected);
  EXPECT_EQ(launch.inherited, "");
  // Looks where a shell could have run touch: the site, the edition folder the program starts in,
  // and the test's own working directory, which the launcher inherits.
  for (const std::string& where : {site, edition, std::string(".")})
    EXPECT_NE(::access((where + "/X").c_str(), F_OK), 0) << where;

  // With no arguments the list must hold the program path alone, with no empty argument added.
  const Launch bare = run(site, {});
  EXPECT_EQ(bare.exitCode, 0);
  ASSERT_EQ(bare.started, 1);
  EXPECT_EQ(bare.argv, std::vector<std::string>{edition + "/lomarinSim"});
}

// folderOf cuts at the last slash but keeps the root's own slash, and gives an empty text when
// there is no slash. The joining functions add a slash without looking, so the root gives
// "//LomarinSimStudio/lomarinSim"; Linux reads a doubled slash as one.
TEST(LauncherPathsTest, FolderAndEditionPaths) {
  const struct {
    const char* file;
    const char* folder;
  } rows[] = {
      {"/opt/sim/lomarinSimLauncher", "/opt/sim"},
      {"/lomarinSimLauncher", "/"},
      {"/a b/c;d/lomarinSimLauncher", "/a b/c;d"},
      {"lomarinSimLauncher", ""},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(LauncherPaths::folderOf(row.file), row.folder) << row.file;
  EXPECT_EQ(LauncherPaths::editionProgram(LauncherPaths::editionFolder("/", "LomarinSimStudio")),
            "//LomarinSimStudio/lomarinSim");
  EXPECT_EQ(LauncherPaths::editionFolder("/opt/sim", "LomarinSimViewer"), "/opt/sim/LomarinSimViewer");
}

}  // namespace
