// Lookup by name: creation order decides among namesakes, assemblies are searched depth first,
// null scopes find nothing, and a frame-wide search on an empty frame makes its default universe.
#include <gtest/gtest.h>

#include <string>

#include "Ky/parts/KyAssembly.h"
#include "Ky/parts/KyAttachmentPoint.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/universe/KyDynamicsExtension.h"
#include "Ky/util/KyFind.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KySphere.h"
#include "Ky/universe/KyUniverse.h"

namespace {

using Ky::KyAssembly;
using Ky::KyPart;
using Ky::KyUniverse;
namespace Find = Ky::Find;

// Returns the pointer it was given with its type unchanged, so an object can be created, named and
// kept in one statement. The order of those statements is then the creation order that the
// searches go by.
template <typename T>
T* named(T* object, const char* name) {
  object->setName(name);
  return object;
}

// The frame is process-wide: each test starts and ends with no universe in it.
class FindTest : public ::testing::Test {
 protected:
  void SetUp() override { clearFrame(); }
  void TearDown() override { clearFrame(); }
  // Takes out index 0 until the count is zero, so the shifting of later indices does not matter.
  // The typed size_t{0} can only be an index, whereas a bare 0 could also stand for a null
  // pointer. Nothing is deleted here, only removed from the frame.
  static void clearFrame() {
    Ky::KyFrame* frame = Ky::KyFrame::instance();
    while (frame->getUniverseCount() > 0) frame->removeUniverse(frame->getUniverse(size_t{0}));
  }
};

TEST_F(FindTest, EmptyFrameGetsOneDefaultUniverseAndNothingIsFound) {
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  ASSERT_EQ(frame->getUniverseCount(), 0u);
  // The search itself raises the count from 0 to 1 although it returns null. The assembly search
  // below then finds a universe in place, and the count stays at 1.
  EXPECT_EQ(Find::part("wheel"), nullptr);
  ASSERT_EQ(frame->getUniverseCount(), 1u);
  EXPECT_EQ(Find::assembly("wheel"), nullptr);
  EXPECT_EQ(frame->getUniverseCount(), 1u);
  // clearFrame has no delete of its own, so the test deletes the universe that the search made.
  delete frame->getUniverse(size_t{0});
}

TEST_F(FindTest, EarlierCreatedNamesakeIsFoundAcrossUniverses) {
  KyUniverse first;
  KyUniverse second;
  Ky::KyFrame::instance()->addUniverse(&first);
  Ky::KyFrame::instance()->addUniverse(&second);
  // These three statements fix the creation order. Swapping the first two would make the other
  // "wheel" the expected answer below.
  KyPart* early = named(new KyPart(), "wheel");
  KyPart* late = named(new KyPart(), "wheel");
  KyPart* other = named(new KyPart(), "chassis");
  // Added in the opposite order: the creation index decides, not the order of addition.
  second.addPart(late);
  second.addPart(early);
  second.addPart(other);
  EXPECT_EQ(Find::part("wheel", &second), early);
  // With no scope given, the empty first universe yields nothing and the search goes on to the
  // second.
  EXPECT_EQ(Find::part("wheel"), early);
  EXPECT_EQ(Find::part("chassis"), other);
  EXPECT_EQ(Find::part("Wheel"), nullptr);
  EXPECT_EQ(Find::part("wheel", &first), nullptr);

  // Created after both other wheels, yet it wins: creation order ranks namesakes inside one
  // universe, while the frame's order ranks the universes.
  KyPart* inFirst = named(new KyPart(), "wheel");
  first.addPart(inFirst);
  EXPECT_EQ(Find::part("wheel"), inFirst) << "universes are searched in frame order";

  auto* geometry = named(new Ky::KyCollisionGeometry(new Ky::KySphere(1.0)), "tyre");
  // The geometry sits on the "wheel" that a search by part name does not return, so the wider
  // searches must look into every part and not just into the first namesake.
  late->addCollisionGeometry(geometry);
  EXPECT_EQ(Find::collisionGeometry("tyre", late), geometry);
  EXPECT_EQ(Find::collisionGeometry("tyre", &second), geometry);
  EXPECT_EQ(Find::collisionGeometry("tyre"), geometry);
}

TEST_F(FindTest, EmptyNameMatchesOnlyUnnamedObjects) {
  KyUniverse universe;
  KyPart* namedPart = named(new KyPart(), "a");
  universe.addPart(namedPart);
  EXPECT_EQ(Find::part("", &universe), nullptr);
  KyPart* unnamed = new KyPart();
  universe.addPart(unnamed);
  EXPECT_EQ(Find::part("", &universe), unnamed);
  // The explicit length 3 keeps the zero byte and the "b". Built from the literal alone, the
  // string would stop at "a" and match namedPart; the null result shows that the whole length is
  // compared.
  EXPECT_EQ(Find::part(std::string("a\0b", 3), &universe), nullptr);
}

TEST_F(FindTest, NullScopesFindNothing) {
  // Typed null pointers tell the calls which kind of scope is meant; a bare nullptr carries no
  // such type.
  const KyUniverse* noUniverse = nullptr;
  const KyAssembly* noAssembly = nullptr;
  const KyPart* noPart = nullptr;
  EXPECT_EQ(Find::part("x", noUniverse), nullptr);
  EXPECT_EQ(Find::part("x", noAssembly), nullptr);
  EXPECT_EQ(Find::collisionGeometry("x", noPart), nullptr);
  EXPECT_EQ(Find::collisionGeometry("x", noUniverse), nullptr);
  EXPECT_EQ(Find::constraint("x", noAssembly), nullptr);
  EXPECT_EQ(Find::attachment("x", noUniverse), nullptr);
  EXPECT_EQ(Find::attachmentPoint("x", noUniverse), nullptr);
  EXPECT_EQ(Find::attachmentPoint("x", noAssembly), nullptr);
  EXPECT_EQ(Find::assembly("x", noAssembly), nullptr);
  EXPECT_EQ(Find::extension("x", noAssembly), nullptr);
  EXPECT_EQ(Find::Recursive::assembly("x", noAssembly), nullptr);
  EXPECT_EQ(Find::Recursive::part("x", noAssembly), nullptr);
  EXPECT_EQ(Find::Recursive::collisionGeometry("x", noAssembly), nullptr);
}

// root
//   a ("arm")        -- created first
//     a1 ("hand")
//       a11 ("finger")  -- grandchild
//   b ("finger")     -- later sibling of a
class AssemblyTree : public FindTest {
 protected:
  // Hides the base SetUp, so it has to call it to clear the frame. Creation order is root, a, a1,
  // a11, b, which makes a11 older than its namesake b.
  void SetUp() override {
    FindTest::SetUp();
    root = named(new KyAssembly(), "root");
    a = named(new KyAssembly(), "arm");
    a1 = named(new KyAssembly(), "hand");
    a11 = named(new KyAssembly(), "finger");
    b = named(new KyAssembly(), "finger");
    // Added out of creation order.
    root->addSubAssembly(b);
    root->addSubAssembly(a);
    a->addSubAssembly(a1);
    a1->addSubAssembly(a11);
    // Only root is added to the universe; the other assemblies are reached through it. The
    // universe is not put in the frame, so these tests pass a scope to every search.
    universe.addAssembly(root);
  }

  // As a fixture member it lives through the test body and TearDown.
  KyUniverse universe;
  KyAssembly* root = nullptr;
  KyAssembly* a = nullptr;
  KyAssembly* a1 = nullptr;
  KyAssembly* a11 = nullptr;
  KyAssembly* b = nullptr;
};

TEST_F(AssemblyTree, RecursiveAssemblySearchIsDepthFirstPreOrder) {
  // Root's children are taken in creation order, a before b, although b was added first. The path
  // is a ("arm"), a1 ("hand"), a11 ("finger"), so the match comes before b is looked at. A
  // breadth-first search would return b.
  EXPECT_EQ(Find::Recursive::assembly("finger", root), a11);
  EXPECT_EQ(Find::Recursive::assembly("hand", root), a1);
  EXPECT_EQ(Find::Recursive::assembly("root", root), nullptr) << "the assembly itself is not searched";
  EXPECT_EQ(Find::assembly("finger", root), b) << "direct children only";
  EXPECT_EQ(Find::assembly("root", &universe), root);
}

TEST_F(AssemblyTree, RecursiveMemberSearchChecksOwnMembersBeforeDescending) {
  KyPart* deep = named(new KyPart(), "bolt");
  KyPart* shallow = named(new KyPart(), "bolt");
  a11->addPart(deep);
  b->addPart(shallow);
  EXPECT_EQ(Find::Recursive::part("bolt", root), deep) << "a's branch is searched before b";
  EXPECT_EQ(Find::Recursive::part("bolt", b), shallow);
  // The plain search sees just the parts held by root itself, and at this point it has none.
  EXPECT_EQ(Find::part("bolt", root), nullptr);

  // The youngest of the three bolts is still found first, because root's own parts are checked
  // before any child. Creation order does not rank parts across levels.
  KyPart* own = named(new KyPart(), "bolt");
  root->addPart(own);
  EXPECT_EQ(Find::Recursive::part("bolt", root), own);

  auto* geometry = named(new Ky::KyCollisionGeometry(new Ky::KySphere(1.0)), "head");
  // The part holding this geometry is in b, the last branch, so the search must pass root's own
  // parts and all of a's branch without a match before it gets there.
  shallow->addCollisionGeometry(geometry);
  EXPECT_EQ(Find::Recursive::collisionGeometry("head", root), geometry);

  auto* point = named(new Ky::KyAttachmentPoint(), "mount");
  a1->addAttachmentPoint(point);
  EXPECT_EQ(Find::Recursive::attachmentPoint("mount", root), point);
  EXPECT_EQ(Find::attachmentPoint("mount", a1), point);
  // A universe scope also covers nested assemblies: a1 is two levels below the root that was added
  // to it.
  EXPECT_EQ(Find::attachmentPoint("mount", &universe), point);

  auto* extension = named(new Ky::KyDynamicsExtension(), "logger");
  a11->addExtension(extension);
  EXPECT_EQ(Find::Recursive::extension("logger", root), extension);
  EXPECT_EQ(Find::extension("logger", a11), extension);
}

}  // namespace
