#pragma once
// Shared by the material tests: a material whose integrated displacement mode can be set, and
// reading a dump file back.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "Ky/KyMaterial.h"

namespace KyTest {

class ModeMaterial : public Ky::KyMaterial {
 public:
  explicit ModeMaterial(const char* name = "") { setName(name); }
  void setMode(IntegratedDisplacementMode mode) { _setIntegratedDisplacementMode(mode); }
};

// A fresh path in the test's temporary folder; no file there yet.
inline std::string dumpPath(const std::string& name) {
  // The process id keeps concurrent test programs apart.
  const std::string path = ::testing::TempDir() + "ky_dump_" + std::to_string(getpid()) + "_" + name + ".txt";
  std::remove(path.c_str());
  return path;
}

inline bool fileExists(const std::string& path) { return std::ifstream(path).good(); }

inline std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What dump writes into a file of its own.
template <typename Dumpable>
std::string dumpText(const Dumpable& object, const std::string& name) {
  const std::string path = dumpPath(name);
  object.dump(path.c_str());
  const std::string text = readFile(path);
  std::remove(path.c_str());
  return text;
}

}  // namespace KyTest
