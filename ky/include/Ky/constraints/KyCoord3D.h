#pragma once
// Signed integer grid coordinates with a packed 30-bit key, and the hash map from coordinates
// to pointers that the sparse grids address their blocks with. Coordinates 1024 cells apart
// along an axis share a key; the map keeps them apart in a chain of exact-coordinate entries.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

#include "Ky/KyCoreExport.h"

namespace Ky {

class KY_CORE_API KyCoord3D {
 public:
  // Bits per axis: floor(32 / 3).
  static constexpr uint32_t kBitsPerAxis = static_cast<uint32_t>(32.0 / 3.0);
  static constexpr uint32_t kShiftY = kBitsPerAxis;
  static constexpr uint32_t kShiftZ = 2 * kBitsPerAxis;
  static constexpr uint32_t kMask = (1u << kBitsPerAxis) - 1u;

  KyCoord3D() : m_x(0), m_y(0), m_z(0), m_key(0), m_keyValid(false) {}
  KyCoord3D(int32_t x, int32_t y, int32_t z) : m_x(x), m_y(y), m_z(z), m_key(0), m_keyValid(false) {}
  KyCoord3D(const KyCoord3D& other) = default;
  KyCoord3D& operator=(const KyCoord3D& other) = default;
  ~KyCoord3D() {}

  // The packed key: (x & M) | (y & M) << B | (z & M) << 2B, computed once and cached until a
  // component changes.
  int32_t encode() const {
    if (!m_keyValid) {
      m_key = pack(m_x, m_y, m_z);
      m_keyValid = true;
    }
    return static_cast<int32_t>(m_key);
  }
  static uint32_t pack(int32_t x, int32_t y, int32_t z) {
    return (static_cast<uint32_t>(x) & kMask) | ((static_cast<uint32_t>(y) & kMask) << kShiftY) |
           ((static_cast<uint32_t>(z) & kMask) << kShiftZ);
  }
  bool isKeyValid() const { return m_keyValid; }

  // Component 0, 1 or 2 (x, y, z); other indices are the caller's error.
  int32_t operator[](int i) const { return i == 0 ? m_x : (i == 1 ? m_y : m_z); }
  int32_t getX() const { return m_x; }
  int32_t getY() const { return m_y; }
  int32_t getZ() const { return m_z; }
  void setX(int32_t x) {
    m_x = x;
    m_keyValid = false;
  }
  void setY(int32_t y) {
    m_y = y;
    m_keyValid = false;
  }
  void setZ(int32_t z) {
    m_z = z;
    m_keyValid = false;
  }

  // Equality and order look at the components only, never at the cached key.
  bool operator==(const KyCoord3D& b) const { return m_x == b.m_x && m_y == b.m_y && m_z == b.m_z; }
  bool operator!=(const KyCoord3D& b) const { return !(*this == b); }
  bool operator<(const KyCoord3D& b) const {
    if (m_x != b.m_x) return m_x < b.m_x;
    if (m_y != b.m_y) return m_y < b.m_y;
    return m_z < b.m_z;
  }
  bool operator>(const KyCoord3D& b) const { return b < *this; }

 private:
  int32_t m_x;
  int32_t m_y;
  int32_t m_z;
  mutable uint32_t m_key;
  mutable bool m_keyValid;
};

// 64-bit FNV-1a over the key's four bytes, least significant first.
struct KyCoord3DKeyHash {
  static constexpr uint64_t kOffsetBasis = 14695981039346656037ull;
  static constexpr uint64_t kPrime = 1099511628211ull;
  static uint64_t hash(uint32_t key) {
    uint64_t h = kOffsetBasis;
    for (int b = 0; b < 4; ++b) {
      h ^= (key >> (8 * b)) & 0xffu;
      h *= kPrime;
    }
    return h;
  }
  size_t operator()(uint32_t key) const { return static_cast<size_t>(hash(key)); }
};

// Hash map from packed keys to chains of exact-coordinate entries. Owns its entries (taken from
// the memory table), not what their values point to: owners delete those before clearing.
// Lookups cache the key in the query coordinate, so concurrent readers need their own queries.
class KY_CORE_API KyCoord3DMap {
 public:
  struct Entry {
    KyCoord3D coord;
    void* value;
    Entry* next;
    // Address of the previous entry's next field; null for a chain's head.
    Entry** backLink;
  };
  using Table = std::unordered_map<uint32_t, Entry*, KyCoord3DKeyHash>;

  // A position: a hash node and one entry of its chain; the end position has no entry.
  class iterator {
   public:
    iterator() : m_entry(nullptr) {}
    Entry& operator*() const { return *m_entry; }
    Entry* operator->() const { return m_entry; }
    Entry* getEntry() const { return m_entry; }
    Table::iterator getNode() const { return m_node; }
    const KyCoord3D& coord() const { return m_entry->coord; }
    void* value() const { return m_entry->value; }
    iterator& operator++();
    bool operator==(const iterator& b) const { return m_entry == b.m_entry; }
    bool operator!=(const iterator& b) const { return m_entry != b.m_entry; }

   private:
    friend class KyCoord3DMap;
    iterator(Table::iterator node, Table::iterator end, Entry* entry) : m_node(node), m_end(end), m_entry(entry) {}
    Table::iterator m_node;
    Table::iterator m_end;
    Entry* m_entry;
  };

  KyCoord3DMap() = default;
  ~KyCoord3DMap();
  KyCoord3DMap(const KyCoord3DMap&) = delete;
  KyCoord3DMap& operator=(const KyCoord3DMap&) = delete;

  // True and the value when an entry with exactly these components exists; else false and
  // the output untouched.
  bool find(const KyCoord3D& coord, void*& value);
  template <typename T>
  bool find(const KyCoord3D& coord, T*& value) {
    void* v = nullptr;
    if (!find(coord, v)) return false;
    value = static_cast<T*>(v);
    return true;
  }
  iterator findEntry(const KyCoord3D& coord);
  // The value slot of the coordinate's entry, made with a null value when absent.
  void*& findOrInsert(const KyCoord3D& coord);
  void assign(const KyCoord3D& coord, void* value);
  // Removes the entry at the position; returns the position that followed it.
  iterator erase(iterator position);
  // The first entry from `entry` along the chain with equal components, or null.
  static Entry* findInChain(Entry* entry, const KyCoord3D& coord);

  iterator begin();
  iterator end();
  bool empty() const { return m_table.empty(); }
  // Number of entries.
  size_t size() const { return m_count; }
  // Number of hash nodes, i.e. distinct keys.
  size_t getNodeCount() const { return m_table.size(); }
  void clear();

 private:
  Entry* _createEntry(const KyCoord3D& coord, void* value);
  Entry* _lookup(const KyCoord3D& coord, Table::iterator& node);

  Table m_table;
  // Kept with every insertion and erase: grids ask for it on every box query.
  size_t m_count = 0;
};

}  // namespace Ky
