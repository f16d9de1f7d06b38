/*
 * Drives the handle-based registry calls against a user hive kept in a text file and checks status
 * codes, value bytes and the text of the file itself. The fixture points KY_REGISTRY_USER at a
 * path in a new temporary folder, so a test begins with no hive file at all. Keys are opened or
 * created through handles, filled, then listed back with the enumerate helper, while path-based
 * calls and the KyPlatform wrappers confirm that both routes see one state. Some tests rewrite the
 * hive file directly, so handles that are already open must follow the new content.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "KyPlatform/Registry.h"
#include "KyRegistry/Registry.h"

namespace {

using namespace KyRegistry;

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The user hive is a file in a fresh temporary folder.
class RegistryHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char pattern[] = "/tmp/ky_reghandle_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    const char* saved = std::getenv("KY_REGISTRY_USER");
    // Kept apart from the text because a variable set to an empty string must be restored as set,
    // not removed.
    hadUser_ = saved != nullptr;
    savedUser_ = saved ? saved : "";
    hive_ = folder_ + "/hive.txt";
    ::setenv("KY_REGISTRY_USER", hive_.c_str(), 1);
  }
  // The folder gets its write permission back before the unlink, since a test may leave it at 0555
  // and removing an entry needs write access to the folder. rmdir succeeds only once the hive file
  // is gone.
  void TearDown() override {
    if (hadUser_) ::setenv("KY_REGISTRY_USER", savedUser_.c_str(), 1); else ::unsetenv("KY_REGISTRY_USER");
    ::chmod(folder_.c_str(), 0700);
    ::unlink(hive_.c_str());
    ::rmdir(folder_.c_str());
  }

  static Key user() { return rootKey(Hive::CurrentUser); }

  struct Entry {
    std::string name;
    uint32_t type = 0;
    // The exact bytes, including a text's closing zero where one was stored.
    std::string data;
  };
  // Needs a handle with query access and leaves it open. The checks are EXPECT because the fatal
  // ASSERT forms cannot be used in a function that returns a value.
  static std::vector<Entry> enumerate(Key key) {
    std::vector<Entry> out;
    uint32_t count = 0;
    EXPECT_EQ(countValues(key, &count), SUCCESS);
    for (uint32_t i = 0; i < count; ++i) {
      char name[300];
      std::vector<char> data(8192);
      // Both rooms go in as capacities and come back as lengths, so they are set afresh for each
      // index. The name length leaves out the closing zero, while the data length counts every
      // stored byte.
      uint32_t nameRoom = sizeof(name), dataRoom = static_cast<uint32_t>(data.size()), type = 0;
      EXPECT_EQ(enumValue(key, i, name, &nameRoom, &type, data.data(), &dataRoom), SUCCESS);
      EXPECT_EQ(nameRoom, std::strlen(name));
      out.push_back(Entry{name, type, std::string(data.data(), dataRoom)});
    }
    return out;
  }

  std::string folder_;
  std::string hive_;
  std::string savedUser_;
  bool hadUser_ = false;
};

TEST_F(RegistryHandleTest, HandlesEnumerateInWriteOrderAndSeeLaterWrites) {
  // Starts as a non-null dummy so that the null check below proves a failed open clears the
  // handle.
  Key key = reinterpret_cast<Key>(1);
  EXPECT_EQ(openKey(user(), "A\\B", ACCESS_QUERY, &key), NOT_FOUND);
  EXPECT_EQ(key, nullptr);
  ASSERT_EQ(openOrCreateKey(user(), "A\\B", ACCESS_QUERY | ACCESS_SET | ACCESS_CREATE_SUB_KEY, &key), SUCCESS);
  // Upper and lower case match, and a slash separates keys as a backslash does.
  EXPECT_EQ(keyExists(Hive::CurrentUser, "a/b"), SUCCESS);
  Key early = nullptr;
  ASSERT_EQ(openKey(user(), "a/B", ACCESS_QUERY, &early), SUCCESS);

  // Lengths are in bytes and include the closing zero, so "z" is 2.
  ASSERT_EQ(setKeyValue(key, "Zeta", TYPE_STRING, "z", 2), SUCCESS);
  ASSERT_EQ(setKeyValue(key, "alpha", TYPE_DWORD, "\x05\0\0\0", 4), SUCCESS);
  ASSERT_EQ(setKeyValue(key, "Mid", TYPE_BINARY, nullptr, 0), SUCCESS);
  // Differs from "Zeta" only in case, so it replaces that data. The entry keeps index 0 and its
  // first spelling, as the enumeration below shows.
  ASSERT_EQ(setKeyValue(key, "ZETA", TYPE_STRING, "zz", 3), SUCCESS) << "replaces in place";
  // The wrapper takes plain text and stores the closing zero itself: "v" is read back as 2 bytes.
  ASSERT_EQ(KyPlatform::setRegistryValue(true, "A\\B", "late", "v"), true);

  const std::vector<Entry> values = enumerate(early);
  ASSERT_EQ(values.size(), 4u) << "the earlier handle sees every later write";
  EXPECT_EQ(values[0].name, "Zeta");
  EXPECT_EQ(values[0].data, std::string("zz", 3));
  EXPECT_EQ(values[1].name, "alpha");
  EXPECT_EQ(values[1].type, static_cast<uint32_t>(TYPE_DWORD));
  EXPECT_EQ(values[2].name, "Mid");
  EXPECT_EQ(values[2].data, "");
  EXPECT_EQ(values[3].name, "late");
  EXPECT_EQ(values[3].data, std::string("v", 2));

  // Rooms: the name needs its zero; a short data room learns the size needed.
  char name[8];
  char data[8];
  // "Zeta" needs 5 bytes with its zero, so a room of 4 is one short.
  uint32_t nameRoom = 4, dataRoom = sizeof(data), type = 0;
  EXPECT_EQ(enumValue(early, 0, name, &nameRoom, &type, data, &dataRoom), MORE_DATA);
  nameRoom = 5;
  dataRoom = 2;
  EXPECT_EQ(enumValue(early, 0, name, &nameRoom, &type, data, &dataRoom), MORE_DATA);
  EXPECT_EQ(dataRoom, 3u);
  // A null data pointer asks for the size alone: the room of 0 is no error and comes back as 3.
  dataRoom = 0;
  EXPECT_EQ(enumValue(early, 0, name, &nameRoom, &type, nullptr, &dataRoom), SUCCESS) << "size only";
  EXPECT_EQ(dataRoom, 3u);
  EXPECT_EQ(nameRoom, 4u);
  EXPECT_STREQ(name, "Zeta");
  nameRoom = sizeof(name);
  // Four values take indexes 0 to 3, so 4 is the first past the end.
  EXPECT_EQ(enumValue(early, 4, name, &nameRoom, &type, data, &dataRoom), NO_MORE_ITEMS);

  // Below an open key, and the roots.
  Key child = nullptr;
  ASSERT_EQ(openOrCreateKey(key, "C", ACCESS_QUERY, &child), SUCCESS) << "created below A/B";
  EXPECT_EQ(keyExists(Hive::CurrentUser, "A/B/C"), SUCCESS);
  Key child2 = nullptr;
  // Rights belong to the handle: child was opened for query only, although key, its parent, may
  // create sub-keys.
  EXPECT_EQ(openOrCreateKey(child, "D", ACCESS_QUERY, &child2), ACCESS_DENIED) << "parent lacks create access";
  uint32_t count = 0;
  // The predefined root handle serves as a parent for opening keys but is refused for counting
  // values; closing it still reports success.
  EXPECT_EQ(countValues(user(), &count), BAD_HANDLE);
  EXPECT_EQ(closeKey(user()), SUCCESS);
  EXPECT_EQ(closeKey(nullptr), BAD_HANDLE);
  for (Key k : {key, early, child}) EXPECT_EQ(closeKey(k), SUCCESS);
}

TEST_F(RegistryHandleTest, AccessBitsAreEnforced) {
  // Two handles on one key with separate rights: each must be refused what the other may do.
  Key reader = nullptr;
  Key writer = nullptr;
  ASSERT_EQ(openOrCreateKey(user(), "K", ACCESS_QUERY, &reader), SUCCESS);
  ASSERT_EQ(openKey(user(), "K", ACCESS_SET, &writer), SUCCESS);
  uint32_t count = 0;
  EXPECT_EQ(setKeyValue(reader, "v", TYPE_DWORD, "\0\0\0\0", 4), ACCESS_DENIED);
  EXPECT_EQ(countValues(writer, &count), ACCESS_DENIED);
  EXPECT_EQ(setKeyValue(writer, "v", TYPE_DWORD, "\0\0\0\0", 4), SUCCESS);
  EXPECT_EQ(countValues(reader, &count), SUCCESS);
  EXPECT_EQ(count, 1u);
  closeKey(reader);
  closeKey(writer);

  // A hive the process cannot write: only query opens succeed. Run by "nobody" when root.
  ASSERT_EQ(::chmod(hive_.c_str(), 0444), 0);
  ASSERT_EQ(::chmod(folder_.c_str(), 0555), 0);
  const std::string before = readFile(hive_);
  // The child can give up root for good without affecting the test process. This matters because
  // root is not held back by the file modes set above.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The group goes first, since after setuid the process may no longer change it. Exit code 100
    // cannot be confused with the failure bits, which add up to 15 at most.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(100);
    // Results travel in the exit code because a gtest failure recorded in the child would not
    // reach the parent.
    int failures = 0;
    Key k = nullptr;
    if (openKey(user(), "K", ACCESS_QUERY, &k) != SUCCESS) failures |= 1;
    closeKey(k);
    // k still holds the handle closed above, so this also checks that a refused open resets it to
    // null.
    if (openKey(user(), "K", ACCESS_SET, &k) != ACCESS_DENIED || k) failures |= 2;
    if (openKey(user(), "K", ACCESS_CREATE_SUB_KEY, &k) != ACCESS_DENIED) failures |= 4;
    if (openOrCreateKey(user(), "New", ACCESS_QUERY, &k) != ACCESS_DENIED) failures |= 8;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "bit 1 query, 2 set, 4 create sub-key, 8 create";
  EXPECT_EQ(readFile(hive_), before);
}

TEST_F(RegistryHandleTest, TypedValuesSurviveReloadAndTextsStayReadable) {
  std::string allBytes;
  for (int b = 0; b < 256; ++b) allBytes += static_cast<char>(b);
  // Explicit lengths keep the embedded zeros. The data includes quotes, a bracket and 5000
  // newlines, which would upset a line-based file if written raw; there is also a type number
  // outside the named ones, a text with no bytes at all and a value with an empty name.
  const std::vector<Entry> written{
      {"Greeting", TYPE_STRING, std::string("hello", 6)},
      {"Path", TYPE_EXPAND_STRING, std::string("%HOME%\\x", 8)},
      {"Raw", TYPE_BINARY, allBytes},
      {"Number", TYPE_DWORD, std::string("\x01\x02\x03\x04", 4)},
      {"List", TYPE_MULTI_STRING, std::string("a\0\"b]\0\0", 7)},
      {"Big", TYPE_QWORD, std::string("\xff\0\0\0\0\0\0\x80", 8)},
      {"Odd", 0xFFFFFFFFu, "x"},
      {"Long", TYPE_BINARY, std::string(5000, '\n')},
      {"Empty", TYPE_STRING, ""},
      {"", TYPE_DWORD, std::string(4, '\0')},
  };
  Key key = nullptr;
  ASSERT_EQ(openOrCreateKey(user(), "Software\\Typed", ACCESS_SET, &key), SUCCESS);
  for (const Entry& e : written)
    ASSERT_EQ(setKeyValue(key, e.name.c_str(), e.type, e.data.data(), static_cast<uint32_t>(e.data.size())), SUCCESS);
  closeKey(key);

  ASSERT_EQ(openKey(user(), "Software\\Typed", ACCESS_QUERY, &key), SUCCESS);
  const std::vector<Entry> read = enumerate(key);
  closeKey(key);
  ASSERT_EQ(read.size(), written.size());
  // Compared index by index, so the order of writing has to survive as well.
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].name, written[i].name) << i;
    EXPECT_EQ(read[i].type, written[i].type) << i;
    EXPECT_EQ(read[i].data, written[i].data) << i;
  }
  // The wrapper ignores case in the name and drops the closing zero: 6 stored bytes come back as
  // "hello".
  EXPECT_EQ(KyPlatform::getRegistryValue(true, "Software\\Typed", "greeting"), "hello");
  EXPECT_NE(readFile(hive_).find("\"Greeting\"=1:\"hello\\x00\"\n"), std::string::npos) << "texts stay readable";
}

// A line that cannot be read is skipped wherever it stands: every other key and value reads as
// before, through paths and through handles. A write would drop the line, so writes fail with
// BAD_HIVE and the file stays as it is.
TEST_F(RegistryHandleTest, AGarbledLineIsSkippedAndWritesLeaveTheFileAlone) {
  // The header and the K lines end in \r\n, the L lines in \n, so both endings must be accepted in
  // one file.
  const std::string head = "KY-REGISTRY 1\r\n";
  const std::string keyK = "[K]\r\n\"v\"=4:\"\\x01\\x00\\x00\\x00\"\r\n";
  const std::string keyL = "[L]\n\"w\"=1:\"x\\x00\"\n";
  // Each entry breaks one rule of the format, for example a type that is negative or, like
  // 99999999999, beyond 32 bits. The last two need explicit lengths because they contain zero
  // bytes.
  const std::vector<std::string> bad{
      "garbage line\n",
      "[K\n",
      "[a//b]\n",
      "[K] tail\n",
      "\"v\"=x:\"d\"\n",
      "\"v\"=-1:\"d\"\n",
      "\"v\"=99999999999:\"d\"\n",
      "\"v\"=1:\"bad\\xZZ\"\n",
      "\"v\"=1:\"d\" tail\n",
      "\"v\"=1\n",
      "\"v\"=1:\"unterminated\n",
      std::string("\0\x01\xff\n", 4),
      std::string("\"v\"=1:\"d\"\0\n", 11),
  };
  std::ofstream(hive_, std::ios::binary) << head << keyK << keyL;
  // Opened once on the clean file and held through all the rewrites below.
  Key intact = nullptr;
  ASSERT_EQ(openKey(user(), "K", ACCESS_QUERY, &intact), SUCCESS);

  for (const std::string& line : bad) {
    // The bad line stands before the first key, between the two keys, and at the end.
    for (const std::string& content : {head + line + keyK + keyL, head + keyK + line + keyL, head + keyK + keyL + line}) {
      SCOPED_TRACE(::testing::Message() << "line " << ::testing::PrintToString(line) << " in "
                                        << ::testing::PrintToString(content));
      std::ofstream(hive_, std::ios::binary | std::ios::trunc) << content;

      Key k = nullptr;
      Key l = nullptr;
      // Opening with set access succeeds even here; the refusal comes only when something is
      // written.
      ASSERT_EQ(openKey(user(), "K", ACCESS_QUERY | ACCESS_SET, &k), SUCCESS);
      ASSERT_EQ(openKey(user(), "l", ACCESS_QUERY, &l), SUCCESS);
      const std::vector<Entry> inK = enumerate(k);
      ASSERT_EQ(inK.size(), 1u);
      EXPECT_EQ(inK[0].name, "v");
      EXPECT_EQ(inK[0].data, std::string("\x01\0\0\0", 4));
      const std::vector<Entry> inL = enumerate(l);
      ASSERT_EQ(inL.size(), 1u);
      EXPECT_EQ(inL[0].name, "w");
      uint32_t count = 0;
      EXPECT_EQ(countValues(intact, &count), SUCCESS) << "a key opened before reads on";
      EXPECT_EQ(count, 1u);
      EXPECT_EQ(KyPlatform::getRegistryValue(true, "L", "W"), "x");
      std::vector<std::string> subKeys;
      ASSERT_EQ(getSubKeys(Hive::CurrentUser, "", subKeys), SUCCESS);
      // "[a//b]" must not show up as a sub-key.
      EXPECT_EQ(subKeys, (std::vector<std::string>{"K", "L"}));

      Key opened = nullptr;
      EXPECT_EQ(openOrCreateKey(user(), "K", ACCESS_QUERY | ACCESS_SET, &opened), SUCCESS) << "exists: nothing to write";
      closeKey(opened);
      opened = nullptr;
      // From here every route that would change the file is tried: handles, paths and the wrapper,
      // which passes the same code out through its error argument.
      EXPECT_EQ(openOrCreateKey(user(), "New", ACCESS_QUERY | ACCESS_SET, &opened), BAD_HIVE);
      EXPECT_EQ(opened, nullptr);
      EXPECT_EQ(setKeyValue(k, "v", TYPE_STRING, "y", 1), BAD_HIVE);
      EXPECT_EQ(setValue(Hive::CurrentUser, "K", Value{"w", TYPE_STRING, "x"}), BAD_HIVE);
      EXPECT_EQ(deleteValue(Hive::CurrentUser, "L", "w"), BAD_HIVE);
      EXPECT_EQ(deleteKey(Hive::CurrentUser, "L"), BAD_HIVE);
      EXPECT_EQ(createKey(Hive::CurrentUser, "New"), BAD_HIVE);
      int32_t error = 0;
      EXPECT_FALSE(KyPlatform::setRegistryValue(true, "K", "w", "x", &error));
      EXPECT_EQ(error, BAD_HIVE);
      EXPECT_EQ(readFile(hive_), content) << "left as it is";
      closeKey(k);
      closeKey(l);
    }
  }
  closeKey(intact);
}

// The values below a key line that cannot be read belong to that key: they are skipped with
// it, not read as values of the key above.
TEST_F(RegistryHandleTest, ValuesOfAnUnreadableKeyLineAreNotCreditedToAnotherKey) {
  for (const char* badKey : {"[Soft\\xZZ]\n", "[Soft//Ware]\n", "[Soft] tail\n", "[Soft\n"}) {
    SCOPED_TRACE(badKey);
    // "top" stands above the first key line and so belongs to the root. "stray" follows the bad
    // key line; credited to K, it would make K's count 2.
    std::ofstream(hive_, std::ios::binary | std::ios::trunc)
        << "KY-REGISTRY 1\n\"top\"=1:\"t\"\n[K]\n\"v\"=1:\"k\"\n" << badKey << "\"stray\"=1:\"s\"\n[L]\n\"w\"=1:\"l\"\n";
    for (const char* key : {"", "K", "L"}) {
      Key handle = nullptr;
      // An empty path yields a handle on the root whose values can be counted, unlike the
      // predefined root handle itself.
      ASSERT_EQ(openKey(user(), key, ACCESS_QUERY, &handle), SUCCESS) << key;
      const std::vector<Entry> values = enumerate(handle);
      EXPECT_EQ(values.size(), 1u) << key;
      for (const Entry& e : values) EXPECT_NE(e.name, "stray") << key;
      closeKey(handle);
      Value value;
      EXPECT_EQ(getValue(Hive::CurrentUser, key, "stray", value), NOT_FOUND) << key;
    }
    std::vector<std::string> subKeys;
    ASSERT_EQ(getSubKeys(Hive::CurrentUser, "", subKeys), SUCCESS);
    EXPECT_EQ(subKeys, (std::vector<std::string>{"K", "L"}));
  }
}

TEST_F(RegistryHandleTest, DeletedKeysAreReported) {
  Key key = nullptr;
  ASSERT_EQ(openOrCreateKey(user(), "Gone", ACCESS_QUERY | ACCESS_SET, &key), SUCCESS);
  ASSERT_EQ(deleteKey(Hive::CurrentUser, "Gone"), SUCCESS);
  uint32_t count = 0;
  // The handle outlives its key, and calls through it give KEY_DELETED, not NOT_FOUND or
  // BAD_HANDLE.
  EXPECT_EQ(countValues(key, &count), KEY_DELETED);
  EXPECT_EQ(setKeyValue(key, "v", TYPE_STRING, "", 0), KEY_DELETED);
  EXPECT_EQ(keyExists(Hive::CurrentUser, "Gone"), NOT_FOUND) << "a write to a deleted key does not bring it back";
  closeKey(key);
}

}  // namespace
