/*
 * Reads the caps lock state from the first matching LED under Linux's /sys/class/leds; a missing,
 * unreadable or non-numeric entry counts as off.
 */
#include "KyPlatform/Keyboard.h"

#include <glob.h>

#include <cstdio>

namespace KyPlatform {
namespace Keyboard {

bool capsLockIsOn() {
  glob_t found;
  if (::glob("/sys/class/leds/*::capslock/brightness", 0, nullptr, &found) != 0) return false;
  bool on = false;
  if (found.gl_pathc > 0) {
    if (FILE* file = std::fopen(found.gl_pathv[0], "re")) {
      long brightness = 0;
      on = std::fscanf(file, "%ld", &brightness) == 1 && brightness != 0;
      std::fclose(file);
    }
  }
  ::globfree(&found);
  return on;
}

}  // namespace Keyboard
}  // namespace KyPlatform
