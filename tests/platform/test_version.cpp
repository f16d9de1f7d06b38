/*
 * Checks how KyVersion reads, orders and prints versions of up to four numbers. A table drives
 * parse with good and bad texts, then the string constructor is held to the same rules. The second
 * test covers the current release, compare, and the text after assignment and copying.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "KyPlatform/KyVersion.h"

namespace {

using Ky::KyVersion;

TEST(VersionTest, ParseTable) {
  struct Case {
    const char* text;
    bool ok;
    int32_t major, minor, servicePack, build;
  };
  // Missing numbers read as 0, and one trailing dot is allowed, but an empty number before a
  // further one is an error.
  const Case cases[] = {
      {"2020.3.0.68", true, 2020, 3, 0, 68},
      {"3.1", true, 3, 1, 0, 0},
      {"3.1.", true, 3, 1, 0, 0},
      {"1.2.3.4.5", true, 1, 2, 3, 4},
      {"1.2.3.4.x", true, 1, 2, 3, 4},  // nothing after the fourth number is read
      {"", true, 0, 0, 0, 0},
      {"3..1", false, 0, 0, 0, 0},
      {".3", false, 0, 0, 0, 0},
      {"3a", false, 0, 0, 0, 0},
      {"a3", false, 0, 0, 0, 0},
      // Each number must fit a signed 32-bit field; none wraps into another version.
      {"2147483647.0.0.1", true, 2147483647, 0, 0, 1},
      {"000000000000002.1", true, 2, 1, 0, 0},
      {"1.2.3.4.99999999999", true, 1, 2, 3, 4},
      {"99999999999", false, 0, 0, 0, 0},
      {"4294967296.1", false, 0, 0, 0, 0},
      {"2147483648", false, 0, 0, 0, 0},
      {"1.2.3.4294967295", false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Starts from values no row expects, so a failed parse that wrote even one field would show.
    KyVersion out(9, 9, 9, 9, "keep");
    out.toString();
    EXPECT_EQ(KyVersion::parse(c.text, &out), c.ok) << c.text;
    // Without a target, parse only validates and must give the same verdict.
    EXPECT_EQ(KyVersion::parse(c.text, nullptr), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out.major, c.major) << c.text;
      EXPECT_EQ(out.minor, c.minor) << c.text;
      EXPECT_EQ(out.servicePack, c.servicePack) << c.text;
      EXPECT_EQ(out.build, c.build) << c.text;
      EXPECT_EQ(out.name, "keep");
    } else {
      EXPECT_EQ(out.toString(), "9.9.9.9") << "untouched: " << c.text;
    }
  }
  // The constructor returns no verdict: a text that parse rejects gives 0.0.0.0.
  EXPECT_EQ(KyVersion("3a").toString(), "0.0.0.0");
  EXPECT_EQ(KyVersion("5.6").toString(), "5.6.0.0");
  EXPECT_EQ(KyVersion("2147483648").toString(), "0.0.0.0");
}

TEST(VersionTest, ThisReleaseCompareAndText) {
  EXPECT_STREQ(Ky::KyGetVersion(), "2020.3.0.68");
  const KyVersion current;
  EXPECT_EQ(current.toString(), "2020.3.0.68");
  EXPECT_EQ(current.name, "2020a");
  EXPECT_EQ(KyVersion::KalyraVersion.toString(), Ky::KyGetVersion());
  EXPECT_EQ(KyVersion::KalyraVersion.name, "2020a");

  // Build (68 against 12) and name differ, yet the result is 0: neither takes part in the order.
  EXPECT_EQ(KyVersion::compare(KyVersion(2020, 3, 0, 68, ""), KyVersion(2020, 3, 0, 12, "other")), 0);
  // The minor number decides, 2 against 3, before service pack 5 against 0 is looked at.
  EXPECT_EQ(KyVersion::compare(KyVersion(2020, 2, 5, 0, ""), KyVersion(2020, 3, 0, 0, "")), -1);
  EXPECT_EQ(KyVersion::compare(KyVersion(2021, 0, 0, 0, ""), KyVersion(2020, 9, 9, 9, "")), 1);
  EXPECT_EQ(KyVersion::compare(KyVersion(-1, 0, 0, 0, ""), KyVersion(0, 0, 0, 0, "")), -1) << "signed order";

  KyVersion v(1, 2, 3, 4, "a");
  EXPECT_EQ(v.toString(), "1.2.3.4");
  v = KyVersion(5, 6, 7, 8, "b");
  EXPECT_EQ(v.toString(), "5.6.7.8");
  EXPECT_EQ(v.name, "b");
  const KyVersion& self = v;
  v = self;
  EXPECT_EQ(v.toString(), "5.6.7.8");
  KyVersion copy(v);
  EXPECT_TRUE(copy.text.empty());
  EXPECT_EQ(copy.toString(), "5.6.7.8");
  // The bits of -1 read as unsigned 32-bit give 4294967295, although compare takes the same field
  // as negative.
  EXPECT_EQ(KyVersion(-1, 0, 0, 0, "").toString(), "4294967295.0.0.0") << "unsigned text";
}

}  // namespace
