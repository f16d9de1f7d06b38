// Stands in for the simulator in the launcher tests: writes its working directory and its
// arguments, each followed by a zero byte, to the file that KY_LAUNCH_RECORD names.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const char* record = std::getenv("KY_LAUNCH_RECORD");
  if (!record || !*record) return 1;
  char folder[4096];
  if (!::getcwd(folder, sizeof(folder))) return 1;
  std::FILE* out = std::fopen(record, "wb");
  if (!out) return 1;
  std::fwrite(folder, 1, std::strlen(folder) + 1, out);
  for (int i = 0; i < argc; ++i) std::fwrite(argv[i], 1, std::strlen(argv[i]) + 1, out);
  return std::fclose(out) == 0 ? 0 : 1;
}
