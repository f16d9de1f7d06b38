// Shape sizes that are NaN, infinite, zero, negative or null are refused by every size setter
// with a debug message naming the method; the shape keeps its size and a ball resting on a solid
// one stays finite. Constructors report them the same way and take 1 in place of a size that is not
// finite; a zero or negative one they keep as their shape defines it (a point sphere).
#include <cmath>
#include <functional>
#include <limits>
#include <sstream>
#include <string>

#include "Ky/geometry/KyBoxHole.h"
#include "Ky/geometry/KyCapsule.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/geometry/KyCylinderHole.h"
#include "Ky/geometry/KySphereHole.h"
#include "../fixtures/contact_scene.h"

namespace {

using V3 = KyMath::Vector3T<double>;

// NaN compares false with everything, so a plain "size <= 0" test would let it pass. The tables
// below use it next to infinity because each needs its own refusal.
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Joins the printed sizes and the bounding radius into one string, so a single before and after
// comparison catches a setter that changed either of them.
std::string sizesOf(const Ky::KyGeometry& g) {
  std::ostringstream out;
  g.printContent(out);
  out << " bound=" << g.getBoundingSphereRadius();
  return out.str();
}

// Adds a capture of the log to the contact scene, so a test can act on a shape and then look for
// the exact debug message that the act produced.
class BadShapeSizes : public KyTest::ContactScene {
 protected:
  KyTest::LogCapture log;
  void SetUp() override {
    ContactScene::SetUp();
    // Set after the base set-up, so this is the level the test body runs with. The refusals are
    // debug messages, and the tests look for nothing louder.
    Ky::LogSetLevel(Ky::KY_LOG_DEBUG);
  }
  // Matches the whole text, not a part of it, which is why the messages in the tables end in a
  // newline.
  bool debugHas(const std::string& text) const {
    for (const std::string& t : log.texts(Ky::KY_LOG_DEBUG))
      if (t == text) return true;
    return false;
  }
};

// Each row makes a fresh shape, spoils one size through one setter, then checks the message and
// that the sizes are as before. Solid shapes also carry a ball through this, so a bad size that
// slipped in would show in the simulation too.
TEST_F(BadShapeSizes, EverySetterRefusesThemAndWhatRestsOnTheShapeStaysFinite) {
  struct Case {
    const char* message;
    std::function<Ky::KyGeometry*()> make;  // unit sizes: its top is 0.5 above its centre
    std::function<void(Ky::KyGeometry*)> call;
    bool hole;  // a hole: its sizes only, without a scene
  };
  // The makers return raw pointers. The loop puts each one into a smart pointer at once, and that
  // pointer holds the shape for the rest of its row.
  const auto box = [] { return new Ky::KyBox(1, 1, 1); };
  const auto sphere = [] { return new Ky::KySphere(0.5); };
  const auto capsule = [] { return new Ky::KyCapsule(0.5, 1); };
  const auto cylinder = [] { return new Ky::KyCylinder(0.5, 1); };
  const auto boxHole = [] { return new Ky::KyBoxHole(1, 1, 1); };
  const auto sphereHole = [] { return new Ky::KySphereHole(0.5); };
  const auto cylinderHole = [] { return new Ky::KyCylinderHole(0.5, 1); };
  const char* const kBox = "KyBox::setDimensions: sizes must be finite and larger than 0.\n";
  // Rows with a static_cast call a shape's own setter, while those passing a vector go through the
  // base class. The method named in the message can differ from the one called: a sphere given a
  // vector reports setRadius, a capsule given one reports setDimensions.
  const Case cases[] = {
      {kBox, box, [](Ky::KyGeometry* g) { static_cast<Ky::KyBox*>(g)->setDimensions(kInf, 0.5, 0.5); }, false},
      {kBox, box, [](Ky::KyGeometry* g) { static_cast<Ky::KyBox*>(g)->setDimensions(0, 1, 1); }, false},
      {kBox, box, [](Ky::KyGeometry* g) { g->setDimensions(V3(1, kNaN, 1)); }, false},
      {kBox, box,
       [](Ky::KyGeometry* g) {
         // Only the last of the three is bad, so a check that stopped at the first size would miss
         // it.
         const double d[3] = {1, 1, -1};
         static_cast<Ky::KyBox*>(g)->setDimensions(d);
       },
       false},
      {"KyBox::setDimensions: null sizes.\n", box,
       [](Ky::KyGeometry* g) { static_cast<Ky::KyBox*>(g)->setDimensions(static_cast<const double*>(nullptr)); },
       false},
      {"KySphere::setRadius: sizes must be finite and larger than 0.\n", sphere,
       [](Ky::KyGeometry* g) { static_cast<Ky::KySphere*>(g)->setRadius(kNaN); }, false},
      {"KySphere::setRadius: sizes must be finite and larger than 0.\n", sphere,
       [](Ky::KyGeometry* g) { static_cast<Ky::KySphere*>(g)->setRadius(0); }, false},
      {"KySphere::setRadius: sizes must be finite and larger than 0.\n", sphere,
       [](Ky::KyGeometry* g) { g->setDimensions(V3(-1, 0, 0)); }, false},
      {"KyCapsule::setRadius: sizes must be finite and larger than 0.\n", capsule,
       [](Ky::KyGeometry* g) { static_cast<Ky::KyCapsule*>(g)->setRadius(kInf); }, false},
      {"KyCapsule::setRadius: sizes must be finite and larger than 0.\n", capsule,
       [](Ky::KyGeometry* g) { static_cast<Ky::KyCapsule*>(g)->setRadius(0); }, false},
      {"KyCapsule::setLength: sizes must be finite and larger than 0.\n", capsule,
       [](Ky::KyGeometry* g) { static_cast<Ky::KyCapsule*>(g)->setLength(kNaN); }, false},
      {"KyCapsule::setDimensions: sizes must be finite and larger than 0.\n", capsule,
       [](Ky::KyGeometry* g) { g->setDimensions(V3(0.5, kInf, 0)); }, false},
      {"KyCylinder::setRadius: sizes must be finite and larger than 0.\n", cylinder,
       [](Ky::KyGeometry* g) { static_cast<Ky::KyCylinder*>(g)->setRadius(0); }, false},
      {"KyCylinder::setHeight: sizes must be finite and larger than 0.\n", cylinder,
       [](Ky::KyGeometry* g) { static_cast<Ky::KyCylinder*>(g)->setHeight(kInf); }, false},
      {"KyCylinder::setDimensions: sizes must be finite and larger than 0.\n", cylinder,
       [](Ky::KyGeometry* g) { g->setDimensions(V3(0.5, kNaN, 0)); }, false},
      {"KyBoxHole::setDimensions: sizes must be finite and larger than 0.\n", boxHole,
       [](Ky::KyGeometry* g) { static_cast<Ky::KyBoxHole*>(g)->setDimensions(kNaN, 1, 1); }, true},
      {"KyBoxHole::setDimensions: null sizes.\n", boxHole,
       [](Ky::KyGeometry* g) {
         // The cast gives the null the type of the array overload, so this call reaches the null
         // check and not another setDimensions.
         static_cast<Ky::KyBoxHole*>(g)->setDimensions(static_cast<const double*>(nullptr));
       },
       true},
      {"KySphereHole::setRadius: sizes must be finite and larger than 0.\n", sphereHole,
       [](Ky::KyGeometry* g) { static_cast<Ky::KySphereHole*>(g)->setRadius(-1); }, true},
      {"KyCylinderHole::setHeight: sizes must be finite and larger than 0.\n", cylinderHole,
       [](Ky::KyGeometry* g) { static_cast<Ky::KyCylinderHole*>(g)->setHeight(0); }, true},
      {"KyCylinderHole::setRadius: sizes must be finite and larger than 0.\n", cylinderHole,
       [](Ky::KyGeometry* g) { static_cast<Ky::KyCylinderHole*>(g)->setRadius(kNaN); }, true},
  };
  // Counts only the solid rows, as holes get no place in the scene. Row 0 stands at x = -45, row 1
  // at -40.5 and so on. Shapes of about unit size 4.5 apart do not touch, so all rows can share
  // one universe.
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Ky::KySmartPtr<Ky::KyGeometry> shape = c.make();
    Ky::KyPart* ball = nullptr;
    if (!c.hole) {
      // A static shape standing over the ground, with a small ball resting on it.
      const double x = -45.0 + 4.5 * k++;
      auto* holder = new Ky::KyPart(1.0);
      holder->addCollisionGeometry(new Ky::KyCollisionGeometry(shape.get()));
      holder->setControl(Ky::KyPart::kStatic);
      holder->setPosition(x, 0.0, 1.0);
      universe->addPart(holder);
      // The shape's centre is at z = 1 and the ball's radius is 0.1, so the ball's lowest point
      // starts at 1 plus the bounding radius. That is never inside the shape. Over a box the ball
      // first drops a little, and the 40 steps let it settle.
      ball = body(new Ky::KySphere(0.1), 1.0, x, 0.0, 1.1 + shape->getBoundingSphereRadius());
      step(40);
    }
    const std::string before = sizesOf(*shape);
    // Drops whatever construction and the settling steps logged, so a match below can only come
    // from the call under test.
    log.clear();
    c.call(shape.get());
    EXPECT_TRUE(debugHas(c.message));
    EXPECT_EQ(sizesOf(*shape), before);
    // Holes are done here, since they have no ball and were never put in the scene.
    if (!ball) continue;
    // Called even though the size was refused, so the steps that follow run on whatever the shape
    // holds now.
    shape->updateOwners();
    step(10);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(std::isfinite(ball->getPosition()[i]));
    // The box's top is at 1.0 + 0.5 = 1.5, so a ball resting on it has its centre near 1.6. One
    // that fell through or slid off would end lower. A NaN height fails here too, as it is not
    // greater than anything.
    EXPECT_GT(ball->getPosition()[2], 1.5) << "resting on the shape";
  }
}

// A constructor has no earlier size to keep, so unlike a setter it must end with some usable size.
// Each row builds a shape from bad sizes, then checks the message, the sizes it settled on and its
// bounding radius.
TEST_F(BadShapeSizes, ConstructorsReportThemAndTakeOneForWhatIsNotFinite) {
  struct Case {
    const char* message;
    std::function<Ky::KyGeometry*()> make;
    // Null where the row does not compare the printed sizes, as for the holes. Their message and
    // bounding radius are still checked.
    const char* sizes;
  };
  // A typed null, so that the constructors taking an array are chosen. The lambdas capture it by
  // reference, which holds because they are only called within this test.
  const double* none = nullptr;
  // Sizes are replaced one by one: a box of (infinity, 0.5, 0.5) becomes 1 by 0.5 by 0.5, keeping
  // its good sides. A capsule radius of -1 becomes 0 and not 1, because it is finite.
  const Case cases[] = {
      {"KyBox::KyBox: sizes must be finite and larger than 0.\n", [] { return new Ky::KyBox(kInf, 0.5, 0.5); },
       " dX=1 dY=0.5 dZ=0.5"},
      {"KyBox::KyBox: null sizes.\n", [&] { return new Ky::KyBox(none); }, " dX=1 dY=1 dZ=1"},
      {"KySphere::KySphere: sizes must be finite and larger than 0.\n", [] { return new Ky::KySphere(kNaN); },
       " radius=1"},
      {"KySphere::KySphere: sizes must be finite and larger than 0.\n", [] { return new Ky::KySphere(0); },
       " radius=0"},
      {"KyCapsule::KyCapsule: sizes must be finite and larger than 0.\n", [] { return new Ky::KyCapsule(-1, 4); },
       " radius=0 length=4"},
      {"KyCapsule::KyCapsule: sizes must be finite and larger than 0.\n", [] { return new Ky::KyCapsule(0.5, kNaN); },
       " radius=0.5 length=1"},
      {"KyCylinder::KyCylinder: sizes must be finite and larger than 0.\n", [] { return new Ky::KyCylinder(kInf, 2); },
       " radius=1 height=2"},
      {"KyBoxHole::KyBoxHole: sizes must be finite and larger than 0.\n",
       [] { return new Ky::KyBoxHole(1, kNaN, 1); }, nullptr},
      {"KyBoxHole::KyBoxHole: null sizes.\n", [&] { return new Ky::KyBoxHole(none); }, nullptr},
      {"KySphereHole::KySphereHole: sizes must be finite and larger than 0.\n",
       [] { return new Ky::KySphereHole(kInf); }, nullptr},
      {"KyCylinderHole::KyCylinderHole: sizes must be finite and larger than 0.\n",
       [] { return new Ky::KyCylinderHole(kNaN, 1); }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Cleared before the shape is made, because here the constructor itself is what logs.
    log.clear();
    Ky::KySmartPtr<Ky::KyGeometry> shape = c.make();
    EXPECT_TRUE(debugHas(c.message));
    std::ostringstream out;
    shape->printContent(out);
    if (c.sizes) {
      EXPECT_EQ(out.str(), c.sizes);
    }
    EXPECT_TRUE(std::isfinite(shape->getBoundingSphereRadius()));
    // Zero is allowed, since a sphere of radius 0 is kept as a point.
    EXPECT_GE(shape->getBoundingSphereRadius(), 0.0);
  }
}

}  // namespace
