/*
 * Checks text helpers against fixed expected results: base64, splitting, wildcards, formatting,
 * XML escaping, UTF-8 to wide conversion, unique names and stream indentation. Most cases are
 * single calls, but the unique name and indentation tests depend on order, because a collection
 * remembers the names it gave out and a stream remembers its level. Changing or moving one call
 * there changes the answers expected after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "KyPlatform/IOUtils.h"
#include "KyPlatform/StringConversions.h"
#include "KyPlatform/StringUtils.h"

namespace {

using KyPlatform::StringConversions::stringToWString;
using KyPlatform::StringConversions::wStringToString;
namespace SU = KySim::StringUtils;

TEST(StringUtilsTest, TextTable) {
  EXPECT_EQ(SU::base64Encode(std::string("abc")), "YWJj");
  EXPECT_EQ(SU::base64Encode(std::string("ab")), "YWI=");
  EXPECT_EQ(SU::base64Encode(std::string("a")), "YQ==");
  EXPECT_EQ(SU::base64Decode("YWJj"), "abc");
  EXPECT_EQ(SU::base64Decode("YWI="), "ab");
  // YWJj gives abc. ZA carries 12 bits, which make the one byte d with 4 bits left over and
  // dropped; what follows the line break is ignored.
  EXPECT_EQ(SU::base64Decode("YWJjZA\nZWY="), "abcd") << "stops at the line break, whole bytes only";
  // The length is passed because the data starts with a zero byte, which would otherwise end the
  // string at once.
  const std::string binary("\x00\xff\x10\x80", 4);
  EXPECT_EQ(SU::base64Decode(SU::base64Encode(binary)), binary);

  Ky::KyArray<std::string> parts;
  // The empty pieces at both ends and between the two middle separators are dropped.
  EXPECT_EQ(SU::split(parts, ";a;;b;", ";"), 2u);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0], "a");
  EXPECT_EQ(parts[1], "b");
  // With true the array keeps a and b, and x, y and z follow, which makes five. The empty
  // separator splits at the blank and at the line break, and \r\n yields no empty piece.
  EXPECT_EQ(SU::split(parts, "x y\r\nz", "", true), 5u) << "counts the elements held before";
  EXPECT_EQ(parts[4], "z");

  EXPECT_TRUE(SU::match("*.obj", "BOX.OBJ", false));
  EXPECT_FALSE(SU::match("*.obj", "BOX.OBJ", true));
  // The first star takes xx, the question mark takes c and the last star takes nothing.
  EXPECT_TRUE(SU::match("a*b?d*", "axxbcd", true));
  EXPECT_TRUE(SU::match("*", "", true));
  EXPECT_FALSE(SU::match("?", "", true));
  // The pattern has to cover the whole text, and abcb goes on after its c.
  EXPECT_FALSE(SU::match("a*c", "abcb", true));

  // 3725 s is 1 h, 2 min and 5 s.
  EXPECT_EQ(SU::timeToString(3725, true, false), "01:02:05");
  // 7265 s is 121 min and 5 s. With true as the third argument only the last two digits of the
  // minutes stay, so 121 shows as 21.
  EXPECT_EQ(SU::timeToString(7265, false, true), "21:05");
  EXPECT_EQ(SU::timeToString(7265, false, false), "121:05");

  const std::string thousand(1000, 'x');
  EXPECT_EQ(SU::format("%s|%d", thousand.c_str(), 7), thousand + "|7");
  EXPECT_EQ(SU::format(nullptr), "");

  // Blanks and tabs go from both ends, but a line break is not trimmed and shields what stands
  // before it.
  EXPECT_EQ(SU::trim(" \t a b\n \t"), "a b\n");
  EXPECT_EQ(SU::replace("aaa", "a", "aa"), "aaaaaa") << "inserted text is not searched again";
  // An empty search text matches nothing, so the input comes back unchanged.
  EXPECT_EQ(SU::replace("abc", "", "x"), "abc");
  EXPECT_TRUE(SU::startsWith("Hello", "hE", false));
  EXPECT_FALSE(SU::startsWith("Hello", "hE", true));
  EXPECT_FALSE(SU::endsWith("lo", "Hello", false));
  EXPECT_TRUE(SU::endsWith("Hello", "LO", false));
  EXPECT_EQ(SU::toLowerCase("AbC1"), "abc1");
}

TEST(StringUtilsTest, XmlEscapingLosesNothing) {
  EXPECT_EQ(SU::tryFormatToXMLString("a<b"), "a&lt;b");
  EXPECT_EQ(SU::tryFormatToXMLString("<b>"), "&lt;b&gt;");
  // The ampersand of an entity already in the text is escaped too, so a reader sees the same
  // characters that were passed in. Both blanks of the pair become &nbsp;.
  EXPECT_EQ(SU::tryFormatToXMLString("a&lt;  \"x\""), "a&amp;lt;&nbsp;&nbsp;&quot;x&quot;");
}

TEST(StringConversionsTest, RoundTripsEveryPlane) {
  // U+1F600 as a surrogate pair: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give 0xD83D
  // and lower ten 0x200 give 0xDE00. Wide strings are built from such pairs even where wchar_t has
  // 32 bits.
  const std::wstring face{static_cast<wchar_t>(0xD83D), static_cast<wchar_t>(0xDE00)};
  const std::string faceUtf8("\xF0\x9F\x98\x80");
  EXPECT_EQ(stringToWString(faceUtf8), face);
  EXPECT_EQ(wStringToString(face), faceUtf8);
  EXPECT_EQ(wStringToString(std::wstring(1, static_cast<wchar_t>(0x1F600))), faceUtf8) << "UTF-32 unit";

  const std::string mixed = "a\xC3\xA9\xE2\x82\xAC" + faceUtf8 + "z";  // a é € U+1F600 z
  const std::wstring wide = stringToWString(mixed);
  // One unit each for a, é, € and z, and two for the face.
  EXPECT_EQ(wide.size(), 6u);
  EXPECT_EQ(wStringToString(wide), mixed);

  // A lone surrogate becomes U+FFFD.
  EXPECT_EQ(wStringToString(std::wstring(1, static_cast<wchar_t>(0xDC00))), "\xEF\xBF\xBD");
  // The letter after the lone surrogate survives. The expected literal is split because a would
  // otherwise be read as another hex digit of the escape.
  EXPECT_EQ(wStringToString(std::wstring{static_cast<wchar_t>(0xD800), L'a'}), "\xEF\xBF\xBD" "a");
}

TEST(StringConversionsTest, InvalidUtf8GivesEmpty) {
  const char* invalid[] = {
      "\xC0\xAF",          // overlong "/"
      "\xE0\x80\xAF",      // overlong 3-byte
      "\xED\xA0\x80",      // encoded surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "ab\xC3",            // cut sequence
      "\x80",              // stray continuation
  };
  for (const char* text : invalid) {
    // One bad sequence empties the whole result; even the valid ab before a cut sequence is not
    // returned.
    EXPECT_TRUE(stringToWString(text).empty()) << text;
    EXPECT_FALSE(KyPlatform::StringConversions::isValidUtf8(text));
  }
}

TEST(UniqueNamesTest, ParenthesesAndBlankStyles) {
  SU::UniqueNamesCollection names;
  EXPECT_EQ(names.add("Part"), "Part");
  EXPECT_EQ(names.add("Part"), "Part (1)");
  // The blanks around the name are trimmed, so this is the third Part.
  EXPECT_EQ(names.add(" Part "), "Part (2)");
  EXPECT_EQ(names.add("Part (5)"), "Part (5)");
  // Numbering goes on above the highest number in use, so the answer is 6 although 3 is free.
  EXPECT_EQ(names.add("Part (5)"), "Part (6)");
  EXPECT_TRUE(names.exists("Part (6)"));
  EXPECT_FALSE(names.exists("Part (3)"));
  names.remove("Part (6)");
  EXPECT_FALSE(names.exists("Part (6)"));
  names.clear();
  EXPECT_EQ(names.add("Part"), "Part");

  SU::UniqueNamesCollection blank(SU::UniqueNamesCollection::STYLE_BLANK_NUMBER);
  EXPECT_EQ(blank.add("Wheel 0"), "Wheel 0");
  EXPECT_EQ(blank.add("Wheel 0"), "Wheel 1");
  // Numbered names do not occupy the bare one. The next request for it continues after Wheel 1.
  EXPECT_EQ(blank.add("Wheel"), "Wheel");
  EXPECT_EQ(blank.add("Wheel"), "Wheel 2");
}

TEST(UniqueNamesTest, NamesWithTheirOwnParenthesesAreNeverHandedOutTwice) {
  SU::UniqueNamesCollection names;
  // Only digits in the parentheses count as a number; (left) belongs to the name and gets a
  // counter behind it.
  EXPECT_EQ(names.add("Wheel (left)"), "Wheel (left)");
  EXPECT_EQ(names.add("Wheel (left)"), "Wheel (left) (1)");
  EXPECT_TRUE(names.exists("Wheel (left) (1)"));
  EXPECT_EQ(names.add("Wheel (left) (1)"), "Wheel (left) (2)");
  EXPECT_EQ(names.add("Wheel (left)"), "Wheel (left) (3)");
  names.remove("Wheel (left) (2)");
  EXPECT_FALSE(names.exists("Wheel (left) (2)"));
  EXPECT_TRUE(names.exists("Wheel (left) (3)"));

  // Every name handed out, added again and again in both styles: each answer is new and known.
  for (auto style : {SU::UniqueNamesCollection::STYLE_PARENTHESES, SU::UniqueNamesCollection::STYLE_BLANK_NUMBER}) {
    SU::UniqueNamesCollection collection(style);
    std::vector<std::string> given;
    std::vector<std::string> seeds = {"Part", "Part (1)", "(1)", "Part (x) (2)", "Part 1", "a (1)(2)", "b ( 3)"};
    for (int round = 0; round < 6; ++round) {
      // Fixed before the loop, which appends to seeds and would otherwise never reach the end.
      // Each round triples the list: 7, 21, 63 and so on.
      const size_t count = seeds.size();
      for (size_t i = 0; i < count; ++i) {
        const std::string name = collection.add(seeds[i]);
        EXPECT_EQ(std::count(given.begin(), given.end(), name), 0) << name << " handed out twice";
        given.push_back(name);
        seeds.push_back(name);
        seeds.push_back(name + " (2)");
      }
    }
    for (const std::string& name : given) EXPECT_TRUE(collection.exists(name)) << name;
  }
}

TEST(UniqueNamesTest, NumbersAtThe32BitEdge) {
  for (auto style : {SU::UniqueNamesCollection::STYLE_PARENTHESES, SU::UniqueNamesCollection::STYLE_BLANK_NUMBER}) {
    const bool blank = style == SU::UniqueNamesCollection::STYLE_BLANK_NUMBER;
    auto named = [blank](const std::string& number) { return blank ? "Part " + number : "Part (" + number + ")"; };
    SU::UniqueNamesCollection names(style);
    // The largest number in use: the next is the smallest free one, not the largest again.
    EXPECT_EQ(names.add(named("2147483647")), named("2147483647"));
    EXPECT_EQ(names.add(named("2147483647")), named("1"));
    EXPECT_EQ(names.add(named("2147483646")), named("2147483646"));
    // Going one up would give 2147483647, which is taken, so the search starts from the bottom,
    // where 1 is taken as well.
    EXPECT_EQ(names.add(named("2147483646")), named("2"));
    EXPECT_EQ(names.add("Part"), "Part");
    EXPECT_EQ(names.add("Part"), named("3"));
    // Beyond 32 bits the digits are part of the name itself.
    EXPECT_EQ(names.add(named("2147483648")), named("2147483648"));
    EXPECT_TRUE(names.exists(named("2147483648")));
    // Part itself still has only 1 to 3 and the two large numbers, so 4 is unused.
    EXPECT_FALSE(names.exists(named("4")));
    const std::string again = names.add(named("2147483648"));
    // The long digits act as part of a new base name, whose own numbering starts at 1.
    EXPECT_EQ(again, blank ? "Part 2147483648 1" : "Part (2147483648) (1)");
    EXPECT_TRUE(names.exists(again));
  }
}

TEST(IOUtilsTest, IndentationNeverDropsBelowOneLevel) {
  using namespace KyPlatform::IOUtils;
  // The two blanks per level expected below rest on this width.
  ASSERT_EQ(Indent::getBaseWidth(), 2u);
  std::ostringstream os;
  os << IncreaseIndentation() << IncreaseIndentation() << DecreaseIndentation() << Indent() << "|";
  // The level went 1, 2, 1 above; one more decrease leaves it at 1, so two blanks are written
  // again.
  os << DecreaseIndentation() << Indent() << "|";
  EXPECT_EQ(os.str(), "  |  |");
  std::ostringstream fresh;
  fresh << Indent() << "x";
  EXPECT_EQ(fresh.str(), "x") << "each stream has its own level";
}

}  // namespace
