#pragma once
// A band fill's row order and envelope, kept across fills by the owner of matrices filled again
// and again from records of one structure (a pile at rest: the same contacts on the same bodies,
// step after step). A fill given one (bvbCholRRT::kept_structure) takes its order and envelope
// from here when everything the search for them reads is as it was when they were kept, and
// keeps its own otherwise: the answer is the one the search would find, to the bit. The arrays
// live on the heap and grow (to twice what they must hold) only for a larger structure, so fills
// of one structure ask nothing.
#include <cstdint>
#include <vector>

#include "Ky/KyCoreExport.h"

struct ZandsConstraints;

struct KY_CORE_API bvbRowStructure {
  // Whether the record's row structure (with rowMap, of n rows in `tileRows` tile rows, ordered
  // or not by `reorder`) is the one kept.
  bool matches(const ZandsConstraints* record, const int32_t* rowMap, int32_t n, int32_t tileRows,
               int32_t reorder) const;
  // Keeps the order (padded entries) and first tile columns found for that structure. Without
  // the memory to keep them, nothing is kept (and nothing matches).
  void keep(const ZandsConstraints* record, const int32_t* rowMap, int32_t n, int32_t tileRows, int32_t reorder,
            const int32_t* rowOrder, int32_t padded, const int32_t* firstColumns, int32_t permuted);
  void forget() { valid = false; }

  std::vector<int32_t> key;           // what the search read, as it read it
  std::vector<int32_t> rowOrder;      // bvbCholRRT::row_order, padded
  std::vector<int32_t> firstColumns;  // bvbCholRRT::min_col
  int32_t permuted = 0;
  bool valid = false;
  int64_t reuses = 0;  // fills that took their order from here
};
