/*
 * Shares one output file among DumpFileHelper objects by counting references. The first opens the
 * named file for writing, or takes stderr for a null name; later names are ignored, and the last
 * release closes the file.
 */
#include "Ky/util/DumpFileHelper.h"

namespace Ky {

void DumpFileHelper::DumpHandler::referenceFile(const char* name) {
  if (m_count != 0) {
    ++m_count;
    return;
  }
  // A failed open still counts as a reference, so m_file stays null until the count is back to
  // zero.
  m_file = name ? std::fopen(name, "w") : stderr;
  m_count = 1;
}

void DumpFileHelper::DumpHandler::releaseFile() {
  if (m_count <= 0) return;
  if (--m_count != 0) return;
  if (m_file && m_file != stderr) std::fclose(m_file);
  if (m_file == stderr) std::fflush(stderr);
  m_file = nullptr;
}

DumpFileHelper::DumpFileHelper(const char* name) { getHandler().referenceFile(name); }

DumpFileHelper::~DumpFileHelper() { getHandler().releaseFile(); }

FILE* DumpFileHelper::getFilePtr() const { return getHandler().getFile(); }

DumpFileHelper::DumpHandler& DumpFileHelper::getHandler() {
  static DumpHandler handler;
  return handler;
}

}  // namespace Ky
