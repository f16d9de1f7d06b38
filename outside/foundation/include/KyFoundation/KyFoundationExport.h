#pragma once
// Marks the exported interface of KyFoundation.
#define KY_FOUNDATION_API __attribute__((visibility("default")))
