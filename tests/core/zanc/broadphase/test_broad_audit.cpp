// The space's pair bookkeeping against brute force: enabled pair counts, and pair data through the
// space API, over random insertions (static ones among them), removals, moves and disables.
#include <random>
#include <set>

#include "KyTestSupport.h"
#include "../support/zanc_test_util.h"
#include "test_broad_util.h"

using namespace BroadTest;

namespace {

// Keeps a plain model of the space next to it: which boxes are in and which pairs are disabled.
// After each phase of 12 random steps, every pair is worked out again from the bounds and compared
// with the space's answers.
TEST(BroadAudit, EnabledPairCountAndApiAgreeWithBruteForce) {
  std::mt19937 rng(7);
  auto uniform = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  SpacePtr s(makeSpace(7, 8, 16));
  std::vector<BoxModel> models(40);
  std::vector<bool> in(models.size(), false);
  std::set<std::pair<const BoxModel*, const BoxModel*>> disabled;  // by model, lower address first
  auto key = [](const BoxModel* a, const BoxModel* b) { return a < b ? std::make_pair(a, b) : std::make_pair(b, a); };
  for (int phase = 0; phase < 60; ++phase) {
    for (int k = 0; k < 12; ++k) {
      const size_t i = rng() % models.size();
      BoxModel& m = models[i];
      // The draw matters only for a box already in the space: 0 removes it, 1 moves it, 2 disables
      // a pair and 3 enables one. A box outside is inserted whatever the draw.
      const int what = static_cast<int>(rng() % 4);
      if (!in[i]) {
        m.cube(uniform(0, 6), uniform(0, 6), uniform(0, 6), uniform(0.3, 1.2));
        // One box in five is static. The check below expects no pair data for a pair with a static
        // box in it.
        m.model.state = (rng() % 5 == 0) ? 2 : 0;
        ASSERT_EQ(ZancSpaceInsertModel(s.get(), &m.model), 1);
        in[i] = true;
      } else if (what == 0) {
        ASSERT_EQ(ZancSpaceRemoveModel(&m.model), 1);
        in[i] = false;
        // Leaving the space forgets a model's disabled pairs. When it comes back, all its pairs
        // are enabled again, so the expected set has to drop them too.
        for (auto it = disabled.begin(); it != disabled.end();)
          it = (it->first == &m || it->second == &m) ? disabled.erase(it) : std::next(it);
      } else if (what == 1) {
        // Only the bounds change here. The space is not told, and the new values are compared
        // after cycle().
        m.cube(uniform(0, 6), uniform(0, 6), uniform(0, 6), uniform(0.3, 1.2));
      } else {
        const size_t j = rng() % models.size();
        if (j == i || !in[j]) continue;
        const bool enable = what == 3;
        // The pair may already be in the wanted state, since the draws repeat. The call must
        // answer true in that case as well.
        EXPECT_TRUE(enable ? ZancSpaceEnablePair(&m.model, &models[j].model)
                           : ZancSpaceDisablePair(&m.model, &models[j].model));
        if (enable)
          disabled.erase(key(&m, &models[j]));
        else
          disabled.insert(key(&m, &models[j]));
      }
    }
    cycle(s.get());
    uint64_t inUse = 0;
    for (size_t i = 0; i < models.size(); ++i) inUse += in[i];
    // Counts all n(n - 1)/2 pairs of inserted models, static and distant ones included, less the
    // disabled ones. With 5 models and 2 disabled pairs that is 10 - 2 = 8. The comparison with 0
    // keeps the unsigned subtraction from wrapping in an empty space.
    EXPECT_EQ(s->getEnabledPairCount(), inUse * (inUse - (inUse > 0)) / 2 - disabled.size()) << phase;
    for (size_t i = 0; i < models.size(); ++i)
      for (size_t j = i + 1; j < models.size(); ++j) {
        if (!in[i] || !in[j]) continue;
        const bool off = disabled.count(key(&models[i], &models[j])) != 0;
        EXPECT_EQ(ZancSpacePairIsEnabled(&models[i].model, &models[j].model), !off);
        bool overlap = models[i].model.state != 2 && models[j].model.state != 2;
        // Both comparisons include equality, so boxes that only touch count as overlapping.
        for (int k = 0; k < 3; ++k)
          overlap = overlap && models[i].min[k] <= models[j].max[k] && models[j].min[k] <= models[i].max[k];
        EXPECT_EQ(s->getPairData(models[i].id(), models[j].id()) != nullptr, overlap && !off) << phase;
      }
  }
}

// A model destroyed while still in its space leaves the space first, with a warning: the space
// keeps no record of it, and a model later made from the same pool record is not in the space.
TEST(BroadAudit, ModelDestroyedInItsSpaceLeavesIt) {
  KyTest::LogCapture log;
  ZancTerm();
  ZancInit();
  ZancSphereRegister();
  ZancSphere sphere{};
  ZancGeometryInitObject(&sphere.header, kZancSphereTypeId);
  sphere.radius = 1.0;
  // Both transforms are left at their default, so the two spheres lie in the same place and form a
  // pair.
  ZancTest::Transform at[2];
  ZancSpace* space = ZancAxisSortCreate(7, 8, 8);
  space->setAABBFunction(&ZancModelGetStepAABB);
  ZancModel* a = ZancModelCreate(&sphere.header);
  ZancModel* b = ZancModelCreate(&sphere.header);
  a->transform = at[0].m;
  b->transform = at[1].m;
  ASSERT_EQ(ZancSpaceInsertModel(space, a), 1);
  ASSERT_EQ(ZancSpaceInsertModel(space, b), 1);
  // Saved now because a must not be read after ZancModelDestroy.
  const int32_t id = a->spaceId;
  ASSERT_NE(space->getPairData(a->spaceId, b->spaceId), nullptr);
  ZancModelDestroy(a);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN,
                           "Zanc: ZancModelDestroy: model being destroyed while still in an ZancSpace.\n"));
  EXPECT_FALSE(space->isValidModelId(id));
  // Only b still holds an ID, so 7 of the 8 are free and a's ID has been given back.
  EXPECT_EQ(space->getFreeModelCount(), 7u);
  ZancModel* c = ZancModelCreate(&sphere.header);  // the same pool record
  c->transform = at[0].m;
  EXPECT_EQ(c->space, nullptr);
  EXPECT_EQ(c->spaceId, -1);
  EXPECT_EQ(space->getModel(id), nullptr);
  space->update(0.0);
  space->endChanges();
  // The list is circular with its head as end marker, so the loop body runs only if a pair with
  // the destroyed model survived.
  for (ZancSpaceListNode* n = space->getCurrentPairs()->next; n != space->getCurrentPairs(); n = n->next)
    ADD_FAILURE() << "a pair is left";
  ZancModelDestroy(c);
  // Taking b out before destroying it is the proper order, and it keeps the warning count below at
  // 1.
  ZancSpaceRemoveModel(b);
  ZancModelDestroy(b);
  EXPECT_EQ(log.count(Ky::KY_LOG_WARN), 1u);
  ZancSpaceDestroy(space);
  ZancTerm();
}

}  // namespace
