// The key cache over a hive with a line it cannot read, or that loses its key while the cache
// holds it: the rest of the hive reads as before, and nothing is written.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "CRegistry.h"
#include "HiveFixture.h"

namespace registry_cache_audit {

using namespace KyRegistry;

const char kKey[] = "Software\\LomarinRobotics";

std::string le32(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

class RegistryCacheAudit : public KyTest::HiveTest {
 protected:
  void garble() { std::ofstream(hive_, std::ios::app) << "this line is no hive line\n"; }
};

// The launcher's reads, over a hive with a line that cannot be read before or after its key:
// the key's flags read as written, a flag below an unreadable key line is not taken for one of
// them, and the failed write-back leaves the file as it was.
TEST_F(RegistryCacheAudit, AGarbledLineIsSkippedAndTheHiveIsLeftAlone) {
  const char* const damage[] = {
      "this line is no hive line\n",
      "[Software/LomarinRobotics\\xZZ]\n\"LOMARINSIM_STUDIO\"=4:\"\\x01\\x00\\x00\\x00\"\n",
      "[Software/LomarinRobotics] tail\n\"LOMARINSIM_STUDIO\"=1:\"1\\x00\"\n",
  };
  for (const char* line : damage) {
    for (const bool before : {true, false}) {
      SCOPED_TRACE(::testing::Message() << line << (before ? "before" : "after"));
      std::ofstream(hive_, std::ios::binary | std::ios::trunc)
          << "KY-REGISTRY 1\n"
          << (before ? line : "") << "[Software]\n[Software/LomarinRobotics]\n\"LOMARINSIM_CAMPUS\"=4:\"\\x01\\x00\\x00\\x00\"\n"
          << (before ? "" : line);
      const std::string content = KyTest::readFile(hive_);
      ASSERT_TRUE(CRegistry::KeyExists(kKey, user()));
      CRegistry cache;
      ASSERT_TRUE(cache.Open(kKey, user(), ACCESS_QUERY | ACCESS_SET));
      EXPECT_EQ(static_cast<uint32_t>(cache["LOMARINSIM_CAMPUS"]), 1u);
      EXPECT_EQ(static_cast<uint32_t>(cache["LOMARINSIM_STUDIO"]), 0u);
      cache["LOMARINSIM_VIEWER"] = 7u;  // the write-back fails silently
      EXPECT_EQ(static_cast<uint32_t>(cache["LOMARINSIM_VIEWER"]), 7u);
      EXPECT_EQ(KyTest::readFile(hive_), content);
    }
  }
}

TEST_F(RegistryCacheAudit, AHiveSpoiledOrAKeyDeletedWhileOpenKeepsTheCachedValues) {
  put(kKey, "LOMARINSIM_STUDIO", TYPE_DWORD, le32(1));
  put(kKey, "Name", TYPE_STRING, std::string("sim", 4));
  CRegistry cache;
  ASSERT_TRUE(cache.Open(kKey, user(), ACCESS_QUERY | ACCESS_SET));

  garble();
  const std::string spoiled = KyTest::readFile(hive_);
  EXPECT_TRUE(cache.Refresh()) << "the line is skipped";
  EXPECT_EQ(static_cast<uint32_t>(cache["LOMARINSIM_STUDIO"]), 1u);
  EXPECT_STREQ(static_cast<const char*>(cache["Name"]), "sim");
  EXPECT_EQ(static_cast<uint32_t>(cache["LOMARINSIM_CAMPUS"]), 0u);
  cache["Name"] = "other";  // the write-back fails silently; the entry keeps the new text
  EXPECT_STREQ(static_cast<const char*>(cache["Name"]), "other");
  EXPECT_EQ(KyTest::readFile(hive_), spoiled);

  // Mended, the hive takes writes again and the next load sees them.
  {
    std::string text = spoiled;
    text.erase(text.find("this line is no hive line\n"));
    std::ofstream(hive_, std::ios::binary | std::ios::trunc) << text;
  }
  put(kKey, "LOMARINSIM_CAMPUS", TYPE_STRING, std::string("1", 2));
  EXPECT_TRUE(cache.Refresh());
  EXPECT_EQ(static_cast<uint32_t>(cache["LOMARINSIM_CAMPUS"]), 1u);

  ASSERT_EQ(deleteKey(Hive::CurrentUser, kKey), SUCCESS);
  EXPECT_FALSE(cache.Refresh());
  EXPECT_EQ(static_cast<uint32_t>(cache["LOMARINSIM_STUDIO"]), 1u);
  EXPECT_EQ(static_cast<uint32_t>(cache["LOMARINSIM_CAMPUS"]), 1u);
}

}  // namespace registry_cache_audit
