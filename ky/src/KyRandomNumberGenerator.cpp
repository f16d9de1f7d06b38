/*
 * Draws random numbers from one generator shared by the process and built on first use.
 */
#include "Ky/KyRandomNumberGenerator.h"

namespace Ky {

namespace {
KyRandomNumberGenerator& processGenerator() {
  static KyRandomNumberGenerator generator;
  return generator;
}
}  // namespace

double KyRandomSym(double x) { return processGenerator().generateSym(x); }

}  // namespace Ky
