/*
 * Lays out data as interleaved structs: each struct is one buffer whose entries hold one element
 * of every data item placed in it. addSingleData first collects sizes and offsets, then resize
 * allocates the buffers and fixes the layout, after which further additions are refused. Structs
 * holding persistent data are listed, and swap exchanges two entries in just those structs.
 */
#include "Ky/KyStructuredArrays.h"

#include <cstring>

#include "KyPlatform/KyMemory.h"

namespace Ky {

namespace {
bool sKernelsSelected = false;
// Contiguous data start their buffer, so an aligned buffer serves the vector kernels.
constexpr uint64_t kBufferAlignment = 32;
}  // namespace

void KyStructuredArrays::selectKernels() {
  if (sKernelsSelected) return;
  sKernelsSelected = true;
}

bool KyStructuredArrays::kernelsSelected() { return sKernelsSelected; }

KyStructuredArrays::KyStructuredArrays() = default;

KyStructuredArrays::~KyStructuredArrays() {
  releaseBuffers();
  for (char*& v : fixedValues) {
    if (v) ZanMemoryAPI.destroy(v);
    v = nullptr;
  }
}

void KyStructuredArrays::releaseBuffers() {
  for (StructData& s : structData) {
    if (s.data) ZanMemoryAPI.destroyAligned(s.data);
    s.data = nullptr;
  }
}

int32_t KyStructuredArrays::firstFreeStruct() const {
  for (int32_t s = 0; s < kMaxStructs; ++s)
    if (structData[s].entryCount == 0) return s;
  return -1;
}

// Prefers the highest struct that already has this entry count, so data of equal length can share
// it; otherwise the first free one is returned, or -1 when none is left.
int32_t KyStructuredArrays::lastStructOfLength(int32_t entryCount) const {
  for (int32_t s = kMaxStructs - 1; s >= 0; --s)
    if (structData[s].entryCount == entryCount) return s;
  return firstFreeStruct();
}

int32_t KyStructuredArrays::addSingleData(int32_t size, int32_t entryCount, int32_t structIndex, bool persistent,
                                          const void* value) {
  if (m_resized || singleDataCount >= kMaxSingleData || size <= 0 || entryCount <= 0) return -1;
  if (structIndex < 0 || structIndex >= kMaxStructs) return -1;
  StructData& st = structData[structIndex];
  if (st.entryCount != 0 && st.entryCount != entryCount) return -1;
  const int32_t index = singleDataCount++;
  SingleData& d = singleData[index];
  d = SingleData{};
  d.size = size;
  d.structIndex = structIndex;
  // The current stride is the end of the entry so far: data of 12 and then 4 bytes get offsets 0
  // and 12, and the stride becomes 16.
  d.offset = st.stride;
  d.entryCount = entryCount;
  d.persistent = persistent;
  st.stride += size;
  st.entryCount = entryCount;
  if (structIndex + 1 > structCount) structCount = structIndex + 1;
  // A single value can be given before resize, so it gets storage of its own until the struct's
  // buffer exists.
  if (entryCount == 1) {
    fixedValues[index] = static_cast<char*>(ZanMemoryAPI.createZeroed(static_cast<uint64_t>(size)));
    if (fixedValues[index] && value) std::memcpy(fixedValues[index], value, static_cast<size_t>(size));
    d.data = fixedValues[index];
  }
  updatePersistentStructs();
  return index;
}

bool KyStructuredArrays::resize() {
  if (m_resized) return true;
  for (int32_t s = 0; s < structCount; ++s) {
    StructData& st = structData[s];
    if (st.entryCount == 0) continue;
    // One entry more than asked for gives swap its spare: 100 entries of 16 bytes take 1616 bytes,
    // of which the first 1600 are cleared below.
    const uint64_t bytes = static_cast<uint64_t>(st.entryCount + 1) * static_cast<uint64_t>(st.stride);
    st.data = static_cast<char*>(ZanMemoryAPI.createAligned(bytes, kBufferAlignment));
    if (!st.data) {
      // On failure the buffers made so far are released and m_resized stays false, so resize can
      // be called again; the early values are still in fixedValues.
      releaseBuffers();
      return false;
    }
    std::memset(st.data, 0, static_cast<size_t>(st.entryCount) * static_cast<size_t>(st.stride));
  }
  for (int32_t i = 0; i < singleDataCount; ++i) {
    SingleData& d = singleData[i];
    StructData& st = structData[d.structIndex];
    d.data = st.data + d.offset;
    d.stride = st.stride;
    if (fixedValues[i]) {
      std::memcpy(d.data, fixedValues[i], static_cast<size_t>(d.size));
      ZanMemoryAPI.destroy(fixedValues[i]);
      fixedValues[i] = nullptr;
    }
  }
  m_resized = true;
  return true;
}

void KyStructuredArrays::setSingleDataPersistent(int32_t index, bool persistent) {
  singleData[index].persistent = persistent;
  updatePersistentStructs();
}

// A struct travels with its particles when any of its data must.
void KyStructuredArrays::updatePersistentStructs() {
  for (StructData& st : structData) st.persistent = false;
  for (int32_t i = 0; i < singleDataCount; ++i)
    if (singleData[i].persistent) structData[singleData[i].structIndex].persistent = true;
  persistentStructCount = 0;
  // Structs with one entry are left out, since there is nothing to swap in them.
  for (int32_t s = 0; s < structCount; ++s)
    if (structData[s].persistent && structData[s].entryCount >= 2) persistentStructs[persistentStructCount++] = s;
}

void KyStructuredArrays::swap(int32_t a, int32_t b) {
  if (a == b) return;
  for (int32_t k = 0; k < persistentStructCount; ++k) {
    StructData& st = structData[persistentStructs[k]];
    if (!st.data) continue;
    const size_t stride = static_cast<size_t>(st.stride);
    // a and b have to be below entryCount, because the entry at index entryCount is the scratch
    // space.
    char* spare = st.data + static_cast<size_t>(st.entryCount) * stride;
    char* ea = st.data + static_cast<size_t>(a) * stride;
    char* eb = st.data + static_cast<size_t>(b) * stride;
    std::memcpy(spare, ea, stride);
    std::memcpy(ea, eb, stride);
    std::memcpy(eb, spare, stride);
  }
}

}  // namespace Ky
