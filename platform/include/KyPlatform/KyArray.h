#pragma once
// The engine's growable array. Its buffer comes from the create entry of the memory table and
// goes back through its destroy entry, so a host that replaces those entries sees every array
// allocation of the engine.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "KyPlatform/KyMemory.h"

namespace Ky {

template <typename T>
class KyArray {
  // The memory table promises no more than malloc's alignment.
  static_assert(alignof(T) <= alignof(std::max_align_t), "KyArray elements must not be over-aligned");

 public:
  using value_type = T;
  using size_type = size_t;
  using difference_type = ptrdiff_t;
  using reference = T&;
  using const_reference = const T&;
  using pointer = T*;
  using const_pointer = const T*;
  using iterator = T*;
  using const_iterator = const T*;

  KyArray() noexcept = default;

  explicit KyArray(size_type n) { resize(n); }
  KyArray(size_type n, const T& value) { insert(m_end, n, value); }
  KyArray(std::initializer_list<T> values) { insert(m_end, values.begin(), values.end()); }

  KyArray(const KyArray& other) {
    if (other.empty()) return;
    T* const buffer = allocate(other.size());
    try {
      std::uninitialized_copy(other.m_begin, other.m_end, buffer);
    } catch (...) {
      deallocate(buffer);
      throw;
    }
    m_begin = buffer;
    m_end = m_capacity = buffer + other.size();
  }

  KyArray(KyArray&& other) noexcept
      : m_begin(std::exchange(other.m_begin, nullptr)),
        m_end(std::exchange(other.m_end, nullptr)),
        m_capacity(std::exchange(other.m_capacity, nullptr)) {}

  KyArray& operator=(const KyArray& other) {
    if (this != &other) {
      KyArray copy(other);
      swap(copy);
    }
    return *this;
  }

  KyArray& operator=(KyArray&& other) noexcept {
    if (this != &other) {
      KyArray taken(std::move(other));
      swap(taken);
    }
    return *this;
  }

  ~KyArray() {
    std::destroy(m_begin, m_end);
    deallocate(m_begin);
  }

  void swap(KyArray& other) noexcept {
    std::swap(m_begin, other.m_begin);
    std::swap(m_end, other.m_end);
    std::swap(m_capacity, other.m_capacity);
  }

  size_type size() const noexcept { return static_cast<size_type>(m_end - m_begin); }
  size_type capacity() const noexcept { return static_cast<size_type>(m_capacity - m_begin); }
  bool empty() const noexcept { return m_begin == m_end; }

  T& operator[](size_type i) noexcept { return m_begin[i]; }
  const T& operator[](size_type i) const noexcept { return m_begin[i]; }
  T& front() noexcept { return *m_begin; }
  const T& front() const noexcept { return *m_begin; }
  T& back() noexcept { return m_end[-1]; }
  const T& back() const noexcept { return m_end[-1]; }
  T* data() noexcept { return m_begin; }
  const T* data() const noexcept { return m_begin; }

  iterator begin() noexcept { return m_begin; }
  iterator end() noexcept { return m_end; }
  const_iterator begin() const noexcept { return m_begin; }
  const_iterator end() const noexcept { return m_end; }
  const_iterator cbegin() const noexcept { return m_begin; }
  const_iterator cend() const noexcept { return m_end; }

  void push_back(const T& value) { emplace(m_end, value); }
  void push_back(T&& value) { emplace(m_end, std::move(value)); }
  template <typename... Args>
  T& emplace_back(Args&&... args) {
    return *emplace(m_end, std::forward<Args>(args)...);
  }
  void pop_back() noexcept { std::destroy_at(--m_end); }
  void clear() noexcept {
    std::destroy(m_begin, m_end);
    m_end = m_begin;
  }

  iterator insert(const_iterator pos, const T& value) { return emplace(pos, value); }
  iterator insert(const_iterator pos, T&& value) { return emplace(pos, std::move(value)); }

  // Constructs one element before pos. A full array grows by half its capacity plus one.
  template <typename... Args>
  iterator emplace(const_iterator pos, Args&&... args) {
    const size_type index = static_cast<size_type>(pos - m_begin);
    if (m_end == m_capacity) {
      const size_type old = capacity();
      if (old > maxSize() - old / 2 - 1) throw std::bad_alloc();
      reallocateInserting(old + old / 2 + 1, index, 1, [&](T* gap) {
        ::new (static_cast<void*>(gap)) T(std::forward<Args>(args)...);
      });
    } else if (m_begin + index == m_end) {
      ::new (static_cast<void*>(m_end)) T(std::forward<Args>(args)...);
      ++m_end;
    } else {
      // Built first: an argument may refer to an element that is about to move.
      T value(std::forward<Args>(args)...);
      ::new (static_cast<void*>(m_end)) T(std::move(value));
      ++m_end;
      std::rotate(m_begin + index, m_end - 1, m_end);
    }
    return m_begin + index;
  }

  // n copies of value before pos.
  iterator insert(const_iterator pos, size_type n, const T& value) {
    const size_type index = static_cast<size_type>(pos - m_begin);
    if (n == 0) return m_begin + index;
    if (static_cast<size_type>(m_capacity - m_end) < n) {
      reallocateInserting(grownCapacity(n), index, n,
                          [&](T* gap) { std::uninitialized_fill_n(gap, n, value); });
    } else {
      const T copy(value);  // value may live in this array
      std::uninitialized_fill_n(m_end, n, copy);
      m_end += n;
      std::rotate(m_begin + index, m_end - n, m_end);
    }
    return m_begin + index;
  }

  // A range before pos; the range must not lie in this array.
  template <typename It, typename = typename std::iterator_traits<It>::iterator_category>
  iterator insert(const_iterator pos, It first, It last) {
    if constexpr (!std::is_base_of_v<std::forward_iterator_tag, typename std::iterator_traits<It>::iterator_category>) {
      // A single-pass range cannot be counted and then read: it is gathered first.
      KyArray gathered;
      for (; first != last; ++first) gathered.emplace_back(*first);
      return insert(pos, std::make_move_iterator(gathered.begin()), std::make_move_iterator(gathered.end()));
    }
    const size_type index = static_cast<size_type>(pos - m_begin);
    const size_type n = static_cast<size_type>(std::distance(first, last));
    if (n == 0) return m_begin + index;
    if (static_cast<size_type>(m_capacity - m_end) < n) {
      reallocateInserting(grownCapacity(n), index, n,
                          [&](T* gap) { std::uninitialized_copy(first, last, gap); });
    } else {
      std::uninitialized_copy(first, last, m_end);
      m_end += n;
      std::rotate(m_begin + index, m_end - n, m_end);
    }
    return m_begin + index;
  }

  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }

  // Moves the tail down over [first, last); capacity stays.
  iterator erase(const_iterator first, const_iterator last) {
    T* const from = m_begin + (first - m_begin);
    T* const to = m_begin + (last - m_begin);
    if (from != to) {
      T* const newEnd = std::move(to, m_end, from);
      std::destroy(newEnd, m_end);
      m_end = newEnd;
    }
    return from;
  }

  // Exactly n places when n exceeds the capacity.
  void reserve(size_type n) {
    if (n > capacity()) reallocateInserting(n, size(), 0, [](T*) {});
  }

  void resize(size_type n) {
    if (n <= size()) {
      erase(m_begin + n, m_end);
      return;
    }
    const size_type extra = n - size();
    if (static_cast<size_type>(m_capacity - m_end) < extra) {
      reallocateInserting(grownCapacity(extra), size(), extra,
                          [&](T* gap) { std::uninitialized_value_construct_n(gap, extra); });
    } else {
      std::uninitialized_value_construct_n(m_end, extra);
      m_end += extra;
    }
  }

  void resize(size_type n, const T& value) {
    if (n <= size()) {
      erase(m_begin + n, m_end);
    } else {
      insert(m_end, n - size(), value);
    }
  }

 private:
  static constexpr size_type maxSize() noexcept { return std::numeric_limits<size_type>::max() / sizeof(T); }

  // Room for n more when fewer places are free: size + max(size, n).
  size_type grownCapacity(size_type n) const {
    const size_type s = size();
    const size_type step = std::max(s, n);
    if (step > maxSize() - s) throw std::bad_alloc();
    return s + step;
  }

  static T* allocate(size_type n) {
    if (n > maxSize()) throw std::bad_alloc();
    void* p = ZanMemoryAPI.create(static_cast<uint64_t>(n) * sizeof(T));
    if (!p) throw std::bad_alloc();
    return static_cast<T*>(p);
  }

  static void deallocate(T* p) noexcept {
    if (p) ZanMemoryAPI.destroy(p);
  }

  // Moves when that cannot throw, else copies, so a failure leaves the source intact.
  static void relocate(T* first, T* last, T* out) {
    if constexpr (std::is_nothrow_move_constructible_v<T> || !std::is_copy_constructible_v<T>) {
      std::uninitialized_move(first, last, out);
    } else {
      std::uninitialized_copy(first, last, out);
    }
  }

  // Moves the elements into a new buffer of newCapacity places, leaving a gap of n at index
  // that fill constructs; on failure the array is left as it was.
  template <typename Fill>
  void reallocateInserting(size_type newCapacity, size_type index, size_type n, Fill&& fill) {
    const size_type oldSize = size();
    T* const buffer = allocate(newCapacity);
    size_type built = 0;  // elements of the new buffer's gap already constructed
    try {
      fill(buffer + index);
      built = n;
      relocate(m_begin, m_begin + index, buffer);
      try {
        relocate(m_begin + index, m_end, buffer + index + n);
      } catch (...) {
        std::destroy(buffer, buffer + index);
        throw;
      }
    } catch (...) {
      std::destroy(buffer + index, buffer + index + built);
      deallocate(buffer);
      throw;
    }
    std::destroy(m_begin, m_end);
    deallocate(m_begin);
    m_begin = buffer;
    m_end = buffer + oldSize + n;
    m_capacity = buffer + newCapacity;
  }

  T* m_begin = nullptr;
  T* m_end = nullptr;
  T* m_capacity = nullptr;
};

}  // namespace Ky
