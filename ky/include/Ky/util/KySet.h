#pragma once
// A set kept as a sorted contiguous array: ordered iteration over flat memory, paid for by
// element moves on insert and erase. With CompareKyBaseByCreationIndex the content lists of
// the engine iterate in creation order.
#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "KyFoundation/KyBase.h"

namespace Ky {

// Creation index first; objects with equal indices (after a counter reset) by address.
struct CompareKyBaseByCreationIndex {
  bool operator()(const KyBase* a, const KyBase* b) const {
    const uint32_t ia = a->getCreationIndex();
    const uint32_t ib = b->getCreationIndex();
    if (ia != ib) return ia < ib;
    return std::less<const KyBase*>()(a, b);
  }
};

template <typename T, typename Compare = std::less<T>>
class KySet {
 public:
  using value_type = T;
  using const_iterator = typename std::vector<T>::const_iterator;
  using iterator = const_iterator;  // elements are keys: never changed in place

  KySet() = default;
  explicit KySet(const Compare& compare) : m_compare(compare) {}

  // (position, true) for a new element; (end, false) when an equivalent one is present.
  std::pair<iterator, bool> insert(const T& value) {
    if (m_items.empty()) {
      m_items.push_back(value);
      return {m_items.begin(), true};
    }
    auto at = lowerBound(value);
    if (at != m_items.end() && !m_compare(value, *at)) return {m_items.end(), false};
    return {m_items.insert(at, value), true};
  }

  // Number of elements removed: 1 or 0.
  size_t erase(const T& value) {
    if (m_items.empty() || m_compare(m_items.back(), value) || m_compare(value, m_items.front())) return 0;
    auto at = lowerBound(value);
    if (at == m_items.end() || m_compare(value, *at)) return 0;
    m_items.erase(at);
    return 1;
  }

  iterator erase(iterator position) { return m_items.erase(position); }

  iterator find(const T& value) const {
    auto at = std::lower_bound(m_items.begin(), m_items.end(), value, m_compare);
    return at != m_items.end() && !m_compare(value, *at) ? at : m_items.end();
  }
  size_t count(const T& value) const { return find(value) != m_items.end() ? 1 : 0; }
  bool contains(const T& value) const { return count(value) != 0; }

  size_t size() const { return m_items.size(); }
  bool empty() const { return m_items.empty(); }
  void clear() { m_items.clear(); }
  void reserve(size_t n) { m_items.reserve(n); }

  const T& operator[](size_t i) const { return m_items[i]; }
  const T* data() const { return m_items.data(); }
  iterator begin() const { return m_items.begin(); }
  iterator end() const { return m_items.end(); }

  bool operator==(const KySet& o) const { return m_items == o.m_items; }
  bool operator!=(const KySet& o) const { return m_items != o.m_items; }

 private:
  typename std::vector<T>::iterator lowerBound(const T& value) {
    return std::lower_bound(m_items.begin(), m_items.end(), value, m_compare);
  }

  std::vector<T> m_items;
  Compare m_compare;
};

}  // namespace Ky
