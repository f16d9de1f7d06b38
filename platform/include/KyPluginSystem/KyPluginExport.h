#pragma once
// Marks a plug-in library's entry points: plain C names, visible although the project hides
// symbols by default.
#ifdef __cplusplus
#define KY_PLUGIN_EXPORT extern "C" __attribute__((visibility("default")))
#else
#define KY_PLUGIN_EXPORT __attribute__((visibility("default")))
#endif
