#include "KyMath/KyMathScalar.h"

#include <cstdio>

namespace KyMath {

void consoleReport(const char* message) {
  // Plain text: a message is never used as a format string.
  std::fputs(message, stdout);
}

}  // namespace KyMath
