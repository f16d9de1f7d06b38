// The coincident-contact merge of the reduction against its definition: every slot tested against
// every later one, the last contact filling a freed slot. The library finds the coincident pairs
// through a sort and replays these moves; the kept contacts and their order must be the same, bit
// for bit, over random contact sets full of near-coincident contacts.
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "../support/zanc_test_util.h"

namespace {

// The merge as it was first written, kept here only as the reference.
namespace Reference {

enum class Rule { kNormalDeeper, kDeeper, kShallower };

bool replaces(Rule rule, const ZancContact& i, const ZancContact& j) {
  switch (rule) {
    case Rule::kNormalDeeper:
      if (i.surfaceIndex == j.surfaceIndex) return j.separation < i.separation;
      return j.surfaceIndex != -1;
    case Rule::kDeeper:
      return j.separation < i.separation;
    case Rule::kShallower:
      return j.separation > i.separation;
  }
  return false;
}

int32_t merge(ZancContact* contacts, int32_t count, const double* n, double tolerance, Rule rule) {
  const double cosine = gZancContactMergeCosine;
  for (int32_t i = 0; i < count; ++i) {
    int32_t j = i + 1;
    while (j < count) {
      const ZancContact& a = contacts[i];
      const ZancContact& b = contacts[j];
      const double dx = b.position[0] - a.position[0], dy = b.position[1] - a.position[1],
                   dz = b.position[2] - a.position[2];
      const double along = dx * n[0] + dy * n[1] + dz * n[2];
      const double ex = dx - along * n[0], ey = dy - along * n[1], ez = dz - along * n[2];
      const double dot = a.normal[0] * b.normal[0] + a.normal[1] * b.normal[1] + a.normal[2] * b.normal[2];
      if (ex * ex + ey * ey + ez * ez < tolerance && dot > cosine) {
        --count;
        if (replaces(rule, contacts[i], contacts[j])) contacts[i] = contacts[j];
        contacts[j] = contacts[count];
      } else {
        ++j;
      }
    }
  }
  return count;
}

}  // namespace Reference

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool sameContact(const ZancContact& a, const ZancContact& b) {
  for (int k = 0; k < 3; ++k)
    if (!sameBits(a.position[k], b.position[k]) || !sameBits(a.normal[k], b.normal[k])) return false;
  return sameBits(a.separation, b.separation) && sameBits(a.volume, b.volume) && a.dimension0 == b.dimension0 &&
         a.dimension1 == b.dimension1 && a.surfaceIndex == b.surfaceIndex && a.index1 == b.index1 &&
         a.index2 == b.index2 && a.model0 == b.model0 && a.model1 == b.model1 && a.pair == b.pair;
}

class ContactMerge : public KyTest::LogTest {
 protected:
  void SetUp() override {
    saved_[0] = gZancContactMergeDistanceSquared;
    saved_[1] = gZancContactMergeCosine;
  }
  void TearDown() override {
    gZancContactMergeDistanceSquared = saved_[0];
    gZancContactMergeCosine = saved_[1];
  }

 private:
  double saved_[2] = {};
};

// Contacts drawn around a few base points at distances near the merge distance, with normals near
// the reduction normal or off it, mixed depths and surfaces; now and then a coordinate that is not
// finite, or a reduction normal that is not of unit length.
struct Draw {
  std::vector<ZancContact> contacts;
  double normal[3];
  bool unitNormal;
};

Draw drawContacts(std::mt19937_64& rng, double mergeDistance) {
  std::uniform_real_distribution<double> u(0.0, 1.0);
  std::normal_distribution<double> g(0.0, 1.0);
  auto unit = [&](double* v) {
    const double l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    for (int k = 0; k < 3; ++k) v[k] /= l;
  };
  Draw d;
  double n[3] = {g(rng), g(rng), g(rng)};
  unit(n);
  const int count = rng() % 12 == 0 ? 60 + static_cast<int>(rng() % 20) : 1 + static_cast<int>(rng() % 48);
  const int bases = 1 + static_cast<int>(rng() % static_cast<unsigned>(count));
  const double scale = rng() % 3 == 0 ? 100.0 : 1.0;
  std::vector<double> base(3 * static_cast<size_t>(bases));
  for (double& x : base) x = scale * (2.0 * u(rng) - 1.0);
  static const double kJitter[] = {0.0, 0.3, 0.99, 1.0, 1.01, 3.0};
  d.contacts.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    ZancContact& c = d.contacts[static_cast<size_t>(i)];
    c = ZancContact{};
    const double* b = &base[3 * (rng() % static_cast<unsigned>(bases))];
    const double jitter = mergeDistance * kJitter[rng() % 6];
    const double lift = rng() % 2 ? 0.02 * g(rng) : 0.0;  // along the normal: does not keep contacts apart
    for (int k = 0; k < 3; ++k) c.position[k] = b[k] + jitter * g(rng) + lift * n[k];
    const double wobble = rng() % 4 == 0 ? 0.2 : 0.0;
    for (int k = 0; k < 3; ++k) c.normal[k] = n[k] + wobble * g(rng);
    unit(c.normal);
    c.separation = rng() % 4 == 0 ? -0.01 : -0.05 * u(rng);
    c.volume = u(rng);
    c.surfaceIndex = static_cast<int16_t>(static_cast<int>(rng() % 3) - 1);
    c.dimension0 = static_cast<uint8_t>(rng());
    c.dimension1 = static_cast<uint8_t>(rng());
    c.index1 = i;
    c.index2 = static_cast<int32_t>(rng() % 5);
  }
  if (rng() % 25 == 0) d.contacts[rng() % static_cast<unsigned>(count)].position[rng() % 3] = NAN;
  if (rng() % 25 == 0) d.contacts[rng() % static_cast<unsigned>(count)].position[rng() % 3] = INFINITY;
  d.unitNormal = rng() % 10 != 0;
  for (int k = 0; k < 3; ++k) d.normal[k] = d.unitNormal ? n[k] : 2.0 * n[k];
  return d;
}

TEST_F(ContactMerge, SameContactsInTheSameOrderAsTheFullMerge) {
  std::mt19937_64 rng(20261212);
  int merged = 0, fastSets = 0;
  for (int set = 0; set < 4000; ++set) {
    const bool strict = set % 2 == 0;
    const bool patch = set % 4 >= 2;
    gZancContactMergeDistanceSquared = set % 3 == 0 ? 1e-4 : 1e-6;
    gZancContactMergeCosine = set % 5 == 0 ? 0.5 : 0.9900000095367432;
    const double tolerance = strict ? 1e-7 : gZancContactMergeDistanceSquared;
    Draw d = drawContacts(rng, std::sqrt(tolerance));
    const int32_t count = static_cast<int32_t>(d.contacts.size());
    SCOPED_TRACE(testing::Message() << "set " << set << ", " << count << " contacts");

    // Above eight contacts the reduction hands the merged contacts out as they are.
    ZancRequest request{};
    request.contactMaxCount = 100;
    request.reductionMode = patch ? 1 : 2;
    std::vector<ZancContact> mine = d.contacts, out(static_cast<size_t>(count));
    const int32_t kept =
        ZancContactReduce(d.normal, mine.data(), count, out.data(), count, &request, nullptr, strict ? 1 : 0);

    std::vector<ZancContact> theirs = d.contacts;
    for (ZancContact& c : theirs) c.volume = 0.0;
    // Patch mode needs room for three contacts; below that the reduction runs in the normal mode.
    const Reference::Rule rule = patch && count >= 3 ? Reference::Rule::kShallower
                                 : strict ? Reference::Rule::kDeeper
                                          : Reference::Rule::kNormalDeeper;
    const int32_t expected =
        count == 1 ? 1 : Reference::merge(theirs.data(), count, d.normal, tolerance, rule);

    ASSERT_EQ(kept, expected);
    for (int32_t i = 0; i < kept; ++i) {
      ASSERT_TRUE(sameContact(out[static_cast<size_t>(i)], theirs[static_cast<size_t>(i)])) << "contact " << i;
      ASSERT_TRUE(sameContact(mine[static_cast<size_t>(i)], theirs[static_cast<size_t>(i)])) << "in place " << i;
    }
    merged += count - kept;
    fastSets += count <= 64 && d.unitNormal;
  }
  // The sets must merge a lot, on both paths of the library's merge.
  EXPECT_GT(merged, 20000);
  EXPECT_GT(fastSets, 3000);
}

}  // namespace
