// Stands in for the simulator in the launcher tests. Writes to the file that KY_LAUNCH_RECORD
// names, each entry followed by a zero byte: its working directory, the descriptors above 2
// that it inherited (blank-separated), then its arguments.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  const char* record = std::getenv("KY_LAUNCH_RECORD");
  if (!record || !*record) return 1;
  char folder[4096];
  if (!::getcwd(folder, sizeof(folder))) return 1;
  std::string inherited;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != ::dirfd(dir)) inherited += (inherited.empty() ? "" : " ") + std::to_string(fd);
    }
    ::closedir(dir);
  }
  std::FILE* out = std::fopen(record, "wb");
  if (!out) return 1;
  std::fwrite(folder, 1, std::strlen(folder) + 1, out);
  std::fwrite(inherited.c_str(), 1, inherited.size() + 1, out);
  for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
  return std::fclose(out) == 0 ? 0 : 1;
}
