#pragma once
// The intrusive rings of the sweep and prune: the pair lists (ZancSpaceListNode) and the pair
// hash buckets (CxSmallSortPairNode). An unlinked node points at itself.
#include "broadphase/CxSmallSort.h"

namespace CxSmallSortLinks {

inline void listInit(ZancSpaceListNode* head) { head->next = head->previous = head; }
inline bool listEmpty(const ZancSpaceListNode* head) { return head->next == head; }
inline void listUnlink(ZancSpaceListNode* n) {
  n->previous->next = n->next;
  n->next->previous = n->previous;
  n->next = n->previous = n;
}
inline void listAppend(ZancSpaceListNode* head, ZancSpaceListNode* n) {
  n->previous = head->previous;
  n->next = head;
  head->previous->next = n;
  head->previous = n;
}
inline void listMove(ZancSpaceListNode* head, ZancSpaceListNode* n) {
  listUnlink(n);
  listAppend(head, n);
}
// Moves every node of `from`, in order, to the end (or the front) of `to`.
inline void listSplice(ZancSpaceListNode* to, ZancSpaceListNode* from, bool front) {
  if (listEmpty(from)) return;
  ZancSpaceListNode* first = from->next;
  ZancSpaceListNode* last = from->previous;
  ZancSpaceListNode* before = front ? to : to->previous;
  ZancSpaceListNode* after = before->next;
  before->next = first;
  first->previous = before;
  last->next = after;
  after->previous = last;
  listInit(from);
}

inline void ringInit(CxSmallSortPairLink* head) { head->bucketNext = head->bucketPrevious = head; }
inline void ringUnlink(CxSmallSortPairLink* n) {
  n->bucketPrevious->bucketNext = n->bucketNext;
  n->bucketNext->bucketPrevious = n->bucketPrevious;
  n->bucketNext = n->bucketPrevious = n;
}
inline void ringInsertAfter(CxSmallSortPairLink* at, CxSmallSortPairLink* n) {
  n->bucketPrevious = at;
  n->bucketNext = at->bucketNext;
  at->bucketNext->bucketPrevious = n;
  at->bucketNext = n;
}

}  // namespace CxSmallSortLinks
