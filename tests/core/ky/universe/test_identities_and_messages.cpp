// Name tables, class identities and refusal messages a host reads.
#include <gtest/gtest.h>

#include "KyFoundation/KyEnumTable.h"
#include "Ky/contacts/KyDynamicsContactInput.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"

namespace {

// The table is looked up by the enum's type_info, so it has to be registered before this test
// runs; a missing one stops the test before the null pointer is used.
TEST(PartControlTable, IsRegisteredWithItsThreeNames) {
  const KySim::KyEnumTable::EnumType* t = KySim::KyEnumTable::find(typeid(Ky::KyPart::EntityControlTypeEnum));
  ASSERT_NE(t, nullptr);
  EXPECT_STREQ(t->getName(), "Ky::KyPart::EntityControlTypeEnum");
  ASSERT_EQ(t->getValueCount(), 3u);
  EXPECT_STREQ(t->getValueName(Ky::KyPart::kAnimated), "Animated");
  EXPECT_STREQ(t->getValueName(Ky::KyPart::kDynamic), "Dynamic");
  EXPECT_STREQ(t->getValueName(Ky::KyPart::kStatic), "Static");
  // Starting from -1 shows that getValue wrote the result, since the lookup of "Static" has to
  // change it to 2.
  int value = -1;
  EXPECT_TRUE(t->getValue("Static", value));
  EXPECT_EQ(value, 2);
}

// The queries go through a base reference, so they have to answer for the object behind it: the
// inclusive check accepts 276 and its base 318, the exact one 276 alone.
TEST(ResponseInputIdentity, ContactInputAnswersForItselfAndItsBase) {
  Ky::KyDynamicsContactInput contactInput;
  Ky::KyDynamicsResponseInput baseInput;
  const Ky::KyDynamicsResponseInput& asBase = contactInput;
  EXPECT_TRUE(asBase.isOfClassType(276));
  EXPECT_TRUE(asBase.isOfClassType(318));
  EXPECT_FALSE(asBase.isOfClassType(349));
  EXPECT_TRUE(asBase.isOfExactClassType(276));
  EXPECT_FALSE(asBase.isOfExactClassType(318));
  EXPECT_EQ(asBase.getExactClassType(), 276);
  EXPECT_STREQ(asBase.getClassName(), "KyDynamicsContactInput");
  EXPECT_EQ(Ky::KyDynamicsContactInput::getStaticClassType(), 276);

  // The relation runs one way: a plain base object does not pass for the derived class.
  EXPECT_TRUE(baseInput.isOfClassType(318));
  EXPECT_FALSE(baseInput.isOfClassType(276));
  EXPECT_EQ(baseInput.getExactClassType(), 318);
  EXPECT_STREQ(baseInput.getClassName(), "KyDynamicsResponseInput");
}

TEST(UserContacts, DeletingNoContactIsRefusedWithItsMessage) {
  KyTest::LogCapture log;
  Ky::KyUniverse universe;
  universe.deleteUserDynamicsContact(nullptr);
  ASSERT_EQ(log.count(Ky::KY_LOG_ERROR), 1u);
  const std::string text = log.texts(Ky::KY_LOG_ERROR)[0];
  const std::string expected = "KyUniverse::deleteUserDynamicsContact: need a valid contact.\n";
  // The size is checked first because the unsigned subtraction below would wrap on a shorter text.
  // Only the tail is compared, so whatever the log puts before the message is free to vary.
  ASSERT_GE(text.size(), expected.size());
  EXPECT_EQ(text.substr(text.size() - expected.size()), expected);
}

}  // namespace
