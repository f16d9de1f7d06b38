#pragma once
// Status of a system service.
#include <cstdint>
#include <string>

#include "KyPlatform/KyPlatformExport.h"

namespace KyPlatform {

enum eServiceStatus : int32_t {
  SERVICE_STATUS_NONE = 0,         // unknown service, or the service manager cannot be asked
  SERVICE_STATUS_INSTALLED = 1,    // installed but not running
  SERVICE_STATUS_RUNNING = 2,
};

KY_PLATFORM_API eServiceStatus getServiceStatus(const std::string& name);

}  // namespace KyPlatform
