#pragma once
// A text file opened for writing, with a copy of its path. The caller writes to `stream`, closes
// it, then gives `path` and the handle back through the memory API's destroy.
#include <cstdio>

#include "Ky/KyCoreExport.h"

struct ZanTextFile {
  char* path;
  FILE* stream;
};

// Opens path with "w" (LF line ends); null when it cannot be opened.
KY_CORE_C_API ZanTextFile* ZanTextFileOpen(const char* path);
