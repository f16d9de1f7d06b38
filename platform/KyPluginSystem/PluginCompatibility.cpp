#include "PluginCompatibility.h"

#include <locale>
#include <stdexcept>

#include "KyPluginSystem/KyPluginInfo.h"

namespace KyPluginSystem {
namespace {

// The user's locale, built once. A name the system does not have (common in containers) would
// throw on every check: the classic locale stands in then.
const std::locale& userLocale() {
  static const std::locale locale = [] {
    try {
      return std::locale("");
    } catch (const std::runtime_error&) {
      return std::locale::classic();
    }
  }();
  return locale;
}

std::string lowered(const std::string& text, const std::ctype<char>& ctype) {
  std::string out(text);
  for (char& c : out) c = ctype.tolower(c);
  return out;
}

}  // namespace

bool isCompatible(const KyPluginInfo& plugin, const std::string& name, const Ky::KyVersion& required) {
  const auto& ctype = std::use_facet<std::ctype<char>>(userLocale());
  if (lowered(plugin.getName(), ctype) != lowered(name, ctype)) return false;
  if (Ky::KyVersion::compare(plugin.getVersion(), required) < 0) return false;
  if (Ky::KyVersion::compare(plugin.getCompatibilityVersion(), required) > 0) return false;
  return true;
}

}  // namespace KyPluginSystem
