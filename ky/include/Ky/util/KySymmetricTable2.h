#pragma once
// An n by n symmetric table kept as its upper triangle with the diagonal: n(n+1)/2 entries in
// one array. Entry (i, j) and entry (j, i) are one and the same. It holds the bridge's request
// and response tables and the material table's contact materials.
#include <cstddef>
#include <utility>

#include "KyPlatform/KyArray.h"
#include "KyPlatform/KyLog.h"

namespace Ky {

template <typename T>
class KySymmetricTable2 {
 public:
  KySymmetricTable2() = default;
  explicit KySymmetricTable2(size_t n, const T& fill = T()) : m_entries(entryCount(n), fill), m_dimension(n) {}

  size_t getDimension() const { return m_dimension; }
  // n(n+1)/2.
  size_t getEntryCount() const { return m_entries.size(); }

  // Place of entry (i, j) in the entry array of a table of dimension n; i and j below n.
  static size_t index(size_t i, size_t j, size_t n) {
    if (i > j) std::swap(i, j);
    return n * i - i * (i + 1) / 2 + j;
  }

  // An index not below the dimension logs at ERROR level (which throws with the default log
  // handler) and yields the shared default entry. Callers never write through that one.
  T& getEntry(size_t i, size_t j) {
    if (i >= m_dimension || j >= m_dimension) return invalid(i, j);
    return m_entries[index(i, j, m_dimension)];
  }
  const T& getEntry(size_t i, size_t j) const {
    if (i >= m_dimension || j >= m_dimension) return invalid(i, j);
    return m_entries[index(i, j, m_dimension)];
  }

  // The entries in storage order: row i holds (i, i) .. (i, n-1).
  T* data() { return m_entries.data(); }
  const T* data() const { return m_entries.data(); }

  // A larger dimension keeps every entry (i, j) and fills the new ones; nothing for n not
  // above the dimension.
  void grow(size_t n, const T& fill) {
    if (n <= m_dimension) return;
    KyArray<T> entries(entryCount(n), fill);
    for (size_t i = 0; i < m_dimension; ++i) {
      for (size_t j = i; j < m_dimension; ++j) entries[index(i, j, n)] = std::move(m_entries[index(i, j, m_dimension)]);
    }
    m_entries.swap(entries);
    m_dimension = n;
  }

  // Cuts row and column k out: entries of higher indices move down by one. False, and no
  // change, for k not below the dimension.
  bool removeRowAndColumn(size_t k) {
    if (k >= m_dimension) return false;
    const size_t n = m_dimension - 1;
    KyArray<T> entries(entryCount(n));
    for (size_t i = 0; i < n; ++i) {
      const size_t oldI = i < k ? i : i + 1;
      for (size_t j = i; j < n; ++j) {
        const size_t oldJ = j < k ? j : j + 1;
        entries[index(i, j, n)] = std::move(m_entries[index(oldI, oldJ, m_dimension)]);
      }
    }
    m_entries.swap(entries);
    m_dimension = n;
    return true;
  }

  // Dimension 0, every entry released.
  void clear() {
    KyArray<T>().swap(m_entries);
    m_dimension = 0;
  }

 private:
  static size_t entryCount(size_t n) { return n * (n + 1) / 2; }

  // One per T, made on first use.
  static T& defaultEntry() {
    static T entry{};
    return entry;
  }

  static T& invalid(size_t i, size_t j) {
    LogError("KySymmetricTable2::getEntry: invalid index (%zu,%zu).\n", i, j);
    return defaultEntry();
  }

  KyArray<T> m_entries;
  size_t m_dimension = 0;
};

}  // namespace Ky
