/*
 * Wraps the function pointers a plug-in library supplies, any of which may be null, and gives each
 * call a fallback answer. Starting and stopping go through callCatching, which turns an exception
 * into false plus a message; the other calls let exceptions pass to the caller. isValid is the
 * test to run before a plug-in is initialised: entry points first, then build text, then
 * compatibility.
 */
#include "KyPluginSystem/KyPluginFuncInterface.h"

#include <exception>

#include "KyPluginSystem/KyPluginInfo.h"
#include "PluginBuildInfo.h"

namespace KyPluginSystem {

KyPluginFuncInterface::KyPluginFuncInterface(PluginSystemVersionFunc pluginSystemVersion,
                                             GetPluginInfoFunc getPluginInfo, InitializePluginFunc initializePlugin,
                                             UninitializePluginFunc uninitializePlugin,
                                             GetPluginBuildInfoFunc getPluginBuildInfo)
    : pluginSystemVersionFunc(pluginSystemVersion),
      getPluginInfoFunc(getPluginInfo),
      initializePluginFunc(initializePlugin),
      uninitializePluginFunc(uninitializePlugin),
      getPluginBuildInfoFunc(getPluginBuildInfo) {}

int KyPluginFuncInterface::getPluginSystemVersion() const {
  // A null pointer gives 0, which looks the same as a plug-in that answers 0 itself.
  return pluginSystemVersionFunc ? pluginSystemVersionFunc() : 0;
}

bool KyPluginFuncInterface::getPluginInfo(KyPluginInfo& info) const {
  return getPluginInfoFunc ? getPluginInfoFunc(info) : false;
}

namespace {

// A throw replaces whatever text the call had already put in error; with a null error the text is
// dropped and only false remains.
template <typename Call>
bool callCatching(Call call, std::string* error) {
  try {
    return call();
  } catch (const std::exception& e) {
    if (error) *error = e.what();
  } catch (...) {
    if (error) *error = "Unexpected exception.";
  }
  return false;
}

}  // namespace

bool KyPluginFuncInterface::initialize(KyPluginManager& manager, int argc, char** argv, std::string* error) const {
  // A missing entry point gives false and leaves error untouched; isValid is what names the
  // symbol.
  if (!initializePluginFunc) return false;
  return callCatching([&] { return initializePluginFunc(manager, argc, argv, error); }, error);
}

bool KyPluginFuncInterface::uninitialize(KyPluginManager& manager, std::string* error) const {
  if (!uninitializePluginFunc) return false;
  return callCatching([&] { return uninitializePluginFunc(manager, error); }, error);
}

std::string KyPluginFuncInterface::getBuildInfo() const {
  if (!getPluginBuildInfoFunc) return std::string();
  // A plug-in answering null has no build text, like one without the entry point.
  const char* text = getPluginBuildInfoFunc();
  return text ? std::string(text) : std::string();
}

// Stops at the first failure and writes error only when refusing. It runs plug-in code outside
// callCatching, so the caller must be ready for exceptions, as openPlugin is.
bool KyPluginFuncInterface::isValid(std::string* error) const {
  auto refuse = [error](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  if (!getPluginInfoFunc) return refuse("Symbol GetPluginInfo was not found in this plugin.");
  if (!initializePluginFunc) return refuse("Symbol InitializePlugin was not found in this plugin.");
  if (!uninitializePluginFunc) return refuse("Symbol UninitializePlugin was not found in this plugin.");

  static const char* const kNoBuildInfo = "There is no build information found for this plugin.";
  // Empty for a null pointer as well as for null text, so a missing build entry point is refused
  // here and not among the symbols above.
  const std::string text = getBuildInfo();
  if (text.empty()) return refuse(kNoBuildInfo);
  // Text that yields no entry (or fails to parse) says nothing about the build: refused too.
  bool readable = false;
  const PluginBuildInfo buildInfo = parseBuildInfo(text, &readable);
  if (!readable) return refuse(kNoBuildInfo);

  // A scratch record, filled for its display name; openPlugin asks the plug-in again for the
  // record it keeps.
  KyPluginInfo info;
  getPluginInfoFunc(info);
  std::string refusal;
  if (!isBuildInfoCompatible(buildInfo, info.getDisplayName(), &refusal)) return refuse(refusal);
  return true;
}

}  // namespace KyPluginSystem
