/*
 * Maps three-axis coordinates to untyped pointers through a table keyed by a packed 32-bit number.
 * Coordinates that pack to the same key share one table node and hang in a linked chain, so a
 * lookup finds the node first and then compares full coordinates. Insert and erase keep two rules:
 * no node has an empty chain, and only a chain's head has a null backLink. The map owns its
 * entries but not the values they point to.
 */
#include "Ky/constraints/KyCoord3D.h"

#include <iterator>
#include <new>

#include "KyPlatform/KyMemory.h"

namespace Ky {

static_assert(KyCoord3D::kBitsPerAxis == 10 && KyCoord3D::kShiftZ == 20 && KyCoord3D::kMask == 1023,
              "the packed key must leave its two top bits clear");

// Walks the rest of the chain, then the next node. An end position has a null entry and must not
// be advanced.
KyCoord3DMap::iterator& KyCoord3DMap::iterator::operator++() {
  if (m_entry->next) {
    m_entry = m_entry->next;
    return *this;
  }
  ++m_node;
  m_entry = m_node == m_end ? nullptr : m_node->second;
  return *this;
}

KyCoord3DMap::~KyCoord3DMap() { clear(); }

KyCoord3DMap::Entry* KyCoord3DMap::_createEntry(const KyCoord3D& coord, void* value) {
  // Memory from KyMemory is released by an explicit destructor call and KyMemory::destroy, not by
  // delete.
  void* memory = KyMemory::create(sizeof(Entry));
  if (!memory) throw std::bad_alloc();
  return new (memory) Entry{coord, value, nullptr, nullptr};
}

// node is a second result: with a null return, end means the key is unused, and a real node means
// other coordinates hold it. findOrInsert relies on the difference.
KyCoord3DMap::Entry* KyCoord3DMap::_lookup(const KyCoord3D& coord, Table::iterator& node) {
  node = m_table.find(static_cast<uint32_t>(coord.encode()));
  if (node == m_table.end()) return nullptr;
  Entry* head = node->second;
  if (head->coord == coord) return head;
  return head->next ? findInChain(head->next, coord) : nullptr;
}

KyCoord3DMap::Entry* KyCoord3DMap::findInChain(Entry* entry, const KyCoord3D& coord) {
  for (; entry; entry = entry->next) {
    if (entry->coord == coord) return entry;
  }
  return nullptr;
}

bool KyCoord3DMap::find(const KyCoord3D& coord, void*& value) {
  Table::iterator node;
  const Entry* entry = _lookup(coord, node);
  if (!entry) return false;
  value = entry->value;
  return true;
}

KyCoord3DMap::iterator KyCoord3DMap::findEntry(const KyCoord3D& coord) {
  Table::iterator node;
  Entry* entry = _lookup(coord, node);
  if (!entry) return end();
  return iterator(node, m_table.end(), entry);
}

// A new entry starts with a null value. The returned reference lies in the entry, not in the
// table, so later inserts do not move it.
void*& KyCoord3DMap::findOrInsert(const KyCoord3D& coord) {
  Table::iterator node;
  if (Entry* found = _lookup(coord, node)) return found->value;
  Entry* entry = _createEntry(coord, nullptr);
  if (node == m_table.end()) {
    try {
      m_table.emplace(static_cast<uint32_t>(coord.encode()), entry);
    } catch (...) {
      // The table did not take the entry, so it is freed here; m_count has not been raised yet.
      entry->~Entry();
      KyMemory::destroy(entry);
      throw;
    }
    ++m_count;
    return entry->value;
  }
  // Another coordinate with the same key: the new entry becomes the chain's head.
  Entry* head = node->second;
  entry->next = head;
  // backLink holds the address of the pointer that leads to an entry. With A stored and B added,
  // B.next is A and A.backLink is &B.next.
  head->backLink = &entry->next;
  node->second = entry;
  ++m_count;
  return entry->value;
}

void KyCoord3DMap::assign(const KyCoord3D& coord, void* value) { findOrInsert(coord) = value; }

// The follower is worked out first, while node and entry still exist. position must not be end().
KyCoord3DMap::iterator KyCoord3DMap::erase(iterator position) {
  Entry* entry = position.m_entry;
  Table::iterator node = position.m_node;
  iterator following;
  if (entry->next) {
    following = iterator(node, m_table.end(), entry->next);
  } else {
    Table::iterator nextNode = std::next(node);
    following = iterator(nextNode, m_table.end(), nextNode == m_table.end() ? nullptr : nextNode->second);
  }
  if (!entry->backLink) {
    if (entry->next) {
      node->second = entry->next;
    } else {
      m_table.erase(node);
    }
  }
  // When the head goes, its null backLink passes to the next entry, which thereby becomes the
  // head.
  if (entry->next) entry->next->backLink = entry->backLink;
  if (entry->backLink) *entry->backLink = entry->next;
  entry->next = nullptr;
  entry->backLink = nullptr;
  entry->~Entry();
  KyMemory::destroy(entry);
  --m_count;
  // The end position must compare equal to end() whichever node the table ends with.
  return following.m_entry ? following : end();
}

KyCoord3DMap::iterator KyCoord3DMap::begin() {
  if (m_table.empty()) return end();
  return iterator(m_table.begin(), m_table.end(), m_table.begin()->second);
}

KyCoord3DMap::iterator KyCoord3DMap::end() { return iterator(m_table.end(), m_table.end(), nullptr); }

void KyCoord3DMap::clear() {
  for (auto& node : m_table) {
    Entry* entry = node.second;
    while (entry) {
      Entry* next = entry->next;
      entry->~Entry();
      KyMemory::destroy(entry);
      entry = next;
    }
  }
  m_table.clear();
  m_count = 0;
}

}  // namespace Ky
