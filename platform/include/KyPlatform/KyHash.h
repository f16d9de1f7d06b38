#pragma once
// Published hashes and checksums: MurmurHash3 in its three variants and CRC-32.
#include <cstdint>

#include "KyPlatform/KyPlatformExport.h"

// Bit for bit the published MurmurHash3 variants (little-endian block reads).
KY_PLATFORM_API void MurmurHash3_x86_32(const void* key, int len, uint32_t seed, void* out);
KY_PLATFORM_API void MurmurHash3_x86_128(const void* key, int len, uint32_t seed, void* out);
KY_PLATFORM_API void MurmurHash3_x64_128(const void* key, int len, uint32_t seed, void* out);

namespace Ky {

// Standard CRC-32 (reflected 0xEDB88320, inverted in and out). Pass an earlier result as
// `previousCrc` to continue the checksum over the data that follows; 0 starts a new one.
KY_PLATFORM_API int32_t calculateCRC32(const void* data, int32_t length, int32_t previousCrc);

}  // namespace Ky
