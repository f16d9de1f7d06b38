// Sweep and prune: linking a run of insertions as one batch.
//
// One by one, an insertion either walks the lists from their start (no hint) or is placed at the
// previous insertion's box and slides to its own (the hint). The pairs it starts come out in an
// order fixed by three boxes, its own, the hint's and the partner's:
// - the walk meets its partners in the order of their min on the last axis;
// - from the hint, the partners that also overlap the hint (and the hint itself) are copied in
//   ascending id, and never crossed by the slide; every other partner is crossed by the slide,
//   and the last crossing, which makes the count whole, reports it. The slide goes axis by axis,
//   the min before the max, and meets endpoints in the direction it moves. Pairs a slide starts
//   and ends again leave nothing in the lists.
// With no value of a new endpoint (or of the hint's) equal to another on its axis, every
// crossing is fixed by values, so the batch sorts the endpoints, links each axis in one pass and
// emits the pairs in that order without sliding. Elsewhere the insertions are replayed one by one.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "broadphase/CxSmallSort.h"

namespace {

// A box in the order of its min on x: min and max on x, y, z.
struct Row {
  double box[6];
  uint32_t id;
  uint32_t seq;  // insertion order of a new model
};

// A pair a batch starts, with the place the one-by-one insertion gives it.
struct Emitted {
  uint32_t seq;       // the insertion that starts it
  uint32_t stage;     // 0 copied from the hint, 1 walk, 2 + 2 axis + kind: the slide's last crossing
  double position;    // within the stage, in the order met
  uint32_t other;     // the partner's id
  bool insertedFirst; // the new model is the record's first
};

constexpr uint32_t kWalk = 0xFFFFFFFFu;   // no hint: the walk from the lists' start
constexpr uint32_t kAlone = 0xFFFFFFFEu;  // empty lists: nothing to meet

inline bool overlaps(const double* a, const double* b) {
  return a[0] < b[1] && b[0] < a[1] && a[2] < b[3] && b[2] < a[3] && a[4] < b[5] && b[4] < a[5];
}

// Overlap on y and z, boxes as in Row.
inline bool overlapsYZ(const double* a, const double* b) {
  return a[2] < b[3] && b[2] < a[3] && a[4] < b[5] && b[4] < a[5];
}

inline bool between(double v, double from, double to) { return from < to ? (from < v && v < to) : (to < v && v < from); }

}  // namespace

bool CxSmallSort::buildPending() {
  if (axisMask != 7) return false;
  const uint32_t count = static_cast<uint32_t>(pendingLinks.size());
  for (const CxPendingLink& p : pendingLinks) {
    if (isLinked(models[p.id]) || states.first(p.id) != CxPairStates::kNone) return false;
    for (int a = 0; a < 3; ++a)
      if (!(p.min[a] < p.max[a]) || !(p.min[a] > kLowest) || !(p.max[a] < kHighest)) return false;
  }
  CxSmallSortModel* h0 = insertionHint && isLinked(insertionHint) ? insertionHint : nullptr;
  const uint32_t h0Id = h0 ? static_cast<uint32_t>(h0->id) : kWalk;

  // Each insertion's path, as linkModelBox takes it.
  std::vector<uint32_t> hintOf(count);
  uint32_t hint = h0Id;
  {
    bool empty = axisMin[0].next == &axisMax[0];
    for (uint32_t i = 0; i < count; ++i) {
      if (hint != kWalk) {
        hintOf[i] = hint;
        hint = pendingLinks[i].id;
      } else if (empty) {
        hintOf[i] = kAlone;  // the hint stays unset
      } else {
        hintOf[i] = kWalk;
        hint = pendingLinks[i].id;
      }
      empty = false;
    }
  }

  // New endpoints take their values (unlinked, they are read by nothing else).
  std::vector<uint32_t> seqOf(modelTableCount, kWalk);
  for (uint32_t i = 0; i < count; ++i) {
    const CxPendingLink& p = pendingLinks[i];
    CxSmallSortModel* r = models[p.id];
    for (int a = 0; a < 3; ++a) {
      endpointOf(r, 2 * a)->value = p.min[a];
      endpointOf(r, 2 * a + 1)->value = p.max[a];
    }
    seqOf[p.id] = i;
  }

  // Each axis: the new endpoints sorted, merged into the list's order.
  std::vector<CxSmallSortEndpoint*> merged[3];
  std::vector<CxSmallSortEndpoint*> fresh;
  for (int a = 0; a < 3; ++a) {
    fresh.clear();
    for (const CxPendingLink& p : pendingLinks) {
      fresh.push_back(endpointOf(models[p.id], 2 * a));
      fresh.push_back(endpointOf(models[p.id], 2 * a + 1));
    }
    std::sort(fresh.begin(), fresh.end(),
              [](const CxSmallSortEndpoint* x, const CxSmallSortEndpoint* y) { return x->value < y->value; });
    std::vector<CxSmallSortEndpoint*>& out = merged[a];
    out.reserve(2 * static_cast<size_t>(modelTableCount - freeIdCount));
    auto certain = [&](const CxSmallSortEndpoint* e) { return e->next != e && e->ownerId != h0Id; };
    CxSmallSortEndpoint* o = axisMin[a].next;
    size_t f = 0;
    while (o != &axisMax[a] || f < fresh.size()) {
      CxSmallSortEndpoint* e;
      if (f < fresh.size() && (o == &axisMax[a] || fresh[f]->value < o->value)) {
        e = fresh[f++];
      } else {
        e = o;
        o = o->next;
      }
      // Equal values are ordered by the way each was linked: only old ones may share a value.
      if (!out.empty() && out.back()->value == e->value && (!certain(out.back()) || !certain(e))) return false;
      out.push_back(e);
    }
  }

  // Every overlapping pair with a new model, from the boxes in the order of their min on x.
  auto boxOfId = [&](uint32_t id, double* box) {
    const CxSmallSortModel* m = models[id];
    for (int e = 0; e < 6; ++e) box[e] = endpointOf(m, e)->value;
  };
  std::vector<Row> newRows, oldRows;
  std::vector<uint32_t> newCross, oldCross;  // the first row of the other kind after each
  newRows.reserve(count);
  for (const CxSmallSortEndpoint* e : merged[0]) {
    if (e->kind != kCxEndpointMin) continue;
    Row row;
    row.id = e->ownerId;
    row.seq = seqOf[e->ownerId];
    boxOfId(row.id, row.box);
    if (row.seq != kWalk) {
      newRows.push_back(row);
      newCross.push_back(static_cast<uint32_t>(oldRows.size()));
    } else {
      oldRows.push_back(row);
      oldCross.push_back(static_cast<uint32_t>(newRows.size()));
    }
  }
  std::vector<std::pair<uint32_t, uint32_t>> found;  // (insertion, earlier partner's id)
  auto test = [&](const Row& a, const Row& b) {
    if (!overlapsYZ(a.box, b.box)) return;
    // The later insertion starts the pair; old models come before every new one.
    if (a.seq != kWalk && (b.seq == kWalk || a.seq > b.seq))
      found.emplace_back(a.seq, b.id);
    else
      found.emplace_back(b.seq, a.id);
  };
  for (size_t i = 0; i < newRows.size(); ++i) {
    const Row& a = newRows[i];
    for (size_t j = i + 1; j < newRows.size() && newRows[j].box[0] < a.box[1]; ++j) test(a, newRows[j]);
    for (size_t j = newCross[i]; j < oldRows.size() && oldRows[j].box[0] < a.box[1]; ++j) test(a, oldRows[j]);
  }
  for (size_t j = 0; j < oldRows.size(); ++j) {
    const Row& b = oldRows[j];
    for (size_t i = oldCross[j]; i < newRows.size() && newRows[i].box[0] < b.box[1]; ++i) test(newRows[i], b);
  }
  std::vector<Row>().swap(newRows);
  std::vector<Row>().swap(oldRows);

  // Each pair's place in its insertion's output.
  std::vector<Emitted> emitted;
  emitted.reserve(found.size());
  for (const auto& [seq, other] : found) {
    Emitted x{seq, 0, 0.0, other, true};
    const uint32_t h = hintOf[seq];
    double r[6], j[6];
    boxOfId(pendingLinks[seq].id, r);
    boxOfId(other, j);
    if (h == kWalk) {
      x.stage = 1;
      x.position = j[4];
    } else if (h == kAlone) {
      return false;  // nothing was linked before it
    } else {
      double hb[6];
      boxOfId(h, hb);
      if (other == h || overlaps(hb, j)) {
        x.position = static_cast<double>(other);
        x.insertedFirst = pendingLinks[seq].id < other;
      } else {
        bool met = false;
        for (int a = 2; a >= 0 && !met; --a) {
          if (between(j[2 * a], hb[2 * a + 1], r[2 * a + 1])) {
            x.stage = 2 + 2 * a + 1;
            x.position = r[2 * a + 1] > hb[2 * a + 1] ? j[2 * a] : -j[2 * a];
            met = true;
          } else if (between(j[2 * a + 1], hb[2 * a], r[2 * a])) {
            x.stage = 2 + 2 * a;
            x.position = r[2 * a] > hb[2 * a] ? j[2 * a + 1] : -j[2 * a + 1];
            met = true;
          }
        }
        if (!met) return false;
      }
    }
    emitted.push_back(x);
  }
  std::vector<std::pair<uint32_t, uint32_t>>().swap(found);
  std::vector<uint32_t>().swap(seqOf);
  std::sort(emitted.begin(), emitted.end(), [](const Emitted& x, const Emitted& y) {
    if (x.seq != y.seq) return x.seq < y.seq;
    if (x.stage != y.stage) return x.stage < y.stage;
    if (x.position != y.position) return x.position < y.position;
    return x.other < y.other;
  });

  // Nothing can fail from here: link, then report.
  for (int a = 0; a < 3; ++a) {
    CxSmallSortEndpoint* previous = &axisMin[a];
    for (CxSmallSortEndpoint* e : merged[a]) {
      previous->next = e;
      e->previous = previous;
      previous = e;
    }
    previous->next = &axisMax[a];
    axisMax[a].previous = previous;
    std::vector<CxSmallSortEndpoint*>().swap(merged[a]);
  }
  for (const CxPendingLink& p : pendingLinks) refreshBounds(models[p.id]);
  for (const Emitted& x : emitted) {
    CxSmallSortModel* r = models[pendingLinks[x.seq].id];
    CxSmallSortModel* o = models[x.other];
    states.set(static_cast<uint32_t>(r->id), x.other, static_cast<uint8_t>(axisCount | kPending));
    if (x.insertedFirst)
      makePairNode(r, o);
    else
      makePairNode(o, r);
  }
  insertionHint = hint != kWalk ? models[hint] : nullptr;
  disorder += count;
  if (modelTableCount >= kMemoryOrderIds) {
    for (int a = 0; a < 3; ++a) reorderAxisInPlace(a);
    disorder = 0;
  }
  ++batchBuilds;
  return true;
}
