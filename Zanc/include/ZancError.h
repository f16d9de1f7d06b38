#pragma once
// Numbered errors of the collision library. The table is writable data so a host can silence or
// re-level entries.
#include <cstdint>

#include "Ky/KyCoreExport.h"

struct ZancErrorDescription {
  uint16_t code;        // 42 ends a table
  int16_t severity;     // 0 error (the process aborts), 1 warning, 2 information, else not logged
  int16_t reportLevel;  // <= 0 silent, 1 once with a note, >= 2 every time
  const char* text;
};

enum { kZancErrorEndCode = 42 };

KY_CORE_C_API ZancErrorDescription gZancCoreErrorList[];

// Logs "Zanc: " + the entry's text + callerText at the entry's severity; severity 0 aborts after
// logging (with the default handler the error raises an exception first).
KY_CORE_C_API void ZancError(ZancErrorDescription* table, int32_t code, const char* callerText);
