/*
 * Keeps one hook and its user value for the whole program; setting a null hook drops the value
 * too.
 */
#include "ZancPairCreateHook.h"

namespace {

ZancPairCreateHookFn sHook = nullptr;
void* sUserValue = nullptr;

}  // namespace

void ZancSetPairCreateHook(ZancPairCreateHookFn hook, void* userValue) {
  sHook = hook;
  sUserValue = hook ? userValue : nullptr;
}

ZancPairCreateHookFn ZancGetPairCreateHook(void** userValue) {
  if (userValue) *userValue = sUserValue;
  return sHook;
}
