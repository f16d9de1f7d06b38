#pragma once
// Marks the exported interface of KyPlatform.
#define KY_PLATFORM_API __attribute__((visibility("default")))
#ifdef __cplusplus
#define KY_PLATFORM_C_API extern "C" __attribute__((visibility("default")))
#else
#define KY_PLATFORM_C_API __attribute__((visibility("default")))
#endif
