#pragma once
// Triangle lists lent to the pair routines that fill them with the triangles of user callbacks:
// one process-wide default list, and per client (a bridge) one list per narrow-phase thread.
#include <mutex>
#include <unordered_map>
#include <vector>

#include "ZancTriangleList.h"

namespace Ky {

class KyTriListMemProvider {
 public:
  enum { kDefaultTriangleMaxCount = 128 };

  static KyTriListMemProvider& instance();

  // A list with a buffer of capacity triangles; null when no memory can be had.
  static ZancTriangleList* createTriList(int capacity);
  static void destroyTriList(ZancTriangleList* list);

  // A known client keeps its lists: unregister first to change their count.
  void registerClient(const void* client, int count, int capacity);
  void unregisterClient(const void* client);
  // Asserts a registered client and an index in range.
  ZancTriangleList* getTriList(const void* client, int index);
  int getTriListCount(const void* client);
  ZancTriangleList* getDefaultTriList() { return m_default; }

  KyTriListMemProvider(const KyTriListMemProvider&) = delete;
  KyTriListMemProvider& operator=(const KyTriListMemProvider&) = delete;

 private:
  KyTriListMemProvider();
  ~KyTriListMemProvider();

  ZancTriangleList* m_default = nullptr;
  std::mutex m_mutex;  // clients come and go on host threads of different universes
  std::unordered_map<const void*, std::vector<ZancTriangleList*>> m_clients;
};

}  // namespace Ky
