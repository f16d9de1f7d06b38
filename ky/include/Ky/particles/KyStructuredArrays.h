#pragma once
// The storage of particle data: up to 20 per-particle items ("single data") placed in up to 20
// struct buffers. One item per struct is a structure of arrays; several items in one struct are
// interleaved records. Every buffer keeps one spare entry behind the last, used to move entries.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Ky/KyCoreExport.h"

namespace Ky {

// The process-wide table of buffer and bulk float operations, filled once from the processor's
// features. Scalars arrive as double and are rounded to float once; only `a` is written.
struct StructuredArrayKernels {
  void (*scaleFloats)(float* a, double s, int32_t n) = nullptr;                           // a = s a
  void (*scaleAddFloats)(float* a, double s, const float* b, int32_t n) = nullptr;        // a = s b + a
  void (*addFloats)(float* a, const float* b, int32_t n) = nullptr;                       // a = b + a
  void (*scaleCopyFloats)(float* a, double s, const float* b, int32_t n) = nullptr;       // a = s b
  void (*releaseBlock)(void* block) = nullptr;                                            // null accepted
  void* (*allocateBlock)(uint64_t bytes) = nullptr;
  void (*addScalarFloats)(float* a, double s, int32_t n) = nullptr;                       // a = s + a
};

// Float by float over byte strides: a[i] += b[i], and a[i] = b[i].
KY_CORE_API void stridedAdd(char* a, int32_t strideA, const char* b, int32_t strideB, int32_t n);
KY_CORE_API void stridedCopy(char* a, int32_t strideA, const char* b, int32_t strideB, int32_t n);

class KY_CORE_API KyStructuredArrays {
 public:
  enum { kMaxSingleData = 20, kMaxStructs = 20 };

  struct KY_CORE_API StructData {
    char* data = nullptr;
    int32_t stride = 0;
    int32_t entryCount = 0;  // 1 for fixed data, 0 while empty
    bool persistent = true;

    StructData() = default;
    StructData(const StructData&) = delete;
    ~StructData();
    StructData& operator=(const StructData& other);
    // Allocates the buffer (entries plus the spare one) and zeroes the entries.
    void build();
    uint64_t entryBytes() const { return static_cast<uint64_t>(entryCount) * static_cast<uint64_t>(stride); }
  };

  struct KY_CORE_API SingleData {
    char* data = nullptr;  // entry 0
    int32_t stride = 0;
    int32_t size = 0;
    int32_t structIndex = 0;
    int32_t offset = 0;
    int32_t entryCount = 0;  // 1: one value shared by every particle
    bool persistent = false;

    void init(const StructData* structData);
    void setTo0(int32_t first, int32_t count);
    void setToValue(int32_t index, const void* value) {
      std::memcpy(getEntryAt(index), value, static_cast<size_t>(size));
    }
    void copy(const SingleData* other, int32_t count);
    void copy(const SingleData* other, int32_t first, int32_t count);
    void initData() { setTo0(0, entryCount); }

    bool dataContiguous() const { return size == stride; }
    int32_t getEntryCount() const { return entryCount; }
    int32_t getSize() const { return size; }
    int32_t getStructIndex() const { return structIndex; }
    char* getEntryAt(int32_t i) const { return data + static_cast<int64_t>(i) * stride; }
    char* getNextEntry(char* p) const { return p + stride; }
  };

  // A typed view of one single data. `loadAt` starts it at some first entry; a view with one entry
  // left reads with stride 0, so a fixed value answers every index.
  template <typename T>
  struct SingleDataAccessor : SingleData {
    T& operator[](int32_t i) const { return *reinterpret_cast<T*>(data + static_cast<int64_t>(i) * stride); }
    void load(const SingleData& s) { static_cast<SingleData&>(*this) = s; }
    void loadAt(const SingleData& s, int32_t first) {
      static_cast<SingleData&>(*this) = s;
      if (s.entryCount == 1) {  // a fixed value answers every first entry
        stride = 0;
        return;
      }
      if (data) data += static_cast<int64_t>(s.stride) * first;
      entryCount = s.entryCount - first;
      if (entryCount == 1) stride = 0;
    }
    void loadStream(T* p, int32_t n) {
      data = reinterpret_cast<char*>(p);
      size = stride = static_cast<int32_t>(sizeof(T));
      structIndex = offset = 0;
      entryCount = n;
    }
  };

  KyStructuredArrays();
  KyStructuredArrays(const KyStructuredArrays& other);
  virtual ~KyStructuredArrays();
  // Deep copy of a built source.
  KyStructuredArrays& operator=(const KyStructuredArrays& other);

  // Defines a per-particle single data of `size` bytes in struct `structIndex`; returns its index,
  // or -1 (nothing changed) past 20 single data or for a struct index outside 0..19.
  int32_t addSingleData(int32_t size, int32_t structIndex, int32_t entryCount, bool persistent);
  // Defines a fixed single data holding a copy of the `size` bytes at `value`; -1 as above.
  int32_t addFixedSingleData(int32_t size, int32_t structIndex, const void* value);
  // The first struct with no data, or -1.
  int32_t firstFreeStruct() const;
  // The last struct whose entry count is `entryCount`, else the first free one, or -1.
  int32_t lastStructOfLength(int32_t entryCount) const;

  // Allocates every struct buffer (entries plus the spare one, entries zeroed) and places the
  // single data in them. Called once.
  bool resize();
  bool isResized() const { return m_resized; }

  // Exchanges entries a and b of every persistent struct of two or more entries.
  void swap(int32_t a, int32_t b);
  // Entry copies over the persistent structs (of the target).
  void copyEntry(int32_t from, int32_t to);
  static void copyEntry(const KyStructuredArrays* source, KyStructuredArrays* target, int32_t from, int32_t to);
  static void copyEntries(const KyStructuredArrays* source, KyStructuredArrays* target, int32_t first, int32_t count);
  static void copyAll(const KyStructuredArrays* source, KyStructuredArrays* target);
  // Copies an entry in every struct of more than one entry, persistent or not.
  void copyEntryAll(int32_t from, int32_t to);
  void setSingleDataPersistent(int32_t index, bool persistent);

  int32_t getSingleDataCount() const { return singleDataCount; }
  int32_t getStructCount() const { return structCount; }
  const SingleData& getSingleData(int32_t index) const { return singleData[index]; }
  SingleData& getSingleData(int32_t index) { return singleData[index]; }
  char* getSingleDataValue(int32_t index, int32_t entry) const { return singleData[index].getEntryAt(entry); }
  bool getSingleDataPersistent(int32_t index) const { return singleData[index].persistent; }
  int32_t getSingleDataStructIndex(int32_t index) const { return singleData[index].structIndex; }
  const StructData& getStructData(int32_t index) const { return structData[index]; }
  int32_t getPersistentStructCount() const { return persistentStructCount; }
  const int32_t* getPersistentStructs() const { return persistentStructs; }
  bool dataContiguous(int32_t index) const { return singleData[index].dataContiguous(); }

  // Fills the kernel table from the processor's features when it is empty; otherwise nothing.
  static void selectKernels();
  static bool kernelsSelected();
  static const StructuredArrayKernels& kernels();

 protected:
  int32_t singleDataCount = 0;
  int32_t structCount = 0;
  int32_t persistentStructCount = 0;
  SingleData singleData[kMaxSingleData];
  StructData structData[kMaxStructs];
  int32_t persistentStructs[kMaxStructs] = {};

 private:
  void rebuildPersistentStructs();
  bool fitsStruct(int32_t size, int32_t structIndex, int32_t entryCount, const char* who) const;
  bool m_resized = false;
};

// Views of one float or three-float particle property with bulk operations over the first n
// entries. Contiguous views go through the kernel table; interleaved ones run entry by entry. A
// view of entry count 1 (a fixed value) reads the same value for every index.
class KY_CORE_API FloatAccessor : public KyStructuredArrays::SingleDataAccessor<float> {
 public:
  void set(float value, int32_t n);
  void set(const FloatAccessor* other, int32_t n);
  void add(float value, int32_t n);
  void add(const FloatAccessor* other, int32_t n);
  void scale(float s, int32_t n);
};

class KY_CORE_API VectorAccessor : public KyStructuredArrays::SingleDataAccessor<float> {
 public:
  float* at(int32_t i) const { return reinterpret_cast<float*>(data + static_cast<int64_t>(i) * stride); }
  void set(const VectorAccessor* other, int32_t n);
  void add(const VectorAccessor* other, int32_t n);
  void add(const float* v, int32_t n);
  void scale(float s, int32_t n);
  void scale(const FloatAccessor* f, int32_t n);
  void scale(float s, const VectorAccessor* other, int32_t n);  // this = s other
  void invscale(const FloatAccessor* f, int32_t n);
  void scaleAdd(float s, const VectorAccessor* other, int32_t n);  // this += s other
  void scaleAdd(const FloatAccessor* f, const float* v, int32_t n);  // this += f v
};

}  // namespace Ky
