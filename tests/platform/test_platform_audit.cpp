#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "KyPlatform/KyArray.h"

namespace {

// A single-pass range (a stream) can be read once only: counting it first would leave nothing
// to copy.
TEST(ArrayAudit, RangeFromAStreamIsInsertedWhole) {
  using Words = std::istream_iterator<std::string>;
  struct Case {
    std::vector<std::string> before;
    size_t reserve;
    size_t at;
    std::vector<std::string> after;
    size_t capacity;
  };
  const Case cases[] = {
      {{}, 0, 0, {"a", "bb", "ccc"}, 3},
      {{"x", "y"}, 2, 1, {"x", "a", "bb", "ccc", "y"}, 5},  // full: size + max(size, n)
      {{"x", "y"}, 8, 2, {"x", "y", "a", "bb", "ccc"}, 8},  // room enough: in place
  };
  for (const Case& c : cases) {
    Ky::KyArray<std::string> a;
    a.reserve(c.reserve);
    for (const std::string& s : c.before) a.push_back(s);
    std::istringstream in("a bb ccc");
    const auto it = a.insert(a.begin() + c.at, Words(in), Words());
    EXPECT_EQ(it, a.begin() + c.at);
    EXPECT_EQ(std::vector<std::string>(a.begin(), a.end()), c.after);
    EXPECT_EQ(a.capacity(), c.capacity);
  }
  std::istringstream empty("");
  Ky::KyArray<std::string> a{"x"};
  a.insert(a.begin(), Words(empty), Words());
  EXPECT_EQ(a.size(), 1u);
}

}  // namespace
