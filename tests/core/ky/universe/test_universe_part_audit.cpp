// What a host meets around the universe: stepping switches changed between steps (a box at rest
// rests again once the standard mode is back), interpolation over reversed bounds, extensions
// that delete one another, user data set from its own container, and debug drawables' scale.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "sleep_scene.h"

namespace universe_part_audit {

using sleep_scene::Case;
using sleep_scene::kG;
using sleep_scene::Scene;
using sleep_scene::Vec;

struct Pause {
  const char* name;
  Ky::KyFrameStepperOption::StepperModeEnum mode;
};

TEST(UniverseAudit, ARestingBoxRestsAgainAfterThePhasesWereOff) {
  Ky::KyFrameStepperOption* options = Ky::KyFrameStepperOption::instance();
  for (const Case& c : sleep_scene::grid()) {
    SCOPED_TRACE(testing::PrintToString(c));
    for (const Pause pause : {Pause{"no phase", Ky::KyFrameStepperOption::kModeNone},
                              Pause{"collision only", Ky::KyFrameStepperOption::kModeCollisionOnly},
                              Pause{"dynamics only", Ky::KyFrameStepperOption::kModeDynamicsWithCheck}}) {
      SCOPED_TRACE(pause.name);
      for (const bool asleep : {false, true}) {
        SCOPED_TRACE(asleep ? "asleep" : "awake");
        Scene s(c);
        options->resetStepperMode();
        s.ground();
        Ky::KyPart* box = s.box(Vec(0, 0, 0.5 * c.size));
        if (asleep) {
          ASSERT_TRUE(s.sleepAll({box}));
        } else {
          s.step(s.steps(0.25));
        }
        options->setStepperMode(pause.mode);
        s.step(pause.mode == Ky::KyFrameStepperOption::kModeDynamicsWithCheck ? 1 : 3);
        options->setStepperMode(Ky::KyFrameStepperOption::kModeStandard);
        const double z = box->getPosition().z;
        // A step without contacts lets the box fall by g h² at most before they are back.
        EXPECT_GT(z, 0.5 * c.size - 2.0 * kG * c.h * c.h - 2e-3 * c.size);
        s.step(s.steps(1.0));
        EXPECT_NEAR(box->getPosition().z, 0.5 * c.size, 2e-3 * std::max(1.0, c.size));
        EXPECT_LT(box->getLinearVelocity().norm(), 1e-2);
      }
    }
  }
  options->resetStepperMode();
}

}  // namespace universe_part_audit

namespace universe_part_audit {

// Reversed bounds describe the same domain as ordered ones: a query beyond either side reads the
// value at the nearer edge, as it does with the bounds in order.
TEST(InterpolatedFunctionAudit, ReversedBoundsClampToTheNearerEdge) {
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "ordered");
    Ky::KyInterpolatedFunction2d f = reversed ? Ky::KyInterpolatedFunction2d(1.0, 0.0, 1.0, 0.0)
                                              : Ky::KyInterpolatedFunction2d(0.0, 1.0, 0.0, 1.0);
    // value = x + y at the corners of the unit square
    f.add(0.0, 0.0, 0.0);
    f.add(1.0, 0.0, 1.0);
    f.add(0.0, 1.0, 1.0);
    f.add(1.0, 1.0, 2.0);
    ASSERT_TRUE(f.build());
    const struct {
      double x, y, value;
    } queries[] = {{-3.0, 0.25, 0.25}, {5.0, 0.5, 1.5}, {0.5, -2.0, 0.5}, {0.5, 9.0, 1.5}, {-1.0, -1.0, 0.0}};
    for (const auto& q : queries) EXPECT_NEAR(f.get(q.x, q.y), q.value, 1e-12) << q.x << " " << q.y;
  }
}

}  // namespace universe_part_audit

namespace universe_part_audit {

// An extension that owns another one and deletes it with itself.
class OwningExtension : public Ky::KyDynamicsExtension {
 public:
  explicit OwningExtension(int* deaths) : m_deaths(deaths) {}
  ~OwningExtension() override {
    ++*m_deaths;
    delete owned;
  }
  Ky::KyDynamicsExtension* owned = nullptr;

 private:
  int* m_deaths;
};

class OwningFactory : public Ky::KyDynamicsExtensionFactory {
 public:
  explicit OwningFactory(int* deaths) : Ky::KyDynamicsExtensionFactory("owning"), m_deaths(deaths) {}

 protected:
  Ky::KyDynamicsExtension* create() override { return new OwningExtension(m_deaths); }

 private:
  int* m_deaths;
};

// A factory's extensions may delete one another: each dies once, whether the factory destroys
// them all or goes itself.
TEST(DynamicsExtensionAudit, ExtensionsThatDeleteEachOtherDieOnce) {
  for (const bool factoryGoes : {false, true}) {
    SCOPED_TRACE(factoryGoes ? "factory deleted" : "destroyAll");
    int deaths = 0;
    auto* factory = new OwningFactory(&deaths);
    auto* first = static_cast<OwningExtension*>(factory->createExtension());
    factory->createExtension();
    first->owned = factory->createExtension();  // made later, deleted by the first
    if (factoryGoes) {
      delete factory;
      EXPECT_EQ(deaths, 3);
      continue;
    }
    factory->destroyAll();
    EXPECT_EQ(deaths, 3);
    EXPECT_TRUE(factory->getExtensions().empty());
    // Extensions made afterwards are tracked again.
    factory->createExtension();
    EXPECT_EQ(factory->getExtensions().size(), 1u);
    delete factory;
    EXPECT_EQ(deaths, 4);
  }
}

}  // namespace universe_part_audit

namespace universe_part_audit {

// Setting an element read from the same container stores it as it was.
TEST(UserDataAudit, AnElementSetFromItsOwnContainerKeepsItsValue) {
  Ky::KyUserDataContainer container;
  const std::string text(200, 'k');  // on the heap, not in the string's own buffer
  container.setData(Ky::KyUserData("label", text));
  container.setData(Ky::KyUserData("count", 7));
  container.setData(container.getData("label"));
  container.setData(container.getData(std::string("count")));
  ASSERT_EQ(container.getData().size(), 2u);
  EXPECT_EQ(container.getData("label").getValueString(), text);
  EXPECT_EQ(container.getData("count").asInteger(), 7);
}

}  // namespace universe_part_audit

namespace universe_part_audit {

// A drawable that keeps the product of the factors it was scaled by.
struct Scaled : Ky::KyDebugging::DebugGeometryCollection::Geometry {
  explicit Scaled(double* size) : Geometry(100, true), size(size) {}
  void scale(double factor) override { *size *= factor; }
  double* size;
};

// A scale of 0 would leave the drawables at 0 and every later scale dividing by it: the
// collection keeps its scale, and the drawables follow the next one as ratios still.
TEST(DebugGeometryAudit, AScaleOfZeroOrNoNumberIsRefused) {
  Ky::KyDebugging::DebugGeometryCollection collection;
  double size = 1.0;
  ASSERT_TRUE(collection.add(new Scaled(&size)));
  collection.setScale(4.0);
  for (const double bad : {0.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    collection.setScale(bad);
    EXPECT_EQ(collection.getScale(), 4.0);
    EXPECT_EQ(size, 4.0);
  }
  collection.setScale(2.0);
  EXPECT_EQ(size, 2.0);
  collection.setScale(-1.0);  // a mirror is undone like any other factor
  collection.setScale(1.0);
  EXPECT_EQ(size, 1.0);
}

}  // namespace universe_part_audit
