#include "PartitionOptimizer.h"

#include <atomic>
#include <vector>

#include "KyPlatform/KyLog.h"
#include "ZandBaseConstraint.h"
#include "ZandBody.h"
#include "ZandPartitionOutput.h"
#include "ZanPrefetch.h"

namespace {

std::atomic<bool> gEnabled{true};

// Marks on bodies: queued, then written.
enum : uint8_t { kUnseen = 0, kQueued = 1, kWritten = 2 };

inline bool internalTo(const ZandBaseConstraint* record, int32_t partition) {
  return record->partitionState == kZandConstraintInternal && record->firstPartition == partition;
}

// Takes b's records internal to the partition and not taken yet, in the order of its list, into
// records (up to recordCount; `written` counts them all) and hands each to `taken`.
template <typename Taken>
void takeRecords(const ZandBody* b, int32_t partition, ZandBaseConstraint** records, int32_t recordCount,
                 int32_t& written, Taken taken) {
  for (ZandConstraintNode* node = b->constraintNodes; node; node = node->next) {
    ZandBaseConstraint* r = node->record;
    if (!internalTo(r, partition) || r->optimiserMark) continue;
    r->optimiserMark = 1;
    if (written < recordCount) records[written] = r;
    ++written;
    taken(r);
  }
}

void checkRecordCount(int32_t written, int32_t recordCount) {
  Ky::KyAssertImplementation("Zand/src/PartitionOptimizer", 184, written == recordCount,
                             "Constraint count mismatch. Processed constraints: %d. Required constraints: %d\n",
                             written, recordCount);
}

struct Neighbour {
  uint64_t connections;
  ZandBody* body;
};

// Inline room for the usual case; a heap vector only for bodies with very many neighbours.
class NeighbourList {
 public:
  void clear() {
    count_ = 0;
    heap_.clear();
  }
  void push(const Neighbour& n) {
    if (count_ < kInline) {
      inline_[count_++] = n;
      return;
    }
    if (heap_.empty()) heap_.assign(inline_, inline_ + kInline);
    heap_.push_back(n);
    ++count_;
  }
  Neighbour* data() { return heap_.empty() ? inline_ : heap_.data(); }
  int32_t size() const { return count_; }

 private:
  static constexpr int32_t kInline = 256;
  Neighbour inline_[kInline];
  std::vector<Neighbour> heap_;
  int32_t count_ = 0;
};

// The count asks for the bodies of the record this many places ahead, and for the record twice
// as far ahead.
constexpr int32_t kAhead = 4;

// The lines of a record the count reads: its bodies and node slots, its partition fields.
void prefetchRecord(const ZandBaseConstraint* r) {
  ZanPrefetchLine(r->bodies);
  ZanPrefetchLine(r->bodyNodes + kZandConstraintMaxBodies - 1);
  ZanPrefetchLine(&r->partitionState);
  ZanPrefetchLine(&r->core.bodyCount);
}

// The partition field of a record's first two bodies.
void prefetchBodies(const ZandBaseConstraint* r) {
  for (int32_t s = 0; s < 2; ++s) {
    if (r->bodies[s]) ZanPrefetchLine(&r->bodies[s]->partition);
  }
}

}  // namespace

bool PartitionOptimizer::isEnabled() { return gEnabled.load(std::memory_order_relaxed); }

void PartitionOptimizer::setEnabled(bool enabled) { gEnabled.store(enabled, std::memory_order_relaxed); }

void PartitionOptimizer::optimizeRange(ZandPartitionOutput* output, int32_t partition) {
  if (output->secondary[partition]) return;
  const int32_t start = output->bodyStart[partition];
  const int32_t count = output->bodyCount[partition];
  ZandBody** bodies = output->bodies + start;
  // The flood stack is free after partitioning; a primary's range of it is its own.
  optimizePartition(partition, bodies, count, output->constraints + output->constraintStart[partition],
                    output->constraintCount[partition], output->floodStack + start);
  for (int32_t i = 0; i < count; ++i) output->solverBodies[start + i] = &bodies[i]->solver;
}

void PartitionOptimizer::optimizePartition(int32_t partition, ZandBody** bodies, int32_t bodyCount,
                                           ZandBaseConstraint** records, int32_t recordCount, ZandBody** queue) {
  // One body: it stays, and its records go in the order of its list, as the walk below would take
  // them (no connections to count, no neighbour to queue). The marks are this pass's scratch.
  if (bodyCount == 1) {
    for (int32_t i = 0; i < recordCount; ++i) records[i]->optimiserMark = 0;
    int32_t written = 0;
    takeRecords(bodies[0], partition, records, recordCount, written, [](ZandBaseConstraint*) {});
    checkRecordCount(written, recordCount);
    return;
  }
  for (int32_t i = 0; i < bodyCount; ++i) {
    bodies[i]->optimiserMark = kUnseen;
    bodies[i]->connectionCount = 0;
  }
  // A body's connections: the linked slots it has in the partition's records that reach another
  // body of the partition. Counted over the records in order, each read once, rather than from
  // both bodies' lists of nodes.
  for (int32_t i = 0; i < recordCount; ++i) {
    if (i + 2 * kAhead < recordCount) prefetchRecord(records[i + 2 * kAhead]);
    if (i + kAhead < recordCount) prefetchBodies(records[i + kAhead]);
    ZandBaseConstraint* r = records[i];
    r->optimiserMark = 0;
    if (!internalTo(r, partition)) continue;
    const int32_t slots = ZandConstraintUsedSlots(r);
    for (int32_t s = 0; s < slots; ++s) {
      ZandBody* b = r->bodies[s];
      if (!b || !r->bodyNodes[s] || b->partition != partition) continue;
      for (int32_t t = 0; t < slots; ++t) {
        const ZandBody* e = r->bodies[t];
        if (e && e != b && e->partition == partition) {
          ++b->connectionCount;
          break;
        }
      }
    }
  }
  ZandBody* start = nullptr;
  for (int32_t i = 0; i < bodyCount; ++i) {
    ZandBody* b = bodies[i];
    if (!start || b->connectionCount < start->connectionCount) start = b;
  }
  int32_t bodiesWritten = 0;
  int32_t recordsWritten = 0;
  if (start) {
    // A body is queued once: its first place in the queue is where it would be taken first.
    int32_t head = 0, tail = 0;
    queue[tail++] = start;
    start->optimiserMark = kQueued;
    NeighbourList neighbours;
    while (head < tail) {
      ZandBody* b = queue[head++];
      b->optimiserMark = kWritten;
      bodies[bodiesWritten++] = b;
      neighbours.clear();
      takeRecords(b, partition, records, recordCount, recordsWritten, [&](ZandBaseConstraint* r) {
        for (int32_t s = 0; s < ZandConstraintUsedSlots(r); ++s) {
          ZandBody* e = r->bodies[s];
          if (e && e != b && e->partition == partition && e->optimiserMark == kUnseen)
            neighbours.push({e->connectionCount, e});
        }
      });
      Neighbour* list = neighbours.data();
      // Insertion sort: stable, and without the buffer a library stable sort would take.
      for (int32_t i = 1; i < neighbours.size(); ++i) {
        const Neighbour n = list[i];
        int32_t j = i;
        for (; j > 0 && list[j - 1].connections > n.connections; --j) list[j] = list[j - 1];
        list[j] = n;
      }
      for (int32_t i = 0; i < neighbours.size(); ++i) {
        ZandBody* e = list[i].body;
        if (e->optimiserMark != kUnseen || tail >= bodyCount) continue;
        e->optimiserMark = kQueued;
        queue[tail++] = e;
      }
    }
  }
  Ky::KyAssertImplementation("Zand/src/PartitionOptimizer", 183, bodiesWritten == bodyCount,
                             "Body count mismatch. Processed bodies: %d. Required bodies: %d\n", bodiesWritten,
                             bodyCount);
  checkRecordCount(recordsWritten, recordCount);
}
