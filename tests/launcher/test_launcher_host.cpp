// The launcher as a user installs and runs it: folders with awkward names, a link to it, bytes
// that are not UTF-8 on its command line, and what it writes (nothing).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <fstream>
#include <string>
#include <vector>

#include "HiveFixture.h"

extern char** environ;

namespace launcher_host {

using KyTest::readFile;
using Strings = std::vector<std::string>;

// The key under the user hive whose flag values decide which edition the launcher starts.
const char kKey[] = "Software\\LomarinRobotics";

// Lowest byte first, as a 32-bit number is stored: le32(1) gives 01 00 00 00. The braces build the
// string from four characters, so zero bytes are kept.
std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// The defaults describe a launcher that never ran: exit code -1, no process started, no record
// read.
struct Outcome {
  int exitCode = -1;
  int started = 0;
  std::string out;
  std::string err;
  std::string folder;
  Strings argv;
};

class LauncherHost : public KyTest::HiveTest {
 protected:
  // Makes this test process the reaper of orphans below it. A program the launcher leaves running
  // is handed to this process when the launcher ends, which is what lets run count it with
  // waitpid.
  static void SetUpTestSuite() { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }

  static void install(const std::string& from, const std::string& to) {
    // The temporary stream closes at the end of this statement, so the copy is complete and no
    // longer open for writing when it is executed; Linux refuses to run a file that is still open
    // for writing.
    std::ofstream(to, std::ios::binary) << readFile(from);
    ASSERT_EQ(::chmod(to.c_str(), 0755), 0) << to;
  }
  // A launcher copy in `site` (made with its parents) and a stand-in program in each edition.
  std::string site(const std::string& relative, const Strings& editions) {
    std::string path = folder_;
    // Makes one folder per turn. For "opt/sim" the first slash is at 3, giving "/opt" and at = 4;
    // the next search finds none, so the size 7 ends the piece "/sim" and at = 8 stops the loop.
    // The result of mkdir is not checked, since a parent may already exist from an earlier site.
    for (size_t at = 0; at <= relative.size();) {
      const size_t slash = std::min(relative.find('/', at), relative.size());
      path += "/" + relative.substr(at, slash - at);
      ::mkdir(path.c_str(), 0755);
      at = slash + 1;
    }
    install(KY_LAUNCHER_FILE, path + "/lomarinSimLauncher");
    for (const std::string& edition : editions) {
      // EXPECT instead of ASSERT, because a fatal assertion can't be used in a function that
      // returns a value.
      EXPECT_EQ(::mkdir((path + "/" + edition).c_str(), 0755), 0);
      install(KY_SIM_HELPER_FILE, path + "/" + edition + "/lomarinSim");
    }
    ::setenv("KY_LAUNCH_RECORD", (folder_ + "/record").c_str(), 1);
    return path;
  }

  // Runs `program` with `args`, its output and errors caught in files.
  Outcome run(const std::string& program, const Strings& args) {
    Outcome o;
    ::unlink((folder_ + "/record").c_str());
    // argv holds pointers into `program` and `args`, so both must outlive the spawn. The null
    // pointer pushed last marks the end of the list.
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // With files in place of pipes, a program that prints a lot can't block on a full pipe while
    // the test waits for it.
    const std::string out = folder_ + "/out", err = folder_ + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return o;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) return o;
    // Death by a signal shows as 128 plus its number, as in a shell: signal 9 gives 137.
    o.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    while (::waitpid(-1, &status, 0) > 0) ++o.started;
    // Read after the loop above has waited for every child, so the started program has finished
    // writing its record.
    o.out = readFile(out);
    o.err = readFile(err);
    const std::string record = readFile(folder_ + "/record");
    Strings parts;
    // Cuts the record at its zero bytes and keeps empty pieces, so an empty argument still counts.
    // "/s", zero, zero, "p", zero gives "/s", "" and "p". Without a last zero, the huge length
    // passed to substr is cut to what remains.
    for (size_t at = 0; at < record.size();) {
      const size_t zero = record.find('\0', at);
      parts.push_back(record.substr(at, zero - at));
      at = zero == std::string::npos ? record.size() : zero + 1;
    }
    if (parts.size() >= 2) {
      o.folder = parts[0];
      // parts[1] holds the inherited descriptors, which these tests don't look at; the arguments
      // start at index 2.
      o.argv.assign(parts.begin() + 2, parts.end());
    }
    return o;
  }

  // The launcher reports paths with links resolved, so expected paths go through realpath too;
  // otherwise a temporary folder reached through a link would fail the comparison.
  static std::string real(const std::string& path) {
    char buffer[PATH_MAX];
    return ::realpath(path.c_str(), buffer) ? std::string(buffer) : path;
  }
};

TEST_F(LauncherHost, AwkwardInstallFoldersStartTheirOwnEditionWithArgumentsUnchanged) {
  put(kKey, "LOMARINSIM_CAMPUS", KyRegistry::TYPE_DWORD, le32(1));
  put(kKey, "LOMARINSIM_VIEWER", KyRegistry::TYPE_DWORD, le32(1));
  // An empty argument, lone blanks, bytes that aren't UTF-8, quotes, a variable, a wildcard and a
  // newline: a shell on the way would change or split several of these.
  const Strings args{"", " ", "\xff\xfe raw", "quote\"d", "it's", "$HOME", "a\\b", "--flag=x y", "*", "\n"};
  for (const std::string& where :
       {std::string("plain"), std::string("with space/and 'quote'"), std::string("semi;colon $(touch X) `id`"),
        std::string("latin \xe9 \xff"), std::string("-dash/\"dq\"")}) {
    SCOPED_TRACE(where);
    const std::string s = site(where, {"LomarinSimCampus", "LomarinSimViewer"});
    const Outcome o = run(s + "/lomarinSimLauncher", args);
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    ASSERT_EQ(o.started, 1);
    // Both flags are set and both editions installed, so this also fixes the order: campus comes
    // before viewer.
    const std::string edition = real(s) + "/LomarinSimCampus";
    EXPECT_EQ(o.folder, edition);
    Strings expected{edition + "/lomarinSim"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(o.argv, expected);
    // A shell running the "$(touch X)" in a folder name would leave a file X in its working
    // directory.
    EXPECT_NE(::access((s + "/X").c_str(), F_OK), 0);
    EXPECT_NE(::access((edition + "/X").c_str(), F_OK), 0);
  }
}

TEST_F(LauncherHost, ALinkToTheLauncherStartsTheEditionBesideTheRealFile) {
  put(kKey, "LOMARINSIM_STUDIO", KyRegistry::TYPE_DWORD, le32(1));
  const std::string installed = site("opt/sim", {"LomarinSimStudio"});
  // This call supplies the "bin" folder; the launcher copy in it is deleted next because symlink
  // fails on a name that exists. No edition lies beside the link, so a launcher that looked there
  // would start nothing.
  const std::string elsewhere = site("bin", {});
  ::unlink((elsewhere + "/lomarinSimLauncher").c_str());
  ASSERT_EQ(::symlink((installed + "/lomarinSimLauncher").c_str(), (elsewhere + "/lomarinSimLauncher").c_str()), 0);
  const Outcome o = run(elsewhere + "/lomarinSimLauncher", {"x"});
  EXPECT_EQ(o.exitCode, 0);
  ASSERT_EQ(o.started, 1);
  EXPECT_EQ(o.folder, real(installed) + "/LomarinSimStudio");
}

TEST_F(LauncherHost, NothingToStartIsSilentAndExitsWithZero) {
  const struct {
    const char* title;
    bool flag;
    Strings installed;
    bool programNotExecutable;
  } rows[] = {
      // The flag, once put, stays in the hive for the rows after.
      {"no key, nothing installed", false, {}, false},
      {"no flag, edition installed", false, {"LomarinSimStudio"}, false},
      {"flag set, nothing installed", true, {}, false},
      {"program not executable", true, {"LomarinSimStudio"}, true},
  };
  int index = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.title);
    // Unlike the record, the hive is shared by all rows, since site leaves KY_REGISTRY_USER alone.
    if (row.flag) put(kKey, "LOMARINSIM_STUDIO", KyRegistry::TYPE_DWORD, le32(1));
    const std::string s = site("site" + std::to_string(index++), row.installed);
    if (row.programNotExecutable) {
      // With no execute bit set at all, even root can't execute the file, so the row holds for
      // whichever user runs the tests.
      ASSERT_EQ(::chmod((s + "/LomarinSimStudio/lomarinSim").c_str(), 0644), 0);
    }
    const Outcome o = run(s + "/lomarinSimLauncher", {"x"});
    EXPECT_EQ(o.exitCode, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.started, 0);
    // run deletes the old record first, so an empty list means that no program wrote one during
    // this run.
    EXPECT_TRUE(o.argv.empty());
  }
}

}  // namespace launcher_host
