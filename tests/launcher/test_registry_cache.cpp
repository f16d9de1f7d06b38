/*
 * Checks the registry cache and the byte-text functions under it against a real hive file. A
 * typical test plants values with the fixture's put, opens a key, which loads its values into
 * entries, then reads entries by name as numbers, texts or lists. What reached the hive is checked
 * apart from the cache, through stored or by comparing the file's bytes. The order matters: a
 * value put after Open stays unseen until a refresh, and looking up a missing name adds an entry,
 * which changes later counts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "ByteText.h"
#include "CRegistry.h"
#include "HiveFixture.h"

namespace {

using KyTest::HiveTest;
using KyTest::readFile;
using namespace KyRegistry;

const char kRootKey[] = "Software\\LomarinRobotics";
// Assignments reach the hive only when the key was opened with the set right as well, unless the
// key is opened on demand.
constexpr uint32_t kReadWrite = ACCESS_QUERY | ACCESS_SET;

// Takes ints, so that values such as 0xFF can be written without a narrowing error in a braces
// list of char.
std::string bytes(std::initializer_list<int> list) {
  std::string out;
  for (int b : list) out += static_cast<char>(b);
  return out;
}

// The bytes GetMulti wrote: the buffer is filled with 'U' first (no test text holds one).
std::string multiOf(CRegEntry& entry) {
  char buffer[CRegEntry::kTextRoom];
  std::memset(buffer, 'U', sizeof(buffer));
  entry.GetMulti(buffer);
  const void* end = std::memchr(buffer, 'U', sizeof(buffer));
  // The first 'U' left over marks where the writing stopped, so the closing zero is part of the
  // result. No 'U' left means the whole buffer was filled.
  return std::string(buffer, end ? static_cast<const char*>(end) - buffer : sizeof(buffer));
}

// The prefix picks the base, so "017" is 15, and "08" stops at the 8, which is no octal digit, and
// gives 0. A minus wraps: "-0x10" is 4294967296 - 16 = 4294967280. A number too large for 32 bits
// becomes 4294967295, and a minus in front doesn't change that.
TEST(ByteTextTest, NumbersParseLikeStrtoulIn32Bits) {
  const struct {
    const char* text;
    uint32_t expected;
  } rows[] = {
      {"0x1A", 26},         {"0X1f", 31},          {"017", 15},          {"08", 0},
      {"-1", 4294967295u},  {"-2", 4294967294u},   {"4294967295", 4294967295u},
      {"4294967296", 4294967295u}, {"-4294967296", 4294967295u}, {"99999999999999999999999", 4294967295u},
      {"abc", 0},           {"", 0},               {" 12", 12},          {"\t\n+7x", 7},
      {"0x", 0},            {"0xg", 0},            {"-0x10", 4294967280u}, {"1 2", 1},
  };
  for (const auto& row : rows) EXPECT_EQ(ByteText::toUInt32(row.text), row.expected) << '"' << row.text << '"';
}

TEST(ByteTextTest, CopiesAreCutAndTerminated) {
  char target[4];
  // The size counts the closing zero, the result does not: room for 4 keeps "abc" and returns 3.
  EXPECT_EQ(ByteText::copyCut(target, "abcdef", sizeof(target)), 3u);
  EXPECT_STREQ(target, "abc");
  EXPECT_EQ(ByteText::copyCut(target, "xyzw", 2, sizeof(target)), 2u) << "a source without its zero";
  EXPECT_STREQ(target, "xy");
  // A zero byte ends the copy early, even when the given length goes on past it.
  EXPECT_EQ(ByteText::copyCut(target, "a\0b", 3, sizeof(target)), 1u);
  EXPECT_EQ(ByteText::compareNoCase("Flag_1", "fLAG_1"), 0);
  EXPECT_LT(ByteText::compareNoCase("flag", "flags"), 0);
  // The bytes are the UTF-8 forms of a small and a capital accented e; they stay different.
  EXPECT_NE(ByteText::compareNoCase("\xC3\xA9", "\xC3\x89"), 0) << "only ASCII letters fold";
}

// Each row gives a stored value and what it reads as, both as a number and as text. Raw bytes are
// treated as text: "12" is 12, while 01 00 00 00 is the one character \x01 and gives 0. A 32-bit
// value with a single byte counts the absent bytes as zero. The lengths passed to std::string
// include the closing zero, which plain construction from a literal would drop.
TEST_F(HiveTest, ValuesReadAsNumbersAndTexts) {
  const struct {
    const char* name;
    uint32_t type;
    std::string data;
    uint32_t number;
    std::string text;
  } rows[] = {
      {"hex", TYPE_STRING, std::string("0x1A", 5), 26, "0x1A"},
      {"octal", TYPE_STRING, std::string("017", 4), 15, "017"},
      {"minusOne", TYPE_STRING, std::string("-1", 3), 4294967295u, "-1"},
      {"tooBig", TYPE_STRING, std::string("4294967296", 11), 4294967295u, "4294967296"},
      {"letters", TYPE_STRING, std::string("abc", 4), 0, "abc"},
      {"blank", TYPE_STRING, std::string(" 12", 4), 12, " 12"},
      {"rawDigits", TYPE_BINARY, "12", 12, "12"},
      {"rawOne", TYPE_BINARY, bytes({1, 0, 0, 0}), 0, "\x01"},
      {"seven", TYPE_DWORD, bytes({7, 0, 0, 0}), 7, "7"},
      {"big", TYPE_DWORD, bytes({0xFF, 0xFF, 0xFF, 0xFF}), 4294967295u, "4294967295"},
      {"short", TYPE_DWORD, bytes({5}), 5, "5"},
      {"list", TYPE_MULTI_STRING, std::string("9\0z\0\0", 5), 0, "9"},
  };
  // Planted before Open, because that is when the entries are loaded.
  for (const auto& row : rows) put(kRootKey, row.name, row.type, row.data);
  CRegistry registry;
  ASSERT_TRUE(registry.Open(kRootKey, user(), kReadWrite));
  for (const auto& row : rows) {
    EXPECT_EQ(static_cast<uint32_t>(registry[row.name]), row.number) << row.name;
    EXPECT_EQ(std::string(static_cast<const char*>(registry[row.name])), row.text) << row.name;
  }
  // The count still equals the number of rows, so each lookup found its loaded entry and made
  // none.
  EXPECT_EQ(registry.EntryCount(), std::size(rows));

  // A list reads as the number its entry held last.
  CRegEntry& entry = registry["counter"];
  entry = 5u;
  // The list's text is its first piece, "7", yet the number stays 5: setting a list doesn't parse
  // it. A list loaded from the hive has no earlier number and reads as 0.
  entry.SetMulti("7\0\0", 3);
  EXPECT_EQ(static_cast<uint32_t>(entry), 5u);
  EXPECT_EQ(std::string(static_cast<const char*>(entry)), "7");
}

// A piece counts only if its zero comes before the last byte, which is taken as the list's own
// end. In "x\0y\0" the zero after y is the last byte, so only x remains and the layout is "x\0\0".
// In "x\0" the only zero is the last byte, so no piece is left. Empty pieces in the middle are
// kept.
TEST_F(HiveTest, ListsSplitAtZeroBytesAndWriteBackUnchanged) {
  const struct {
    std::string data;
    std::string laidOut;  // GetMulti, closing zero included
  } rows[] = {
      {std::string("x\0y\0\0", 5), std::string("x\0y\0\0", 5)},
      {std::string("x\0y\0", 4), std::string("x\0\0", 3)},
      {std::string("x\0", 2), std::string("\0", 1)},
      {std::string("a\0\0b\0\0", 6), std::string("a\0\0b\0\0", 6)},
      {std::string("ab", 2), std::string("\0", 1)},
      {std::string("abc", 3), std::string("\0", 1)},
  };
  // Creates the key, since an Open without CREG_CREATE fails on a key that doesn't exist.
  put(kRootKey, "seed", TYPE_DWORD, bytes({0, 0, 0, 0}));
  CRegistry registry;
  ASSERT_TRUE(registry.Open(kRootKey, user(), kReadWrite));
  int index = 0;
  for (const auto& row : rows) {
    const std::string name = "list" + std::to_string(index++);
    CRegEntry& entry = registry[name.c_str()];
    entry.SetMulti(row.data.data(), static_cast<uint32_t>(row.data.size()));
    EXPECT_EQ(entry.Type(), static_cast<uint32_t>(TYPE_MULTI_STRING));
    EXPECT_EQ(multiOf(entry), row.laidOut) << name;
    // Splitting affects reading only; the hive gets the bytes as given, including those that form
    // no piece.
    EXPECT_EQ(stored(kRootKey, name), row.data) << name << ": written back as given";
  }
  EXPECT_EQ(multiOf(registry["seed"]), std::string("\0", 1)) << "a number is no list";

  // Loaded lists give the same pieces.
  CRegistry again;
  // A second cache loads from the hive, so this covers the path through Open, while the loop above
  // covered SetMulti.
  ASSERT_TRUE(again.Open(kRootKey, user(), ACCESS_QUERY));
  EXPECT_EQ(multiOf(again["list3"]), std::string("a\0\0b\0\0", 6));
  EXPECT_EQ(multiOf(again["list1"]), std::string("x\0\0", 3));
}

// A lookup ignores case and gives back an entry even for an unknown name: type 0, number 0 and
// empty text. That entry lives in memory and is not written to the hive. The inner block ends
// before the file is compared, so a write made when the cache is destroyed would show as well.
TEST_F(HiveTest, LookupsFindAnyCaseAndMissingNamesWriteNothing) {
  put(kRootKey, "FLAG", TYPE_STRING, std::string("3", 2));
  put(kRootKey, "Text", TYPE_STRING, std::string("keep", 5));
  const std::string before = readFile(hive_);
  {
    CRegistry registry;
    ASSERT_TRUE(registry.Open(kRootKey, user(), kReadWrite));
    EXPECT_EQ(static_cast<uint32_t>(registry["flag"]), 3u);
    EXPECT_EQ(registry.EntryCount(), 2u) << "found, not made";

    CRegEntry& missing = registry["nothing here"];
    EXPECT_EQ(missing.Type(), 0u);
    EXPECT_EQ(static_cast<uint32_t>(missing), 0u);
    EXPECT_STREQ(static_cast<const char*>(missing), "");
    // The second lookup in other letters must give the same entry, not a second empty one.
    EXPECT_EQ(&registry["NOTHING HERE"], &missing);
    EXPECT_EQ(registry.EntryCount(), 3u);

    CRegEntry& text = registry["text"];
    const unsigned char data[] = {1, 2};
    // A length of zero is ignored: type and text stay as they were, and nothing is written.
    text.SetBinary(data, 0);
    EXPECT_EQ(text.Type(), static_cast<uint32_t>(TYPE_STRING));
    EXPECT_STREQ(static_cast<const char*>(text), "keep");
  }
  EXPECT_EQ(readFile(hive_), before) << "the hive file is byte-identical";
}

TEST_F(HiveTest, AssignmentsWriteBackTheirTypes) {
  CRegistry registry;
  // The hive starts out without this key, and registry has no CREG_CREATE flag to make it.
  ASSERT_TRUE(KyRegistry::createKey(Hive::CurrentUser, kRootKey) == SUCCESS);
  ASSERT_TRUE(registry.Open(kRootKey, user(), kReadWrite));
  // Each assignment is written at once with the type of what was assigned: the number as four
  // bytes, lowest first, the text with its closing zero, and the raw bytes unchanged.
  registry["Number"] = 0x01020304u;
  registry["Text"] = "hello";
  const unsigned char raw[] = {0, 255, 7};
  registry["Raw"].SetBinary(raw, 3);
  EXPECT_EQ(stored(kRootKey, "Number"), bytes({4, 3, 2, 1}));
  EXPECT_EQ(stored(kRootKey, "Text"), std::string("hello", 6));
  EXPECT_EQ(stored(kRootKey, "Raw"), bytes({0, 255, 7}));

  CRegistry readOnly;
  ASSERT_TRUE(readOnly.Open(kRootKey, user(), ACCESS_QUERY));
  EXPECT_EQ(static_cast<uint32_t>(readOnly["number"]), 0x01020304u);
  // The cache and the hive part here: memory takes the new text, while the key, open for query
  // only, refuses the write.
  readOnly["Text"] = "changed";
  EXPECT_STREQ(static_cast<const char*>(readOnly["Text"]), "changed") << "the entry keeps the new value";
  EXPECT_EQ(stored(kRootKey, "Text"), std::string("hello", 6)) << "a key open for query only takes no write";
}

// Of the seven values, the expandable, the 64-bit and the unknown type are left out and the other
// four load, whatever the length of their name or data.
TEST_F(HiveTest, LoadingSkipsOtherTypesButNoSize) {
  const std::string name259(259, 'n');
  const std::string name260(260, 'm');
  put(kRootKey, "expand", TYPE_EXPAND_STRING, std::string("1", 2));
  put(kRootKey, "qword", TYPE_QWORD, bytes({1, 0, 0, 0, 0, 0, 0, 0}));
  put(kRootKey, "odd", 12345, "1");
  // One byte more and exactly 2,048 bytes: both load, and both read as 2,047 characters, as a
  // closing zero needs a place too.
  put(kRootKey, "over", TYPE_BINARY, std::string(2049, '1'));
  put(kRootKey, "fits", TYPE_BINARY, std::string(2048, '2'));
  put(kRootKey, name259, TYPE_DWORD, bytes({9, 0, 0, 0}));
  put(kRootKey, name260, TYPE_DWORD, bytes({8, 0, 0, 0}));
  CRegistry registry;
  ASSERT_TRUE(registry.Open(kRootKey, user(), kReadWrite));
  EXPECT_EQ(registry.EntryCount(), 4u);
  EXPECT_EQ(std::strlen(registry["fits"]), 2047u) << "raw bytes of 2,048 read as 2,047 characters";
  EXPECT_EQ(std::strlen(registry["over"]), 2047u);
  EXPECT_EQ(static_cast<uint32_t>(registry[name259.c_str()]), 9u);
  EXPECT_EQ(static_cast<uint32_t>(registry[name260.c_str()]), 8u);
  // The long names were found under their full length; a name cut on loading would have been
  // missed, and the lookup would have added an entry.
  EXPECT_EQ(registry.EntryCount(), 4u);
  // Comes after the count, because each of these lookups adds an empty entry.
  for (const char* skipped : {"expand", "qword", "odd"}) EXPECT_EQ(registry[skipped].Type(), 0u) << skipped;
}

// Values a fuzzer wrote into the hive: each loads whole, by its whole name, and as the
// registry's own lookup answers.
TEST_F(HiveTest, FuzzedValuesLoadAsTheRegistryHoldsThem) {
  const std::string name3000(3000, 'N');
  // 2 + 2,500 + 2 = 2,504 bytes: a short piece, a piece longer than the read buffer, and the end
  // of the list.
  const std::string list = std::string("a\0", 2) + std::string(2500, 'b') + std::string("\0\0", 2);
  put(kRootKey, "text3000", TYPE_STRING, std::string(3000, 'x') + '\0');
  put(kRootKey, "textNoZero", TYPE_STRING, std::string(2100, 'y'));
  put(kRootKey, "raw2100", TYPE_BINARY, "7" + std::string(2099, '\0'));
  put(kRootKey, "list3000", TYPE_MULTI_STRING, list);
  put(kRootKey, name3000, TYPE_DWORD, bytes({6, 0, 0, 0}));
  // The length 22 covers the 17 letters of the name, a zero byte and "junk". It loads as an entry
  // of its own under the whole name.
  put(kRootKey, std::string("LOMARINSIM_STUDIO\0junk", 22), TYPE_DWORD, bytes({1, 0, 0, 0}));

  CRegistry registry;
  ASSERT_TRUE(registry.Open(kRootKey, user(), kReadWrite));
  EXPECT_EQ(registry.EntryCount(), 6u);
  const struct {
    std::string name;
    uint32_t type;
    uint32_t number;
    std::string text;
  } rows[] = {
      {"text3000", TYPE_STRING, 0, std::string(2047, 'x')},
      {"textNoZero", TYPE_STRING, 0, std::string(2047, 'y')},
      {"raw2100", TYPE_BINARY, 7, "7"},
      {"list3000", TYPE_MULTI_STRING, 0, "a"},
      {name3000, TYPE_DWORD, 6, "6"},
      {"LOMARINSIM_STUDIO", 0, 0, ""},  // not the name with a zero inside
  };
  for (const auto& row : rows) {
    // Asking for the plain name "LOMARINSIM_STUDIO" must not find the entry whose name goes on
    // after a zero byte. It makes an empty one instead, the seventh.
    CRegEntry& entry = registry[row.name.c_str()];
    EXPECT_EQ(entry.Type(), row.type) << row.name.substr(0, 20);
    EXPECT_EQ(static_cast<uint32_t>(entry), row.number) << row.name.substr(0, 20);
    EXPECT_EQ(std::string(static_cast<const char*>(entry)), row.text) << row.name.substr(0, 20);
  }
  EXPECT_EQ(multiOf(registry["list3000"]), std::string("a\0\0", 3)) << "the long piece does not fit";
  EXPECT_EQ(registry.EntryCount(), 7u) << "only the missing name was made";
  // Names stand in quotes in the hive file, so a quote right after the name would mean that the
  // looked-up name had been written.
  EXPECT_EQ(readFile(hive_).find("LOMARINSIM_STUDIO\""), std::string::npos) << "nothing written";
}

TEST_F(HiveTest, NamesDifferingOnlyInCaseReadAsTheRegistryAnswers) {
  // Only a hand-edited hive holds both spellings; the registry's lookup answers the first.
  std::ofstream(hive_, std::ios::binary) << "KY-REGISTRY 1\n[Software/LomarinRobotics]\n"
                                            "\"dup\"=4:\"\\x01\\x00\\x00\\x00\"\n"
                                            "\"DUP\"=4:\"\\x02\\x00\\x00\\x00\"\n"
                                            "\"Later\"=1:\"x\\x00\"\n"
                                            "\"LATER\"=3:\"yy\"\n";
  // Pins down the registry's own answer first: "DUP" gives the data of "dup", the spelling that
  // comes first. The cache is then held to the same answer.
  Value first;
  ASSERT_EQ(KyRegistry::getValue(Hive::CurrentUser, kRootKey, "DUP", first), SUCCESS);
  ASSERT_EQ(first.data, bytes({1, 0, 0, 0}));
  // With CREG_AUTOREFRESH the values load again before reads, so both ways of loading must keep
  // the first spelling.
  for (uint32_t flags : {0u, uint32_t(CREG_AUTOREFRESH)}) {
    CRegistry registry(flags);
    ASSERT_TRUE(registry.Open(kRootKey, user(), ACCESS_QUERY));
    // Four lines in the hive make two entries: a later spelling neither adds an entry nor
    // overwrites the first.
    EXPECT_EQ(registry.EntryCount(), 2u);
    EXPECT_EQ(static_cast<uint32_t>(registry["dup"]), 1u);
    EXPECT_EQ(static_cast<uint32_t>(registry["DUP"]), 1u);
    // The second spelling has another type and other data, so a mix of the two would show here.
    EXPECT_EQ(registry["later"].Type(), static_cast<uint32_t>(TYPE_STRING));
    EXPECT_STREQ(static_cast<const char*>(registry["LATER"]), "x");
    ASSERT_TRUE(registry.Refresh());
    EXPECT_EQ(static_cast<uint32_t>(registry["Dup"]), 1u) << "and again after a refresh";
  }
}

TEST_F(HiveTest, OpenKeepsEntriesForTheSamePathAndRefreshKeepsDeletedValues) {
  put(kRootKey, "One", TYPE_DWORD, bytes({1, 0, 0, 0}));
  put("Software\\Other", "Two", TYPE_DWORD, bytes({2, 0, 0, 0}));
  CRegistry registry;
  ASSERT_TRUE(registry.Open(kRootKey, user(), kReadWrite));
  // Makes an entry that the hive doesn't have. It tells kept entries from reloaded ones: dropping
  // and loading again would bring the count from 2 down to 1.
  registry["madeByLookup"];
  ASSERT_EQ(registry.EntryCount(), 2u);
  ASSERT_TRUE(registry.Open("SOFTWARE\\lomarinrobotics", user(), kReadWrite));
  EXPECT_EQ(registry.EntryCount(), 2u) << "same path in other letters";

  ASSERT_EQ(KyRegistry::deleteValue(Hive::CurrentUser, kRootKey, "one"), SUCCESS);
  put(kRootKey, "Three", TYPE_DWORD, bytes({3, 0, 0, 0}));
  ASSERT_TRUE(registry.Refresh()) << "the open key sees the later writes";
  EXPECT_EQ(static_cast<uint32_t>(registry["One"]), 1u) << "a deleted value keeps its entry";
  EXPECT_EQ(static_cast<uint32_t>(registry["Three"]), 3u);
  // One, which is gone from the hive, the entry made by lookup, and Three. Refresh adds and
  // updates entries but removes none.
  EXPECT_EQ(registry.EntryCount(), 3u);

  ASSERT_TRUE(registry.Open("Software\\Other", user(), kReadWrite));
  EXPECT_EQ(registry.EntryCount(), 1u) << "another path drops the entries";
  EXPECT_FALSE(registry.Open("Software\\Missing", user(), kReadWrite));
  // A failed Open also drops the entries of the path before, and leaves no key for Refresh to
  // read.
  EXPECT_EQ(registry.EntryCount(), 0u);
  EXPECT_FALSE(registry.Refresh());

  EXPECT_TRUE(CRegistry::KeyExists(kRootKey, user()));
  EXPECT_FALSE(CRegistry::KeyExists("Software\\Missing", user()));
}

TEST_F(HiveTest, FlagsCreateOpenOnDemandAndRefreshBeforeReads) {
  {
    CRegistry created(CREG_CREATE);
    // Query access is enough here: with CREG_CREATE, Open makes the missing key and its missing
    // parent.
    ASSERT_TRUE(created.Open("Software\\New\\Deep", user(), ACCESS_QUERY));
    EXPECT_TRUE(CRegistry::KeyExists("Software\\New\\Deep", user()));
  }

  put(kRootKey, "Loaded", TYPE_STRING, std::string("1", 2));
  const std::string before = readFile(hive_);
  CRegistry onDemand(CREG_AUTOOPEN | CREG_AUTOREFRESH);
  ASSERT_TRUE(onDemand.Open(kRootKey, user(), ACCESS_QUERY));
  // With CREG_AUTOOPEN, a successful Open doesn't mean an open key: the path is remembered and the
  // key is opened again for each access.
  EXPECT_FALSE(onDemand.IsOpen()) << "closed after the load";
  EXPECT_EQ(readFile(hive_), before) << "loading writes nothing back";

  // The write succeeds although Open was given query access only, unlike on a key that is held
  // open.
  onDemand["Written"] = 42u;
  EXPECT_FALSE(onDemand.IsOpen());
  EXPECT_EQ(stored(kRootKey, "Written"), bytes({42, 0, 0, 0}));

  put(kRootKey, "Loaded", TYPE_STRING, std::string("8", 2));
  EXPECT_EQ(static_cast<uint32_t>(onDemand["Loaded"]), 8u) << "read again before the read";
  EXPECT_FALSE(onDemand.IsOpen());

  CRegistry plain;
  ASSERT_TRUE(plain.Open(kRootKey, user(), kReadWrite));
  put(kRootKey, "Loaded", TYPE_STRING, std::string("9", 2));
  // 8 was loaded by Open; the 9 put afterwards is in the hive, but nothing has read it since.
  EXPECT_EQ(static_cast<uint32_t>(plain["Loaded"]), 8u) << "without the option, reads come from memory";
}

// Run under the sanitizers: every copy stays inside its buffer.
TEST_F(HiveTest, TextsAndListsStayInsideTheirBuffers) {
  put(kRootKey, "noZero", TYPE_STRING, std::string(2048, 't'));
  put(kRootKey, "listNoZero", TYPE_MULTI_STRING, std::string(2048, 'l'));
  put(kRootKey, "rawFull", TYPE_BINARY, std::string(2048, '7'));
  CRegistry registry;
  ASSERT_TRUE(registry.Open(kRootKey, user(), kReadWrite));
  EXPECT_EQ(std::strlen(registry["noZero"]), 2047u);
  EXPECT_EQ(std::strlen(registry["rawFull"]), 2047u);
  // All 2,048 bytes are letters, so there is no zero to end a piece and the layout is just the
  // closing zero.
  EXPECT_EQ(multiOf(registry["listNoZero"]), std::string("\0", 1)) << "no piece ends inside the data";

  CRegEntry& list = registry["three"];
  std::string three;
  for (char c : {'a', 'b', 'c'}) three += std::string(1000, c) + '\0';
  three += '\0';
  list.SetMulti(three.data(), static_cast<uint32_t>(three.size()));
  const std::string laidOut = multiOf(list);
  // Two pieces and the closing zero take 2 * 1,001 + 1 = 2,003 bytes; the third would bring it to
  // 3,004. A piece that doesn't fit is left out whole, not cut.
  EXPECT_EQ(laidOut, std::string(1000, 'a') + '\0' + std::string(1000, 'b') + '\0' + '\0') << "two of three fit";

  const std::string long3000(3000, 'q');
  CRegEntry& text = registry["long"];
  text = long3000.c_str();
  // The cut applies to reading as text; the entry still passes the whole text on to the hive.
  EXPECT_EQ(std::strlen(text), 2047u);
  EXPECT_EQ(stored(kRootKey, "long"), long3000 + '\0') << "written back whole: 3,001 bytes";

  CRegEntry& longName = registry[long3000.c_str()];
  // Name gives at most 2,047 characters, though lookups compare the whole name.
  EXPECT_EQ(std::strlen(longName.Name()), 2047u);
}

}  // namespace
