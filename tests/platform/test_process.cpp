/*
 * Runs real child processes to check how command lines are split, how exit codes come back and
 * what a child inherits, then covers host, disk, time zone, environment and service queries.
 * Waited calls deliver an exit code directly; unwaited ones are observed through a file the child
 * writes or through /proc, by polling with a time limit. The tests need a Linux system with
 * /bin/sh and /bin/true. Some change the environment of the whole process and put it back at the
 * end.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cfloat>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "KyPlatform/Environment.h"
#include "KyPlatform/Keyboard.h"
#include "KyPlatform/Process.h"
#include "KyPlatform/Service.h"
#include "KyTestSupport.h"

namespace {

namespace P = KySim::Process;
using ProcessTest = KyTest::LogTest;

// Children of this process that are zombies.
int zombieChildren() {
  // Walks the numeric entries of /proc and compares each parent id with our own. The result is -1
  // when /proc cannot be opened, so that a caller does not take it for zero zombies.
  int count = 0;
  const std::string me = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  while (dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    // A process may end between the listing and this read; it is then skipped.
    if (!std::getline(stat, line)) continue;
    // The line reads "pid (name) state ppid ...", and the name may itself hold blanks or brackets,
    // so the fields are counted from the last ')'. In "42 (a) b) Z 7 1" the state is two
    // characters after it and the parent id starts four after it.
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close + 4 >= line.size()) continue;
    const char state = line[close + 2];
    const std::string rest = line.substr(close + 4);
    const std::string ppid = rest.substr(0, rest.find(' '));
    if (ppid == me && state == 'Z') ++count;
  }
  ::closedir(proc);
  return count;
}

TEST_F(ProcessTest, HelperGetsExactArgumentsAndExitCodeComesBack) {
  // The script checks its own argv; nothing in the arguments reaches a shell as code.
  const std::string script =
      "-c \"test $# = 3 && test $0 = helper && test $1 = -a && test $2 = 'x;y' && test $3 = '$(id)' && exit 7;"
      " exit 1\" helper -a x;y $(id)";
  // With sh -c, the word after the script becomes $0, here helper, so $# counts the three words
  // behind it. A failing test breaks the && chain and the script ends with 1 instead of 7.
  int64_t code = 0;
  ASSERT_TRUE(P::shellExecute("/bin/sh", script, false, true, &code));
  EXPECT_EQ(code, 7);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_INFO, "Executing shell command: /bin/sh " + script + "\n"));

  // A quoted run is one argument, "" an empty one.
  ASSERT_TRUE(P::shellExecute("/bin/sh", "-c \"exit $#\" x \"a  b\"\t\"\"", false, true, &code));
  // x is taken as $0, which leaves "a  b" and the empty argument to be counted.
  EXPECT_EQ(code, 2);
  ASSERT_TRUE(P::shellExecute("sh", "-c \"kill -9 $$\"", false, true, &code)) << "found through PATH";
  // Death by a signal is reported the way a shell does it: 128 plus the signal number, here 137.
  EXPECT_EQ(code, 128 + 9);
}

TEST_F(ProcessTest, UnknownProgramAndBlankLinesFail) {
  int64_t code = 0;
  EXPECT_FALSE(P::shellExecute("/no/such/ky-program", "-x", false, true, &code));
  // A failed start overwrites the caller's code, which was 0 before the call.
  EXPECT_EQ(code, -1);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, "shellExecute: Failed to execute shell command: /no/such/ky-program -x\n"));
  EXPECT_FALSE(P::shellExecute("   "));
  EXPECT_FALSE(P::shellExecute(""));
  EXPECT_EQ(P::execute("/no/such/ky-program", ""), nullptr);
}

// The one-line form: the first word (or a quoted path) is the program, the rest its arguments,
// blanks before and between them skipped. The started script records what it received.
TEST_F(ProcessTest, OneLineFormSplitsProgramFromArguments) {
  char pattern[] = "/tmp/ky_oneline_XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string folder = pattern;
  const std::string spaced = folder + "/a tool";
  ASSERT_EQ(::mkdir(spaced.c_str(), 0700), 0);
  const std::string tool = spaced + "/tool";
  const std::string record = folder + "/record";
  // The script prints its argument count and then each argument, with '|' after each: "2|-a|-b|".
  // It writes to a second name and renames it, so the polling loop below finds either no record or
  // a complete one.
  std::ofstream(tool) << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" << record << ".part' && mv '" << record
                      << ".part' '" << record << "'\n";
  ASSERT_EQ(::chmod(tool.c_str(), 0700), 0);
  const std::string quoted = "\"" + tool + "\"";
  const struct {
    std::string line;
    std::string received;
  } rows[] = {
      {quoted + "  -a -b", "2|-a|-b|"},
      {"   " + quoted + " -a", "1|-a|"},
      {"\t" + quoted + "\t\t-a  \"b c\" ", "2|-a|b c|"},
      {quoted, "0|"},
      {quoted + "    ", "0|"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    ::unlink(record.c_str());
    ASSERT_TRUE(P::shellExecute(row.line));
    std::string got;
    // This form does not wait for the child, so the record is polled for at least 5 seconds (1000
    // times 5 ms) before the row fails.
    for (int i = 0; i < 1000 && got.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::ifstream in(record);
      std::getline(in, got);
    }
    EXPECT_EQ(got, row.received);
  }
  // Unquoted, the first blank ends the program's name.
  ::unlink(record.c_str());
  // The program looked for is the path up to "/a", which does not exist in the folder.
  EXPECT_FALSE(P::shellExecute(spaced + "/tool -a"));
  for (const char* name : {"/a tool/tool", "/record"}) ::unlink((folder + name).c_str());
  ::rmdir(spaced.c_str());
  ::rmdir(folder.c_str());
}

TEST_F(ProcessTest, ChildInheritsNoExtraDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::dup2(fds[0], 50), 50);  // inheritable
  // Starts at -1 so that a code left unset is not mistaken for the expected 0. The script gives 3
  // if descriptor 50 is open in the child.
  int64_t code = -1;
  EXPECT_TRUE(P::shellExecute("/bin/sh", "-c \"test -e /proc/self/fd/50 && exit 3; exit 0\"", false, true, &code));
  EXPECT_EQ(code, 0);
  ::close(50);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(ProcessTest, UnwaitedChildrenLeaveNoZombie) {
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(P::shellExecute("  /bin/true  -a"));
  P::ProcessHandle* handle = P::execute("/bin/true", "");
  ASSERT_NE(handle, nullptr);
  EXPECT_GT(P::getProcessID(handle), 0u);
  P::kill(handle);
  // After the kill the handle is still a valid object but reports process id 0. Destroying it is a
  // separate step, which also sets the caller's pointer to null.
  EXPECT_EQ(P::getProcessID(handle), 0u) << "the record is closed";
  P::destroyProcessHandle(handle);
  EXPECT_EQ(handle, nullptr);

  int zombies = -1;
  // Children are collected some time after they end, so zero zombies is awaited for about 5
  // seconds. A -1 from zombieChildren keeps the loop going and fails the check after it.
  for (int i = 0; i < 500 && zombies != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    zombies = zombieChildren();
  }
  EXPECT_EQ(zombies, 0);
}

TEST_F(ProcessTest, ProcessQueries) {
  const std::string& host = P::getHostName();
  ASSERT_FALSE(host.empty());
  // The host name comes in lower case, while isMyHostName ignores case.
  for (char c : host) EXPECT_FALSE(c >= 'A' && c <= 'Z');
  std::string shouted = host;
  for (char& c : shouted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(P::isMyHostName(shouted));
  EXPECT_FALSE(P::isMyHostName(host + "x"));
  EXPECT_EQ(P::getProcessID(), static_cast<uint32_t>(::getpid()));
  EXPECT_EQ(P::getHostNameProcessID(), host + ":" + std::to_string(::getpid()));
  const std::string& program = P::getProcessFileName();
  // Ties the test to the name of its executable; renaming the target breaks it.
  EXPECT_EQ(program.substr(program.rfind('/') + 1), "test_platform");
  EXPECT_GT(P::getProcessMemoryInfo().workingSetSize, 1024u * 1024u);
  EXPECT_GT(P::getFreeDiskSpaceMB("/tmp"), 0.0);
  // An unknown folder gives the largest double rather than 0, so a caller testing for enough room
  // gets a yes.
  EXPECT_EQ(P::getFreeDiskSpaceMB("/no/such/folder"), DBL_MAX);

  const char* savedTz = std::getenv("TZ");
  // Copied before the first setenv, which may invalidate the pointer that getenv returned.
  const std::string saved = savedTz ? savedTz : "";
  ::setenv("TZ", "EST5EDT", 1);
  // Five hours west of UTC in minutes. The value is expected all year, so daylight saving, which
  // would make it 240, must not be counted in.
  EXPECT_EQ(P::getLocalTimeUTCBias(), 300);
  ::setenv("TZ", "UTC", 1);
  EXPECT_EQ(P::getLocalTimeUTCBias(), 0);
  if (savedTz) ::setenv("TZ", saved.c_str(), 1); else ::unsetenv("TZ");
  ::tzset();
}

TEST_F(ProcessTest, NoElevation) {
  EXPECT_FALSE(P::shellExecuteElevated("/bin/true", "", true));
  EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 1u);
  EXPECT_EQ(log.count(Ky::KY_LOG_INFO), 0u) << "nothing was started";
  EXPECT_EQ(P::isElevated(), ::geteuid() == 0);
}

TEST(EnvironmentTest, ReadsAndWritesVariables) {
  EXPECT_EQ(KyPlatform::getEnv("KY_TEST_SURELY_UNSET"), "");
  ASSERT_TRUE(KyPlatform::putEnv("KY_TEST_VAR", "a b=c"));
  EXPECT_EQ(KyPlatform::getEnv("KY_TEST_VAR"), "a b=c");
  // 4095 characters are the longest value that can be read back. One more is still stored but
  // reads as empty, just like an unset variable.
  ASSERT_TRUE(KyPlatform::putEnv("KY_TEST_VAR", std::string(4095, 'x')));
  EXPECT_EQ(KyPlatform::getEnv("KY_TEST_VAR").size(), 4095u);
  ASSERT_TRUE(KyPlatform::putEnv("KY_TEST_VAR", std::string(4096, 'x')));
  EXPECT_EQ(KyPlatform::getEnv("KY_TEST_VAR"), "") << "does not fit the buffer";
  EXPECT_FALSE(KyPlatform::putEnv("KY=BAD", "1"));
  ::unsetenv("KY_TEST_VAR");
  EXPECT_EQ(KyPlatform::getPathSeparator(), ":");
}

TEST_F(ProcessTest, ServiceStatusOfUnknownOrBadNames) {
  EXPECT_EQ(KyPlatform::getServiceStatus("--version"), KyPlatform::SERVICE_STATUS_NONE);
  EXPECT_EQ(KyPlatform::getServiceStatus("a/b"), KyPlatform::SERVICE_STATUS_NONE);
  EXPECT_EQ(log.count(Ky::KY_LOG_WARN), 0u) << "refused without asking";
  EXPECT_EQ(KyPlatform::getServiceStatus("ky-no-such-service"), KyPlatform::SERVICE_STATUS_NONE);
  (void)KyPlatform::Keyboard::capsLockIsOn();  // no keyboard here: just must not fail
}

}  // namespace
