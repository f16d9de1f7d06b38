#pragma once
// An array of plain values with room for N of them inside the object. It moves to a heap
// block only when it outgrows that room, so short hot lists (contacts, response ids, grid
// cells) cost no allocation. Once on the heap it stays there until destroyed. Header only, in the
// platform library so that the collision library uses it without reaching up into the engine.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

namespace Ky {

template <typename T, size_t N>
class KyHybridArray {
  static_assert(std::is_trivially_copyable<T>::value,
                "KyHybridArray holds plain values only: elements are moved with memcpy");
  static_assert(N > 0, "KyHybridArray needs inline room for at least one element");

 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  KyHybridArray() : m_count(0), m_capacity(N), m_data(inlineData()) {}

  KyHybridArray(const KyHybridArray& other) : KyHybridArray() {
    if (other.m_count > N) reserve(other.m_count);
    copyFrom(other);
  }

  KyHybridArray& operator=(const KyHybridArray& other) {
    if (this == &other) return *this;
    clear();
    if (other.m_count > m_capacity) reserve(other.m_count);
    copyFrom(other);
    return *this;
  }

  ~KyHybridArray() {
    clear();
    if (onHeap()) freeBlock(m_data);
  }

  size_t size() const { return m_count; }
  bool empty() const { return m_count == 0; }
  size_t capacity() const { return m_capacity; }
  // True once the elements live in a heap block.
  bool onHeap() const { return m_capacity > N; }

  T* data() { return m_data; }
  const T* data() const { return m_data; }
  T& operator[](size_t i) { return m_data[i]; }
  const T& operator[](size_t i) const { return m_data[i]; }
  T& back() { return m_data[m_count - 1]; }
  const T& back() const { return m_data[m_count - 1]; }

  iterator begin() { return m_data; }
  iterator end() { return m_data + m_count; }
  const_iterator begin() const { return m_data; }
  const_iterator end() const { return m_data + m_count; }

  // Empties the array; the storage and its capacity stay.
  T* clear() {
    m_count = 0;
    return m_data;
  }

  // Grows the storage to exactly n elements. A request that would not grow it is ignored, so
  // the elements can never overrun a smaller block.
  void reserve(size_t n) {
    if (n <= m_capacity) return;
    T* block = allocBlock(n);
    if (m_count) std::memcpy(static_cast<void*>(block), m_data, m_count * sizeof(T));
    if (onHeap()) freeBlock(m_data);
    m_data = block;
    m_capacity = n;
  }

  void push_back(const T& value) {
    if (m_count == m_capacity) {
      // The value may live inside this array: keep a copy across the move.
      T copy = value;
      reserve(2 * m_capacity);
      m_data[m_count++] = copy;
      return;
    }
    m_data[m_count++] = value;
  }

  void pop_back() { --m_count; }

  // Appends k values; when they do not fit, grows by exactly k (no doubling).
  void append(const T* values, size_t k) {
    if (k == 0) return;
    if (m_count + k > m_capacity) {
      if (values >= m_data && values < m_data + m_count) {
        // Appending part of itself: copy the source out before the block moves.
        const size_t offset = static_cast<size_t>(values - m_data);
        reserve(m_capacity + k);
        values = m_data + offset;
      } else {
        reserve(m_capacity + k);
      }
    }
    std::memmove(static_cast<void*>(m_data + m_count), values, k * sizeof(T));
    m_count += k;
  }

  // Shrinks the count, or grows it with zero-filled elements (to a block of exactly n when
  // the capacity is exceeded).
  void resize(size_t n) {
    if (n <= m_count) {
      m_count = n;
      return;
    }
    reserve(n);
    std::memset(static_cast<void*>(m_data + m_count), 0, (n - m_count) * sizeof(T));
    m_count = n;
  }

 private:
  T* inlineData() { return reinterpret_cast<T*>(m_inline); }

  void copyFrom(const KyHybridArray& other) {
    if (other.m_count) std::memcpy(static_cast<void*>(m_data), other.m_data, other.m_count * sizeof(T));
    m_count = other.m_count;
  }

  static T* allocBlock(size_t n) {
    if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
      return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
    else
      return static_cast<T*>(::operator new(n * sizeof(T)));
  }

  static void freeBlock(T* p) {
    if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
      ::operator delete(static_cast<void*>(p), std::align_val_t(alignof(T)));
    else
      ::operator delete(static_cast<void*>(p));
  }

  uint64_t m_count;
  uint64_t m_capacity;
  T* m_data;
  alignas(T) unsigned char m_inline[N * sizeof(T)];
};

}  // namespace Ky
