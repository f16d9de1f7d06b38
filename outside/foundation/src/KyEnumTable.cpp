/*
 * Keeps a process-wide list of pointers to the tables held inside live registers. A register adds
 * its own copy on construction and takes it out on destruction, while `find` searches the list
 * under the same lock.
 */
#include "KyFoundation/KyEnumTable.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace KySim {

namespace {

struct EnumRegistry {
  std::mutex lock;
  // Registration order; the latest register of a type wins.
  std::vector<const KyEnumTable::EnumType*> tables;
};

// Never destroyed: registers held by statics leave it during exit in any order.
EnumRegistry& registry() {
  static EnumRegistry* r = new EnumRegistry;
  return *r;
}

}  // namespace

// `std::type_index` has no default constructor, so void stands in until `setType` is called.
KyEnumTable::EnumType::EnumType() : m_type(typeid(void)) {}

void KyEnumTable::EnumType::addValueImpl(int value, const std::string& name) {
  if (getValueName(value)) return;
  m_values.emplace_back(value, name);
}

const char* KyEnumTable::EnumType::getValueName(int value) const {
  for (const auto& v : m_values)
    if (v.first == value) return v.second.c_str();
  return nullptr;
}

bool KyEnumTable::EnumType::getValue(const char* name, int& value) const {
  if (!name) return false;
  for (const auto& v : m_values) {
    if (v.second == name) {
      value = v.first;
      return true;
    }
  }
  return false;
}

const KyEnumTable::EnumType* KyEnumTable::find(std::type_index type) {
  EnumRegistry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // Searched from the back, so a newer register hides an older one of the same type until it is
  // destroyed. The pointer returned lasts only as long as its register.
  for (auto it = r.tables.rbegin(); it != r.tables.rend(); ++it)
    if ((*it)->getType() == type) return *it;
  return nullptr;
}

KyEnum::Register::Register(const KyEnumTable::EnumType& table) : m_table(table) {
  EnumRegistry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  // The list holds the member's address, which is why a register cannot be copied.
  r.tables.push_back(&m_table);
}

KyEnum::Register::~Register() {
  EnumRegistry& r = registry();
  std::lock_guard<std::mutex> guard(r.lock);
  auto it = std::find(r.tables.begin(), r.tables.end(), &m_table);
  if (it != r.tables.end()) r.tables.erase(it);
}

}  // namespace KySim
