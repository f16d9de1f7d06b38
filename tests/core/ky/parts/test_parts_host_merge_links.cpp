// Merge links as a host drives them when a linked part was unmerged with force: its links to the
// group it left stay, and a later split of either group must keep to that group. Each group's
// mass model stays the sum of its members', and no split moves momentum between groups.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Ky/parts/KyPartMergeData.h"
#include "Ky/universe/KyUniverseState.h"
#include "KyPartsHostScene.h"

namespace parts_host_merge_links {

using namespace KyPartsHost;
using Ky::KyPart;
using Ky::KyPartMerging;

struct Momentum {
  Vec linear;
  Vec angular;  // about the origin
};

// The momentum of all the groups (and lone parts) among the parts, read through their roots.
Momentum momentumOf(const std::vector<KyPart*>& parts) {
  Momentum out;
  for (const KyPart* p : parts) {
    if (!p->isMergeRoot()) continue;
    const Ky::KyMassProperties& mp = p->getMergedMassProperties();
    double inertia[3][3];
    mp.getInertiaTensorAbsolute(inertia);
    const Vec g = mp.getCOMPositionAbsolute();
    const Vec v = p->getLinearVelocityAtAbsolutePosition(g);
    const Vec w = p->getAngularVelocity();
    const Vec iw(inertia[0][0] * w.x + inertia[0][1] * w.y + inertia[0][2] * w.z,
                 inertia[1][0] * w.x + inertia[1][1] * w.y + inertia[1][2] * w.z,
                 inertia[2][0] * w.x + inertia[2][1] * w.y + inertia[2][2] * w.z);
    out.linear = out.linear + v * mp.getMass();
    out.angular = out.angular + iw + g.cross(v) * mp.getMass();
  }
  return out;
}

// Every group's mass and centre are those of its members.
void expectGroupsAreTheirMembers(const std::vector<KyPart*>& parts) {
  for (const KyPart* root : parts) {
    if (!root->isMergeRoot()) continue;
    double mass = 0.0;
    Vec moment;
    for (const KyPart* p : parts) {
      if (p->getMergeRoot() != root) continue;
      const double m = p->getMassProperties().getMass();
      mass += m;
      moment = moment + p->getCOMPositionAbsolute() * m;
    }
    const Ky::KyMassProperties& mp = root->getMergedMassProperties();
    EXPECT_NEAR(mp.getMass(), mass, 1e-9 * mass);
    EXPECT_NEAR((mp.getCOMPositionAbsolute() - moment * (1.0 / mass)).norm(), 0.0, 1e-9);
  }
}

// A is linked to C of the chain B-C, B-D, D-E and then unmerged with force: it flies apart with
// the A-C link kept. Cutting B-C then splits C off alone: A, in a group of its own, is not pulled
// back into the chain's split, keeps its motion, and the chain's rest keeps its mass.
TEST(PartsHostMergeLinks, ASplitKeepsToItsGroupPastALinkOfAPartUnmergedWithForce) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c, false);
    s.universe->setGravity(0.0, 0.0, 0.0);
    const double m = c.mass, L = c.size;
    const Vec e(L, L, L);
    KyPart* a = s.box(m, e, Vec(0, 2 * L, 0));
    KyPart* b = s.box(2 * m, e, Vec(0, 0, 0));
    KyPart* cc = s.box(0.5 * m, e, Vec(L, L, 0));
    KyPart* d = s.box(3 * m, e, Vec(-L, 0, 0));
    KyPart* f = s.box(m, e, Vec(-2 * L, 0, 0));
    const std::vector<KyPart*> parts = {a, b, cc, d, f};
    const KyPartMerging::Link bc = KyPartMerging::addLink(b, cc);
    ASSERT_NE(KyPartMerging::addLink(b, d), KyPartMerging::kInvalidLink);
    ASSERT_NE(KyPartMerging::addLink(d, f), KyPartMerging::kInvalidLink);
    ASSERT_NE(KyPartMerging::addLink(a, cc), KyPartMerging::kInvalidLink);
    for (const KyPart* p : parts) ASSERT_EQ(p->getMergeRoot(), a->getMergeRoot());
    a->getMergeRoot()->setLinearVelocity(Vec(0.5, -1.0, 0.25));
    a->getMergeRoot()->setAngularVelocity(Vec(0.2, -0.1, 0.6));
    s.step(5);

    a->unMerge(true);
    ASSERT_TRUE(a->isMergeRoot());
    ASSERT_FALSE(a->isMerged());
    s.step(5);
    const Vec va = a->getLinearVelocity(), wa = a->getAngularVelocity();
    const Momentum before = momentumOf(parts);

    ASSERT_TRUE(KyPartMerging::removeLink(bc));
    EXPECT_FALSE(a->isMerged()) << "pulled into the chain's split by its link to C";
    EXPECT_FALSE(cc->isMerged());
    EXPECT_EQ(d->getMergeRoot(), b->getMergeRoot());
    EXPECT_EQ(f->getMergeRoot(), b->getMergeRoot());
    EXPECT_NEAR(b->getMergedMassProperties().getMass(), 6 * m, 1e-9 * m);
    EXPECT_NEAR((a->getLinearVelocity() - va).norm(), 0.0, 1e-12 * (1.0 + va.norm()));
    EXPECT_NEAR((a->getAngularVelocity() - wa).norm(), 0.0, 1e-12 * (1.0 + wa.norm()));
    expectGroupsAreTheirMembers(parts);
    const Momentum after = momentumOf(parts);
    EXPECT_NEAR((after.linear - before.linear).norm(), 0.0, 1e-9 * before.linear.norm());
    EXPECT_NEAR((after.angular - before.angular).norm(), 0.0, 1e-9 * before.angular.norm());

    // A goes on in free flight as it did.
    const Vec pa = a->getCOMPositionAbsolute();
    s.step(10);
    EXPECT_NEAR((a->getCOMPositionAbsolute() - (pa + va * (10 * c.h))).norm(), 0.0, 1e-9 * L);
  }
}

// A, linked to C and unmerged from it with force, is merged with B: its link to C, now in another
// group, does not hold it there, so it leaves B's group without force, on the group's rigid
// motion; a link to B does hold it.
TEST(PartsHostMergeLinks, AnUnmergeWithoutForceIsHeldOnlyByALinkInsideTheGroup) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c, false);
    s.universe->setGravity(0.0, 0.0, 0.0);
    const double m = c.mass, L = c.size;
    const Vec e(L, L, L);
    KyPart* a = s.box(m, e, Vec(0, 0, 0));
    KyPart* b = s.box(3 * m, e, Vec(L, 0, 0));
    KyPart* cc = s.box(2 * m, e, Vec(0, L, 0));
    const std::vector<KyPart*> parts = {a, b, cc};
    ASSERT_NE(KyPartMerging::addLink(a, cc), KyPartMerging::kInvalidLink);
    a->unMerge(true);
    ASSERT_FALSE(cc->isMerged());
    ASSERT_TRUE(KyPart::merge(a, b));
    a->getMergeRoot()->setLinearVelocity(Vec(0.5, -1.0, 0.25));
    a->getMergeRoot()->setAngularVelocity(Vec(0.2, -0.1, 0.6));
    s.step(5);
    for (const bool linkedToB : {true, false}) {
      SCOPED_TRACE(linkedToB ? "linked to B too" : "linked to C only");
      KyPartMerging::Link ab;
      if (linkedToB) ab = KyPartMerging::addLink(a, b);
      const KyPart* root = a->getMergeRoot();
      const Vec w = root->getAngularVelocity();
      const Vec va = root->getLinearVelocityAtAbsolutePosition(a->getCOMPositionAbsolute());
      const Momentum before = momentumOf(parts);
      a->unMerge(false);
      EXPECT_EQ(a->isMerged(), linkedToB);
      EXPECT_EQ(b->isMerged(), linkedToB);
      expectGroupsAreTheirMembers(parts);
      const Momentum after = momentumOf(parts);
      EXPECT_NEAR((after.linear - before.linear).norm(), 0.0, 1e-9 * before.linear.norm());
      EXPECT_NEAR((after.angular - before.angular).norm(), 0.0, 1e-9 * before.angular.norm());
      if (!linkedToB) {
        EXPECT_NEAR((a->getLinearVelocity() - va).norm(), 0.0, 1e-9 * va.norm());
        EXPECT_NEAR((a->getAngularVelocity() - w).norm(), 0.0, 1e-9 * w.norm());
      } else {
        ASSERT_TRUE(KyPartMerging::removeLink(ab));
        ASSERT_TRUE(KyPart::merge(a, b));
      }
    }
  }
}

// A box resting on another is merged with it automatically, then unmerged by the host with force:
// the two stand apart with their link kept. The universe saved there and restored after the upper
// box was pushed off comes back with the two apart, and the push repeats as it went.
TEST(PartsHostMergeLinks, ARestoreKeepsApartPartsThatWereUnmergedWithForce) {
  for (const Case& c : grid()) {
    SCOPED_TRACE(describe(c));
    Scene s(c);
    const double L = c.size;
    KyPart* lower = s.unitBox(Vec(0, 0, 0.5 * L));
    KyPart* upper = s.unitBox(Vec(0, 0, 1.5 * L));
    lower->enableAutoMerge(true);
    upper->enableAutoMerge(true);
    for (int n = s.steps(3.0); n > 0 && !upper->isAutoMerged(); --n) s.step();
    ASSERT_TRUE(upper->isAutoMerged());
    upper->unMerge(true);
    s.step(2);
    ASSERT_FALSE(upper->isMerged());
    ASSERT_TRUE(upper->isAutoMerged());

    std::unique_ptr<Ky::KyUniverseState> saved(s.universe->createState());
    const int n = s.steps(0.5);
    const auto push = [&] {
      std::vector<Vec> path;
      for (int i = 0; i < n; ++i) {
        upper->addForce(Vec(c.mass * kG, 0, 0));
        s.step();
        path.push_back(upper->getPosition());
        path.push_back(lower->getPosition());
      }
      return path;
    };
    const std::vector<Vec> first = push();
    EXPECT_GT(first[2 * n - 2].x, 0.1 * L) << "pushed";
    ASSERT_TRUE(s.universe->restoreState(saved.get()));
    EXPECT_FALSE(upper->isMerged()) << "merged by the restore";
    EXPECT_FALSE(lower->isMerged());
    const std::vector<Vec> again = push();
    for (size_t i = 0; i < first.size(); ++i)
      ASSERT_NEAR((again[i] - first[i]).norm(), 0.0, 1e-9 * L) << (i % 2 ? "lower" : "upper") << " step " << i / 2;
  }
}

// Links made and removed at random among spinning parts of masses 0.1 to 10 kg, with merges,
// unmerges with and without force between them: after every operation the parts' momentum and
// angular momentum are what they were, and every group is the sum of its members.
TEST(PartsHostMergeLinks, RandomLinksAndUnmergesKeepMomentumAndEachGroupsMass) {
  for (int seed = 0; seed < 40; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::uniform_int_distribution<int> anyPart(0, 5);
    Scene s(grid()[0], false);
    s.universe->setGravity(0.0, 0.0, 0.0);
    std::vector<KyPart*> parts;
    for (int i = 0; i < 6; ++i) {
      const double mass = std::pow(10.0, u(rng));
      KyPart* p = s.box(mass, Vec(1.0 + 0.3 * u(rng), 1.0, 1.0 + 0.3 * u(rng)), Vec(3 * u(rng), 3 * u(rng), 3 * u(rng)));
      p->setLinearVelocity(Vec(u(rng), u(rng), u(rng)));
      p->setAngularVelocity(Vec(u(rng), u(rng), u(rng)));
      parts.push_back(p);
    }
    std::vector<KyPartMerging::Link> links;
    for (int op = 0; op < 30 && !HasFailure(); ++op) {
      const Momentum before = momentumOf(parts);
      const int kind = std::uniform_int_distribution<int>(0, 11)(rng);
      const int i = anyPart(rng), j = anyPart(rng);
      std::string what;
      if (kind < 5 || (kind < 9 && links.empty())) {
        if (i == j) continue;
        links.push_back(KyPartMerging::addLink(parts[i], parts[j]));
        what = "link " + std::to_string(i) + "-" + std::to_string(j);
      } else if (kind < 9) {
        const size_t k = std::uniform_int_distribution<size_t>(0, links.size() - 1)(rng);
        KyPartMerging::removeLink(links[k]);
        links.erase(links.begin() + static_cast<std::ptrdiff_t>(k));
        what = "remove a link";
      } else if (kind == 9) {
        parts[i]->unMerge(true);
        what = "unmerge " + std::to_string(i) + " with force";
      } else if (kind == 10) {
        KyPart::merge(parts[i], parts[j]);
        what = "merge " + std::to_string(i) + "-" + std::to_string(j);
      } else {
        parts[i]->unMerge(false);
        what = "unmerge " + std::to_string(i);
      }
      SCOPED_TRACE("operation " + std::to_string(op) + ": " + what);
      const Momentum after = momentumOf(parts);
      EXPECT_NEAR((after.linear - before.linear).norm(), 0.0, 1e-9 * (1.0 + before.linear.norm()));
      EXPECT_NEAR((after.angular - before.angular).norm(), 0.0, 1e-9 * (1.0 + before.angular.norm()));
      expectGroupsAreTheirMembers(parts);
    }
  }
}

}  // namespace parts_host_merge_links
