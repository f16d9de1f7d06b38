// Text dumps: the numbers that read back, the labelled reports of parts, geometries, constraints
// and contacts, and the stream's format left as it was found.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <vector>

#include "Ky/geometry/KyCompositeCollisionGeometry.h"
#include "Ky/drives/KyWheelConstraint.h"
#include "Ky/joints/KyHinge.h"
#include "Ky/geometry/KySphereHole.h"
#include "Ky/util/KyTextDumps.h"
#include "../fixtures/contact_scene.h"

namespace {

using Ky::KyBox;
using Ky::KyCollisionGeometry;
using Ky::KyCompositeCollisionGeometry;
using Ky::KyTransform;
using Quaternion = KyMath::QuaternionT<double>;
// The quaternion lives in KyMath, so its operators are not found by argument lookup.
using Ky::operator<<;
using Ky::operator>>;

// A stream in an unusual format, to see that every writer puts it back.
struct OddStream {
  std::ostringstream out;
  // Scientific with precision 4 differs from a new stream's default notation and precision 6, so a
  // writer that resets to the defaults instead of restoring is caught too.
  OddStream() {
    out << std::scientific;
    out.precision(4);
  }
  void expectUnchanged() const {
    EXPECT_EQ(out.flags() & std::ios_base::floatfield, std::ios_base::scientific);
    EXPECT_EQ(out.precision(), 4);
  }
};

size_t countOf(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

TEST(TextDumps, ValuesReadBack) {
  std::ostringstream identity;
  identity << KyTransform::kIdentity;
  EXPECT_EQ(identity.str(), "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");

  // These values have no short decimal form or need a large exponent, so the exact comparison
  // below passes only if enough digits are written to restore each double.
  const Quaternion q(0.1 / 3.0, std::sqrt(0.5), -1.0 / 7.0, 2.0e-300);
  std::stringstream qs;
  qs << q;
  Quaternion back(0, 0, 0, 0);
  qs >> back;
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(back[i], q[i]) << i;

  KyTransform t(KyTransform::Vector3(1.0 / 3.0, -2.5e3, 7.125), Ky::KyEulerAngles(0.3, -1.1, 2.9, 0));
  // Index 14 is column 3, row 2 (3*4 + 2). The tiny value put there would be lost by a writer with
  // a few fixed decimals.
  t.data()[14] = 1e-9 / 3.0;
  std::stringstream ts;
  ts << t;
  EXPECT_EQ(ts.str().find('\n'), std::string::npos);
  KyTransform tb;
  ts >> tb;
  ASSERT_FALSE(ts.fail());
  // Row by row on the wire, column by column in memory.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(tb.data()[i], t.data()[i], 1e-14 * std::max(1.0, std::fabs(t.data()[i])));
  std::istringstream rows("1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16");
  rows >> tb;
  // The text is read in rows: 2 is row 0, column 1 and lands at 1*4 + 0 = 4; 4 is row 0, column 3
  // and lands at 12; 5 starts row 1 and lands at index 1. Reading in memory order would give 5, 13
  // and 2 instead.
  EXPECT_EQ(tb.data()[4], 2.0);
  EXPECT_EQ(tb.data()[12], 4.0);
  EXPECT_EQ(tb.data()[1], 5.0);

  const Ky::KyColor c(0.25f, 0.5f, 0.125f, 1.0f);
  std::stringstream cs;
  OddStream odd;
  odd.out << c << " " << q << " " << t;
  odd.expectUnchanged();
  cs << c;
  EXPECT_EQ(cs.str(), "0.25 0.5 0.125 1");
  Ky::KyColor cb(0, 0, 0, 0);
  cs >> cb;
  EXPECT_EQ(cb, c);
}

TEST(TextDumps, TransformsWithExtremeFiniteValuesReadBack) {
  const double largest = std::numeric_limits<double>::max();
  const double tiny = std::numeric_limits<double>::denorm_min();
  // Values near the largest double round past it at 15 digits (in the default notation, and the
  // two largest also in the scientific one); the rest keep their 15 digits.
  const double values[16] = {largest,
                             -largest,
                             std::nextafter(largest, 0.0),
                             std::nextafter(std::nextafter(largest, 0.0), 0.0),
                             1.79769313486231e308,   // rounds down: its 15 digits read back
                             -std::nextafter(largest, 0.0),
                             std::numeric_limits<double>::min(),
                             tiny,
                             -tiny,
                             1e308,
                             -1e-320,
                             1.0 / 3.0,
                             0.1,
                             -2.5e3,
                             0.0,
                             1.0};
  // Empty flags mean the default notation, where the precision counts significant digits; in the
  // other two it counts digits after the point.
  const std::ios_base::fmtflags notations[] = {std::ios_base::fmtflags(), std::ios_base::scientific,
                                               std::ios_base::fixed};
  for (std::ios_base::fmtflags notation : notations) {
    KyTransform t;
    for (int i = 0; i < 16; ++i) t.data()[i] = values[i];
    std::stringstream text;
    text.setf(notation, std::ios_base::floatfield);
    // The trailing word shows that the reader stops after the sixteenth number and leaves the
    // stream good for the next read.
    text << t << " after";
    KyTransform back;
    std::string word;
    text >> back >> word;
    ASSERT_FALSE(text.fail()) << text.str();
    EXPECT_EQ(word, "after") << "the text after the transform is still read";
    for (int i = 0; i < 16; ++i) {
      const double v = t.data()[i];
      EXPECT_TRUE(std::isfinite(back.data()[i])) << i;
      // The largest double, about 1.7976931348623157e308, becomes 1.79769313486232e308 at 15
      // digits, which is out of range and cannot be read back. The bound admits the largest and
      // its next lower neighbour, of either sign; these must return unchanged.
      if (std::fabs(v) >= std::nextafter(largest, 0.0)) {  // past the largest at 15 digits: exactly
        EXPECT_EQ(back.data()[i], v) << i << " " << text.str();
      } else if (notation != std::ios_base::fixed) {
        // The tolerance is relative, so for the smallest denormal it underflows to zero and the
        // value must match exactly. Fixed notation is left out because its digits after the point
        // cannot hold values such as 1e-320.
        EXPECT_NEAR(back.data()[i], v, 1e-14 * std::fabs(v)) << i;
      }
    }
  }

  // Ordinary values and those that read back at 15 digits are written as before.
  const double kept[16] = {1.79769313486231e308, std::numeric_limits<double>::min(), tiny, -tiny, 1e308, -1e-320,
                           1.0 / 3.0, 0.1, -2.5e3, 0.0, 1.0, 123456.789, -7.25e-5, 1e15 / 7.0, 6.02214076e23,
                           1.0000000000000002};
  KyTransform ordinary;
  // The two largest values are absent here, so plain 15-digit output is expected throughout;
  // 1.0000000000000002 comes out as 1.
  for (int i = 0; i < 16; ++i) ordinary.data()[i] = kept[i];
  std::ostringstream written;
  written << ordinary;
  std::string expected;
  for (int row = 0; row < 4; ++row)
    for (int column = 0; column < 4; ++column) {
      char number[40];
      // The expected text comes from the C formatter, not from the writer under test. The index
      // column*4 + row picks row order out of column storage: row 0, column 1 reads data()[4].
      std::snprintf(number, sizeof(number), "%.15g", ordinary.data()[column * 4 + row]);
      expected += (expected.empty() ? "" : " ") + std::string(number);
    }
  EXPECT_EQ(written.str(), expected);
}

TEST(TextDumps, ShapeWritersKeepTheStreamFormat) {
  // What the hole flag reads is shown with the universe reports; here the format must survive.
  Ky::KySphereHole hole(1.0);
  KyBox box(1.0, 2.0, 3.0);
  OddStream h, b;
  h.out << static_cast<const Ky::KyGeometry&>(hole);
  b.out << static_cast<const Ky::KyGeometry&>(box);
  // rfind with position 0 can match only at the start, which makes it a prefix test; later tests
  // use it the same way.
  EXPECT_EQ(h.out.str().rfind("is Hole=1", 0), 0u) << h.out.str();
  EXPECT_EQ(b.out.str().rfind("is Hole=0", 0), 0u) << b.out.str();
  h.expectUnchanged();
  b.expectUnchanged();
}

// A buffer that refuses every character, so a stream set to throw on badbit throws mid-write.
class RefusingBuffer : public std::streambuf {
 protected:
  // With no put area set, the buffer sends the first character here, so the write fails at its
  // start.
  int_type overflow(int_type) override { throw std::runtime_error("full"); }
};

TEST(TextDumps, FormatIsPutBackWhenTheStreamThrows) {
  RefusingBuffer buffer;
  std::ostream out(&buffer);
  out << std::scientific;
  out.precision(4);
  // A standard inserter that catches an exception from the buffer sets badbit, and rethrows only
  // when badbit is in this mask. Without this line such writes would fail quietly and the
  // restoring of the format during unwinding would not be tested.
  out.exceptions(std::ios_base::badbit);
  EXPECT_ANY_THROW(out << KyTransform::kIdentity);
  EXPECT_ANY_THROW(out << Quaternion::kIdentity);
  EXPECT_EQ(out.flags() & std::ios_base::floatfield, std::ios_base::scientific);
  EXPECT_EQ(out.precision(), 4);
}

class TextDumpScene : public KyTest::ContactScene {};

TEST_F(TextDumpScene, StaticPartAndDisabledConstraint) {
  Ky::KyPart* plain = new Ky::KyPart();
  plain->setName("plain");
  plain->setControl(Ky::KyPart::kStatic);
  plain->setTransform(KyTransform(KyTransform::Vector3(1.0, 2.0, 3.0), Ky::KyEulerAngles(0.5, 0.25, 1.0, 0)));
  universe->addPart(plain);
  OddStream s;
  // The odd format must not leak into the report: positions and angles come out with two decimals,
  // not in scientific form.
  s.out << *plain;
  s.expectUnchanged();
  EXPECT_EQ(s.out.str(),
            "Part: plain\nDynamic Type : static : \n position = 1.00, 2.00, 3.00, euler = 0.50, 0.25, 1.00\n"
            " is static\n\n");

  Ky::KyCollisionGeometry* g = nullptr;
  Ky::KyPart* ball = body(new Ky::KySphere(0.5), 2.0, 0, 0, 3, &g);
  ball->setName("ball");
  const double pos[3] = {0, 0, 3}, axis[3] = {0, 0, 1};
  // The null second part attaches the hinge to the world, which is why the report names world
  // beside ball.
  auto* hinge = new Ky::KyHinge(ball, nullptr, pos, axis);
  hinge->setName("h");
  universe->addConstraint(hinge);
  OddStream on;
  on.out << *hinge;
  on.expectUnchanged();
  EXPECT_NE(on.out.str().find("Attached to:\n ball\n"), std::string::npos) << on.out.str();
  EXPECT_NE(on.out.str().find(" world\n"), std::string::npos);
  hinge->enable(false);
  OddStream off;
  off.out << *hinge;
  off.expectUnchanged();
  // Once disabled, the constraint is reported by class and name alone; the attachment lines seen
  // above are gone.
  EXPECT_EQ(off.out.str(), std::string("Constraint: ") + hinge->getClassName() + ": h: is disabled\n");

  OddStream dyn;
  dyn.out << *ball;
  dyn.expectUnchanged();
  const std::string text = dyn.out.str();
  EXPECT_EQ(text.rfind("Part: ball\nDynamic : mass = 2.0000e+00 in group ", 0), 0u) << text;
  EXPECT_NE(text.find(" position = 0.00, 0.00, 3.00, euler = "), std::string::npos) << text;
  EXPECT_NE(text.find(" ang_ acc = "), std::string::npos);
  EXPECT_NE(text.find(" 1 Collision geometries:\ncg depth=0 material="), std::string::npos) << text;
  EXPECT_NE(text.find("type=KySphere"), std::string::npos) << text;
  EXPECT_NE(text.find("Geometry: is Hole=0 radius=5.0000e-01"), std::string::npos) << text;
}

// Equations are listed by their own numbers, with the relaxation each number sets.
TEST_F(TextDumpScene, AWheelListsItsEquationsByTheirNumbers) {
  Ky::KyPart* car = body(new Ky::KyBox(1, 1, 1), 50.0, 0, 0, 3);
  Ky::KyPart* tyre = body(new Ky::KySphere(0.3), 5.0, 0, 1, 3);
  const double at[3] = {0, 1, 3}, up[3] = {0, 0, 1}, side[3] = {0, 1, 0};
  auto* wheel = new Ky::KyWheelConstraint(car, tyre, at, up, side);
  universe->addConstraint(wheel);
  // The pair set here has to appear under number 1 and the roll pair under number 2: 1000 and 20
  // print as 1.000000e+03 and 2.000000e+01.
  wheel->setLongitudinalParams(1000, 20);
  wheel->setRollParams(4000, 30);
  std::ostringstream s;
  s << *wheel;
  const std::string text = s.str();
  EXPECT_NE(text.find("Constraint Equation:\n\t1 stiffness: 1.000000e+03 damping: 2.000000e+01  loss: 0.000000e+00\n"
                      "\t2 stiffness: 4.000000e+03 damping: 3.000000e+01  loss: 0.000000e+00\n"),
            std::string::npos)
      << text;
}

TEST_F(TextDumpScene, MaterialNameIsCutTo30Bytes) {
  Ky::KyCollisionGeometry* g = nullptr;
  body(new Ky::KySphere(0.5), 1.0, 0, 0, 3, &g);
  auto* m = new Ky::KyMaterial();
  // The name has 26 letters and 10 digits, 36 bytes. Thirty bytes keep the letters and 0123, and
  // the id must follow directly.
  m->setName("abcdefghijklmnopqrstuvwxyz0123456789");
  g->setMaterial(m);
  std::ostringstream s;
  s << *g;
  EXPECT_NE(s.str().find("material=abcdefghijklmnopqrstuvwxyz0123 (Id="), std::string::npos) << s.str();
}

TEST_F(TextDumpScene, TriangleMaterialsListedOncePerMaterialTenALine) {
  Ky::KyCollisionGeometry* g = nullptr;
  body(new KyBox(1, 1, 1), 1.0, 0, 0, 3, &g);
  Ky::KyGeometry* shape = g->getGeometry();
  // The shape's universe registers its materials by name: each needs its own.
  const auto named = [](int i) {
    auto* m = new Ky::KyMaterial();
    m->setName(("triangle material " + std::to_string(i)).c_str());
    return m;
  };
  shape->createMaterialMap(13, named(0));
  // Only entries 1 to 10 of the 13 get their own material; 0, 11 and 12 keep the first one. That
  // leaves 11 distinct materials, one more than fits on a line.
  for (int i = 1; i <= 10; ++i) ASSERT_TRUE(shape->setMaterial(i, named(i)));
  std::vector<const Ky::KyMaterial*> distinct;
  for (const auto& m : shape->getMaterialMap()) distinct.push_back(m.get());
  // The expected ids follow the order of the material addresses, not of the ids, so the sort has
  // to come before the text is built. It also puts equal pointers side by side, which unique
  // needs.
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  ASSERT_EQ(distinct.size(), 11u);
  std::string expected = "\nBegin list of material ids found in the triangle index materials map:\n";
  for (size_t i = 0; i < distinct.size(); ++i) {
    expected += std::to_string(distinct[i]->getID()) + " ";
    // Index 9 is the tenth id, so the break comes after it and the eleventh stands alone on the
    // second line.
    if (i == 9) expected += "\n";
  }
  expected += "\nEnd triangle index map\nGeometry: is Hole=0";
  std::ostringstream s;
  s << *g;
  EXPECT_NE(s.str().find(expected), std::string::npos) << s.str();
}

TEST_F(TextDumpScene, ContactWithoutFirstGeometryStillWritesTheSecond) {
  Ky::KyCollisionGeometry* g = nullptr;
  // A radius of 0.5 at height 0.45 puts the ball's lowest point at -0.05, below z = 0, so that the
  // step can produce a contact with the ground.
  Ky::KyPart* ball = body(new Ky::KySphere(0.5), 1.0, 0, 0, 0.45, &g);
  ball->setName("ball");
  step(1);
  auto contacts = chain(g, groundGeometry);
  // The pair may be stored in either order, so both are tried.
  if (contacts.empty()) contacts = chain(groundGeometry, g);
  ASSERT_FALSE(contacts.empty());
  ZandContactConstraint* record = ZandContactFromRecord(contacts[0]->getZandConstraint());
  KyCollisionGeometry* saved = record->geometries[0];
  // The null stands only while the dump runs. The pointer is put back before any check, so that
  // later code, teardown included, finds the record as it was.
  record->geometries[0] = nullptr;
  OddStream s;
  s.out << *contacts[0];
  record->geometries[0] = saved;
  s.expectUnchanged();
  const std::string text = s.out.str();
  EXPECT_EQ(text.rfind("Dynamic Contact: Enabled: : 1\nPosition: ", 0), 0u) << text;
  EXPECT_NE(text.find("KyCollisionGeometry 1:\nNone\nKyCollisionGeometry 2:\ncg depth=0 "), std::string::npos) << text;
  EXPECT_NE(text.find("Part 2:\n;Part: "), std::string::npos) << text;
}

TEST_F(TextDumpScene, CompositeWritesItsChildrenBetweenStartAndStop) {
  auto* composite = new KyCompositeCollisionGeometry();
  composite->setName("outer");
  auto* a = new KyCollisionGeometry(new KyBox(1, 1, 1));
  a->setName("a");
  auto* b = new KyCollisionGeometry(new Ky::KySphere(0.5));
  b->setName("b");
  composite->addCollisionGeometry(a);
  composite->addCollisionGeometry(b);
  auto* part = new Ky::KyPart(1.0);
  part->addCollisionGeometry(composite);
  universe->addPart(part);
  OddStream s;
  s.out << *composite;
  s.expectUnchanged();
  const std::string text = s.out.str();
  EXPECT_EQ(text.rfind("name=outer, type=CompositeCollisionGeometry, status=0, relPos = ", 0), 0u) << text;
  EXPECT_NE(text.find("\nstartComposite depth 0, 2 subcg\n    cg depth=1 material="), std::string::npos) << text;
  EXPECT_NE(text.find(", name=a, type=KyBox"), std::string::npos);
  EXPECT_NE(text.find("    Geometry: is Hole=0"), std::string::npos);
  // The search starts at the first child's name, past that child's own header, so the match has to
  // be the second child's header.
  EXPECT_NE(text.find("    cg depth=1 material=", text.find("name=a")), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 22), "stopComposite depth 0\n") << text;

  // A child alone knows its depth from its parent.
  std::ostringstream child;
  child << *b;
  EXPECT_EQ(child.str().rfind("    cg depth=1 ", 0), 0u) << child.str();
}

TEST_F(TextDumpScene, DeepCompositeGetsItsWholeIndent) {
  // The composites sit at depths 0 to 129 and the box at depth 130, so its line needs 4*130 = 520
  // blanks, which exposes an indent cut at a shorter fixed length.
  const int levels = 130;
  auto* top = new KyCompositeCollisionGeometry();
  KyCompositeCollisionGeometry* inner = top;
  for (int i = 1; i < levels; ++i) {
    auto* next = new KyCompositeCollisionGeometry();
    ASSERT_TRUE(inner->addCollisionGeometry(next));
    inner = next;
  }
  ASSERT_TRUE(inner->addCollisionGeometry(new KyCollisionGeometry(new KyBox(1, 1, 1))));
  auto* part = new Ky::KyPart(1.0);
  part->addCollisionGeometry(top);
  universe->addPart(part);
  std::ostringstream s;
  s << *top;
  const std::string text = s.str();
  EXPECT_EQ(countOf(text, "startComposite depth "), static_cast<size_t>(levels));
  EXPECT_EQ(countOf(text, "stopComposite depth "), static_cast<size_t>(levels));
  // In the stop line checked next, levels - 2 = 128 is the deepest one that begins on a fresh
  // line, with 5*128 = 640 blanks; the one for depth 129 continues the leaf's text.
  EXPECT_NE(text.find("\n" + std::string(4 * levels, ' ') + "cg depth=130 "), std::string::npos);
  // A stop line: one blank per level, then four per level. The deepest follows the leaf's text,
  // which ends without a newline.
  EXPECT_NE(text.find("\n" + std::string(5 * (levels - 2), ' ') + "stopComposite depth 128\n"), std::string::npos);
  EXPECT_EQ(text.substr(text.size() - 22), "stopComposite depth 0\n");
}

}  // namespace
