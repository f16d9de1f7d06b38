#pragma once
// Marks the exported interface of KyCore, the inner libraries' plain functions included.
#define KY_CORE_API __attribute__((visibility("default")))
#ifdef __cplusplus
#define KY_CORE_C_API extern "C" __attribute__((visibility("default")))
#else
#define KY_CORE_C_API __attribute__((visibility("default")))
#endif
