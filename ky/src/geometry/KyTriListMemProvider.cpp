/*
 * Hands out reusable triangle lists by client pointer and index. registerClient builds the lists
 * of a client, getTriList lends one of them and unregisterClient frees them, so a borrowed pointer
 * is good only until its client is unregistered. One mutex covers the map of clients; the default
 * list sits outside it, as it is created with the provider and not replaced afterwards.
 */
#include "geometry/KyTriListMemProvider.h"

#include "KyPlatform/KyLog.h"
#include "KyPlatform/KyMemory.h"

namespace Ky {

namespace {
constexpr const char* kSource = "ky/src/KyBridge";
}

KyTriListMemProvider& KyTriListMemProvider::instance() {
  // Never destroyed: bridges of universes torn down at exit still unregister through it.
  static KyTriListMemProvider* const provider = new KyTriListMemProvider();
  return *provider;
}

KyTriListMemProvider::KyTriListMemProvider() : m_default(createTriList(kDefaultTriangleMaxCount)) {}

KyTriListMemProvider::~KyTriListMemProvider() {
  for (auto& entry : m_clients)
    for (ZancTriangleList* list : entry.second) destroyTriList(list);
  destroyTriList(m_default);
}

ZancTriangleList* KyTriListMemProvider::createTriList(int capacity) {
  ZancTriangleList* list = ZancTriangleListCreate(0.0, 0.0, 0.0, nullptr);
  if (!list) return nullptr;
  if (capacity > 0) {
    list->triangles =
        static_cast<ZancUserTriangle*>(ZanMemoryAPI.create(sizeof(ZancUserTriangle) * static_cast<size_t>(capacity)));
    // The capacity follows the allocation: when no buffer can be had, the list is still returned
    // with capacity 0, so a writer must go by triangleCapacity and not by the number it asked for.
    list->triangleCapacity = list->triangles ? capacity : 0;
  }
  list->triangleCount = 0;
  list->threadIndex = -1;
  return list;
}

void KyTriListMemProvider::destroyTriList(ZancTriangleList* list) {
  if (!list) return;
  if (list->triangles) ZanMemoryAPI.destroy(list->triangles);
  list->triangles = nullptr;
  ZanMemoryAPI.destroy(list);
}

void KyTriListMemProvider::registerClient(const void* client, int count, int capacity) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_clients.count(client)) return;
  std::vector<ZancTriangleList*>& lists = m_clients[client];
  lists.reserve(count > 0 ? static_cast<size_t>(count) : 0u);
  for (int i = 0; i < count; ++i) lists.push_back(createTriList(capacity));
}

void KyTriListMemProvider::unregisterClient(const void* client) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_clients.find(client);
  if (it == m_clients.end()) return;
  // The map holds raw pointers, so erasing the entry alone would leak the lists.
  for (ZancTriangleList* list : it->second) destroyTriList(list);
  m_clients.erase(it);
}

ZancTriangleList* KyTriListMemProvider::getTriList(const void* client, int index) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_clients.find(client);
  if (it == m_clients.end()) {
    KyAssertImplementation(kSource, 599, false, "KyTriListMemProvider::getTriList client not registered.\n");
    return nullptr;
  }
  if (index < 0 || static_cast<size_t>(index) >= it->second.size()) {
    KyAssertImplementation(kSource, 603, false, "KyTriListMemProvider::getTriList: indices out of range.\n");
    return nullptr;
  }
  // The lock covers the lookup only. The borrower must see to it that one thread at a time fills
  // the list.
  return it->second[static_cast<size_t>(index)];
}

int KyTriListMemProvider::getTriListCount(const void* client) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_clients.find(client);
  return it == m_clients.end() ? 0 : static_cast<int>(it->second.size());
}

}  // namespace Ky
