/*
 * Pins three MurmurHash3 variants and CRC32 to fixed results, and KyUuid to its text form, its
 * rejection of bad text, its name-based and random values and its order. The hash variants run
 * through one helper that condenses 256 hashes into a single number, so a change in the handling
 * of some key length shows up there. The expected numbers are part of the contract: a failure
 * means that the output changed, not that the constants need an update.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "KyPlatform/KyHash.h"
#include "KyPlatform/KyUuid.h"
#include "KyTestSupport.h"

namespace {

using HashFn = void (*)(const void*, int, uint32_t, void*);

// The published verification: hash keys 0..255 bytes long with seed 256 - length, then hash the
// concatenated results with seed 0; the first four bytes, little-endian.
uint32_t verificationValue(HashFn hash, int hashBytes) {
  uint8_t key[256];
  // One slot of hashBytes for each key length from 0 to 255.
  std::vector<uint8_t> hashes(static_cast<size_t>(hashBytes) * 256);
  std::vector<uint8_t> final(static_cast<size_t>(hashBytes));
  for (int i = 0; i < 256; ++i) {
    key[i] = static_cast<uint8_t>(i);
    // The key is the first i bytes, so key[i], set just above, is first hashed in the next round.
    // Round 0 hashes an empty key with seed 256, round 3 the bytes 0, 1, 2 with seed 253.
    hash(key, i, static_cast<uint32_t>(256 - i), &hashes[static_cast<size_t>(i * hashBytes)]);
  }
  hash(hashes.data(), hashBytes * 256, 0, final.data());
  // Built by shifts, the value does not depend on the machine's byte order: the bytes E3 7E F5 B0
  // give 0xB0F57EE3.
  return uint32_t(final[0]) | uint32_t(final[1]) << 8 | uint32_t(final[2]) << 16 | uint32_t(final[3]) << 24;
}

TEST(MurmurHash3, ReferenceVerificationValues) {
  // The second argument must be the variant's output size in bytes, 4 for 32 bits and 16 for 128,
  // as it sizes the buffers that the hash writes to.
  EXPECT_EQ(verificationValue(MurmurHash3_x86_32, 4), 0xB0F57EE3u);
  EXPECT_EQ(verificationValue(MurmurHash3_x86_128, 16), 0xB3ECE62Au);
  EXPECT_EQ(verificationValue(MurmurHash3_x64_128, 16), 0x6384BA69u);
}

TEST(MurmurHash3, EmptyKeyAndUnalignedInput) {
  // Starts at 1 so that the expected 0 proves the function wrote its result.
  uint32_t h = 1;
  MurmurHash3_x86_32("", 0, 0, &h);
  EXPECT_EQ(h, 0u);
  MurmurHash3_x86_32("", 0, 1, &h);
  EXPECT_EQ(h, 0x514E28B7u);

  // The same bytes at an odd address hash the same.
  alignas(16) uint8_t buffer[64];
  for (int i = 0; i < 64; ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 3);
  uint8_t aligned[40], unaligned[40];
  // 37 bytes are two blocks of 16 and a tail of 5, so both the block loop and the tail read from
  // the odd address.
  MurmurHash3_x64_128(buffer + 1, 37, 9, unaligned);
  std::vector<uint8_t> copy(buffer + 1, buffer + 38);
  MurmurHash3_x64_128(copy.data(), 37, 9, aligned);
  // The hash fills 16 bytes, so the rest of the two arrays is not compared.
  EXPECT_EQ(std::memcmp(aligned, unaligned, 16), 0);
}

TEST(CRC32, CheckValueWholeAndChained) {
  const char* text = "123456789";
  // The result is signed: 0xCBF43926 is 3421780262, and less 2^32 that is -873187034.
  EXPECT_EQ(Ky::calculateCRC32(text, 9, 0), -873187034);
  EXPECT_EQ(static_cast<uint32_t>(Ky::calculateCRC32(text, 9, 0)), 0xCBF43926u);
  const int32_t first = Ky::calculateCRC32(text, 4, 0);
  // Passing the first part's result as the start value continues the sum, so 4 and 5 bytes give
  // the same as 9 at once.
  EXPECT_EQ(Ky::calculateCRC32(text + 4, 5, first), -873187034);
  EXPECT_EQ(Ky::calculateCRC32(text, 0, 0), 0);
}

class KyUuidTest : public KyTest::LogTest {};

TEST_F(KyUuidTest, ParsesPrintsAndRejects) {
  const KySim::KyUuid ns("{E27A6542-B17C-4A04-83A6-882EEACA5A9B}");
  EXPECT_EQ(ns.toString(), "e27a6542-b17c-4a04-83a6-882eeaca5a9b");
  EXPECT_EQ(KySim::KyUuid("E27A6542B17C4A0483A6882EEACA5A9B"), ns);
  EXPECT_FALSE(ns.isNull());

  // Besides plain words and empty text: one digit too few, one too many, and a letter that is not
  // hexadecimal.
  struct Case {
    const char* text;
  } bad[] = {{"not a uuid"}, {"E27A6542-B17C-4A04-83A6-882EEACA5A9"}, {"E27A6542-B17C-4A04-83A6-882EEACA5A9BB"},
             {"G27A6542-B17C-4A04-83A6-882EEACA5A9B"}, {""}};
  for (const Case& c : bad) {
    // Cleared in each round, so the message found below belongs to this text and not to an earlier
    // one.
    log.clear();
    const KySim::KyUuid u(c.text);
    EXPECT_TRUE(u.isNull()) << c.text;
    EXPECT_EQ(u, KySim::KyUuid::NullUuid());
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, std::string("KyUuid: '") + c.text +
                                                   "' is not a valid UUID. Use KyUuid::createFromName()\n"))
        << c.text;
  }
}

TEST(KyUuid, NameBasedAndRandom) {
  EXPECT_EQ(KySim::KyUuid::createFromName("abc").toString(), "c4aaa8a0-4107-59f2-b662-ab59343a21fe");
  EXPECT_EQ(KySim::KyUuid::createFromName("abc"), KySim::KyUuid::createFromName("abc"));
  // A name that is itself a UUID is parsed, not hashed, and comes back without braces.
  EXPECT_EQ(KySim::KyUuid::createFromName("{e27a6542-b17c-4a04-83a6-882eeaca5a9b}").toString(),
            "e27a6542-b17c-4a04-83a6-882eeaca5a9b");

  KySim::KyUuid a, b;
  EXPECT_NE(a, b);
  EXPECT_TRUE(a < b || a > b);
  EXPECT_EQ(a.getBytes()[6] >> 4, 4);  // version 4
  const KySim::KyUuid copy(a);
  EXPECT_EQ(copy, a);  // reading made a's value, and it stays
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) seen.insert(KySim::KyUuid().toString());
  // The set drops duplicates, so 100 entries mean 100 distinct values.
  EXPECT_EQ(seen.size(), 100u);
}

TEST(KyUuid, OrderIsBytewiseUnsigned) {
  uint8_t low[16] = {}, high[16] = {};
  high[0] = 0x80;
  low[15] = 0xFF;
  // Fails if bytes compare as signed, where 0x80 is -128 and sorts below 0, or if the comparison
  // starts from the last byte, where low holds the larger value.
  EXPECT_LT(KySim::KyUuid(low), KySim::KyUuid(high));
  EXPECT_GT(KySim::KyUuid(high), KySim::KyUuid(low));
}

}  // namespace
