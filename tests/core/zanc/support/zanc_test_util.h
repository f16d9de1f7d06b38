#pragma once
// Shared set-up of the collision library tests: a fresh library per test, transforms, and a
// memory table whose n-th allocation fails.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "KyTestSupport.h"
#include "Zanc.h"

namespace ZancTest {

inline void registerPrimitives() {
  ZancSphereRegister();
  ZancBoxRegister();
  ZancPlaneRegister();
  ZancCylinderRegister();
  ZancConeRegister();
  ZancCapsuleRegister();
  ZancSphereHoleRegister();
  ZancBoxHoleRegister();
  ZancCylinderHoleRegister();
}

// A freshly initialised library with the primitive types, and a captured log.
class Fixture : public KyTest::LogTest {
 protected:
  void SetUp() override {
    ZancTerm();
    ZancInit();
    registerPrimitives();
  }
  void TearDown() override { ZancTerm(); }
};

struct Transform {
  double m[16];
  Transform() {
    std::memset(m, 0, sizeof(m));
    m[0] = m[5] = m[10] = m[15] = 1.0;
  }
  static Transform translation(double x, double y, double z) {
    Transform t;
    t.m[12] = x;
    t.m[13] = y;
    t.m[14] = z;
    return t;
  }
  // Turn about a unit axis by an angle in radians, then the translation.
  static Transform rotation(double ax, double ay, double az, double angle, double x = 0, double y = 0,
                            double z = 0) {
    Transform t = translation(x, y, z);
    const double c = std::cos(angle), s = std::sin(angle), k = 1 - c;
    const double r[3][3] = {{c + ax * ax * k, ax * ay * k - az * s, ax * az * k + ay * s},
                            {ay * ax * k + az * s, c + ay * ay * k, ay * az * k - ax * s},
                            {az * ax * k - ay * s, az * ay * k + ax * s, c + az * az * k}};
    // Column j holds the image of local axis j.
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) t.m[4 * j + i] = r[i][j];
    return t;
  }
  operator double*() { return m; }
  operator const double*() const { return m; }
};

// A rotation drawn evenly over all orientations.
inline Transform randomRotation(std::mt19937_64& rng) {
  std::normal_distribution<double> g(0.0, 1.0);
  double q[4], n = 0;
  for (double& c : q) {
    c = g(rng);
    n += c * c;
  }
  n = std::sqrt(n);
  const double w = q[0] / n, x = q[1] / n, y = q[2] / n, z = q[3] / n;
  Transform t;
  // Rows: the rotated local axes.
  const double r[3][3] = {{1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)},
                          {2 * (x * y - w * z), 1 - 2 * (x * x + z * z), 2 * (y * z + w * x)},
                          {2 * (x * z + w * y), 2 * (y * z - w * x), 1 - 2 * (x * x + y * y)}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t.m[4 * i + j] = r[i][j];
  return t;
}

// Escapes a literal for a death-test regular expression.
inline std::string literal(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (std::strchr(".[]{}()\\*+?^$|", c)) out += '\\';
    out += c;
  }
  return out;
}

// A handler that returns (never throws) and writes each message to stderr, for death tests.
inline void stderrHandler(Ky::eLogLevel, const char* format, va_list args) {
  std::vfprintf(stderr, format, args);
  std::fflush(stderr);
}

// Replaces the memory table: allocation number `failAt` (0-based) and later ones return null
// while failing; frees are counted so leaks show.
class FailingMemory {
 public:
  explicit FailingMemory(int failAt) : saved_(ZanMemoryAPI) {
    active() = this;
    failAt_ = failAt;
    ZanMemoryAPI.create = &create;
    ZanMemoryAPI.createZeroed = &createZeroed;
    ZanMemoryAPI.destroy = &destroy;
  }
  ~FailingMemory() {
    ZanMemoryAPI = saved_;
    active() = nullptr;
  }
  int allocations() const { return calls_; }
  int live() const { return live_; }

 private:
  static FailingMemory*& active() {
    static FailingMemory* a = nullptr;
    return a;
  }
  static void* create(uint64_t size) {
    FailingMemory* f = active();
    if (f->calls_++ >= f->failAt_) return nullptr;
    void* p = f->saved_.create(size);
    if (p) ++f->live_;
    return p;
  }
  static void* createZeroed(uint64_t size) {
    FailingMemory* f = active();
    if (f->calls_++ >= f->failAt_) return nullptr;
    void* p = f->saved_.createZeroed(size);
    if (p) ++f->live_;
    return p;
  }
  static void destroy(void* p) {
    FailingMemory* f = active();
    if (p) --f->live_;
    f->saved_.destroy(p);
  }
  ZanMemoryAPIType saved_;
  int failAt_ = 0;
  int calls_ = 0;
  int live_ = 0;
};

}  // namespace ZancTest
