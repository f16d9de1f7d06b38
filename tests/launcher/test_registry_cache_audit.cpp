// The key cache over a hive that turns unreadable or loses its key while the cache holds it:
// reads fail, the cached values stay as they were, and nothing is written.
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

TEST_F(RegistryCacheAudit, AnUnreadableHiveOpensNothingAndIsLeftAlone) {
  put(kKey, "LOMARINSIM_STUDIO", TYPE_DWORD, le32(1));
  garble();
  const std::string before = KyTest::readFile(hive_);
  EXPECT_FALSE(CRegistry::KeyExists(kKey, user()));
  CRegistry cache;
  EXPECT_FALSE(cache.Open(kKey, user(), ACCESS_QUERY | ACCESS_SET));
  EXPECT_EQ(static_cast<uint32_t>(cache["LOMARINSIM_STUDIO"]), 0u);
  cache["LOMARINSIM_STUDIO"] = 7u;  // no key open: nothing to write to
  EXPECT_EQ(KyTest::readFile(hive_), before);
}

TEST_F(RegistryCacheAudit, AHiveSpoiledOrAKeyDeletedWhileOpenKeepsTheCachedValues) {
  put(kKey, "LOMARINSIM_STUDIO", TYPE_DWORD, le32(1));
  put(kKey, "Name", TYPE_STRING, std::string("sim", 4));
  CRegistry cache;
  ASSERT_TRUE(cache.Open(kKey, user(), ACCESS_QUERY | ACCESS_SET));

  garble();
  const std::string spoiled = KyTest::readFile(hive_);
  EXPECT_FALSE(cache.Refresh());
  EXPECT_EQ(static_cast<uint32_t>(cache["LOMARINSIM_STUDIO"]), 1u);
  EXPECT_STREQ(static_cast<const char*>(cache["Name"]), "sim");
  EXPECT_EQ(static_cast<uint32_t>(cache["LOMARINSIM_CAMPUS"]), 0u);
  cache["Name"] = "other";  // the write-back fails silently; the entry keeps the new text
  EXPECT_STREQ(static_cast<const char*>(cache["Name"]), "other");
  EXPECT_EQ(KyTest::readFile(hive_), spoiled);

  // Mended, the next load sees the hive again.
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
