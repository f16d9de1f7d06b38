// A null attachment axis is refused by the joints that need one and changes nothing.
#include <gtest/gtest.h>

#include <functional>

#include "Ky/joints/KyBallAndSocket.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/joints/KyRPRO.h"
#include "KyTestSupport.h"
#include "../fixtures/joint_test_scene.h"

namespace {

using JointTest::Vec;

// Fixture for the refusal tests: read snapshots one side of a joint, the test makes calls with a
// null axis, and expectSame compares a second snapshot while debugHas looks for the refusal text.
class NullAxis : public KyTest::LogTest {
 protected:
  // The refusals are logged at debug level, so that level must be let through for debugHas to find
  // them.
  NullAxis() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }

  struct Attachment {
    Ky::KyPart* part;
    double position[3], primary[3], secondary[3];
  };
  // Reads the part-relative values, so a snapshot does not depend on where the part stands in the
  // world.
  static Attachment read(const Ky::KyConstraint& c, int i) {
    Attachment a{c.getPart(i), {}, {}, {}};
    c.getPartAttachmentPositionRel(i, a.position);
    c.getPartAttachmentAxesRel(i, a.primary, a.secondary);
    return a;
  }
  // Compares exactly, without a tolerance: a refused call must leave the stored numbers untouched,
  // not write back nearly equal ones.
  static void expectSame(const Attachment& a, const Attachment& b) {
    EXPECT_EQ(a.part, b.part);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(a.position[k], b.position[k]);
      EXPECT_EQ(a.primary[k], b.primary[k]);
      EXPECT_EQ(a.secondary[k], b.secondary[k]);
    }
  }
  // Matches a substring, so a caller may pass a whole message or just the part shared by several
  // methods.
  bool debugHas(const std::string& text) const {
    for (const std::string& t : log.texts(Ky::KY_LOG_DEBUG))
      if (t.find(text) != std::string::npos) return true;
    return false;
  }

  JointTest::Scene scene;
};

TEST_F(NullAxis, EveryAxisSetterOfAHingeRefusesIt) {
  Ky::KyPart* a = scene.part(1.0, Vec(0, 0, 0));
  Ky::KyPart* b = scene.part(1.0, Vec(1, 0, 0));
  Ky::KyPart* other = scene.part(1.0, Vec(0, 3, 0));
  const double at[3] = {0.5, 0, 0}, axis[3] = {0, 0, 1};
  Ky::KyHinge* hinge = scene.add(new Ky::KyHinge(a, b, at, axis));
  const Attachment before = read(*hinge, 1);
  // Both this point and the part other differ from what the hinge holds, so a setter that stored
  // either before refusing the axis would show up in expectSame.
  const double elsewhere[3] = {9, 9, 9};

  struct Case {
    const char* method;
    std::function<void()> call;
  };
  // Rows passing axis as the secondary show that a valid secondary does not make up for a null
  // primary.
  const Case cases[] = {
      {"setPartAndAttachment", [&] { hinge->setPartAndAttachment(1, other, elsewhere, nullptr, nullptr); }},
      {"setPartAndAttachmentRel", [&] { hinge->setPartAndAttachmentRel(1, other, elsewhere, nullptr, axis); }},
      {"setPartAttachmentAxes", [&] { hinge->setPartAttachmentAxes(1, nullptr, nullptr); }},
      {"setPartAttachmentAxes", [&] { hinge->setPartAttachmentAxes(1, nullptr, axis); }},
      {"setPartAttachmentAxesRel", [&] { hinge->setPartAttachmentAxesRel(1, nullptr, axis); }},
      {"setPartAttachmentAxis", [&] { hinge->setPartAttachmentAxis(1, nullptr); }},
      {"setPartAttachmentAxisRel", [&] { hinge->setPartAttachmentAxisRel(1, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // setPartAttachmentAxes has two rows with the same message; without clearing, the first row's
    // text would satisfy the second.
    log.clear();
    c.call();
    EXPECT_TRUE(debugHas(std::string("KyConstraint::") + c.method + ": null primary axis.\n"));
    expectSame(read(*hinge, 1), before);
  }
  scene.step();  // still a working joint
  EXPECT_NEAR(b->getPosition()[0], 1.0, 1e-3);
}

TEST_F(NullAxis, TheRelativeFormWithoutSecondaryDerivesIt) {
  Ky::KyPart* a = scene.part(1.0, Vec(0, 0, 0));
  Ky::KyPart* b = scene.part(1.0, Vec(1, 0, 0));
  const double at[3] = {0.5, 0, 0}, z[3] = {0, 0, 1}, x[3] = {1, 0, 0};
  Ky::KyHinge* hinge = scene.add(new Ky::KyHinge(a, b, at, z));
  // The primary turns from z to x, so a new secondary has to be found that is perpendicular to x.
  hinge->setPartAttachmentAxesRel(0, x, nullptr);
  double primary[3], secondary[3];
  hinge->getPartAttachmentAxesRel(0, primary, secondary);
  EXPECT_NEAR(primary[0], 1.0, 1e-12);
  // With the primary at (1, 0, 0), the dot product of the two axes is just secondary[0], so 0
  // means perpendicular.
  EXPECT_NEAR(secondary[0], 0.0, 1e-12);
}

TEST_F(NullAxis, ABallAndSocketTakesTheAttachmentWithoutAxes) {
  Ky::KyPart* a = scene.part(1.0, Vec(0, 0, 0));
  Ky::KyPart* b = scene.part(1.0, Vec(1, 0, 0));
  Ky::KyPart* c = scene.part(1.0, Vec(0, 2, 0));
  const double at[3] = {0.5, 0, 0};
  Ky::KyBallAndSocket* ball = scene.add(new Ky::KyBallAndSocket(a, b, at, nullptr));
  const Attachment before = read(*ball, 1);
  const double there[3] = {0, 1.5, 0};
  ball->setPartAndAttachment(1, c, there, nullptr, nullptr);
  EXPECT_FALSE(debugHas("null primary axis"));
  EXPECT_EQ(ball->getPart(1), c);
  double p[3];
  ball->getPartAttachmentPosition(1, p);
  // The point is given in world coordinates: c stands at y = 2, so the same point relative to it
  // would have y = -0.5.
  EXPECT_NEAR(p[1], 1.5, 1e-12);
  const Attachment after = read(*ball, 1);
  // Part and position have changed on purpose, so only the primary axis is compared instead of
  // calling expectSame.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(after.primary[k], before.primary[k]);
}

TEST_F(NullAxis, RproRefusesEitherAxisMissing) {
  Ky::KyPart* a = scene.part(1.0, Vec(0, 0, 0));
  Ky::KyPart* b = scene.part(1.0, Vec(1, 0, 0));
  Ky::KyRPRO* rpro = scene.add(new Ky::KyRPRO(a, b, 0.5, 0, 0));
  const Attachment before = read(*rpro, 1);
  const double axis[3] = {0, 0, 1};
  rpro->setPartAttachmentAxes(1, nullptr, axis);
  rpro->setPartAttachmentAxes(1, axis, nullptr);
  // Unlike the hinge, which derives a missing secondary in this relative form, this joint needs
  // both axes.
  rpro->setPartAttachmentAxesRel(1, axis, nullptr);
  EXPECT_TRUE(debugHas("KyRPRO::setPartAttachmentAxes: null axis.\n"));
  EXPECT_TRUE(debugHas("KyRPRO::setPartAttachmentAxesRel: null axis.\n"));
  // One comparison after the three calls is enough, since a change made by any of them would
  // remain visible here.
  expectSame(read(*rpro, 1), before);
}

}  // namespace
