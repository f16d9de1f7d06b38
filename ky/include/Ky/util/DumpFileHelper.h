#pragma once
// One output stream shared by nested text dumps. The outermost dump opens its file (or takes
// the standard error stream for a null path); dumps made inside it write into that stream and
// ignore their own path; the stream is closed when the outermost dump ends. Dumps are made
// from one thread at a time, so nothing here locks.
#include <cstdint>
#include <cstdio>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API DumpFileHelper {
 public:
  // The process-wide reference count behind the helpers.
  class KY_CORE_API DumpHandler {
   public:
    // With a dump open, one more reference and the name is ignored. Otherwise opens the file
    // for writing ("w"), or takes stderr for a null name; a failed open still counts.
    void referenceFile(const char* name);
    // At zero the stream is closed, unless it is stderr.
    void releaseFile();
    FILE* getFile() const { return m_file; }
    int32_t getReferenceCount() const { return m_count; }

   private:
    FILE* m_file = nullptr;
    int32_t m_count = 0;
  };

  explicit DumpFileHelper(const char* name);
  ~DumpFileHelper();
  DumpFileHelper(const DumpFileHelper&) = delete;
  DumpFileHelper& operator=(const DumpFileHelper&) = delete;

  // The shared stream; null when the file could not be opened.
  FILE* getFilePtr() const;

  static DumpHandler& getHandler();
};

}  // namespace Ky
