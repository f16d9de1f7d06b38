#include "Ky/KyMaterial.h"

namespace Ky {

KyMaterial::KyMaterial() = default;

KyMaterial::~KyMaterial() = default;

// Nothing depends on a material yet.
void KyMaterial::updateValue() {}

}  // namespace Ky
