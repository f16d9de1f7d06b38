/*
 * Holds a file's path as text with forward slashes and splits it into folder, name, base name and
 * extension at the last slash and the last dot. It can also find the loaded module that contains a
 * given address, by walking the program's loaded segments. An empty path stands for no file.
 */
#include "KyPlatform/File.h"

#include <link.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "KyPlatform/Process.h"
#include "PathUtils.h"

namespace KyPlatform {
namespace {

// Carries the address into findModule and the result back out, through the callback's untyped data
// pointer.
struct ModuleSearch {
  uintptr_t address;
  std::string name;
  bool found = false;
  bool mainProgram = false;
};

int findModule(struct dl_phdr_info* info, size_t, void* data) {
  ModuleSearch* search = static_cast<ModuleSearch*>(data);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
    // The range is half open: a segment at 0x1000 with size 0x200 covers 0x1000 to 0x11ff. p_memsz
    // also counts zero-filled data that the file itself does not store.
    if (search->address >= start && search->address < start + segment.p_memsz) {
      search->found = true;
      search->mainProgram = !info->dlpi_name || info->dlpi_name[0] == '\0';
      if (!search->mainProgram) search->name = info->dlpi_name;
      // A non-zero result stops dl_iterate_phdr at the first match.
      return 1;
    }
  }
  return 0;
}

}  // namespace

File::File() = default;
File::~File() = default;
File::File(const File& other) = default;
File::File(File&& other) noexcept = default;
File& File::operator=(const File& other) = default;
File& File::operator=(File&& other) noexcept = default;

File::File(const std::string& path) : path_(detail::normalisePath(path, false)) {}

File File::fromNormalised(std::string path) {
  File file;
  file.path_ = std::move(path);
  return file;
}

File File::thatContains(const void* address) {
  ModuleSearch search;
  search.address = reinterpret_cast<uintptr_t>(address);
  ::dl_iterate_phdr(findModule, &search);
  if (!search.found) return File();
  // The program's own entry carries no name.
  return File(search.mainProgram ? KySim::Process::getProcessFileName() : search.name);
}

std::string File::getName() const {
  const size_t slash = path_.rfind('/');
  return slash == std::string::npos ? path_ : path_.substr(slash + 1);
}

// Cuts at the last dot, so "x.tar.gz" gives "x.tar" and ".profile" gives an empty base name. Base
// name and extension joined give the name again, as the extension keeps its dot.
std::string File::getBaseName() const {
  const std::string name = getName();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string File::getExtension() const {
  const std::string name = getName();
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot);
}

// Keeps the final slash, which Directory's constructor from a File relies on. A bare name gives an
// empty folder.
std::string File::getFolderPath() const {
  const size_t slash = path_.rfind('/');
  return slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
}

std::string File::toUniversalPath() const { return path_; }

std::string File::toNativePath() const {
  std::string native(path_);
  std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}

// Follows links, so a link whose target is gone does not exist here, while pipes and devices do.
bool File::exists() const {
  struct stat st;
  return !path_.empty() && ::stat(path_.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool File::operator<(const File& other) const { return detail::compareNoCase(path_, other.path_) < 0; }

}  // namespace KyPlatform
