// Assemblies: the reference part and rigid moves, bounds, members moving between assemblies and
// universes, self-collision rules, pair switches and proximity over nested assemblies, saved
// states, and the faults of cycles and of members deleted by other members.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "Ky/parts/KyAssembly.h"
#include "Ky/parts/KyAssemblyContainer.h"
#include "Ky/parts/KyAssemblyObserver.h"
#include "Ky/parts/KyAssemblyState.h"
#include "Ky/parts/KyAttachment.h"
#include "Ky/parts/KyAttachmentPoint.h"
#include "Ky/universe/KyCollisionRule.h"
#include "Ky/constraints/KyConstraintState.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/parts/KyMassProperties.h"
#include "Ky/parts/KyPartMergeData.h"
#include "KyHeapCount.h"
#include "KyMath/KyEulerAngles.h"
#include "KyPlatform/KyLog.h"
#include "../fixtures/contact_scene.h"

namespace {

using Ky::KyAssembly;
using Ky::KyAssemblyState;
using Ky::KyCollisionGeometry;
using Ky::KyCollisionRule;
using Ky::KyPart;
using Ky::KyTransform;
using Ky::KyUniverse;
using Vec = KyMath::Vector3T<double>;

static_assert(!std::is_copy_constructible<KyAssemblyState>::value, "a state owns its member states");
static_assert(!std::is_copy_assignable<KyAssemblyState>::value, "a state owns its member states");

// The angles are in radians, as a quarter turn is passed as 1.5707963, and are taken in the
// library's default Euler order.
KyTransform pose(double x, double y, double z, double a0, double a1, double a2) {
  return KyTransform(Vec(x, y, z), Ky::KyEulerAngles(a0, a1, a2, Ky::KyEulerAngles::kEulerOrderDefault));
}

// Compares all 16 values of the two matrices one by one. A tolerance of 0.0 asks for equal values,
// which is how the tests below state that a pose was not touched at all.
void expectNear(const KyTransform& a, const KyTransform& b, double tol) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.data()[i], b.data()[i], tol) << "value " << i;
}

// Gives the pose of p as seen from the reference. A rigid move of both leaves this value
// unchanged, so the tests take it before a move and compare it after.
KyTransform relative(const KyPart* p, const KyPart* reference) {
  KyTransform t;
  t.compoundFirstThenInverseSecond(p->getTransform(), reference->getTransform());
  return t;
}

// Keeps one list for parts and constraints alike, so a test checks the order of the calls as well
// as their number. Parts are told apart by name and must be named before they are added;
// constraints leave only a bare mark.
class Recorder : public Ky::KyAssemblyObserver {
 public:
  std::vector<std::string> heard;
  void onPartAdded(KyPart* p) override { heard.push_back(std::string("+") + p->getName()); }
  void onPartRemoved(KyPart* p) override { heard.push_back(std::string("-") + p->getName()); }
  void onConstraintAdded(Ky::KyConstraint*) override { heard.push_back("+c"); }
  void onConstraintRemoved(Ky::KyConstraint*) override { heard.push_back("-c"); }
};

// An extension that can log the moves it is handed and can take another object with it when it
// dies. All three pointers start null, so a plain Ext does neither.
class Ext : public Ky::KyDynamicsExtension {
 public:
  std::vector<KyTransform>* moves = nullptr;
  Ky::KyDynamicsExtension* victim = nullptr;  // deleted with this one
  KyAssembly* victimAssembly = nullptr;       // deleted with this one
  // Runs while an assembly may still be looping over its members, which is the case the destroy
  // tests need. Deleting a null pointer does nothing, so victims that were not set cost nothing.
  ~Ext() override {
    delete victim;
    delete victimAssembly;
  }
  void transform(const KyTransform& t) override {
    if (moves) moves->push_back(t);
  }
};

// Returns its argument so that a part can be named within the expression that creates it.
KyPart* named(KyPart* p, const char* name) {
  p->setName(name);
  return p;
}

// No universe is needed for membership and poses.
TEST(KyAssemblyPose, ReferenceFrameFallsBackInCreationOrderAndToTheIdentity) {
  KyAssembly a;
  EXPECT_EQ(a.getReferenceFrame(), nullptr);
  expectNear(a.getTransform(), KyTransform::kIdentity, 0.0);
  // p is created first but added last. Once r is removed, a choice by order of adding would give q
  // and a choice by order of creation gives p, so the two rules can't be mistaken for each other.
  KyPart* p = new KyPart(1.0);
  KyPart* q = new KyPart(1.0);
  KyPart* r = named(new KyPart(1.0), "r");
  // The position sets q apart from the other parts: when the assembly later reports x = 4, its
  // pose must come from q as the reference.
  q->setPosition(4, 5, 6);
  ASSERT_TRUE(a.addPart(r));
  ASSERT_TRUE(a.addPart(q));
  ASSERT_TRUE(a.addPart(p));
  EXPECT_FALSE(a.addPart(q));
  EXPECT_FALSE(a.addPart(nullptr));
  EXPECT_EQ(a.getReferenceFrame(), r);  // the first one added
  EXPECT_EQ(a.removePart(r), r);
  EXPECT_EQ(a.getReferenceFrame(), p);  // then creation order
  a.setReferenceFrame(q);
  EXPECT_EQ(a.getReferenceFrame(), q);
  EXPECT_EQ(a.getPosition().x, 4.0);
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  {
    KyTest::LogCapture log;
    a.setReferenceFrame(r);  // in no assembly
    EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                             "KyAssembly::setReferenceFrame the entity 'r' must be added to an assembly prior to be "
                             "set as a reference.\n"));
  }
  EXPECT_EQ(a.getReferenceFrame(), q);
  a.removePart(q);
  a.removePart(p);
  EXPECT_EQ(a.getReferenceFrame(), nullptr);
  expectNear(a.getTransform(), KyTransform::kIdentity, 0.0);
  // A sub-assembly's reference stands in for an assembly without parts.
  KyAssembly* s = new KyAssembly();
  s->addPart(q);
  a.addSubAssembly(s);
  EXPECT_EQ(a.getReferenceFrame(), q);
  // Only p and r are deleted by hand, as they are in no assembly at this point. q still belongs to
  // s, and s to a.
  delete p;
  delete r;
}

TEST(KyAssemblyPose, EmptyBoundsAreTheEmptyBoxAndSphere) {
  KyAssembly a;
  const KyMath::BoundingBoxT<double> box = a.computeBoundingBox(true);
  for (int i = 0; i < 3; ++i) {
    // The minimum is the largest double and the maximum its negative, so the box is inverted.
    // Taking the min and max with a first point then yields just that point, with no special case
    // for an empty box. The radius of -1 likewise differs from the 0 of a single point.
    EXPECT_EQ((&box.min.x)[i], 1.7976931348623157e308);
    EXPECT_EQ((&box.max.x)[i], -1.7976931348623157e308);
  }
  EXPECT_EQ(a.computeBoundingSphere(true).radius, -1.0);
}

class AssemblyScene : public KyTest::ContactScene {
 protected:
  // A weightless universe: parts stay where they are put.
  void SetUp() override {
    ContactScene::SetUp();
    universe->setGravity(0.0, 0.0, 0.0);
  }
  // Each box has edges of 1 and a mass of 2. The bounds below therefore reach 0.5 past a centre,
  // and two boxes weigh 4. When g is given, it receives the collision geometry, which the pair
  // tests need.
  KyPart* box(double x, double y, double z, KyCollisionGeometry** g = nullptr) {
    return body(new Ky::KyBox(1, 1, 1), 2.0, x, y, z, g);
  }
};

TEST_F(AssemblyScene, SetTransformPutsTheReferenceExactlyAndCarriesEveryMember) {
  KyAssembly* a = new KyAssembly();
  KyAssembly* s = new KyAssembly();
  universe->addAssembly(a);
  KyPart* ref = box(1, 2, 3);
  KyPart* other = box(4, -1, 2);
  KyPart* nested = box(-3, 0, 7);
  // The reference and the other part are turned by different angles, so a move that only shifted
  // positions, or applied rotations in the wrong order, would change the relative poses checked
  // below.
  ref->setTransform(pose(1, 2, 3, 0.3, -0.2, 0.1));
  other->setTransform(pose(4, -1, 2, -0.4, 0.5, 1.1));
  a->addPart(ref);
  a->addPart(other);
  s->addPart(nested);
  a->addSubAssembly(s);
  std::vector<KyTransform> moves;
  Ext* e = new Ext();
  e->moves = &moves;
  // The extension sits on the sub-assembly and not on the one being moved, so its log shows that
  // the move goes down the tree.
  s->addExtension(e);
  const KyTransform otherRel = relative(other, ref), nestedRel = relative(nested, ref);
  // Links of resting contact: a teleport drops them.
  const Ky::KyPartMerging::Link link = Ky::KyPartMerging::addLink(ref, other);
  // The link is entered on both parts by hand, as no step runs here to form it. The assertion
  // after it makes sure that the later checks for a dropped link have something to drop.
  ref->_addAutoMergeLink(other, link);
  other->_addAutoMergeLink(ref, link);
  ASSERT_TRUE(other->isAutoMerged());

  const KyTransform target = pose(-10, 20, 5, 1.0, 0.7, -2.0);
  a->setTransform(target);
  expectNear(ref->getTransform(), target, 1e-12);
  expectNear(a->getTransform(), target, 1e-12);
  expectNear(relative(other, ref), otherRel, 1e-12);
  expectNear(relative(nested, ref), nestedRel, 1e-12);
  EXPECT_FALSE(ref->isAutoMerged());
  EXPECT_FALSE(other->isAutoMerged());
  ASSERT_EQ(moves.size(), 1u);  // the sub-assembly's extension moved with it

  // Within 1e-7 of the current pose: nothing moves, no body is reset.
  ref->setLinearVelocity(Vec(1.0, 0.0, 0.0));
  const KyTransform placed = ref->getTransform();
  KyTransform near = target;
  // The change of 5e-8 is half the tolerance of 1e-7, so it counts as no move. The pose is then
  // compared with tolerance 0.0, since even this small shift must not be taken over.
  near.data()[12] += 5e-8;
  a->setTransform(near);
  EXPECT_EQ(ref->getLinearVelocity().x, 1.0);
  expectNear(ref->getTransform(), placed, 0.0);
  EXPECT_EQ(moves.size(), 1u);

  // Position and Euler angles take the same route.
  a->setPosition(Vec(1, 1, 1));
  EXPECT_NEAR(ref->getPosition().x, 1.0, 1e-12);
  EXPECT_EQ(ref->getLinearVelocity().x, 0.0);  // reset by the move
  a->setOrientationEulerAngles(Vec(0.1, 0.2, 0.3));
  const Vec angles = a->getOrientationEulerAngles();
  EXPECT_NEAR(angles.x, 0.1, 1e-12);
  EXPECT_NEAR(angles.z, 0.3, 1e-12);
  expectNear(relative(nested, ref), nestedRel, 1e-12);
}

// Physics: a moving machine lifted as a whole starts again from rest and falls as one.
class FallingAssembly : public KyTest::ContactScene {};

TEST_F(FallingAssembly, ALiftedAssemblyFallsFromRestAsOne) {
  KyAssembly* a = new KyAssembly();
  KyAssembly* s = new KyAssembly();
  universe->addAssembly(a);
  a->addSubAssembly(s);
  KyPart* chassis = body(new Ky::KyBox(2, 1, 0.5), 10.0, 0, 0, 3);
  KyPart* wheel = body(new Ky::KyBox(0.5, 0.5, 0.5), 1.0, 3, 0, 3);
  a->addPart(chassis);
  s->addPart(wheel);
  step(20);
  ASSERT_LT(chassis->getLinearVelocity().z, -1.0);
  // The chassis is the only direct part of a and thus its reference, so it lands at the given
  // pose. The wheel, in the sub-assembly, keeps its offset of 3 along x and reaches the same
  // height of 8.
  a->setTransform(KyTransform(Vec(0, 0, 8), Ky::KyEulerAngles()));
  EXPECT_EQ(wheel->getLinearVelocity().z, 0.0);
  EXPECT_NEAR(wheel->getPosition().z, 8.0, 1e-12);
  step(30);
  const double t = 30 * kH;
  // The speed is updated before the position in each step, so n steps drop a body by g * h * h * n
  // * (n + 1) / 2. With t = n * h this is 0.5 * g * t * (t + h); for n = 30 it is 465 * g * h * h,
  // slightly more than the continuous 450. A speed left over from before the lift would break the
  // match.
  EXPECT_NEAR(chassis->getPosition().z, 8.0 - 0.5 * kG * t * (t + kH), 1e-9);
  EXPECT_NEAR(wheel->getPosition().z, chassis->getPosition().z, 1e-9);
  EXPECT_NEAR(wheel->getPosition().x - chassis->getPosition().x, 3.0, 1e-9);
}

// A move with a non-number is refused whole: a falling machine, a part of it merged to
// another by an attachment and a part in a sub-assembly, keeps its poses, its speed and its
// merge, and falls on by g as if nothing was asked. Steps of 1/60 and 1/240 s.
TEST(KyAssemblyMoves, AMoveThatIsNotFiniteLeavesAFallingMachineAsItWas) {
  const double nan = std::nan(""), inf = INFINITY;
  for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
    SCOPED_TRACE("step 1/" + std::to_string(std::lround(1.0 / h)));
    KyUniverse* universe = KyTest::startFrameWithUniverse(h);
    universe->setEarthGravity();
    auto part = [&](double x) {
      KyPart* p = new KyPart(1.0);
      p->addCollisionGeometry(new KyCollisionGeometry(new Ky::KyBox(1, 1, 1)));
      // Damping would slow the fall, and the closed formula at the end holds only without it.
      p->setLinearVelocityDamping(0.0);
      p->setAngularVelocityDamping(0.0);
      p->setPosition(x, 0, 100);
      return p;
    };
    KyAssembly* machine = new KyAssembly();
    KyAssembly* sub = new KyAssembly();
    KyPart* chassis = part(0);
    KyPart* arm = part(1.5);
    KyPart* wheel = part(3);
    machine->addPart(chassis);
    machine->addPart(arm);
    sub->addPart(wheel);
    machine->addSubAssembly(sub);
    universe->addAssembly(machine);
    auto* onChassis = new Ky::KyAttachmentPoint(chassis);
    auto* onArm = new Ky::KyAttachmentPoint(arm);
    machine->addAttachmentPoint(onChassis);
    machine->addAttachmentPoint(onArm);
    universe->addAttachment(new Ky::KyAttachment(onChassis, onArm, true));
    ASSERT_TRUE(arm->isMerged());
    Ky::KyFrame* frame = Ky::KyFrame::instance();
    // A quarter of a second is 15 steps of 1/60 s or 60 steps of 1/240 s. Rounding, and not
    // truncation, keeps a quotient just below a whole number from losing a step.
    const int before = static_cast<int>(std::lround(0.25 / h));
    for (int i = 0; i < before; ++i) frame->step();

    KyTest::LogCapture log;
    KyTransform notFinite = machine->getTransform();
    notFinite.data()[13] = nan;
    machine->setTransform(notFinite);
    machine->setPosition(Vec(inf, 0, 0));
    machine->setOrientationEulerAngles(Vec(0, nan, 0));
    KyTransform shift;
    shift.data()[12] = inf;
    machine->transform(reinterpret_cast<const double(*)[4]>(shift.data()));
    // The infinite shift is taken back first, so that the non-number in element 0 is the only
    // reason left to refuse the next call.
    shift.data()[12] = 0.0;
    shift.data()[0] = nan;
    machine->preTransform(reinterpret_cast<const double(*)[4]>(shift.data()));
    for (const char* method : {"setTransform", "transform", "preTransform"})
      EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG, std::string("KyAssembly::") + method + ": transform not finite.\n"))
          << method;
    // Five calls give five messages under three names: setPosition and setOrientationEulerAngles
    // go through setTransform and report as it does, which makes three, plus one each from
    // transform and preTransform.
    EXPECT_EQ(log.count(Ky::KY_LOG_DEBUG), 5u);

    EXPECT_TRUE(arm->isMerged());
    const int after = static_cast<int>(std::lround(0.25 / h));
    for (int i = 0; i < after; ++i) frame->step();
    const int n = before + after;
    // Both halves of the run count as one unbroken fall. At 1/60 s, n is 30 and z is about 98.733;
    // at 1/240 s, n is 120 and z is about 98.764. Any reset of speed or pose by the refused calls
    // would show here, as the formula starts from rest at 100.
    const double z = 100 - 9.80665 * h * h * n * (n + 1) / 2.0;
    int k = 0;
    for (KyPart* p : {chassis, arm, wheel}) {
      EXPECT_NEAR(p->getPosition().z, z, 1e-9) << k;
      EXPECT_NEAR(p->getPosition().x, 1.5 * k, 1e-9) << k;
      EXPECT_NEAR(p->getLinearVelocity().z, -9.80665 * h * n, 1e-9) << k;
      ++k;
    }
    // No fixture cleans up here, so each pass releases its own frame before the next one starts
    // another with a different step.
    Ky::KyFrame::release();
  }
}

// A container the host deletes before its assemblies lets go of them: a rule naming it stops
// applying, so a box of its assembly that fell through a shelf lands on it after that, and the
// assembly, deleted later, does not reach back into the container. Steps of 1/60 and 1/240 s.
TEST(KyAssemblyContainers, AContainerDeletedFirstLetsGoOfItsAssemblies) {
  for (double h : {1.0 / 60.0, 1.0 / 240.0}) {
    SCOPED_TRACE("step 1/" + std::to_string(std::lround(1.0 / h)));
    KyUniverse* universe = KyTest::startFrameWithUniverse(h);
    universe->setEarthGravity();
    auto box = [&](double z, KyPart::EntityControlTypeEnum control) {
      KyPart* p = new KyPart(1.0);
      p->addCollisionGeometry(new KyCollisionGeometry(new Ky::KyBox(1, 1, 1)));
      p->resetInertiaAndCOMFromCollisionGeometry();
      p->setPosition(0, 0, z);
      p->setControl(control);
      return p;
    };
    KyPart* shelf = box(10, KyPart::kStatic);
    universe->addPart(shelf);
    KyAssembly* machine = new KyAssembly();
    KyPart* falling = box(12, KyPart::kDynamic);
    machine->addPart(falling);
    universe->addAssembly(machine);
    auto* group = new Ky::KyAssemblyContainer();
    group->addAssembly(machine);
    // The rule names only the container, so the falling box is covered through its assembly's
    // membership and the shelf, which is in no assembly, is the other side.
    universe->addCollisionRule(KyCollisionRule(group, false, KyCollisionRule::PriorityScene));
    Ky::KyFrame* frame = Ky::KyFrame::instance();
    auto fall = [&](double seconds) {
      // Each fall starts from the same height at rest, as the one before leaves the box displaced
      // and moving.
      falling->setPosition(0, 0, 12);
      falling->resetVelocities();
      for (int i = static_cast<int>(std::lround(seconds / h)); i > 0; --i) frame->step();
      return falling->getPosition().z;
    };
    // The shelf spans z from 9.5 to 10.5. A box centred below 9.0 has its top below 9.5, so it has
    // passed the shelf completely.
    EXPECT_LT(fall(1.0), 9.0);  // through the shelf

    // The rule naming the container is still in the universe at this moment, so the deletion must
    // undo its effect as well as clear the pointer held by the machine.
    delete group;
    EXPECT_EQ(machine->getContainer(), nullptr);
    // The shelf's top at 10.5 plus half a box gives 11.0. The box has only 1 to fall before
    // contact, so 1.5 s leaves time to come to rest.
    EXPECT_NEAR(fall(1.5), 11.0, 0.01);  // on the shelf
    delete machine;
    frame->step();
    Ky::KyFrame::release();
  }
}

TEST_F(AssemblyScene, PreTransformMovesEachPartInItsOwnFrame) {
  KyAssembly a;
  KyPart* p = box(0, 0, 0);
  p->setTransform(pose(1, 0, 0, 0.0, 0.0, 1.5707963267948966));
  a.addPart(p);
  const KyTransform m = pose(1, 0, 0, 0, 0, 0);  // one along the part's own x
  a.preTransform(reinterpret_cast<const double(*)[4]>(m.data()));
  KyTransform expected;
  // m is compounded first, so its shift is turned by the part's own rotation before the part's
  // position is added. With the operands swapped the shift would run along the world's x.
  expected.compound(m, pose(1, 0, 0, 0.0, 0.0, 1.5707963267948966));
  expectNear(p->getTransform(), expected, 1e-12);
}

TEST_F(AssemblyScene, BoundsAndMassCoverNestedParts) {
  KyAssembly a;
  KyAssembly* s = new KyAssembly();
  a.addPart(box(0, 0, 10));
  s->addPart(box(10, 0, 10));
  a.addSubAssembly(s);
  const KyMath::BoundingBoxT<double> own = a.computeBoundingBox(false);
  const KyMath::BoundingBoxT<double> all = a.computeBoundingBox(true);
  EXPECT_NEAR(own.max.x, 0.5, 1e-6);
  EXPECT_NEAR(all.max.x, 10.5, 1e-6);
  EXPECT_NEAR(all.min.x, -0.5, 1e-6);
  // The two boxes together stretch from -0.5 to 10.5 along x, so a sphere around both needs a
  // radius of at least 5.5, while one around the direct part alone would stay far below 5.
  EXPECT_GT(a.computeBoundingSphere(true).radius, 5.0);
  Ky::KyMassProperties mp;
  a.computeAbsoluteMassProperties(mp, true);
  EXPECT_NEAR(mp.getMass(), 4.0, 1e-12);
  Ky::KyOBB obb;
  a.getBoundingBoxOriented(KyTransform::kIdentity, &obb, 0.0);
}

TEST_F(AssemblyScene, MembersMoveBetweenAssembliesAndFollowTheUniverse) {
  KyAssembly* A = new KyAssembly();
  KyAssembly* B = new KyAssembly();
  Recorder ra, rb;
  A->registerObserver(&ra);
  B->registerObserver(&rb);
  KyUniverse* other = new KyUniverse();
  frame->addUniverse(other);
  other->addAssembly(B);
  universe->addAssembly(A);
  KyPart* p = named(box(0, 0, 0), "p");
  A->addPart(p);
  EXPECT_EQ(p->getUniverse(), universe);
  // The part is not taken out of A first. Adding it to B does that, tells both observers, and
  // carries the part over to the universe in which B lives.
  EXPECT_TRUE(B->addPart(p));
  EXPECT_EQ(ra.heard, (std::vector<std::string>{"+p", "-p"}));
  EXPECT_EQ(rb.heard, (std::vector<std::string>{"+p"}));
  EXPECT_EQ(p->getAssembly(), B);
  EXPECT_EQ(p->getUniverse(), other);
  EXPECT_TRUE(A->getParts().empty());

  // Sub-assemblies: twice is false; a cycle is refused.
  KyAssembly* S = new KyAssembly();
  KyAssembly* C = new KyAssembly();
  EXPECT_TRUE(A->addSubAssembly(S));
  EXPECT_FALSE(A->addSubAssembly(S));
  EXPECT_TRUE(S->addSubAssembly(C));
  EXPECT_EQ(C->getUniverse(), universe);
  Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  {
    KyTest::LogCapture log;
    // The tree is A, S, C from the top, so A is a grandparent of C: the check must climb the whole
    // chain and not just look at the direct parent. The next call tries the assembly itself, hence
    // two equal messages.
    EXPECT_FALSE(C->addSubAssembly(A));
    EXPECT_FALSE(C->addSubAssembly(C));
    EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG),
              std::vector<std::string>(2, "KyAssembly::addSubAssembly: an assembly can't hold itself or one of its "
                                          "ancestors.\n"));
  }
  EXPECT_FALSE(C->hasParentAssembly() && C->getParentAssembly() != S);
  // Moving a sub-assembly takes it from its old parent.
  EXPECT_TRUE(A->addSubAssembly(C));
  EXPECT_TRUE(S->getSubAssemblies().empty());
  EXPECT_EQ(C->getParentAssembly(), A);

  // Leaving the universe takes everything out, rules too.
  KyPart* q = box(3, 0, 0);
  KyPart* r = box(6, 0, 0);
  A->addPart(q);
  C->addPart(r);
  // The hinge joins a part of A to one of the nested C and sits midway between them, at 4.5. The
  // temporary arrays live until the end of this full expression, long enough for the constructor
  // to read them.
  Ky::KyHinge* h = new Ky::KyHinge(q, r, std::array<double, 3>{4.5, 0, 0}.data(), std::array<double, 3>{0, 0, 1}.data());
  A->addConstraint(h);
  Ext* e = new Ext();
  A->addExtension(e);
  A->appendCollisionRule(KyCollisionRule(A, false, 0));
  A->setSelfCollide(false);
  // The rules are held by the assembly until preStep brings the universe up to date, so the check
  // for rules in the universe has to follow it. The same holds after the assembly comes back
  // below.
  A->preStep();
  EXPECT_EQ(h->getUniverse(), universe);
  EXPECT_EQ(e->getUniverse(), universe);
  EXPECT_FALSE(universe->getCollisionRules().empty());
  universe->removeAssembly(A);
  EXPECT_EQ(q->getUniverse(), nullptr);
  EXPECT_EQ(r->getUniverse(), nullptr);
  EXPECT_EQ(h->getUniverse(), nullptr);
  EXPECT_EQ(e->getUniverse(), nullptr);
  EXPECT_EQ(C->getUniverse(), nullptr);
  EXPECT_EQ(S->getUniverse(), nullptr);
  EXPECT_TRUE(universe->getCollisionRules().empty());
  EXPECT_EQ(q->getAssembly(), A);  // membership stays
  // And coming back puts it all in again.
  universe->addAssembly(A);
  EXPECT_EQ(r->getUniverse(), universe);
  EXPECT_EQ(h->getUniverse(), universe);
  A->preStep();
  EXPECT_FALSE(universe->getCollisionRules().empty());

  // Deleting a member takes it out of its assembly.
  delete q;
  EXPECT_FALSE(A->getParts().contains(q));
  A->unregisterObserver(&ra);
  EXPECT_EQ(ra.getAssembly(), nullptr);
  delete A;
  EXPECT_EQ(universe->getAssemblies().size(), 0u);
  EXPECT_EQ(rb.getAssembly(), B);
}

// With self-collide off, the assembly forbids collisions between itself and every member
// group, and between the groups, but leaves each group to its own settings.
TEST_F(AssemblyScene, SelfCollisionRulesCoverTheGroupsOfSubAssemblies) {
  KyAssembly* A = new KyAssembly();
  KyAssembly* S1 = new KyAssembly();
  KyAssembly* C1 = new KyAssembly();
  KyAssembly* S2 = new KyAssembly();
  S1->addSubAssembly(C1);
  A->addSubAssembly(S1);
  A->addSubAssembly(S2);
  universe->addAssembly(A);
  KyCollisionGeometry* g1 = nullptr;
  KyCollisionGeometry* g2 = nullptr;
  S1->addPart(box(0, 0, 5, &g1));
  S2->addPart(box(0.5, 0, 5, &g2));  // overlapping
  step();
  EXPECT_FALSE(chain(g1, g2).empty());

  A->setSelfCollide(false);
  A->preStep();
  const std::vector<KyCollisionRule>& rules = universe->getCollisionRules();
  // Four assemblies make ten unordered pairs when each is also paired with itself. Four are left
  // out: S1, C1 and S2 with themselves, and S1 with C1, which lie in one branch and follow their
  // own settings. C1 gets its rules though it holds no part.
  ASSERT_EQ(rules.size(), 6u);
  using Pair = std::pair<KyAssembly*, KyAssembly*>;
  // std::less gives a total order even for pointers to unrelated objects, which the plain operator
  // does not promise. The comparison below expects each rule to report its two assemblies in this
  // same order.
  auto ordered = [](KyAssembly* x, KyAssembly* y) { return std::less<KyAssembly*>()(x, y) ? Pair(x, y) : Pair(y, x); };
  std::set<Pair> got, want{ordered(A, A), ordered(A, S1), ordered(A, C1), ordered(A, S2), ordered(S1, S2), ordered(C1, S2)};
  for (const KyCollisionRule& r : rules) {
    EXPECT_FALSE(r.collide());
    EXPECT_EQ(r.priority(), 0);
    got.insert(Pair(r.first().assembly, r.second().assembly));
  }
  EXPECT_EQ(got, want);
  // Unchanged: no rule is touched, nothing is allocated.
  const std::vector<KyCollisionRule> before = rules;
  {
    KyTest::MemoryApiCounter memory;
    KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
    A->preStep();
    EXPECT_EQ(heap.stop(), 0u);
    EXPECT_EQ(memory.allocations(), 0u);
  }
  ASSERT_EQ(universe->getCollisionRules().size(), 6u);
  // Equal IDs show that the same rules stayed in place; removing and adding equal ones again would
  // also leave six.
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(universe->getCollisionRules()[i].ID(), before[i].ID());
  step(2);
  EXPECT_FALSE(KyUniverse::getPairIntersectEnabled(g1, g2));
  EXPECT_TRUE(chain(g1, g2).empty());

  // A user rule of the assembly reaches the universe at the assembly's priority.
  A->appendCollisionRule(KyCollisionRule(A, true, 0));
  // Switching self-collide back on withdraws the six generated rules at the next preStep, so the
  // single rule left must be the user's. It was given priority 0 and arrives with 20000.
  A->setSelfCollide(true);
  A->preStep();
  ASSERT_EQ(universe->getCollisionRules().size(), 1u);
  EXPECT_EQ(universe->getCollisionRules()[0].priority(), 20000);
  A->removeCollisionRules();
  A->preStep();
  EXPECT_TRUE(universe->getCollisionRules().empty());
  A->preStep();
  EXPECT_TRUE(universe->getCollisionRules().empty());
}

TEST_F(AssemblyScene, PairSwitchesAndProximityReachNestedAssemblies) {
  KyAssembly* A = new KyAssembly();
  KyAssembly* B = new KyAssembly();
  KyAssembly* Bs = new KyAssembly();
  KyAssembly* As = new KyAssembly();
  universe->addAssembly(A);
  universe->addAssembly(B);
  A->addSubAssembly(As);
  B->addSubAssembly(Bs);
  KyCollisionGeometry *ga, *gas, *gb, *gbs;
  A->addPart(box(0, 0, 5, &ga));
  As->addPart(box(0, 0.5, 5, &gas));
  B->addPart(box(0.5, 0, 5, &gb));
  KyPart* far = box(40, 0, 5, &gbs);
  Bs->addPart(far);
  step();
  // Every pairing of one side with the other, direct and nested parts mixed. The pair of ga and
  // gas lies within A and serves as the control.
  const std::vector<std::pair<KyCollisionGeometry*, KyCollisionGeometry*>> across{
      {ga, gb}, {ga, gbs}, {gas, gb}, {gas, gbs}};
  KyUniverse::disablePairIntersect(A, B);
  for (auto& pr : across) EXPECT_FALSE(KyUniverse::getPairIntersectEnabled(pr.first, pr.second));
  EXPECT_TRUE(KyUniverse::getPairIntersectEnabled(ga, gas));  // within one side: untouched
  KyUniverse::enablePairIntersect(A, B);
  for (auto& pr : across) EXPECT_TRUE(KyUniverse::getPairIntersectEnabled(pr.first, pr.second));
  KyUniverse::disablePairIntersect(A, gb);
  EXPECT_FALSE(KyUniverse::getPairIntersectEnabled(gas, gb));
  // The pair is switched on before it is switched off, so both calls run with a single part as the
  // second side. The check uses gas, which A reaches only through As.
  KyUniverse::enablePairIntersect(A, far);
  KyUniverse::disablePairIntersect(A, far);
  EXPECT_FALSE(KyUniverse::getPairIntersectEnabled(gas, gbs));

  // Only the nested parts overlap.
  KyAssembly* lone = new KyAssembly();
  universe->addAssembly(lone);
  KyAssembly* loneSub = new KyAssembly();
  lone->addSubAssembly(loneSub);
  // This box at 40.5 overlaps the one at 40 by half its width. Both sit in sub-assemblies, so a
  // search limited to direct parts would find nothing, whereas A, some 40 away, must not be
  // reported.
  KyPart* x = box(40.5, 0, 5);
  loneSub->addPart(x);
  step();
  EXPECT_TRUE(universe->isPairNearby(B, x));
  EXPECT_TRUE(universe->isPairNearby(lone, B));
  EXPECT_FALSE(universe->isPairNearby(A, x));
  EXPECT_FALSE(universe->isPairNearby(lone, A));
}

// A removed constraint must not shift the saved states onto the wrong constraints.
TEST_F(AssemblyScene, RestoreStateMatchesConstraintsByIdentity) {
  KyAssembly* A = new KyAssembly();
  universe->addAssembly(A);
  std::vector<KyPart*> parts;
  for (int i = 0; i < 4; ++i) {
    parts.push_back(box(3.0 * i, 0, 5));
    A->addPart(parts.back());
  }
  const double axis[3] = {0, 0, 1};
  std::vector<Ky::KyHinge*> hinges;
  for (int i = 0; i < 3; ++i) {
    const double at[3] = {3.0 * i + 1.5, 0, 5};
    hinges.push_back(new Ky::KyHinge(parts[i], parts[i + 1], at, axis));
    // Each hinge gets its own offset, 0.1, 0.2 and 0.3, so a restored value tells which saved
    // state it came from.
    hinges.back()->setCoordinateOffset(0, 0.1 * (i + 1));
    A->addConstraint(hinges.back());
  }
  parts[2]->setPosition(9, 9, 9);
  KyAssemblyState* state = A->createState();
  EXPECT_EQ(state->partStates.size(), 4u);
  EXPECT_EQ(state->constraintStates.size(), 3u);
  EXPECT_TRUE(state->attachmentStates.empty());
  EXPECT_TRUE(state->selfCollide);

  // With the first hinge gone the others move up one place. Matching by position would give them
  // 0.1 and 0.2 and hand 0.3 to the new hinge; matching by identity gives 0.2 and 0.3 and leaves
  // the new one at 7.0.
  A->destroyConstraint(hinges[0]);
  for (int i = 1; i < 3; ++i) hinges[i]->setCoordinateOffset(0, 5.0);
  const double at[3] = {1.5, 0, 5};
  // Memory freed by the destroyed hinge may be reused for this one, so an equal address alone
  // would not prove that it is the saved constraint.
  Ky::KyHinge* newer = new Ky::KyHinge(parts[0], parts[1], at, axis);
  newer->setCoordinateOffset(0, 7.0);
  A->addConstraint(newer);
  parts[2]->setPosition(0, 0, 0);
  A->setSelfCollide(false);
  EXPECT_FALSE(A->restoreState(nullptr));
  ASSERT_TRUE(A->restoreState(state));
  EXPECT_NEAR(hinges[1]->getCoordinateOffset(0), 0.2, 1e-15);
  EXPECT_NEAR(hinges[2]->getCoordinateOffset(0), 0.3, 1e-15);
  EXPECT_EQ(newer->getCoordinateOffset(0), 7.0);
  EXPECT_EQ(parts[2]->getPosition().x, 9.0);
  EXPECT_TRUE(A->getSelfCollide());
  // A part that left the assembly keeps its pose.
  A->removePart(parts[2]);
  parts[2]->setPosition(1, 1, 1);
  A->restoreState(state);
  EXPECT_EQ(parts[2]->getPosition().x, 1.0);
  EXPECT_EQ(parts[2]->getUniverse(), nullptr);  // it left the universe with the assembly
  delete parts[2];
  delete state;
}

// A member whose destruction deletes another member: the loop must not delete that one again.
TEST(KyAssemblyDestroy, MembersDeletedByEarlierMembersAreSkipped) {
  KyAssembly a;
  KyPart* first = new KyPart(1.0);
  KyPart* second = new KyPart(1.0);
  a.addPart(first);
  a.addPart(second);
  // Parts go from the last: the second one takes the first with it.
  second->registerDestructionCallback([first] { delete first; });
  a.destroyParts();
  EXPECT_TRUE(a.getParts().empty());

  Ext* e1 = new Ext();
  Ext* e2 = new Ext();
  // The victim is set on the extension that is destroyed first. If e2 went first, the destructor
  // of e1 would delete it a second time.
  e1->victim = e2;
  a.addExtension(e1);
  a.addExtension(e2);
  a.destroyExtensions();
  EXPECT_TRUE(a.getExtensions().empty());

  KyAssembly* s1 = new KyAssembly();
  KyAssembly* s2 = new KyAssembly();
  a.addSubAssembly(s1);
  a.addSubAssembly(s2);
  // The first sub-assembly's extension takes the second one with it.
  Ext* killer = new Ext();
  // The deletion comes from two levels down: destroying s1 destroys its extension, which deletes
  // s2 while a is still working through its list.
  killer->victimAssembly = s2;
  s1->addExtension(killer);
  a.destroySubAssemblies();
  EXPECT_TRUE(a.getSubAssemblies().empty());
}

TEST(KyAssemblyDestroy, AttachmentPointsMoveBetweenAssembliesAndDieWithTheirs) {
  KyAssembly other;
  Ky::KyAttachmentPoint* kept = new Ky::KyAttachmentPoint();
  Ky::KyAttachmentPoint* p = new Ky::KyAttachmentPoint();
  {
    KyAssembly a;
    EXPECT_TRUE(a.addAttachmentPoint(p));
    EXPECT_FALSE(a.addAttachmentPoint(p));
    EXPECT_TRUE(a.addAttachmentPoint(kept));
    EXPECT_TRUE(other.addAttachmentPoint(kept));
    EXPECT_FALSE(a.getAttachmentPoints().contains(kept));
    EXPECT_EQ(kept->getAssembly(), &other);
    // The point now belongs to the other assembly, so this one must neither hand it out nor
    // destroy it. A null point, in contrast, counts as destroyed.
    EXPECT_EQ(a.removeAttachmentPoint(kept), nullptr);
    EXPECT_FALSE(a.destroyAttachmentPoint(kept));
    EXPECT_TRUE(a.destroyAttachmentPoint(nullptr));
  }  // p goes with a
  delete kept;
  EXPECT_TRUE(other.getAttachmentPoints().empty());
}

TEST(KyAssemblyDestroy, ContainerRecordsAndReleasesTheAssembly) {
  Ky::KyAssemblyContainer k1, k2;
  KyAssembly* a = new KyAssembly();
  k1.addAssembly(a);
  EXPECT_EQ(a->getContainer(), &k1);
  k2.addAssembly(a);
  EXPECT_EQ(a->getContainer(), &k2);
  k2.removeAssembly(a);
  EXPECT_EQ(a->getContainer(), nullptr);
  k1.addAssembly(a);
  // k1 outlives the assembly and is destroyed only at the end of the test, so an entry left behind
  // would then point to freed memory.
  delete a;  // leaves the container without a trace
}

}  // namespace
