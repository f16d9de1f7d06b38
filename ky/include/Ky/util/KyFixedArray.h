#pragma once
// A run of elements the caller owns, given by its first and one-past-last pointers.
#include <cstddef>

namespace Ky {

template <typename T>
class KyFixedArray {
 public:
  KyFixedArray() = default;
  KyFixedArray(T* begin, T* end) : m_begin(begin), m_end(end) {}
  KyFixedArray(T* begin, size_t count) : m_begin(begin), m_end(begin + count) {}

  T* begin() const { return m_begin; }
  T* end() const { return m_end; }
  T* data() const { return m_begin; }
  size_t size() const { return static_cast<size_t>(m_end - m_begin); }
  bool empty() const { return m_begin == m_end; }
  T& operator[](size_t i) const { return m_begin[i]; }

 private:
  T* m_begin = nullptr;
  T* m_end = nullptr;
};

}  // namespace Ky
