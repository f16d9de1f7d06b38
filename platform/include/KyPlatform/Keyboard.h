#pragma once
// Keyboard state.
#include "KyPlatform/KyPlatformExport.h"

namespace KyPlatform {
namespace Keyboard {

KY_PLATFORM_API bool capsLockIsOn();

}  // namespace Keyboard
}  // namespace KyPlatform
