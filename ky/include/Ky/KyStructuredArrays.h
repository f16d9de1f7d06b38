#pragma once
// The storage of particle data: up to 20 per-particle items ("single data") placed in up to 20
// struct buffers. One item per struct is a structure of arrays; several items in one struct are
// interleaved records. Every buffer keeps one spare entry behind the last, used to move entries.
#include <cstdint>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyStructuredArrays {
 public:
  enum { kMaxSingleData = 20, kMaxStructs = 20 };

  struct StructData {
    char* data = nullptr;
    int32_t stride = 0;
    int32_t entryCount = 0;  // 1 for fixed data, 0 while empty
    bool persistent = true;
  };

  struct SingleData {
    char* data = nullptr;  // entry 0
    int32_t stride = 0;
    int32_t size = 0;
    int32_t structIndex = 0;
    int32_t offset = 0;
    int32_t entryCount = 0;  // 1: one value shared by every particle
    bool persistent = true;
  };

  // A typed view of one single data from some first entry; a view with one entry left reads with
  // stride 0, so a fixed value answers every index.
  template <typename T>
  struct SingleDataAccessor : SingleData {
    T& operator[](int32_t i) const { return *reinterpret_cast<T*>(data + static_cast<int64_t>(i) * stride); }
    void load(const SingleData& s, int32_t first) {
      static_cast<SingleData&>(*this) = s;
      if (data) data += static_cast<int64_t>(s.stride) * first;
      entryCount = s.entryCount - first;
      if (entryCount == 1 || s.entryCount == 1) stride = 0;
    }
  };

  KyStructuredArrays();
  virtual ~KyStructuredArrays();
  KyStructuredArrays(const KyStructuredArrays&) = delete;
  KyStructuredArrays& operator=(const KyStructuredArrays&) = delete;

  // Defines a single data of `size` bytes with `entryCount` entries in struct `structIndex`;
  // returns its index, or -1 when all 20 are in use, the store is built, or the struct holds a
  // different entry count. A fixed value (entryCount 1) may be given and is copied.
  int32_t addSingleData(int32_t size, int32_t entryCount, int32_t structIndex, bool persistent,
                        const void* value = nullptr);
  // The first struct with no entries, or -1.
  int32_t firstFreeStruct() const;
  // The last struct whose entry count is `entryCount`, else the first free one, or -1.
  int32_t lastStructOfLength(int32_t entryCount) const;

  // Allocates every struct buffer (entries plus the spare one, entries zeroed) and places the
  // single data in them. Returns false when a buffer cannot be had.
  bool resize();
  bool isResized() const { return m_resized; }

  // Exchanges entries a and b of every persistent struct of two or more entries.
  void swap(int32_t a, int32_t b);
  void setSingleDataPersistent(int32_t index, bool persistent);

  int32_t getSingleDataCount() const { return singleDataCount; }
  int32_t getStructCount() const { return structCount; }
  const SingleData& getSingleData(int32_t index) const { return singleData[index]; }
  SingleData& getSingleData(int32_t index) { return singleData[index]; }
  const StructData& getStructData(int32_t index) const { return structData[index]; }
  int32_t getPersistentStructCount() const { return persistentStructCount; }
  const int32_t* getPersistentStructs() const { return persistentStructs; }
  bool dataContiguous(int32_t index) const { return singleData[index].size == singleData[index].stride; }

  // Only the first call chooses; later calls do nothing.
  static void selectKernels();
  static bool kernelsSelected();

 protected:
  int32_t singleDataCount = 0;
  int32_t structCount = 0;
  int32_t persistentStructCount = 0;
  SingleData singleData[kMaxSingleData];
  StructData structData[kMaxStructs];
  int32_t persistentStructs[kMaxStructs] = {};

 private:
  void updatePersistentStructs();
  void releaseBuffers();
  char* fixedValues[kMaxSingleData] = {};  // values of fixed data until the build
  bool m_resized = false;
};

}  // namespace Ky
