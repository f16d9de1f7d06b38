#pragma once
// Band fills' row orders and envelopes, kept across fills by the owner of matrices filled again
// and again from records of a few structures (a pile at rest: the same contacts on the same bodies
// step after step, a contact or two without normal force one step and with it the next). A fill
// given one (bvbCholRRT::kept_structure) takes its order and envelope from the entry whose
// structure is the record's, everything the search for them reads as it was when they were kept,
// and keeps its own in place of the entry used longest ago otherwise: the answer is the one the
// search would find, to the bit. The arrays live on the heap, every entry's taken at once (twice
// what the first structure needs) and grown only for a structure that outgrows them, so fills of
// the same few structures ask nothing.
#include <cstdint>
#include <vector>

#include "Ky/KyCoreExport.h"

struct ZandsConstraints;

struct KY_CORE_API bvbRowStructure {
  static constexpr int32_t kEntries = 4;
  struct Entry {
    std::vector<int32_t> key;           // what the search read, as it read it
    std::vector<int32_t> rowOrder;      // bvbCholRRT::row_order, padded
    std::vector<int32_t> firstColumns;  // bvbCholRRT::min_col
    int32_t permuted = 0;
    bool valid = false;
    uint64_t used = 0;  // the fill that last took or kept it
  };

  // The entry kept for the record's row structure (with rowMap, of n rows in `tileRows` tile rows,
  // ordered or not by `reorder`), null when none is.
  const Entry* find(const ZandsConstraints* record, const int32_t* rowMap, int32_t n, int32_t tileRows,
                    int32_t reorder);
  // Keeps the order (padded entries) and first tile columns found for that structure. Without
  // the memory to keep them, nothing is kept.
  void keep(const ZandsConstraints* record, const int32_t* rowMap, int32_t n, int32_t tileRows, int32_t reorder,
            const int32_t* rowOrder, int32_t padded, const int32_t* firstColumns, int32_t permuted);
  void forget();

  Entry entries[kEntries];
  uint64_t fills = 0;
  int64_t reuses = 0;  // fills that took their order from here
};
