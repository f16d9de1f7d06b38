/*
 * Logs a refused assignment between incompatible pointer types, with readable type names. The
 * object's type is taken at run time and the target's from the caller, and both pass through
 * demangle. The message also names the current object when there is one.
 */
#include "Ky/util/KyPointer.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "KyPlatform/KyLog.h"

namespace Ky {

namespace {

std::string demangle(const char* mangled) {
  int status = 0;
  // __cxa_demangle allocates its result with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

}  // namespace

namespace KyPointerDetail {

// The object must not be null, since it is dereferenced for its type and name; current may be.
void logIncompatible(const KyBase* object, const std::type_info& target, const KyBase* current) {
  const std::string objectType = demangle(typeid(*object).name());
  const std::string targetType = demangle(target.name());
  if (current) {
    LogDebug("KyPointer::changeTo(): Trying to assign [%s] of type [%s] into a KyPointer of type [%s] which already "
             "contains [%s]. Those two types are incompatible. Setting pointer to NULL instead of crashing.\n",
             object->getName(), objectType.c_str(), targetType.c_str(), current->getName());
  } else {
    LogDebug("KyPointer::changeTo(): Trying to assign [%s] of type [%s] into a KyPointer of type [%s]. Those two "
             "types are incompatible. Setting pointer to NULL instead of crashing.\n",
             object->getName(), objectType.c_str(), targetType.c_str());
  }
}

}  // namespace KyPointerDetail
}  // namespace Ky
