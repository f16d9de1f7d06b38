#pragma once
// Name tables of enumerations, found by the enumeration's type while registered.
#include <string>
#include <typeindex>
#include <typeinfo>
#include <utility>
#include <vector>

#include "KyFoundation/KyFoundationExport.h"

namespace KySim {

class KY_FOUNDATION_API KyEnumTable {
 public:
  // One enumeration: its type, its qualified name and the names of its values.
  class KY_FOUNDATION_API EnumType {
   public:
    EnumType();

    void setType(std::type_index type) { m_type = type; }
    std::type_index getType() const { return m_type; }
    void setName(const std::string& name) { m_name = name; }
    const char* getName() const { return m_name.c_str(); }

    // A value added twice keeps its first name.
    void addValueImpl(int value, const std::string& name);
    // Null when the value has no name.
    const char* getValueName(int value) const;
    // False when no value has that name.
    bool getValue(const char* name, int& value) const;
    size_t getValueCount() const { return m_values.size(); }

   private:
    std::type_index m_type;
    std::string m_name;
    std::vector<std::pair<int, std::string>> m_values;
  };

  // The table of a type while its register lives, else null.
  static const EnumType* find(std::type_index type);
};

struct KY_FOUNDATION_API KyEnum {
  // Makes a copy of the table known until the register is destroyed.
  class KY_FOUNDATION_API Register {
   public:
    explicit Register(const KyEnumTable::EnumType& table);
    ~Register();
    Register(const Register&) = delete;
    Register& operator=(const Register&) = delete;

    const KyEnumTable::EnumType& getTable() const { return m_table; }

   private:
    KyEnumTable::EnumType m_table;
  };
};

}  // namespace KySim
