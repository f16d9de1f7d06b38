// The universe's content report, its content and dynamics checks, the frame's static check, and
// the text writers of shapes and constraints that the report uses.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/frame/KyFrameStepperOption.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KySolverParameters.h"
#include "Ky/geometry/KySphereHole.h"
#include "Ky/util/KyTextDumps.h"
#include "Ky/universe/KyUniverse.h"

namespace {

// Runs the reports and checks on small scenes and looks for fragments of the text they write. The
// fixture puts one universe into a fresh frame, and its helper adds named dynamic parts to it.
// Content reports are written to a file in a temporary directory and read back, while the checks
// write to stderr, which is captured around a single call. Most comparisons search for a piece of
// text or compare positions, so they fix wording, indentation and section order but not every
// number.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

class UniverseReports : public ::testing::Test {
 protected:
  void SetUp() override {
    Ky::KyFrame::release();
    frame = Ky::KyFrame::instance();
    universe = new Ky::KyUniverse();
    // The frame takes over the universe: TearDown releases the frame and does not delete the
    // universe separately.
    frame->addUniverse(universe);
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/ky_reports_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    Ky::KyFrame::release();
    // The file has to go first, because rmdir removes only an empty directory. A test that wrote
    // no report has no file, and the failed remove does no harm.
    std::remove(path().c_str());
    rmdir(dir.c_str());
  }
  std::string path() const { return dir + "/content.txt"; }
  std::string report() {
    // The temporary string from path() lives until the end of the statement, long enough for the
    // call.
    universe->printContent(path().c_str());
    std::ifstream in(path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Every part gets height 1 and differs in x only, so callers pass separate positions to keep the
  // parts apart.
  Ky::KyPart* part(const char* name, double mass, double x) {
    auto* p = new Ky::KyPart(mass);
    p->setName(name);
    p->setControl(Ky::KyPart::kDynamic);
    p->setPosition(x, 0.0, 1.0);
    universe->addPart(p);
    return p;
  }
  template <typename F>
  static std::string stderrOf(F f) {
    // GoogleTest allows one stderr capture at a time, so f must not call stderrOf itself.
    testing::internal::CaptureStderr();
    f();
    return testing::internal::GetCapturedStderr();
  }

  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
  std::string dir;
};

TEST_F(UniverseReports, AnEmptyUniverseWritesCountsSectionsDefaultsAndTheMaterialTable) {
  const std::string text = report();
  for (const char* expected :
       {"\ndynamic part count = 0\n", "frozen part count = 0\n", "asleep part count = 0\n",
        "enabled constraint count = 0\n\n", "Global solver parameters:\ncross grp depth = ",
        "Solver group in use:\n\tLC: LinearCompliance \t LD: LinearDamping \t\t LK: LinearKineticLoss\n"
        "\tAC: AngularCompliance \t AD: AngularDamping \t AK: AngularKineticLoss\n\n",
        "Secondary solver group in use:\n",
        "Default Auto-Disable Parameters:\n"
        "Lin Speed = 0.02 Lin Acc = 0.002   Ang Speed = 0.001  Ang Acc = 0.002  steps = 10\n\n\n",
        "====== Beginning the material table"}) {
    EXPECT_NE(text.find(expected), std::string::npos) << expected;
  }
  // The material table comes after the report, in the same file.
  EXPECT_LT(text.find("steps = 10"), text.find("====== Beginning the material table"));
  // With no parts or constraints no solver group is in use, so both group sections show their
  // headings and no entry.
  EXPECT_EQ(text.find("Parameters for group id"), std::string::npos);
}

TEST_F(UniverseReports, MergedMembersGroupsAndGeometriesAreReported) {
  Ky::KyPart* root = part("root", 2.0, 0.0);
  Ky::KyPart* member = part("member", 1.0, 1.0);
  ASSERT_TRUE(Ky::KyPart::merge(root, member));
  Ky::KyPart* grouped = part("grouped", 1.0, 5.0);
  grouped->setSolverGroup(3);
  // Group 3 is in use through the part, and group 1 only as the secondary of group 3, so each
  // belongs in a different section of the report.
  universe->getSolverParameters(3)->setSecondarySolverGroup(1);
  auto* composite = new Ky::KyCompositeCollisionGeometry();
  composite->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(1.0, 1.0, 1.0)));
  composite->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KySphereHole(0.5)));
  grouped->addCollisionGeometry(composite);

  const std::string text = report();
  // A merged part that is not the root gets the merge line and then a blank line, with no mass;
  // the root names itself as root and goes on to its mass.
  EXPECT_NE(text.find("Part: member\nDynamic : is merged to root part root\n\nPart: "), std::string::npos);
  EXPECT_NE(text.find("Part: root\nDynamic : is merged to root part root\nDynamic : mass = "), std::string::npos);
  // Merging does not lower the count: root, member and grouped make three.
  EXPECT_NE(text.find("\ndynamic part count = 3\n"), std::string::npos);

  const size_t primary = text.find("Solver group in use:\n");
  const size_t secondary = text.find("Secondary solver group in use:\n");
  ASSERT_NE(secondary, std::string::npos);
  const size_t group3 = text.find("Parameters for group id: 3 (");
  EXPECT_GT(group3, primary);
  // A failed find gives npos, the largest size_t, so this comparison also fails when group 3 is
  // not listed at all.
  EXPECT_LT(group3, secondary);
  EXPECT_NE(text.find("secondary solver group =   1\n\tStrength = "), std::string::npos);
  // The search starts at the second heading, so an entry for group 1 in the first section would
  // not be found here.
  EXPECT_GT(text.find("Parameters for group id: 1 (", secondary), secondary);
  // Root and member were given no group; theirs shows up as group 0.
  EXPECT_NE(text.find("Parameters for group id: 0 (", primary), std::string::npos);

  // The composite at depth 0, its children one level in, each child's shape one level further.
  EXPECT_NE(text.find("1 Collision geometries:\n    startComposite depth 0, 2 subcg\n        cg depth=1, "),
            std::string::npos);
  // Each level adds four spaces: the composite at 4, its children at 8 and their shapes at 12. The
  // box gives Hole=0 and the sphere hole gives Hole=1.
  EXPECT_NE(text.find("\n            is Hole=0"), std::string::npos);
  EXPECT_NE(text.find("\n            is Hole=1"), std::string::npos);
  EXPECT_NE(text.find("    stopComposite depth 0\n"), std::string::npos);
}

TEST_F(UniverseReports, ANullPathWritesToStderrAndLeavesItOpen) {
  const std::string text = stderrOf([&] {
    universe->printContent(nullptr);
    // Written through the same stream after the report, so it appears only if printContent has not
    // closed stderr.
    std::fputs("still open\n", stderr);
  });
  EXPECT_NE(text.find("dynamic part count = 0"), std::string::npos);
  EXPECT_TRUE(endsWith(text, "still open\n"));
  // A path that cannot be opened writes nothing.
  universe->printContent((dir + "/missing/content.txt").c_str());
}

TEST_F(UniverseReports, VerifyDynamicsFindsExtremeMassAndIgnoresDisabledConstraints) {
  Ky::KyPart* a = part("a", 1.0, 0.0);
  const double at[3] = {0.0, 0.0, 1.0}, axis[3] = {0.0, 0.0, 1.0};
  // The null second part attaches the hinge to the world.
  auto* hinge = new Ky::KyHinge(a, nullptr, at, axis);
  hinge->setName("h");
  universe->addConstraint(hinge);
  hinge->enable(false);
  std::string text = stderrOf([&] { universe->verifyDynamics("check", 2); });
  EXPECT_NE(text.find("check: constraint h is disabled\n"), std::string::npos);
  // The disabled hinge is mentioned but does not count as a problem, so the closing line still
  // says that none was found.
  EXPECT_TRUE(endsWith(text, "No problem found.\n\n\n")) << text;

  // Enabled at level 2, a coordinate without limits is a problem; at level 0 it is not.
  hinge->enable(true);
  text = stderrOf([&] { universe->verifyDynamics("check", 2); });
  EXPECT_NE(text.find("check: constraint h has no limit on coord "), std::string::npos);
  EXPECT_FALSE(endsWith(text, "No problem found.\n\n\n"));
  // Same hinge, still enabled and without limits: only the level has changed, from 2 to 0.
  EXPECT_TRUE(endsWith(stderrOf([&] { universe->verifyDynamics("check", 0); }), "No problem found.\n\n\n"));

  part("light", 1e-7, 3.0);
  text = stderrOf([&] { universe->verifyDynamics("check", 0); });
  EXPECT_NE(text.find("check: entity light has extreme mass\n"), std::string::npos);
  // The three line ends close the output either way; the "No problem found." in front of them
  // depends on the result.
  EXPECT_TRUE(endsWith(text, "\n\n\n"));
  EXPECT_FALSE(endsWith(text, "No problem found.\n\n\n"));
  // A null prefix prints as an empty one.
  text = stderrOf([&] { universe->verifyDynamics(nullptr, 0); });
  // The newline right before the colon shows that nothing was printed in place of the prefix.
  EXPECT_NE(text.find("\n: entity light has extreme mass\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("(null)"), std::string::npos);
}

TEST_F(UniverseReports, VerifyContentReportsMassAndInertiaRatios) {
  part("one", 1.0, 0.0);
  // A single part has a mass ratio of 1, so nothing at all is written.
  EXPECT_EQ(stderrOf([&] { universe->verifyUniverseContent(); }), "");
  Ky::KyPart* heavy = part("heavy", 2000.0, 2.0);
  // The largest diagonal value is 100000 times the smallest, which sets off the inertia message
  // for this part. The masses, 2000 against 1, give the ratio 2000, above the suggested 1000.
  const double flat[3][3] = {{1e5, 0, 0}, {0, 1e5, 0}, {0, 0, 1.0}};
  heavy->setMassAndInertia(2000.0, flat);
  const std::string text = stderrOf([&] { universe->verifyUniverseContent(); });
  EXPECT_NE(text.find("KyUniverse::verifyUniverseContent: Ratio of max mass on min mass is very large (2000.000000)\n"
                      "   and might cause instability. Suggested max ratio is 1000.000000.\n"),
            std::string::npos);
  EXPECT_NE(text.find("part (heavy) has high ratio of value in its inertia tensor\n"), std::string::npos);
  EXPECT_EQ(text.find("part (one)"), std::string::npos);
}

TEST_F(UniverseReports, StaticCheckRunsBothChecksOnEveryUniverse) {
  // The two masses set off one message from each check: 1e-7 is extreme by itself, and 10 / 1e-7 =
  // 1e8 is far above the suggested ratio of 1000.
  part("light", 1e-7, 0.0);
  part("heavy", 10.0, 2.0);
  // The check is given no universe; it reaches this one through the frame that SetUp added it to.
  const std::string text = stderrOf([] { Ky::KyFrameStepperOption::instance()->staticCheck(); });
  EXPECT_NE(text.find("KyFrameStepperOption::staticCheck: entity light has extreme mass\n"), std::string::npos);
  EXPECT_NE(text.find("Ratio of max mass on min mass is very large"), std::string::npos);
  // The dynamics check writes its findings before the content check.
  EXPECT_LT(text.find("extreme mass"), text.find("Ratio of max mass"));
}

TEST(TextDumps, ShapesSayWhetherTheyAreHoles) {
  std::ostringstream box, hole;
  Ky::KyBox b(1.0, 2.0, 3.0);
  Ky::KySphereHole h(0.5);
  // rfind with position 0 can match only at the start, so a result of 0 means that the text begins
  // with the fragment.
  box << b;
  hole << h;
  EXPECT_EQ(box.str().rfind("is Hole=0", 0), 0u) << box.str();
  EXPECT_EQ(hole.str().rfind("is Hole=1", 0), 0u) << hole.str();
}

TEST(TextDumps, AConstraintWritesItsSlotsAndCoordinatesAndKeepsTheStreamFormat) {
  Ky::KyPart p(1.0);
  p.setName("wheel");
  const double at[3] = {0.5, 0.0, 0.0}, axis[3] = {0.0, 0.0, 1.0};
  Ky::KyHinge hinge(&p, nullptr, at, axis);
  hinge.setName("axle");
  std::ostringstream out;
  // Unusual settings on purpose: the writer still prints relpos with two fixed decimals, as 0.50,
  // and must afterwards put back both the precision of 4 and the scientific flag.
  out.precision(4);
  out << std::scientific;
  const auto flags = out.flags();
  out << hinge;
  const std::string text = out.str();
  EXPECT_EQ(text.rfind("Constraint: KyHinge: axle\nUniverse:", 0), 0u) << text;
  // Slot 0 names the part and slot 1 the world, since the hinge was given no second part.
  EXPECT_NE(text.find("Attached to:\n wheel\n 0\trelpos = 0.50, 0.00, 0.00\n\trelax0 = "), std::string::npos) << text;
  EXPECT_NE(text.find("\n world\n 1\trelpos = "), std::string::npos);
  EXPECT_NE(text.find("Coord 0:\n is free.\n is not limited, curr pos = "), std::string::npos) << text;
  EXPECT_TRUE(endsWith(text, "\n\n") || endsWith(text, ".\n\n")) << text;
  EXPECT_EQ(out.precision(), 4);
  EXPECT_EQ(out.flags(), flags);

  hinge.enable(false);
  std::ostringstream disabled;
  disabled << hinge;
  // The whole text is compared: a disabled constraint is written as this one line, without
  // universe, slots or coordinates.
  EXPECT_EQ(disabled.str(), "Constraint: KyHinge: axle: is disabled\n");
}

}  // namespace
