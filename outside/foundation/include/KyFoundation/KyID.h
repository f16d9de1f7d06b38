#pragma once
// An interned name: equal texts share one integer, given from 0 in order of first use.
// Ids compare and order by that integer; the texts live for the whole process.
#include <string>

#include "KyFoundation/KyFoundationExport.h"

namespace Ky {

class KY_FOUNDATION_API KyID {
 public:
  // The empty id (integer -1, text "").
  KyID() = default;
  // A null or empty name gives the empty id.
  KyID(const char* name) { _init(name); }
  KyID(const std::string& name) { _init(name.c_str()); }

  int getID() const { return m_id; }
  const char* str() const { return m_text; }
  bool empty() const { return m_id < 0; }

  bool operator==(const KyID& other) const { return m_id == other.m_id; }
  bool operator!=(const KyID& other) const { return m_id != other.m_id; }
  bool operator<(const KyID& other) const { return m_id < other.m_id; }

  // Number of distinct texts interned so far.
  static int getIDCount();

 protected:
  void _init(const char* name);

 private:
  int m_id = -1;
  const char* m_text = "";
};

}  // namespace Ky
