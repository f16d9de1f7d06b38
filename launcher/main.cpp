// lomarinSimLauncher: starts the preferred installed edition of the simulator application
// with the launcher's own arguments. It writes nothing and exits with 0 on every path.
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "CRegistry.h"
#include "LauncherPaths.h"

extern char** environ;

namespace {

const char kKey[] = "Software\\LomarinRobotics";
constexpr uint32_t kCacheAccess = KyRegistry::ACCESS_QUERY | KyRegistry::ACCESS_SET;

// The folder that holds this program, or "" when it cannot be read.
std::string ownFolder() {
  char path[4096];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof(path));
  // A full buffer may hold a cut path: starting something from it would be a guess.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(path)) return std::string();
  return LauncherPaths::folderOf(std::string(path, static_cast<size_t>(length)));
}

// Starts `program` in `folder` with `arguments`, without a shell and without waiting.
void start(const std::string& program, const std::string& folder, int argc, char** argv) {
  std::vector<char*> args;
  args.reserve(static_cast<size_t>(argc) + 1);
  args.push_back(const_cast<char*>(program.c_str()));
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return;
  if (posix_spawn_file_actions_addchdir_np(&actions, folder.c_str()) == 0 &&
      posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0) {
    pid_t child = 0;
    posix_spawn(&child, program.c_str(), &actions, nullptr, args.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void launch(int argc, char** argv) {
  const KyRegistry::Key user = KyRegistry::rootKey(KyRegistry::Hive::CurrentUser);
  if (!CRegistry::KeyExists(kKey, user)) return;
  CRegistry registry;
  if (!registry.Open(kKey, user, kCacheAccess)) return;

  // All three are read before the choice.
  const bool campus = static_cast<uint32_t>(registry["LOMARINSIM_CAMPUS"]) != 0;
  const bool viewer = static_cast<uint32_t>(registry["LOMARINSIM_VIEWER"]) != 0;
  const bool studio = static_cast<uint32_t>(registry["LOMARINSIM_STUDIO"]) != 0;
  const char* edition = studio ? "LomarinSimStudio" : campus ? "LomarinSimCampus" : viewer ? "LomarinSimViewer" : nullptr;
  if (!edition) return;

  const std::string folder = ownFolder();
  if (folder.empty()) return;
  const std::string editionFolder = LauncherPaths::editionFolder(folder, edition);
  const std::string program = LauncherPaths::editionProgram(editionFolder);
  struct stat info;
  if (::stat(program.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return;
  start(program, editionFolder, argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    launch(argc, argv);
  } catch (...) {
    // Out of memory: nothing is started, and the exit code stays 0.
  }
  return 0;
}
