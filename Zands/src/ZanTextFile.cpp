/*
 * Opens a text file for writing and pairs the stream with an owned copy of its path; each failure
 * undoes the earlier steps and returns null.
 */
#include "ZanTextFile.h"

#include <cstring>

#include "KyPlatform/KyMemory.h"

static_assert(sizeof(ZanTextFile) == 16, "the handle is two words");

extern "C" {

ZanTextFile* ZanTextFileOpen(const char* path) {
  ZanTextFile* file = static_cast<ZanTextFile*>(ZanMemoryAPI.create(sizeof(ZanTextFile)));
  if (!file) return nullptr;
  file->stream = std::fopen(path, "w");
  if (!file->stream) {
    ZanMemoryAPI.destroy(file);
    return nullptr;
  }
  // Counts the terminating zero, so the copy is a whole string.
  const size_t length = std::strlen(path) + 1;
  file->path = static_cast<char*>(ZanMemoryAPI.create(length));
  if (!file->path) {
    std::fclose(file->stream);
    ZanMemoryAPI.destroy(file);
    return nullptr;
  }
  std::memcpy(file->path, path, length);
  return file;
}

}  // extern "C"
