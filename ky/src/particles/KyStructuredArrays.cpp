/*
 * Stores columns of per-entry data interleaved in a few memory blocks, and does bulk arithmetic on
 * them. A column is a SingleData, a size and byte offset inside one StructData, whose stride is
 * the sum of its columns' sizes. Columns are declared first; resize() then allocates the blocks
 * and points the columns into them. Until then a fixed value lives in a block of its own, and
 * m_resized tells which of the two owns the memory. Entries are moved as whole strides, so the
 * columns of a struct stay together. The accessors hand packed data to the kernel table and
 * otherwise step through it by stride.
 */
#include "Ky/particles/KyStructuredArrays.h"

#include <algorithm>

#include "KyPlatform/KyLog.h"
#include "particles/StructuredArrayKernelTable.h"

namespace Ky {

namespace {

// Arrays built before any universe still get a filled table.
const StructuredArrayKernels& table() {
  // The selection runs on first use, so code that reaches the table through this helper needs no
  // earlier setup call.
  if (!KyStructuredArrays::kernelsSelected()) KyStructuredArrays::selectKernels();
  return KyStructuredArrays::kernels();
}

// Clears only the first zeroed bytes of the block, and passes a failed allocation on as null for
// the caller to check.
char* allocateZeroed(uint64_t total, uint64_t zeroed) {
  char* p = static_cast<char*>(table().allocateBlock(total));
  if (p && zeroed) std::memset(p, 0, static_cast<size_t>(zeroed));
  return p;
}

}  // namespace

// ---- StructData ----

KyStructuredArrays::StructData::~StructData() { table().releaseBlock(data); }

// Allocates one entry more than entryCount; swap() uses it as scratch space. With stride 16 and
// 100 entries the block has 1616 bytes and the spare entry starts at byte 1600. The old data
// pointer is overwritten, so a caller that holds a block must release it first.
void KyStructuredArrays::StructData::build() {
  const uint64_t total = (static_cast<uint64_t>(entryCount) + 1) * static_cast<uint64_t>(stride);
  data = allocateZeroed(total, entryBytes());
}

// Gives the target a block of its own rather than sharing the source's. The spare entry is not
// copied, as its content matters only during a swap.
KyStructuredArrays::StructData& KyStructuredArrays::StructData::operator=(const StructData& other) {
  if (this == &other) return *this;
  stride = other.stride;
  entryCount = other.entryCount;
  persistent = other.persistent;
  if (entryBytes() >= 1) {
    table().releaseBlock(data);
    build();
    if (data && other.data) std::memcpy(data, other.data, static_cast<size_t>(entryBytes()));
  }
  return *this;
}

// ---- SingleData ----

void KyStructuredArrays::SingleData::init(const StructData* s) {
  // Only a fixed value still in its own block passes this test: it is moved into the struct and
  // its block released. A column that already points into the struct is left alone, so its memory
  // is not released as if it were a separate block.
  if (data && entryCount == 1 && data != s->data + offset) {
    if (s->data) std::memcpy(s->data + offset, data, static_cast<size_t>(size));
    table().releaseBlock(data);
  }
  data = s->data + offset;
  stride = s->stride;
}

void KyStructuredArrays::SingleData::setTo0(int32_t first, int32_t count) {
  // Also keeps a negative count from turning into a huge size_t in the memset below.
  if (count <= 0) return;
  if (dataContiguous()) {
    std::memset(getEntryAt(first), 0, static_cast<size_t>(count) * static_cast<size_t>(stride));
    return;
  }
  // Clears size bytes per entry, not stride, because the bytes between belong to other columns of
  // the same struct.
  for (int32_t k = 0; k < count; ++k) std::memset(getEntryAt(first + k), 0, static_cast<size_t>(size));
}

void KyStructuredArrays::SingleData::copy(const SingleData* other, int32_t count) { copy(other, 0, count); }

void KyStructuredArrays::SingleData::copy(const SingleData* other, int32_t first, int32_t count) {
  if (count <= 0 || !other || !other->data) return;
  // The block move needs equal entry sizes and no gaps on either side. A source with one entry is
  // excluded because it has no further entries to read; the loop below repeats its value instead.
  if (size == other->size && other->entryCount > 1 && dataContiguous() && other->dataContiguous()) {
    std::memmove(getEntryAt(first), other->data + static_cast<int64_t>(first) * stride,
                 static_cast<size_t>(count) * static_cast<size_t>(stride));
    return;
  }
  // A fixed source answers every entry with its one value; a narrower one fills the front of
  // each entry and the rest is zero, so no read leaves the source's entries.
  const size_t common = static_cast<size_t>(std::min(size, other->size));
  // For example, a 12-byte column filled from a 4-byte one has common 4 and rest 8, so each entry
  // gets 4 copied bytes followed by 8 zero bytes.
  const size_t rest = static_cast<size_t>(size) - common;
  for (int32_t k = first; k < first + count; ++k) {
    char* to = getEntryAt(k);
    std::memmove(to, other->entryCount == 1 ? other->data : other->getEntryAt(k), common);
    if (rest > 0) std::memset(to + common, 0, rest);
  }
}

// ---- KyStructuredArrays ----

KyStructuredArrays::KyStructuredArrays() = default;

// The assignment reads m_resized and singleDataCount before it writes them, so their initial
// values must already describe an empty table.
KyStructuredArrays::KyStructuredArrays(const KyStructuredArrays& other) { *this = other; }

// After resize() the column pointers lie inside the struct blocks, which the StructData
// destructors release; releasing them here as well would free memory twice.
KyStructuredArrays::~KyStructuredArrays() {
  // Fixed values not yet moved into a struct own their block.
  if (!m_resized)
    for (int32_t i = 0; i < singleDataCount; ++i)
      if (singleData[i].entryCount == 1 && singleData[i].data) table().releaseBlock(singleData[i].data);
}

KyStructuredArrays& KyStructuredArrays::operator=(const KyStructuredArrays& other) {
  if (this == &other) return *this;
  if (!m_resized)
    for (int32_t i = 0; i < singleDataCount; ++i)
      if (singleData[i].entryCount == 1 && singleData[i].data) table().releaseBlock(singleData[i].data);
  // Empties all structs, including those past the new structCount, so that no old stride makes an
  // unused slot look taken to firstFreeStruct().
  for (StructData& s : structData) {
    table().releaseBlock(s.data);
    s.data = nullptr;
    s.stride = 0;
    s.entryCount = 0;
    s.persistent = true;
  }
  persistentStructCount = other.persistentStructCount;
  std::copy(other.persistentStructs, other.persistentStructs + kMaxStructs, persistentStructs);
  structCount = other.structCount;
  singleDataCount = other.singleDataCount;
  for (SingleData& d : singleData) d = SingleData{};
  if (!other.m_resized) {
    // A source not built yet has no struct buffers, and its fixed values live in blocks of their
    // own: the copy takes the layout and its own copies of those values, to be built by resize.
    for (int32_t k = 0; k < structCount; ++k) {
      structData[k].stride = other.structData[k].stride;
      structData[k].entryCount = other.structData[k].entryCount;
      structData[k].persistent = other.structData[k].persistent;
    }
    for (int32_t j = 0; j < singleDataCount; ++j) {
      SingleData& d = singleData[j];
      d = other.singleData[j];
      // The line above copied the source's pointer. It is dropped before the allocation, since
      // otherwise both objects would release the same block.
      d.data = nullptr;
      if (d.entryCount == 1 && other.singleData[j].data) {
        d.data = static_cast<char*>(table().allocateBlock(static_cast<uint64_t>(d.size)));
        if (d.data) std::memcpy(d.data, other.singleData[j].data, static_cast<size_t>(d.size));
      }
    }
    m_resized = false;
    return *this;
  }
  // StructData's assignment allocates new blocks here, so the columns can be pointed at them only
  // afterwards.
  for (int32_t k = 0; k < structCount; ++k) structData[k] = other.structData[k];
  for (int32_t j = 0; j < singleDataCount; ++j) {
    SingleData& d = singleData[j];
    d = other.singleData[j];
    const StructData& s = structData[d.structIndex];
    // The copied pointer still refers to the source's block; offset plus the new base gives the
    // same place in this object's block.
    d.data = s.data + d.offset;
    d.stride = s.stride;
  }
  m_resized = other.m_resized;
  return *this;
}

// A slot counts as free while its stride is 0, that is, until a first column is added to it.
// Returns -1 when all are taken.
int32_t KyStructuredArrays::firstFreeStruct() const {
  for (int32_t s = 0; s < kMaxStructs; ++s)
    if (structData[s].stride <= 0) return s;
  return -1;
}

// Searches from the end, so of several structs with this entry count the one with the highest
// index is chosen. Without a match a free slot is returned, or -1 if there is none, which the add
// methods refuse.
int32_t KyStructuredArrays::lastStructOfLength(int32_t entryCount) const {
  for (int32_t s = kMaxStructs - 1; s >= 0; --s)
    if (structData[s].entryCount == entryCount) return s;
  return firstFreeStruct();
}

// One struct is one array: a column with another entry count would resize it under its
// neighbours (a fixed value in a per-particle struct leaves them one entry long).
bool KyStructuredArrays::fitsStruct(int32_t size, int32_t structIndex, int32_t entryCount, const char* who) const {
  // A size of 0 would leave the stride unchanged, and the slot of a first column would go on
  // looking free. The caller must have checked structIndex, which is used as an array index below.
  if (size <= 0) {
    LogDebug("KyStructuredArrays::%s: size %d is not positive.\n", who, static_cast<int>(size));
    return false;
  }
  const StructData& s = structData[structIndex];
  // An empty struct takes any entry count; its first column settles the count for those that
  // follow.
  if (s.stride > 0 && s.entryCount != entryCount) {
    LogDebug("KyStructuredArrays::%s: struct %d holds %d entries, not %d.\n", who, static_cast<int>(structIndex),
             static_cast<int>(s.entryCount), static_cast<int>(entryCount));
    return false;
  }
  return true;
}

// Appends a column at the end of the struct and returns its index, or -1 if refused. Adding sizes
// 12 and 4 to an empty struct gives offsets 0 and 12 and a stride of 16. Columns have to be added
// before resize(), which sizes the blocks from the strides reached by then.
int32_t KyStructuredArrays::addSingleData(int32_t size, int32_t structIndex, int32_t entryCount, bool persistent) {
  // The tables are fixed arrays: refuse rather than write past them.
  if (singleDataCount >= kMaxSingleData || structIndex < 0 || structIndex >= kMaxStructs) {
    LogDebug("KyStructuredArrays::addSingleData: limit of 20 single data or structs exceeded.\n");
    return -1;
  }
  if (!fitsStruct(size, structIndex, entryCount, "addSingleData")) return -1;
  StructData& s = structData[structIndex];
  SingleData& d = singleData[singleDataCount];
  // The first column sets the flag and later ones can only raise it: one persistent column makes
  // the whole struct persistent, as entries are moved by full stride.
  if (s.stride == 0 || persistent) s.persistent = persistent;
  d.persistent = persistent;
  d.structIndex = structIndex;
  d.offset = s.stride;
  d.size = size;
  s.stride += size;
  d.entryCount = s.entryCount = entryCount;
  if (structIndex >= structCount) structCount = structIndex + 1;
  return singleDataCount++;
}

// Adds a column with a single entry shared by all readers. The value needs a block now because the
// struct has none before resize(), where init() moves it over. A null value means zero.
int32_t KyStructuredArrays::addFixedSingleData(int32_t size, int32_t structIndex, const void* value) {
  if (singleDataCount >= kMaxSingleData || structIndex < 0 || structIndex >= kMaxStructs) {
    LogDebug("KyStructuredArrays::addFixedSingleData: limit of 20 single data or structs exceeded.\n");
    return -1;
  }
  if (!fitsStruct(size, structIndex, 1, "addFixedSingleData")) return -1;
  StructData& s = structData[structIndex];
  SingleData& d = singleData[singleDataCount];
  d.structIndex = structIndex;
  d.offset = s.stride;
  d.size = size;
  d.data = static_cast<char*>(table().allocateBlock(static_cast<uint64_t>(size)));
  if (d.data) {
    if (value)
      std::memcpy(d.data, value, static_cast<size_t>(size));
    else
      std::memset(d.data, 0, static_cast<size_t>(size));
  }
  s.stride += size;
  d.entryCount = s.entryCount = 1;
  if (structIndex >= structCount) structCount = structIndex + 1;
  return singleDataCount++;
}

// Order matters: the blocks must exist before init() points columns into them. Later calls return
// at once, so the blocks are allocated a single time.
bool KyStructuredArrays::resize() {
  if (m_resized) return true;
  bool ok = true;
  for (int32_t k = 0; k < structCount; ++k) {
    structData[k].build();
    // A struct slot that was skipped has stride 0 and needs no data, so it does not count as a
    // failure.
    if (!structData[k].data && structData[k].stride > 0) ok = false;
  }
  rebuildPersistentStructs();
  for (int32_t j = 0; j < singleDataCount; ++j) singleData[j].init(&structData[singleData[j].structIndex]);
  m_resized = true;
  return ok;
}

void KyStructuredArrays::setSingleDataPersistent(int32_t index, bool persistent) {
  SingleData& d = singleData[index];
  if (d.persistent == persistent) return;
  d.persistent = persistent;
  StructData& s = structData[d.structIndex];
  // Worked out anew from all columns of the struct, because clearing one column's flag must not
  // drop a struct that another column still needs.
  s.persistent = false;
  for (int32_t j = 0; j < singleDataCount; ++j)
    if (singleData[j].structIndex == d.structIndex && singleData[j].persistent) s.persistent = true;
  rebuildPersistentStructs();
}

// Lists the struct indices in ascending order. Structs with a single entry are left out even if
// marked persistent, since a fixed value has no entries to swap or move.
void KyStructuredArrays::rebuildPersistentStructs() {
  persistentStructCount = 0;
  for (int32_t k = 0; k < structCount; ++k)
    if (structData[k].entryCount >= 2 && structData[k].persistent) persistentStructs[persistentStructCount++] = k;
}

// Exchanges two entries in the persistent structs only; other structs keep their order, so their
// content no longer matches the entries afterwards.
void KyStructuredArrays::swap(int32_t a, int32_t b) {
  for (int32_t k = 0; k < persistentStructCount; ++k) {
    StructData& st = structData[persistentStructs[k]];
    if (!st.data) continue;
    const size_t stride = static_cast<size_t>(st.stride);
    char* spare = st.data + static_cast<size_t>(st.entryCount) * stride;
    char* ea = st.data + static_cast<size_t>(a) * stride;
    char* eb = st.data + static_cast<size_t>(b) * stride;
    std::memcpy(spare, ea, stride);
    // memmove, because ea and eb are the same address when a equals b.
    std::memmove(ea, eb, stride);
    std::memcpy(eb, spare, stride);
  }
}

void KyStructuredArrays::copyEntry(int32_t from, int32_t to) { copyEntry(this, this, from, to); }

// Goes by the target's list and stride for both sides, so source and target must have the same
// struct layout and allocated blocks.
void KyStructuredArrays::copyEntry(const KyStructuredArrays* source, KyStructuredArrays* target, int32_t from,
                                   int32_t to) {
  for (int32_t k = 0; k < target->persistentStructCount; ++k) {
    const int32_t s = target->persistentStructs[k];
    const StructData& src = source->structData[s];
    StructData& dst = target->structData[s];
    const size_t stride = static_cast<size_t>(dst.stride);
    std::memmove(dst.data + static_cast<size_t>(to) * stride, src.data + static_cast<size_t>(from) * stride, stride);
  }
}

void KyStructuredArrays::copyEntries(const KyStructuredArrays* source, KyStructuredArrays* target, int32_t first,
                                     int32_t count) {
  if (count <= 0) return;
  for (int32_t k = 0; k < target->persistentStructCount; ++k) {
    const int32_t s = target->persistentStructs[k];
    const StructData& src = source->structData[s];
    StructData& dst = target->structData[s];
    const size_t stride = static_cast<size_t>(dst.stride);
    // The range keeps its position: entries first to first + count - 1 land on the same indices in
    // the target.
    std::memmove(dst.data + static_cast<size_t>(first) * stride, src.data + static_cast<size_t>(first) * stride,
                 static_cast<size_t>(count) * stride);
  }
}

void KyStructuredArrays::copyAll(const KyStructuredArrays* source, KyStructuredArrays* target) {
  for (int32_t k = 0; k < target->persistentStructCount; ++k) {
    const int32_t s = target->persistentStructs[k];
    StructData& dst = target->structData[s];
    std::memmove(dst.data, source->structData[s].data, static_cast<size_t>(dst.entryBytes()));
  }
}

// Unlike copyEntry(), this also carries the structs that are not persistent, so the whole entry
// arrives at its new index.
void KyStructuredArrays::copyEntryAll(int32_t from, int32_t to) {
  for (int32_t s = 0; s < structCount; ++s) {
    StructData& st = structData[s];
    if (st.entryCount <= 1 || !st.data) continue;
    const size_t stride = static_cast<size_t>(st.stride);
    std::memmove(st.data + static_cast<size_t>(to) * stride, st.data + static_cast<size_t>(from) * stride, stride);
  }
}

}  // namespace Ky

namespace Ky {

// Strides are in bytes. The index is widened to 64 bits before the product, since 100000000
// entries of 32 bytes already exceed the 32-bit range.
void stridedAdd(char* a, int32_t strideA, const char* b, int32_t strideB, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    float* x = reinterpret_cast<float*>(a + static_cast<int64_t>(i) * strideA);
    *x = *reinterpret_cast<const float*>(b + static_cast<int64_t>(i) * strideB) + *x;
  }
}

void stridedCopy(char* a, int32_t strideA, const char* b, int32_t strideB, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    std::memcpy(a + static_cast<int64_t>(i) * strideA, b + static_cast<int64_t>(i) * strideB, sizeof(float));
}

namespace {
float* floats(const KyStructuredArrays::SingleData& d) { return reinterpret_cast<float*>(d.data); }
}  // namespace

// ---- FloatAccessor ----

void FloatAccessor::set(float value, int32_t n) {
  if (dataContiguous()) {
    std::fill(floats(*this), floats(*this) + (n > 0 ? n : 0), value);
    return;
  }
  for (int32_t i = 0; i < n; ++i) (*this)[i] = value;
}

void FloatAccessor::set(const FloatAccessor* other, int32_t n) {
  // A negative n would become a huge size_t in the memmove.
  if (n <= 0) return;
  if (dataContiguous() && other->dataContiguous()) {
    std::memmove(data, other->data, static_cast<size_t>(n) * static_cast<size_t>(stride));
    return;
  }
  // Writes one float per entry and so leaves the neighbouring columns of an interleaved struct
  // untouched.
  stridedCopy(data, stride, other->data, other->stride, n);
}

void FloatAccessor::add(float value, int32_t n) {
  if (dataContiguous()) {
    table().addScalarFloats(floats(*this), value, n);
    return;
  }
  for (int32_t i = 0; i < n; ++i) (*this)[i] = value + (*this)[i];
}

void FloatAccessor::add(const FloatAccessor* other, int32_t n) {
  if (dataContiguous() && other->dataContiguous()) {
    table().addFloats(floats(*this), floats(*other), n);
    return;
  }
  stridedAdd(data, stride, other->data, other->stride, n);
}

void FloatAccessor::scale(float s, int32_t n) {
  if (dataContiguous()) {
    table().scaleFloats(floats(*this), s, n);
    return;
  }
  for (int32_t i = 0; i < n; ++i) (*this)[i] = s * (*this)[i];
}

// ---- VectorAccessor ----

void VectorAccessor::set(const VectorAccessor* other, int32_t n) {
  if (n <= 0) return;
  if (dataContiguous() && other->dataContiguous()) {
    std::memmove(data, other->data, static_cast<size_t>(n) * static_cast<size_t>(stride));
    return;
  }
  for (int32_t i = 0; i < n; ++i) std::memmove(at(i), other->at(i), 3 * sizeof(float));
}

void VectorAccessor::add(const VectorAccessor* other, int32_t n) {
  if (dataContiguous() && other->dataContiguous()) {
    // Packed vectors are handled as one run of floats, so 100 vectors make 300 floats for the
    // kernel.
    table().addFloats(floats(*this), floats(*other), 3 * n);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    float* x = at(i);
    const float* y = other->at(i);
    for (int k = 0; k < 3; ++k) x[k] = y[k] + x[k];
  }
}

void VectorAccessor::add(const float* v, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    float* x = at(i);
    x[0] = x[0] + v[0];
    x[1] = x[1] + v[1];
    x[2] = x[2] + v[2];
  }
}

void VectorAccessor::scale(float s, int32_t n) {
  if (dataContiguous()) {
    table().scaleFloats(floats(*this), s, 3 * n);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    float* x = at(i);
    for (int k = 0; k < 3; ++k) x[k] = s * x[k];
  }
}

void VectorAccessor::scale(const FloatAccessor* f, int32_t n) {
  // A source with one entry holds a value shared by all vectors, and reading (*f)[i] past it would
  // leave the column.
  if (f->entryCount == 1) {
    scale((*f)[0], n);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    float* x = at(i);
    const float s = (*f)[i];
    for (int k = 0; k < 3; ++k) x[k] = x[k] * s;
  }
}

void VectorAccessor::scale(float s, const VectorAccessor* other, int32_t n) {
  if (dataContiguous() && other->dataContiguous()) {
    table().scaleCopyFloats(floats(*this), s, floats(*other), 3 * n);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    float* x = at(i);
    const float* y = other->at(i);
    for (int k = 0; k < 3; ++k) x[k] = s * y[k];
  }
}

void VectorAccessor::invscale(const FloatAccessor* f, int32_t n) {
  if (f->entryCount == 1) {
    // A shared divisor is inverted once and multiplied in: 4 becomes 0.25. The loop below divides
    // each component instead, so the two paths can differ in the last bit.
    const float r = 1.0f / (*f)[0];
    scale(r, n);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    float* x = at(i);
    const float m = (*f)[i];
    for (int k = 0; k < 3; ++k) x[k] = x[k] / m;
  }
}

void VectorAccessor::scaleAdd(float s, const VectorAccessor* other, int32_t n) {
  if (dataContiguous() && other->dataContiguous()) {
    table().scaleAddFloats(floats(*this), s, floats(*other), 3 * n);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    float* x = at(i);
    const float* y = other->at(i);
    for (int k = 0; k < 3; ++k) {
      const float p = s * y[k];
      x[k] = p + x[k];
    }
  }
}

void VectorAccessor::scaleAdd(const FloatAccessor* f, const float* v, int32_t n) {
  // With a shared factor the product f0 * v is the same for each vector, so it is computed once
  // and added.
  if (f->entryCount == 1) {
    const float f0 = (*f)[0];
    const float w[3] = {f0 * v[0], f0 * v[1], f0 * v[2]};
    add(w, n);
    return;
  }
  for (int32_t i = 0; i < n; ++i) {
    float* x = at(i);
    const float s = (*f)[i];
    for (int k = 0; k < 3; ++k) {
      const float p = s * v[k];
      x[k] = p + x[k];
    }
  }
}

}  // namespace Ky
