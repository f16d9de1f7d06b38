#include "KyFoundation/KyID.h"

#include <deque>
#include <mutex>
#include <unordered_map>

namespace Ky {

namespace {

struct IdTable {
  std::mutex lock;
  std::deque<std::string> texts;  // stable addresses: ids hand out c_str() pointers
  std::unordered_map<std::string, int> ids;
};

// Never destroyed: ids held by static objects keep their texts through exit.
IdTable& idTable() {
  static IdTable* table = new IdTable;
  return *table;
}

}  // namespace

void KyID::_init(const char* name) {
  if (!name || !*name) {
    m_id = -1;
    m_text = "";
    return;
  }
  IdTable& table = idTable();
  std::lock_guard<std::mutex> guard(table.lock);
  auto found = table.ids.find(name);
  if (found != table.ids.end()) {
    m_id = found->second;
    m_text = table.texts[static_cast<size_t>(m_id)].c_str();
    return;
  }
  m_id = static_cast<int>(table.texts.size());
  table.texts.emplace_back(name);
  m_text = table.texts.back().c_str();
  table.ids.emplace(table.texts.back(), m_id);
}

int KyID::getIDCount() {
  IdTable& table = idTable();
  std::lock_guard<std::mutex> guard(table.lock);
  return static_cast<int>(table.texts.size());
}

}  // namespace Ky
