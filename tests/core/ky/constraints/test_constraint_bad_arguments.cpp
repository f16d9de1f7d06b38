// Points and axes that are NaN, infinite, of zero length or null are refused by every attachment
// setter and constructor of the constraints, with a debug message naming the method; the
// constraint keeps its attachments and a step leaves every part finite.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "Ky/constraints/ConstraintPartAttachment.h"
#include "Ky/constraints/KyConstraintAttachment.h"
#include "Ky/constraints/KyMotorConstraint.h"
#include "Ky/drives/KyCarWheel.h"
#include "Ky/drives/KyDifferential.h"
#include "Ky/drives/KyGearRatio.h"
#include "Ky/drives/KyWheelConstraint.h"
#include "Ky/drives/KyWinch.h"
#include "Ky/joints/KyAngular3.h"
#include "Ky/joints/KyBallAndSocket.h"
#include "Ky/joints/KyConeConstraint.h"
#include "Ky/joints/KyCylindrical.h"
#include "Ky/joints/KyDoubleHinge.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/joints/KyHomokinetic.h"
#include "Ky/joints/KyLinear1.h"
#include "Ky/joints/KyLinear2.h"
#include "Ky/joints/KyLinear3.h"
#include "Ky/joints/KyPrismatic.h"
#include "Ky/joints/KyRPRO.h"
#include "Ky/joints/KyScrewJoint.h"
#include "Ky/joints/KyUniversal.h"
#include "KyTestSupport.h"
#include "../fixtures/joint_test_scene.h"

namespace {

using JointTest::Vec;

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();
// Only the first component is bad and the others are ordinary numbers, so a check has to cover
// each component. A NaN also compares false with every number, so a bare test for a length below
// some limit would let it pass.
const double nan3[3] = {kNaN, 0, 1};
const double inf3[3] = {kInf, 0, 0};
// Finite but without a direction: valid as a position, refused as an axis.
const double zero3[3] = {0, 0, 0};
// Midway between the parts the tests place at x = 0 and x = 1.
const double at[3] = {0.5, 0, 0};
const double zAxis[3] = {0, 0, 1};
const double xAxis[3] = {1, 0, 0};

// The endings of the expected messages. The newline belongs to the text, because debugHas compares
// whole messages.
const char* const kNullPosition = "null position.\n";
const char* const kBadPosition = "position not finite.\n";
const char* const kBadPrimary = "primary axis not finite or of zero length.\n";
const char* const kBadSecondary = "secondary axis not finite or of zero length.\n";
const char* const kNullPrimary = "null primary axis.\n";
const char* const kNullOutput = "null output.\n";

// Every slot's part, part-frame position and axes.
struct Snapshot {
  std::vector<Ky::KyPart*> parts;
  // Nine numbers for each slot, in slot order: position, primary axis, secondary axis. Two slots
  // make 18.
  std::vector<double> values;
};
// Reads in the part's frame, so the values do not depend on where the parts have moved; only an
// edit of the attachment changes them.
Snapshot snapshot(const Ky::KyConstraint& c) {
  Snapshot s;
  for (int i = 0; i < c.getMaxPartCount(); ++i) {
    double p[3], a[3], b[3];
    c.getPartAttachmentPositionRel(i, p);
    c.getPartAttachmentAxesRel(i, a, b);
    s.parts.push_back(c.getPart(i));
    s.values.insert(s.values.end(), {p[0], p[1], p[2], a[0], a[1], a[2], b[0], b[1], b[2]});
  }
  return s;
}

class BadArguments : public KyTest::LogTest {
 protected:
  // The refusals are logged at debug level, so that level has to be on before a test makes its
  // first call.
  BadArguments() { Ky::LogSetLevel(Ky::KY_LOG_DEBUG); }

  // True if one logged debug text equals the argument in full. Other messages may stand before or
  // after it, so a call that logs more than one line still passes.
  bool debugHas(const std::string& text) const {
    for (const std::string& t : log.texts(Ky::KY_LOG_DEBUG))
      if (t == text) return true;
    return false;
  }
  // Steps and asks every part of the scene for a finite place and speed.
  void expectFiniteAfterSteps() {
    // Several steps, so that a bad value left in the constraint has time to reach the parts'
    // positions and speeds.
    scene.step(5);
    for (Ky::KyPart* p : parts) {
      const Vec x = p->getPosition();
      const Vec v = p->getLinearVelocity();
      for (int k = 0; k < 3; ++k) {
        // False for NaN as well as for both infinities, so one check covers every way a value can
        // go bad.
        EXPECT_TRUE(std::isfinite(x[k])) << p->getName();
        EXPECT_TRUE(std::isfinite(v[k])) << p->getName();
      }
    }
  }
  // Make parts through this helper: it lists them in parts, and expectFiniteAfterSteps looks only
  // at that list.
  Ky::KyPart* part(const Vec& where) {
    parts.push_back(scene.part(1.0, where));
    return parts.back();
  }

  JointTest::Scene scene;
  std::vector<Ky::KyPart*> parts;
};

TEST_F(BadArguments, EveryAttachmentSetterOfTheBaseRefusesThem) {
  Ky::KyPart* a = part(Vec(0, 0, 0));
  Ky::KyPart* b = part(Vec(1, 0, 0));
  Ky::KyPart* other = part(Vec(0, 3, 0));
  Ky::KyHinge* hinge = scene.add(new Ky::KyHinge(a, b, at, zAxis));
  // Taken once, before the first case. Every case must leave the hinge equal to this one snapshot,
  // so damage cannot build up unseen from case to case.
  const Snapshot before = snapshot(*hinge);
  // Filled with 7 so that a getter which writes nothing cannot pass the check for 0.5 at the end.
  double out[3] = {7, 7, 7};
  Ky::KyConstraintAttachment empty;  // a part attachment without axes
  // The description names another part than the hinge has. If setAttachment took the part before
  // it refused the axes, the comparison of parts would fail.
  empty.setPart(other);

  struct Case {
    // The bare method name; the loop puts the class name in front, since all these messages come
    // from KyConstraint.
    const char* method;
    const char* message;
    // The lambdas capture the test's locals by reference, so the table must not outlive them.
    std::function<void()> call;
  };
  // Each row passes one bad argument and keeps the rest usable, so the expected message can only
  // be about that argument. The setPartAndAttachment rows also name a part that is not in the
  // hinge, to show that a refused call does not swap the part.
  const Case cases[] = {
      {"setPartAttachmentPosition", kBadPosition, [&] { hinge->setPartAttachmentPosition(1, nan3); }},
      {"setPartAttachmentPosition", kBadPosition, [&] { hinge->setPartAttachmentPosition(1, kInf, 0, 0); }},
      {"setPartAttachmentPosition", kNullPosition, [&] { hinge->setPartAttachmentPosition(1, nullptr); }},
      {"setPartAttachmentPositionRel", kBadPosition, [&] { hinge->setPartAttachmentPositionRel(1, inf3); }},
      {"setPartAttachmentPositionRel", kNullPosition, [&] { hinge->setPartAttachmentPositionRel(1, nullptr); }},
      {"setPartAttachmentPositionCOMRel", kBadPosition, [&] { hinge->setPartAttachmentPositionCOMRel(1, nan3); }},
      {"setPartAttachmentPositionCOMRel", kNullPosition, [&] { hinge->setPartAttachmentPositionCOMRel(1, nullptr); }},
      {"setPartAttachmentAxes", kBadPrimary, [&] { hinge->setPartAttachmentAxes(1, nan3, nullptr); }},
      {"setPartAttachmentAxes", kBadPrimary, [&] { hinge->setPartAttachmentAxes(1, inf3, nullptr); }},
      {"setPartAttachmentAxes", kBadPrimary, [&] { hinge->setPartAttachmentAxes(1, zero3, xAxis); }},
      {"setPartAttachmentAxes", kBadSecondary, [&] { hinge->setPartAttachmentAxes(1, zAxis, nan3); }},
      {"setPartAttachmentAxes", kBadSecondary, [&] { hinge->setPartAttachmentAxes(1, zAxis, zero3); }},
      {"setPartAttachmentAxesRel", kBadPrimary, [&] { hinge->setPartAttachmentAxesRel(1, zero3, nullptr); }},
      {"setPartAttachmentAxesRel", kBadSecondary, [&] { hinge->setPartAttachmentAxesRel(1, zAxis, inf3); }},
      {"setPartAttachmentAxis", kBadPrimary, [&] { hinge->setPartAttachmentAxis(1, zero3); }},
      {"setPartAttachmentAxis", kBadPrimary, [&] { hinge->setPartAttachmentAxis(1, nan3); }},
      {"setPartAttachmentAxisRel", kBadPrimary, [&] { hinge->setPartAttachmentAxisRel(1, inf3); }},
      {"setPartAndAttachment", kNullPosition, [&] { hinge->setPartAndAttachment(1, other, nullptr, zAxis, nullptr); }},
      {"setPartAndAttachment", kBadPosition, [&] { hinge->setPartAndAttachment(1, other, nan3, zAxis, nullptr); }},
      {"setPartAndAttachment", kBadPrimary, [&] { hinge->setPartAndAttachment(1, other, at, zero3, nullptr); }},
      {"setPartAndAttachment", kBadSecondary, [&] { hinge->setPartAndAttachment(1, other, at, zAxis, nan3); }},
      {"setPartAndAttachmentRel", kNullPosition,
       [&] { hinge->setPartAndAttachmentRel(1, other, nullptr, zAxis, nullptr); }},
      {"setPartAndAttachmentRel", kBadPrimary, [&] { hinge->setPartAndAttachmentRel(1, other, at, inf3, nullptr); }},
      {"setAttachment", kBadPrimary, [&] { hinge->setAttachment(1, empty); }},
      {"getPartAttachmentPosition", kNullOutput, [&] { hinge->getPartAttachmentPosition(1, nullptr); }},
      {"getPartAttachmentPositionRel", kNullOutput, [&] { hinge->getPartAttachmentPositionRel(1, nullptr); }},
      {"getPartAttachmentPositionCOMRel", kNullOutput, [&] { hinge->getPartAttachmentPositionCOMRel(1, nullptr); }},
      // The part-attachment editors go through the same setters.
      {"setPartAttachmentPositionRel", kBadPosition,
       [&] { hinge->getPartAttachments()[1]->setPositionRel(Vec(0, kNaN, 0)); }},
      {"setPartAttachmentAxesRel", kBadPrimary,
       [&] { hinge->getPartAttachments()[1]->setPrimaryAxisRel(Vec(0, 0, 0)); }},
      {"setPartAttachmentAxesRel", kBadSecondary,
       [&] { hinge->getPartAttachments()[1]->setSecondaryAxisRel(Vec(kInf, 0, 0)); }},
      // The hinge's own forms go through the same setters.
      {"setPartAttachmentAxis", kBadPrimary, [&] { hinge->setAxis(zero3); }},
      {"setPartAttachmentPosition", kNullPosition, [&] { hinge->setAttachmentPosition(nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    // Without this, a message left by an earlier row with the same method and text would satisfy
    // the check for this row.
    log.clear();
    c.call();
    // Builds the full text, for example "KyConstraint::setPartAttachmentAxis: primary axis not
    // finite or of zero length." and a newline.
    EXPECT_TRUE(debugHas(std::string("KyConstraint::") + c.method + ": " + c.message));
    const Snapshot now = snapshot(*hinge);
    EXPECT_EQ(now.parts, before.parts);
    // Compared exactly, without a tolerance: a refused call must not write at all, not even the
    // same frame computed again with rounding. A NaN would fail here too, since it is not equal to
    // itself.
    EXPECT_EQ(now.values, before.values);
  }
  // The same getter that refused a null output now gets a real one. The hinge was built at x = 0.5
  // and nothing has stepped yet, so that is the value expected.
  hinge->getPartAttachmentPosition(1, out);
  EXPECT_NEAR(out[0], 0.5, 1e-12);
  expectFiniteAfterSteps();
  // Still a working hinge: the two parts keep their distance.
  const Vec d = b->getPosition() - a->getPosition();
  // The parts started at x = 0 and x = 1, so the distance is 1. The tolerance is wider than
  // elsewhere because it measures the solver's result after five steps, not a stored value.
  EXPECT_NEAR(std::sqrt(d.dot(d)), 1.0, 1e-3);
}

// The attachment descriptions a host fills before giving them to setAttachment.
TEST_F(BadArguments, EveryAttachmentDescriptionSetterRefusesThem) {
  using V = Ky::KyConstraintAttachment::Vector3;
  Ky::KyConstraintAttachment a(Ky::KyConstraintAttachment::kAttachmentWorld);
  // Known values to compare with after each refusal. They are exact in floating point, so the
  // checks below can use plain equality.
  a.setPosition(V(1, 2, 3));
  a.setAxis(V(0, 0, 1), V(1, 0, 0));
  Ky::KyTransform nanFrame = Ky::KyTransform::createIdentity();
  // Elements 12 to 14 hold the translation, so this spoils only the y position and leaves the axes
  // valid.
  nanFrame.data()[13] = kNaN;
  Ky::KyTransform flatFrame = Ky::KyTransform::createIdentity();
  // The first row of the identity is (1, 0, 0); clearing its only nonzero element leaves a primary
  // axis of zero length while every element stays finite.
  flatFrame.data()[0] = 0.0;
  struct Case {
    // The full text with the class name, unlike the table of the test above.
    const char* message;
    std::function<void()> call;
  };
  // Single vectors and whole transforms are both covered. nanFrame has to fail on its position and
  // flatFrame on its primary axis, so the two rows test different checks.
  const Case cases[] = {
      {"KyConstraintAttachment::setPosition: position not finite.\n", [&] { a.setPosition(V(kNaN, 0, 0)); }},
      {"KyConstraintAttachment::setPosition: position not finite.\n", [&] { a.setPosition(V(0, kInf, 0)); }},
      {"KyConstraintAttachment::setPrimaryAxis: primary axis not finite or of zero length.\n",
       [&] { a.setPrimaryAxis(V(0, 0, 0)); }},
      {"KyConstraintAttachment::setSecondaryAxis: secondary axis not finite or of zero length.\n",
       [&] { a.setSecondaryAxis(V(kNaN, 1, 0)); }},
      {"KyConstraintAttachment::setAxis: primary axis not finite or of zero length.\n",
       [&] { a.setAxis(V(kInf, 0, 0), V(0, 1, 0)); }},
      {"KyConstraintAttachment::setAxis: secondary axis not finite or of zero length.\n",
       [&] { a.setAxis(V(0, 0, 1), V(0, 0, 0)); }},
      {"KyConstraintAttachment::setTransform: position not finite.\n", [&] { a.setTransform(nanFrame); }},
      {"KyConstraintAttachment::setRelativeTransform: primary axis not finite or of zero length.\n",
       [&] { a.setRelativeTransform(flatFrame); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    log.clear();
    c.call();
    EXPECT_TRUE(debugHas(c.message));
    // All three values are checked after every row, not just the one the row tried to set, so a
    // setter that spoils a neighbouring value is caught as well.
    EXPECT_EQ(a.getPosition(), V(1, 2, 3));
    EXPECT_EQ(a.getPrimaryAxis(), V(0, 0, 1));
    EXPECT_EQ(a.getSecondaryAxis(), V(1, 0, 0));
  }
}

// The joints' and drives' own setters, which write their records directly.
TEST_F(BadArguments, EveryJointsOwnSetterRefusesThem) {
  Ky::KyPart* a = part(Vec(0, 0, 0));
  Ky::KyPart* b = part(Vec(1, 0, 0));
  struct Case {
    const char* message;
    // Each row builds its own joint, because the setters under test belong to different classes.
    std::function<Ky::KyConstraint*()> make;
    // Gets the joint through its base class and casts it down without a check, so make and call in
    // one row must name the same class.
    std::function<void(Ky::KyConstraint*)> call;
  };
  const auto hinge = [&] { return new Ky::KyHinge(a, b, at, zAxis); };
  // The expected text is what gets logged, which is not always the method called:
  // KyConeConstraint's setAxis1 reports as setAxis, and KyCarWheel's setSteeringAndWheelAxes as
  // KyConstraint::setPartAttachmentAxes. The axis named can differ from the argument order too:
  // KyUniversal reports its second axis as a primary axis, and KyWheelConstraint its first as a
  // secondary one.
  const Case cases[] = {
      {"KyBallAndSocket::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyBallAndSocket(a, b, at, zAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyBallAndSocket*>(c)->setAxis(zero3); }},
      {"KyBallAndSocket::setAttachmentPosition: position not finite.\n",
       [&] { return new Ky::KyBallAndSocket(a, b, at, zAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyBallAndSocket*>(c)->setAttachmentPosition(inf3); }},
      {"KyBallAndSocket::setAttachmentPosition: null position.\n",
       [&] { return new Ky::KyBallAndSocket(a, b, at, zAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyBallAndSocket*>(c)->setAttachmentPosition(nullptr); }},
      {"KyPrismatic::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyPrismatic(a, b, at, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyPrismatic*>(c)->setAxis(nan3); }},
      {"KyPrismatic::setAttachmentPosition: position not finite.\n",
       [&] { return new Ky::KyPrismatic(a, b, at, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyPrismatic*>(c)->setAttachmentPosition(nan3); }},
      {"KyCylindrical::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyCylindrical(a, b, at, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyCylindrical*>(c)->setAxis(inf3); }},
      {"KyAngular3::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyAngular3(a, b, zAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyAngular3*>(c)->setAxis(zero3); }},
      {"KyLinear1::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyLinear1(a, b, at, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyLinear1*>(c)->setAxis(inf3); }},
      {"KyLinear1::setAttachmentPosition: null position.\n", [&] { return new Ky::KyLinear1(a, b, at, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyLinear1*>(c)->setAttachmentPosition(nullptr); }},
      {"KyLinear2::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyLinear2(a, b, at, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyLinear2*>(c)->setAxis(zero3); }},
      {"KyLinear2::setAttachmentPosition: position not finite.\n", [&] { return new Ky::KyLinear2(a, b, at, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyLinear2*>(c)->setAttachmentPosition(nan3); }},
      {"KyLinear3::setAxes: secondary axis not finite or of zero length.\n",
       [&] { return new Ky::KyLinear3(a, b, at, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyLinear3*>(c)->setAxes(zAxis, nan3); }},
      {"KyLinear3::setAttachmentPosition: position not finite.\n", [&] { return new Ky::KyLinear3(a, b, at, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyLinear3*>(c)->setAttachmentPosition(inf3); }},
      {"KyUniversal::setAttachmentAxes: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyUniversal(a, b, at, zAxis, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyUniversal*>(c)->setAttachmentAxes(zAxis, zero3); }},
      {"KyUniversal::setAttachmentPosition: null position.\n",
       [&] { return new Ky::KyUniversal(a, b, at, zAxis, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyUniversal*>(c)->setAttachmentPosition(nullptr); }},
      {"KyScrewJoint::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyScrewJoint(a, b, 1.0, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyScrewJoint*>(c)->setAxis(nan3); }},
      {"KyScrewJoint::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyScrewJoint(a, b, 1.0, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyScrewJoint*>(c)->setAxis(1, zero3); }},
      {"KyConeConstraint::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyConeConstraint(a, b, xAxis, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyConeConstraint*>(c)->setAxis1(zero3); }},
      {"KyRPRO::setPartAttachmentAxes: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyRPRO(a, b, 0.5, 0, 0); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyRPRO*>(c)->setPartAttachmentAxes(1, nan3, xAxis); }},
      {"KyRPRO::setPartAttachmentAxesRel: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyRPRO(a, b, 0.5, 0, 0); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyRPRO*>(c)->setPartAttachmentAxesRel(1, zAxis, zero3); }},
      {"KyRPRO::setAttachmentQuaternionRel: quaternion not finite or of zero length.\n",
       [&] { return new Ky::KyRPRO(a, b, 0.5, 0, 0); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyRPRO*>(c)->setAttachmentQuaternionRel(1, 0, 0, 0, 0); }},
      {"KyRPRO::setAttachmentRotationRel: rotation not finite or singular.\n",
       [&] { return new Ky::KyRPRO(a, b, 0.5, 0, 0); },
       [](Ky::KyConstraint* c) {
         // The identity with one diagonal element made NaN: this row tests the "not finite" half
         // of the message.
         const double rotation[4][4] = {{1, 0, 0, 0}, {0, kNaN, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
         static_cast<Ky::KyRPRO*>(c)->setAttachmentRotationRel(1, rotation);
       }},
      {"KyRPRO::setAttachmentRotationRel: rotation not finite or singular.\n",
       [&] { return new Ky::KyRPRO(a, b, 0.5, 0, 0); },
       [](Ky::KyConstraint* c) {
         // All elements are finite, but the first two rows are equal, so the determinant is 0:
         // this row tests the "singular" half.
         const double rotation[4][4] = {{1, 0, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
         static_cast<Ky::KyRPRO*>(c)->setAttachmentRotationRel(1, rotation);
       }},
      {"KyRPRO::setRelativeQuaternion: quaternion not finite or of zero length.\n",
       [&] { return new Ky::KyRPRO(a, b, 0.5, 0, 0); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyRPRO*>(c)->setRelativeQuaternion(kNaN, 0, 0, 0); }},
      {"KyRPRO::setPosition: position not finite.\n", [&] { return new Ky::KyRPRO(a, b, 0.5, 0, 0); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyRPRO*>(c)->setPosition(kNaN, 0, 0); }},
      {"KyGearRatio::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyGearRatio(a, b, 2.0, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyGearRatio*>(c)->setAxis(zero3); }},
      {"KyGearRatio::setAxisRel: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyGearRatio(a, b, 2.0, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyGearRatio*>(c)->setAxisRel(0, inf3); }},
      {"KyDifferential::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyDifferential(a, b, nullptr, nullptr, nullptr, nullptr, xAxis, xAxis, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyDifferential*>(c)->setAxis(0, nan3); }},
      {"KyWinch::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyWinch(a, a, b, 1.0, 0.0, 0.0, 1.0, nullptr); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyWinch*>(c)->setAxis(kNaN, 0, 1); }},
      {"KyWinch::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyWinch(a, a, b, 1.0, 0.0, 0.0, 1.0, nullptr); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyWinch*>(c)->setAxis(0, 0, 0, 0); }},
      {"KyWheelConstraint::setAttachmentPosition: null position.\n",
       [&] { return new Ky::KyWheelConstraint(a, b, at, zAxis, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyWheelConstraint*>(c)->setAttachmentPosition(nullptr); }},
      {"KyWheelConstraint::setAttachmentPosition: position not finite.\n",
       [&] { return new Ky::KyWheelConstraint(a, b, at, zAxis, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyWheelConstraint*>(c)->setAttachmentPosition(kInf, 0, 0); }},
      {"KyWheelConstraint::setAttachmentAxes: secondary axis not finite or of zero length.\n",
       [&] { return new Ky::KyWheelConstraint(a, b, at, zAxis, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyWheelConstraint*>(c)->setAttachmentAxes(nan3, xAxis); }},
      {"KyConstraint::setPartAttachmentAxes: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyCarWheel(a, b, at, zAxis, xAxis); },
       [](Ky::KyConstraint* c) { static_cast<Ky::KyCarWheel*>(c)->setSteeringAndWheelAxes(zero3, xAxis); }},
      {"KyConstraint::setPartAttachmentPosition: position not finite.\n", hinge,
       [](Ky::KyConstraint* c) { static_cast<Ky::KyHinge*>(c)->setAttachmentPosition(nan3); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The joints share parts a and b, which earlier rows have already stepped, so a joint may be
    // built on parts that are no longer at their starting places.
    Ky::KyConstraint* joint = scene.add(c.make());
    // Taken from this joint after it is built, since each class sets up its slots in its own way
    // and the parts may have moved.
    const Snapshot before = snapshot(*joint);
    // Cleared after construction, so that only messages from the call under test count.
    log.clear();
    c.call(joint);
    EXPECT_TRUE(debugHas(c.message));
    const Snapshot now = snapshot(*joint);
    EXPECT_EQ(now.parts, before.parts);
    EXPECT_EQ(now.values, before.values);
    // Steps with the joint still in place: the refusal must leave a constraint that can be solved,
    // not only unchanged numbers.
    expectFiniteAfterSteps();
    // Otherwise the joints of earlier rows would go on acting on the same two parts, and a later
    // row would no longer test its joint alone.
    scene.universe->removeConstraint(joint);
  }
}

// Constructors cannot refuse: they report the argument and leave that attachment as a
// constructor without it would.
TEST_F(BadArguments, ConstructorsReportThemAndBuildAFiniteJoint) {
  Ky::KyPart* a = part(Vec(0, 0, 0));
  Ky::KyPart* b = part(Vec(1, 0, 0));
  struct Case {
    const char* message;
    // No separate call here: building the joint is the action under test.
    std::function<Ky::KyConstraint*()> make;
  };
  // The name in the message shows which path a constructor takes. KyHinge passes its arguments to
  // the setters of KyConstraint and KyPrismatic to its own setter, so the setter is named;
  // KyDoubleHinge and KyWheelConstraint report under the constructor's own name. Moving a check
  // from one to the other changes the expected text.
  const Case cases[] = {
      {"KyConstraint::setPartAttachmentPosition: null position.\n",
       [&] { return new Ky::KyHinge(a, b, nullptr, zAxis); }},
      {"KyConstraint::setPartAttachmentAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyHinge(a, b, at, zero3); }},
      {"KyConstraint::setPartAttachmentPosition: position not finite.\n",
       [&] { return new Ky::KyHinge(a, b, nan3, zAxis); }},
      {"KyConstraint::setPartAttachmentAxes: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyHomokinetic(a, b, at, inf3); }},
      {"KyConstraint::setPartAttachmentAxes: secondary axis not finite or of zero length.\n",
       [&] { return new Ky::KyMotorConstraint(a, b, at, zAxis, nan3); }},
      {"KyPrismatic::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyPrismatic(a, b, at, nan3); }},
      {"KyBallAndSocket::setAttachmentPosition: null position.\n",
       [&] { return new Ky::KyBallAndSocket(a, b, nullptr, nullptr); }},
      {"KyCylindrical::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyCylindrical(a, b, zero3); }},
      {"KyCylindrical::KyCylindrical: position not finite.\n",
       [&] { return new Ky::KyCylindrical(a, b, inf3, xAxis); }},
      {"KyUniversal::setAttachmentAxes: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyUniversal(a, b, at, zAxis, zero3); }},
      {"KyDoubleHinge::KyDoubleHinge: position not finite.\n",
       [&] { return new Ky::KyDoubleHinge(a, b, at, nan3, zAxis, nullptr); }},
      {"KyDoubleHinge::KyDoubleHinge: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyDoubleHinge(a, b, at, at, zero3, nullptr); }},
      {"KyWheelConstraint::KyWheelConstraint: null position.\n",
       [&] { return new Ky::KyWheelConstraint(a, b, nullptr, zAxis, xAxis); }},
      {"KyWheelConstraint::KyWheelConstraint: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyWheelConstraint(a, b, at, zAxis, zero3); }},
      {"KyConstraint::setPartAttachmentAxes: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyCarWheel(a, b, at, zero3, xAxis); }},
      {"KyScrewJoint::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyScrewJoint(a, b, 1.0, inf3); }},
      {"KyGearRatio::setAxis: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyGearRatio(a, b, 2.0, nan3); }},
      {"KyConstraint::setPartAttachmentAxisRel: primary axis not finite or of zero length.\n",
       [&] { return new Ky::KyWinch(a, a, b, 1.0, zero3, nullptr, nullptr, nullptr, nullptr); }},
      {"KyConstraint::setPartAttachmentPositionRel: position not finite.\n",
       [&] { return new Ky::KyWinch(a, a, b, 1.0, zAxis, nan3, nullptr, nullptr, nullptr); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Cleared before the joint is built, unlike in the setter test, because here the constructor
    // itself logs the message.
    log.clear();
    Ky::KyConstraint* joint = scene.add(c.make());
    EXPECT_TRUE(debugHas(c.message));
    // There is no earlier state to compare with, so the test asks only that no bad number was
    // stored. The loop binds to a member of the temporary Snapshot, which keeps the whole object
    // alive until the loop ends.
    for (double v : snapshot(*joint).values) EXPECT_TRUE(std::isfinite(v));
    // Finite slots are not enough: an axis of zero length is finite too, and would show only once
    // the solver uses it.
    expectFiniteAfterSteps();
    // Leaves parts a and b free of this joint before the next row builds another one on them.
    scene.universe->removeConstraint(joint);
  }
}

}  // namespace
