/*
 * Checks three small value facilities: text interned as integers by KyID, the KyColor
 * constructors, and the registry of enum names. KyID texts enter a process-wide table and stay
 * there, so tests count from the table's current size. An enum table is the opposite: it can be
 * found only while its Register object lives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "KyFoundation/KyColor.h"
#include "KyFoundation/KyEnumTable.h"
#include "KyFoundation/KyID.h"

using Ky::KyColor;
using Ky::KyID;
using KySim::KyEnum;
using KySim::KyEnumTable;

TEST(KyID, EmptyNames) {
  const KyID ids[] = {KyID(), KyID(static_cast<const char*>(nullptr)), KyID(""), KyID(std::string())};
  for (const KyID& id : ids) {
    EXPECT_EQ(id.getID(), -1);
    ASSERT_NE(id.str(), nullptr);
    EXPECT_STREQ(id.str(), "");
    EXPECT_EQ(id, KyID());
  }
}

TEST(KyID, EqualTextsShareOneInteger) {
  const int before = KyID::getIDCount();
  // Texts of their own on every run, so the test repeats in one process.
  const std::string alpha = "kyid-test-alpha-" + std::to_string(before);
  const std::string beta = "kyid-test-beta-" + std::to_string(before);
  KyID a(alpha.c_str());
  KyID b(alpha);
  KyID c(beta.c_str());
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  EXPECT_EQ(a.getID(), before);  // numbered from 0 in order of first use
  EXPECT_EQ(c.getID(), before + 1);
  EXPECT_LT(a, c);
  EXPECT_FALSE(c < a);
  EXPECT_EQ(KyID::getIDCount(), before + 2);
  EXPECT_STREQ(c.str(), beta.c_str());
}

TEST(KyID, TextOutlivesTheSourceAndTheId) {
  const char* text;
  {
    std::string source = "kyid-test-temporary";
    KyID id(source);
    source.assign("overwritten");
    // The pointer leads into the interned text, not into source or id, which both end with this
    // block.
    text = id.str();
  }
  EXPECT_STREQ(text, "kyid-test-temporary");
}

TEST(KyID, ConcurrentInterningAgrees) {
  std::vector<int> ids(8);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&ids, t] {
      // All threads intern the same 100 texts, so the table grows under contention before the
      // shared text is looked up.
      for (int i = 0; i < 100; ++i) KyID("kyid-test-noise-" + std::to_string(i));
      ids[t] = KyID("kyid-test-shared").getID();
    });
  for (auto& th : threads) th.join();
  for (int id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_STREQ(KyID("kyid-test-shared").str(), "kyid-test-shared");
}

TEST(KyColor, ConstructionAndWhite) {
  // The form with three arguments sets a to 1.
  KyColor c(0.25f, 0.5f, 0.75f);
  EXPECT_EQ(c.a, 1.0f);
  KyColor d(0.1f, 0.2f, 0.3f, 0.4f);
  KyColor e(d);
  EXPECT_EQ(e, d);
  e = c;
  EXPECT_EQ(e, c);
  EXPECT_EQ(KyColor::WHITE, KyColor(1.0f, 1.0f, 1.0f, 1.0f));
}

namespace {
// The gap between 1 and 4 shows that names are looked up by value and not by position.
enum class Fruit { Apple = 1, Pear = 4 };
enum class Unregistered { X };

// The name of Apple is a parameter so that two tables for the same type can be told apart.
KyEnumTable::EnumType fruitTable(const char* appleName) {
  KyEnumTable::EnumType t;
  t.setType(std::type_index(typeid(Fruit)));
  t.setName("Test::Fruit");
  t.addValueImpl(int(Fruit::Apple), appleName);
  t.addValueImpl(int(Fruit::Pear), "Pear");
  return t;
}
}  // namespace

TEST(KyEnumTable, FoundWhileRegistered) {
  EXPECT_EQ(KyEnumTable::find(typeid(Fruit)), nullptr);
  {
    KyEnum::Register reg(fruitTable("Apple"));  // the table is copied: the temporary may go
    const KyEnumTable::EnumType* t = KyEnumTable::find(typeid(Fruit));
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->getName(), "Test::Fruit");
    EXPECT_STREQ(t->getValueName(1), "Apple");
    EXPECT_STREQ(t->getValueName(4), "Pear");
    EXPECT_EQ(t->getValueName(2), nullptr);
    int v = 0;
    EXPECT_TRUE(t->getValue("Pear", v));
    EXPECT_EQ(v, 4);
    EXPECT_FALSE(t->getValue("Plum", v));
    EXPECT_EQ(KyEnumTable::find(typeid(Unregistered)), nullptr);

    {
      // A later register of the same type wins while it lives.
      KyEnum::Register newer(fruitTable("Green apple"));
      // Looked up afresh, since t still points to the older table.
      EXPECT_STREQ(KyEnumTable::find(typeid(Fruit))->getValueName(1), "Green apple");
    }
    // The older registration is only hidden, not replaced, and shows again once the newer one
    // ends.
    EXPECT_STREQ(KyEnumTable::find(typeid(Fruit))->getValueName(1), "Apple");
  }
  EXPECT_EQ(KyEnumTable::find(typeid(Fruit)), nullptr);
}

TEST(KyEnumTable, ValueAddedTwiceKeepsItsFirstName) {
  KyEnumTable::EnumType t;
  // A table without a type answers void.
  EXPECT_EQ(t.getType(), std::type_index(typeid(void)));
  t.addValueImpl(0, "Zero");
  // The second name is dropped and the count stays at 1.
  t.addValueImpl(0, "Nothing");
  EXPECT_EQ(t.getValueCount(), 1u);
  EXPECT_STREQ(t.getValueName(0), "Zero");
}
