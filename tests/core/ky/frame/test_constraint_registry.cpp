// Named constraint factories: registration by name, tracking of the constraints they made, and
// deletion of what they still hold.
#include <gtest/gtest.h>

#include "Ky/constraints/KyConstraint.h"
#include "Ky/frame/KyConstraintFactory.h"
#include "Ky/frame/KyConstraintRegistry.h"
#include "ZandBaseConstraint.h"
#include "ZandWorld.h"

namespace {

using Ky::KyConstraint;
using Ky::KyConstraintFactory;
using Ky::KyConstraintRegistry;

// Living TestConstraint objects, shared by the tests here, so a test compares it with a value
// saved at its start instead of with zero.
int gLiving = 0;

class TestConstraint : public KyConstraint {
 public:
  TestConstraint() : KyConstraint(ZandConstraintInit(getConstraintPool()), 2) { ++gLiving; }
  ~TestConstraint() override {
    --gLiving;
    delete alsoDelete;
  }
  const char* getClassName() const override { return "TestConstraint"; }
  // Deleted by this constraint's destructor; null deletes nothing. Whatever else tracks the target
  // has to notice that it went, or it is freed twice.
  KyConstraint* alsoDelete = nullptr;
};

using TestFactory = Ky::KyConstraintFactoryImpl<TestConstraint>;

TEST(KyConstraintRegistry, FactoriesRegisterByNameForTheirLifetime) {
  // Other factories may already be registered, so the counts below are relative to this one.
  const size_t before = KyConstraintRegistry::instance().getFactories().size();
  {
    TestFactory a("hinge-like");
    TestFactory b("hinge-like");
    TestFactory c("other");
    EXPECT_EQ(KyConstraintRegistry::instance().getFactories().size(), before + 3);
    // Two factories may share a name, and the lookup then answers the one at the lower address,
    // not the first registered. The language does not fix how locals lie in memory, so the
    // expected one is worked out here.
    EXPECT_EQ(KyConstraintRegistry::instance().getFactory("hinge-like"), &a < &b ? &a : &b);
    EXPECT_EQ(KyConstraintRegistry::instance().getFactory("other"), &c);
    EXPECT_EQ(KyConstraintRegistry::instance().getFactory("missing"), nullptr);
    EXPECT_EQ(c.getConstraintType(), typeid(TestConstraint));
  }
  EXPECT_EQ(KyConstraintRegistry::instance().getFactories().size(), before);
  EXPECT_EQ(KyConstraintRegistry::instance().getFactory("other"), nullptr);
}

TEST(KyConstraintRegistry, AFactoryKnowsItsConstraintsUntilTheyDie) {
  TestFactory factory("tracked");
  KyConstraint* c = factory.createConstraint();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(factory.getConstraints().size(), 1u);
  EXPECT_EQ(KyConstraintFactory::findFactoryCreatorOf(c), &factory);
  delete c;
  EXPECT_TRUE(factory.getConstraints().empty());
  EXPECT_EQ(KyConstraintFactory::findFactoryCreatorOf(c), nullptr);  // the address only, never read
  // Made directly and not through a factory, so none claims it.
  TestConstraint loose;
  EXPECT_EQ(KyConstraintFactory::findFactoryCreatorOf(&loose), nullptr);
}

TEST(KyConstraintRegistry, DestroyAllDeletesInCreationOrderAndSkipsTheAlreadyGone) {
  TestFactory factory("owner");
  const int living = gLiving;
  auto* first = static_cast<TestConstraint*>(factory.createConstraint());
  KyConstraint* second = factory.createConstraint();
  factory.createConstraint();
  first->alsoDelete = second;  // goes with the first one, before destroyAll reaches it
  EXPECT_EQ(gLiving, living + 3);
  // Deleting the first runs its destructor, which deletes the second, so one deletion lowers
  // gLiving by two. The pass must then reach the third without touching the second again.
  factory.destroyAll();
  EXPECT_EQ(gLiving, living);
  EXPECT_TRUE(factory.getConstraints().empty());
  // Made afterwards: tracked again, and deleted with the factory.
  {
    TestFactory scoped("scoped");
    scoped.createConstraint();
    scoped.createConstraint();
    EXPECT_EQ(gLiving, living + 2);
  }
  EXPECT_EQ(gLiving, living);
}

}  // namespace
