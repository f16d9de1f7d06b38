/*
 * Tests named values of varying type, the container that stores them by name, and the base class
 * that gives an object such a container. KyUserData remembers which kind was set last, typed
 * getters answer only for that kind, and the as... methods convert between kinds.
 * KyUserDataContainer keeps one entry per name, and KyBaseUserData creates its container on first
 * access and copies it along with the object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>

#include "Ky/util/KyUserData.h"
#include "object_test_classes.h"

using Ky::KyBase;
using Ky::KyColor;
using Ky::KyID;
using Ky::KyTransform;
using Ky::KyUserData;
using Ky::KyUserDataContainer;
using Vector3 = KyMath::Vector3T<double>;
using Quaternion = KyMath::QuaternionT<double>;

namespace {
// How a stream prints an address depends on the standard library, so the expected text is produced
// the same way rather than written out.
std::string pointerText(const void* p) {
  std::ostringstream out;
  out << p;
  return out.str();
}
}  // namespace

TEST(KyUserData, DefaultsAndNames) {
  KyUserData empty;
  EXPECT_FALSE(empty.hasValue());
  // An unnamed value has name ID -1 yet still reads as the empty name.
  EXPECT_EQ(empty.getNameID().getID(), -1);
  EXPECT_EQ(empty.getName(), "");
  EXPECT_EQ(empty.asString(), "");

  KyUserData named("ud-mass");
  EXPECT_FALSE(named.hasValue());
  EXPECT_EQ(named.getName(), "ud-mass");
  EXPECT_EQ(named, KyUserData("ud-mass", 3));  // compares names only
  named.setName("ud-other");
  EXPECT_NE(named, KyUserData("ud-mass"));
}

TEST(KyUserData, TypedValuesAndMismatchDefaults) {
  // Only the address of dummy matters. It is cast to unrelated pointer types, stored and compared,
  // and nothing is read through it.
  int dummy = 0;
  KyObjectTest::Resetter object;
  const Vector3 v(1.0, -2.0, 0.5);
  KyTransform t;
  // Element 12 is 0 in a default transform, so 4.0 there tells the stored transform from the
  // default one.
  t.data()[12] = 4.0;
  Quaternion q;
  q[1] = 0.5;
  const KyColor c(0.25f, 0.5f, 0.75f, 0.5f);

  struct Case {
    KyUserData data;
    KyUserData::Kind kind;
  };
  const Case cases[] = {
      {KyUserData("a", true), KyUserData::kBoolean},
      {KyUserData("a", "text"), KyUserData::kString},
      {KyUserData("a", std::string("text")), KyUserData::kString},
      {KyUserData("a", 7), KyUserData::kInteger},
      {KyUserData("a", 2.5), KyUserData::kReal},
      {KyUserData("a", v), KyUserData::kVector},
      {KyUserData("a", t), KyUserData::kTransform},
      {KyUserData("a", q), KyUserData::kQuaternion},
      {KyUserData("a", static_cast<void*>(&dummy)), KyUserData::kPointerVoid},
      {KyUserData("a", reinterpret_cast<Ky::KyPart*>(&dummy)), KyUserData::kPointerPart},
      {KyUserData("a", static_cast<KyBase*>(&object)), KyUserData::kPointerKyBase},
      {KyUserData("a", &object), KyUserData::kPointerKyBase},  // a derived object is a KyBase, not void
      {KyUserData("a", c), KyUserData::kColor},
  };
  // Each value is put through all the getters below. One kind matches and the rest must give their
  // defaults, which catches a getter that ignores the kind.
  for (const Case& cs : cases) {
    const KyUserData& d = cs.data;
    SCOPED_TRACE(static_cast<int>(cs.kind));
    EXPECT_EQ(d.getKind(), cs.kind);
    EXPECT_TRUE(d.hasValue());
    // Each getter answers its own kind and the default otherwise.
    EXPECT_EQ(d.getValue<bool>(), cs.kind == KyUserData::kBoolean);
    EXPECT_EQ(d.getValueString(), cs.kind == KyUserData::kString ? "text" : "");
    EXPECT_EQ(d.getValue<int>(), cs.kind == KyUserData::kInteger ? 7 : 0);
    EXPECT_EQ(d.getValue<double>(), cs.kind == KyUserData::kReal ? 2.5 : 0.0);
    // A real is stored once and can be read as double or float; 2.5 is exact in both, so plain
    // equality works.
    EXPECT_EQ(d.getValue<float>(), cs.kind == KyUserData::kReal ? 2.5f : 0.0f);
    EXPECT_EQ(d.getValueKyVector3().y, cs.kind == KyUserData::kVector ? -2.0 : 0.0);
    EXPECT_EQ(d.getValueKyTransform().data()[12], cs.kind == KyUserData::kTransform ? 4.0 : 0.0);
    // Holds for every row: the stored transform keeps its 1 in element 0, and a mismatch answers
    // an identity transform rather than a zero one.
    EXPECT_EQ(d.getValueKyTransform().data()[0], 1.0);
    EXPECT_EQ(d.getValueKyQuaternion()[1], cs.kind == KyUserData::kQuaternion ? 0.5 : 0.0);
    // The default color is white, not black or fully transparent, so callers that need to know
    // whether a color was set must check the kind.
    EXPECT_EQ(d.getValueKyColor(), cs.kind == KyUserData::kColor ? c : KyColor::WHITE);
    EXPECT_EQ(d.getPointerVoid(), cs.kind == KyUserData::kPointerVoid ? &dummy : nullptr);
    EXPECT_EQ(static_cast<void*>(d.getPointerKyPart()), cs.kind == KyUserData::kPointerPart ? &dummy : nullptr);
    EXPECT_EQ(d.getPointerKyBase(), cs.kind == KyUserData::kPointerKyBase ? &object : nullptr);
    // No row stores an assembly pointer, so this getter must give null throughout, even for the
    // other pointer kinds.
    EXPECT_EQ(d.getPointerKyAssembly(), nullptr);
  }
  EXPECT_EQ(KyUserData("a", v).getValue<Vector3>().x, 1.0);
  EXPECT_EQ(KyUserData("a", c).getValue<KyColor>(), c);
  EXPECT_EQ(KyUserData("a", "s").getValue<std::string>(), "s");
}

TEST(KyUserData, SettingAValueKeepsTheOthersAndClearResetsThem) {
  KyUserData d("ud-keep", 12);
  d.setValueString("abc");
  EXPECT_EQ(d.getKind(), KyUserData::kString);
  EXPECT_EQ(d.getValue<int>(), 0);  // not current
  // The read gives 0 because the current kind is a string, so 0 + 12 stores 12. Had the earlier
  // integer leaked through, the result would be 24.
  d.setValueInteger(d.getValue<int>() + 12);
  EXPECT_EQ(d.getValue<int>(), 12);
  d.setValueString("x");
  d.setValueReal(1.5);
  // clearValue drops the value but leaves the name, as the next two checks show.
  d.clearValue();
  EXPECT_FALSE(d.hasValue());
  EXPECT_EQ(d.getName(), "ud-keep");
  // Writing the string back makes it the current kind again. If clearing had only reset the kind,
  // the old "x" would reappear here.
  d.setValueString(d.getValueString());  // the string was emptied too
  EXPECT_EQ(d.getValueString(), "");
}

TEST(KyUserData, TextConversions) {
  int dummy = 0;
  KyTransform t;
  t.data()[12] = 4.5;
  struct Case {
    KyUserData data;
    std::string text;
    bool boolean;
    int integer;
    double real;
  };
  // Kept out of the table because NaN is unequal to itself, so the EXPECT_EQ on asDouble() would
  // fail.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {KyUserData(), "", false, 0, 0.0},
      {KyUserData("a", true), "true", true, 1, 1.0},
      {KyUserData("a", false), "false", false, 0, 0.0},
      {KyUserData("a", "12"), "12", false, 12, 12.0},
      {KyUserData("a", "abc"), "abc", false, 0, 0.0},
      {KyUserData("a", "true"), "true", false, 0, 0.0},  // only "1" reads as true
      {KyUserData("a", "1"), "1", true, 1, 1.0},
      {KyUserData("a", "2.75"), "2.75", false, 2, 2.75},
      {KyUserData("a", -3), "-3", true, -3, -3.0},
      {KyUserData("a", -2.7), "-2.7", true, -2, -2.7},
      {KyUserData("a", 0.0), "0", false, 0, 0.0},
      {KyUserData("a", 1e300), "1e+300", true, std::numeric_limits<int>::max(), 1e300},
      {KyUserData("a", -1e300), "-1e+300", true, std::numeric_limits<int>::min(), -1e300},
      {KyUserData("a", Vector3(1.0, 0.5, -2.0)), "KyVector3(1, 0.5, -2)", false, 0, 0.0},
      {KyUserData("a", t), "KyVector3(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 4.5, 0, 0, 1)", false, 0, 0.0},
      {KyUserData("a", Quaternion()), "KyQuaternion(...)", false, 0, 0.0},
      {KyUserData("a", KyColor(0.25f, 1.0f, 0.0f)), "KyColor(0.25, 1, 0, 1)", false, 0, 0.0},
      {KyUserData("a", static_cast<void*>(&dummy)), "(void *)" + pointerText(&dummy), true, 0, 0.0},
      {KyUserData("a", static_cast<Ky::KyPart*>(nullptr)), "(KyPart *)" + pointerText(nullptr), false, 0, 0.0},
      {KyUserData("a", reinterpret_cast<Ky::KyAttachmentPoint*>(&dummy)),
       "(KyAttachmentPoint *)" + pointerText(&dummy), true, 0, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.data.asString(), c.text);
    EXPECT_EQ(c.data.asBoolean(), c.boolean);
    // Reals are cut toward zero, so 2.75 gives 2 and -2.7 gives -2. Values beyond the range of int
    // stop at its limits, as 1e300 shows; a bare cast would be undefined there.
    EXPECT_EQ(c.data.asInteger(), c.integer);
    EXPECT_EQ(c.data.asDouble(), c.real);
  }
  KyUserData notANumber("a", nan);
  EXPECT_EQ(notANumber.asInteger(), 0);
  // Any real other than 0 reads as true, and NaN counts as such, although its integer form is 0.
  EXPECT_TRUE(notANumber.asBoolean());
}

TEST(KyUserDataContainer, SetReplacesGetFallsBackRemoveDrops) {
  KyUserDataContainer box;
  // setData returns the ID of the value's name, which can then be used for lookups in place of the
  // text.
  const KyID id = box.setData(KyUserData("ud-speed", 3.0));
  EXPECT_EQ(id, KyID("ud-speed"));
  box.setData(KyUserData("ud-label", "left"));
  ASSERT_EQ(box.size(), 2u);

  // Replacing goes by name alone: the entry changes from a real to an integer and the size stays
  // 2.
  box.setData(KyUserData("ud-speed", 5));
  EXPECT_EQ(box.size(), 2u);
  EXPECT_EQ(box.getData("ud-speed").getKind(), KyUserData::kInteger);
  EXPECT_EQ(box.getData(KyID("ud-speed")).getValue<int>(), 5);
  EXPECT_EQ(box.getData(std::string("ud-label")).getValueString(), "left");

  // A missing name gives a value without content instead of an error. hasData separates that from
  // an entry stored without a value.
  EXPECT_FALSE(box.getData("ud-missing").hasValue());
  EXPECT_FALSE(box.hasData("ud-missing"));
  EXPECT_TRUE(box.hasData("ud-label"));

  box.removeData("ud-missing");
  EXPECT_EQ(box.size(), 2u);
  box.removeData("ud-label");
  EXPECT_FALSE(box.hasData("ud-label"));
  EXPECT_EQ(box.size(), 1u);

  KyUserDataContainer copy(box);
  // Self-assignment must not empty the container before copying from it.
  copy = copy;
  EXPECT_EQ(copy.getData("ud-speed").getValue<int>(), 5);
  KyUserDataContainer other;
  other.setData(KyUserData("ud-x", 1));
  // Assignment replaces the contents rather than merging them, so ud-x disappears.
  other = box;
  EXPECT_FALSE(other.hasData("ud-x"));
  // Passing a whole DataSet also replaces everything: ud-speed, copied from box, is gone and only
  // ud-y remains.
  other.setData(KyUserDataContainer::DataSet{KyUserData("ud-y", true)});
  EXPECT_EQ(other.size(), 1u);
  EXPECT_TRUE(other.getData("ud-y").getValue<bool>());
  other.clear();
  EXPECT_EQ(other.getData().size(), 0u);
}

namespace {
// A minimal class on top of KyBaseUserData, declared with its own type ID 386 so that the identity
// chain can be checked.
class Gadget : public Ky::KyBaseUserData {
  KY_DECLARE_CLASS_TYPE(Gadget, 386)
};
KY_DEFINE_CLASS_TYPE(Gadget, Ky::KyBaseUserData)
}  // namespace

TEST(KyBaseUserData, IdentityGoesStraightToKyBase) {
  // The chain holds Gadget's 386 and then 1, with no entry for KyBaseUserData in between. Type
  // checks therefore can't tell that a class derives from it.
  EXPECT_EQ(std::vector<int>(Gadget::getIDVector().begin(), Gadget::getIDVector().end()), (std::vector<int>{386, 1}));
  Gadget g;
  EXPECT_TRUE(g.isOfClassType(1));
  EXPECT_STREQ(g.getClassName(), "Gadget");
}

TEST(KyBaseUserData, ContainerMadeOnFirstUseAndCopied) {
  Gadget g;
  EXPECT_FALSE(g.hasUserData());
  const Gadget& cg = g;
  // Even a read through a const reference creates the container, so hasUserData() turns true
  // without anything being stored.
  EXPECT_EQ(cg.userData().size(), 0u);
  EXPECT_TRUE(g.hasUserData());
  g.userData().setData(KyUserData("ud-owner", "me"));

  Gadget copy(g);
  EXPECT_EQ(copy.userData().getData("ud-owner").getValueString(), "me");
  copy.userData().clear();
  EXPECT_TRUE(g.userData().hasData("ud-owner"));  // separate containers

  Gadget assigned;
  assigned = g;
  EXPECT_TRUE(assigned.userData().hasData("ud-owner"));
  Gadget blank;
  // blank never had a container, yet assigning from it must still remove the entries assigned held
  // before.
  assigned = blank;
  EXPECT_FALSE(assigned.userData().hasData("ud-owner"));
}
