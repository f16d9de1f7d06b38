#include "Ky/KyStructuredArrays.h"

namespace Ky {

namespace {
bool sKernelsSelected = false;
}  // namespace

void KyStructuredArrays::selectKernels() {
  if (sKernelsSelected) return;
  sKernelsSelected = true;
}

bool KyStructuredArrays::kernelsSelected() { return sKernelsSelected; }

}  // namespace Ky
