// Fitting box, cylinder and capsule shapes around a point set.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCapsule.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/geometry/KyCylinder.h"
#include "Ky/parts/KyPart.h"
#include "Ky/geometry/KySphere.h"
#include "KyHeapCount.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyGeometry;
using Ky::KyTransform;
using V3 = KyMath::Vector3T<double>;

// Fits shapes to point sets whose smallest enclosing box, cylinder or capsule is known beforehand,
// and checks refusals and heap use as well. The fixture places a 2 x 4 x 6 box by the transform
// turn and keeps its eight corners, so turn is both the source of the points and the expected
// answer. The transform given to a fit is input and output: it supplies whatever axes or centre
// are held, and receives the result. Building the points and judging the fits both go through
// column(), which reads one axis from the column-major matrix.
V3 column(const KyTransform& t, int k) { return V3(t.data()[4 * k], t.data()[4 * k + 1], t.data()[4 * k + 2]); }

class ShapeFit : public KyTest::LogTest {
 protected:
  ShapeFit() {
    turn = KyTransform::createRotation(Ky::KyEulerAngles(0.3, 0.5, 0.7, 0));
    turn.setTranslation(V3(1.0, -2.0, 0.5));
    const double half[3] = {1.0, 2.0, 3.0};
    for (int i = 0; i < 8; ++i) {
      V3 p = turn.getTranslation();
      // Bit k of i picks the side along axis k: i = 5, binary 101, gives +1, -2, +3 along the
      // turned axes.
      for (int k = 0; k < 3; ++k) p += column(turn, k) * ((i >> k & 1) ? half[k] : -half[k]);
      corners.push_back(p);
    }
  }
  // Largest gap between each fitted axis (matched to the turn's column it is closest to, up to sign)
  // and that column, and between the fitted edge along it and the box's edge.
  double boxError(const Ky::KyBox& box, const KyTransform& fit) const {
    double d[3];
    box.getDimensions(d);
    const double edge[3] = {2.0, 4.0, 6.0};
    double worst = 0.0;
    for (int k = 0; k < 3; ++k) {
      const V3 a = column(fit, k);
      int best = 0;
      // A free fit may return the box's axes in any order, so each is paired with the turn's
      // column it is most parallel to.
      for (int j = 1; j < 3; ++j)
        if (std::fabs(a.dot(column(turn, j))) > std::fabs(a.dot(column(turn, best)))) best = j;
      // A box looks the same with an axis reversed, so an opposite direction is flipped before the
      // gap is taken.
      const V3 c = column(turn, best) * (a.dot(column(turn, best)) < 0.0 ? -1.0 : 1.0);
      const V3 gap = a - c;
      worst = std::fmax(worst, std::sqrt(gap.dot(gap)));
      // The edge follows the pairing: if fitted axis 0 lies along the turn's column 2, d[0] is
      // compared with 6, not 2.
      worst = std::fmax(worst, std::fabs(d[k] - edge[best]));
    }
    const V3 shift = fit.getTranslation() - turn.getTranslation();
    // The distance between the centres counts too, so one number bounds the error in axes, edges
    // and position.
    return std::fmax(worst, std::sqrt(shift.dot(shift)));
  }
  KyTransform turn;
  std::vector<V3> corners;
};

TEST_F(ShapeFit, BoxFitsOfATurnedBox) {
  struct Case {
    const char* name;
    KyGeometry::eSmallestEnclosingLockedAxes locked;
    double tolerance;
  };
  // The free search stops on its bounded work a little short of the exact box (about 7e-5 here).
  const Case cases[] = {{"free", KyGeometry::kLockedAxesNone, 1e-3},
                        {"about z", KyGeometry::kLockedAxisZ, 1e-12},
                        {"given orientation", KyGeometry::kLockedAxesAll, 1e-12}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Ky::KySmartPtr<Ky::KyBox> box(new Ky::KyBox(1.0, 1.0, 1.0));
    KyTransform fit = c.locked == KyGeometry::kLockedAxesNone ? KyTransform::createIdentity() : turn;
    // Locked cases start with the right rotation, but the centre is cleared so that the fit has to
    // find it.
    if (c.locked != KyGeometry::kLockedAxesNone) fit.setTranslation(V3(0.0, 0.0, 0.0));
    static_cast<KyGeometry*>(box.get())->computeSmallestEnclosing(corners.data(), corners.size(), &fit, c.locked, false);
    const double error = boxError(*box, fit);
    EXPECT_LT(error, c.tolerance);
    std::printf("box fit %s: error %.3g\n", c.name, error);
    if (c.locked == KyGeometry::kLockedAxisZ) {
      // Exact equality, since a locked axis has to come back unchanged and not merely close.
      for (int k = 0; k < 3; ++k) EXPECT_EQ(column(fit, 2)[k], column(turn, 2)[k]);
    }
  }
}

TEST_F(ShapeFit, AFixedCentreMakesTheBoxSymmetricAboutIt) {
  Ky::KySmartPtr<Ky::KyBox> box(new Ky::KyBox(1.0, 1.0, 1.0));
  KyTransform fit = turn;
  // From this centre the corners lie at -1.5 and +0.5 along the 2-edge. A box symmetric about it
  // needs a half extent of 1.5, so that edge grows to 3 while 4 and 6 stay.
  const V3 centre = turn.getTranslation() + column(turn, 0) * 0.5;  // half a unit along the 2-edge
  fit.setTranslation(centre);
  box->computeSmallestEnclosing(corners.data(), corners.size(), &fit, KyGeometry::kLockedAxesAll, true);
  double d[3];
  box->getDimensions(d);
  EXPECT_NEAR(d[0], 3.0, 1e-12);
  EXPECT_NEAR(d[1], 4.0, 1e-12);
  EXPECT_NEAR(d[2], 6.0, 1e-12);
  EXPECT_EQ(fit.getTranslation(), centre);
}

TEST_F(ShapeFit, TwoPointsGiveOneEdgeAndTwoClampedEdges) {
  Ky::KySmartPtr<Ky::KyBox> box(new Ky::KyBox(1.0, 1.0, 1.0));
  const std::vector<V3> points = {V3(0, 0, 0), V3(3, 4, 0)};
  KyTransform fit = KyTransform::createIdentity();
  box->computeSmallestEnclosing(points.data(), points.size(), &fit, KyGeometry::kLockedAxesNone, false);
  double d[3];
  box->getDimensions(d);
  // The long edge may land on any of the three axes, so the edges are sorted before they are
  // compared.
  std::vector<double> edges(d, d + 3);
  std::sort(edges.begin(), edges.end());
  // The points span a line of length 5, from (0, 0, 0) to (3, 4, 0). The two directions across it
  // have no extent and are raised to exactly 1e-14, which is what the logged message reports.
  EXPECT_EQ(edges[0], 1e-14);
  EXPECT_EQ(edges[1], 1e-14);
  EXPECT_NEAR(edges[2], 5.0, 1e-9);
  EXPECT_NEAR(fit.getTranslation()[0], 1.5, 1e-9);
  EXPECT_NEAR(fit.getTranslation()[1], 2.0, 1e-9);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_DEBUG,
                           "KyBox::computeSmallestEnclosing: computed box dimensions invalid. enforcing minimum dimensions.\n"));
}

// Refused calls and empty sets: the message with the value, shape and transform unchanged.
TEST_F(ShapeFit, RefusedCallsChangeNothing) {
  Ky::KySmartPtr<KyGeometry> box(new Ky::KyBox(1.0, 2.0, 3.0));
  Ky::KySmartPtr<KyGeometry> cylinder(new Ky::KyCylinder(1.0, 2.0));
  Ky::KySmartPtr<KyGeometry> capsule(new Ky::KyCapsule(1.0, 2.0));
  Ky::KySmartPtr<KyGeometry> sphere(new Ky::KySphere(1.0));
  struct Case {
    KyGeometry* shape;
    // Held as an int so that the table can carry values such as 7 and -1; it is cast to the enum
    // at the call.
    int locked;
    size_t count;
    const char* message;
  };
  // Rows with 8 points expect the complaint about the locked axes, and rows with a count of 0 the
  // one about the points.
  const Case cases[] = {
      {box.get(), 7, 8, "KyBox::computeSmallestEnclosing: setting lockedAxes to 7 is not allowed.\n"},
      {box.get(), -1, 0, "KyBox::computeSmallestEnclosing: insufficient number of points (0) specified.\n"},
      {cylinder.get(), 0, 8, "KyCylinder::computeSmallestEnclosing: locking axis 0 is not supported.\n"},
      {cylinder.get(), -1, 0, "KyCylinder::computeSmallestEnclosing: insufficient number of points (0) specified.\n"},
      {capsule.get(), 1, 8, "KyCapsule::computeSmallestEnclosing: locking axis 1 is not supported.\n"},
      {capsule.get(), 3, 0, "KyCapsule::computeSmallestEnclosing: insufficient number of points (0) specified.\n"},
      {sphere.get(), 1, 8, "KySphere::computeSmallestEnclosing: locking axes is not supported.\n"},
      {sphere.get(), -1, 0, "KySphere::computeSmallestEnclosing: insufficient number of points (0) specified.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The check at the end compares the whole list of debug messages, so those of the previous
    // case must go first.
    log.clear();
    KyTransform fit = turn;
    const KyTransform before = fit;
    std::ostringstream was, now;
    // The shape's printed content before and after the call stands for its state, which lets one
    // check serve all four shapes.
    c.shape->printContent(was);
    c.shape->computeSmallestEnclosing(corners.data(), c.count, &fit,
                                      static_cast<KyGeometry::eSmallestEnclosingLockedAxes>(c.locked), false);
    c.shape->printContent(now);
    EXPECT_EQ(now.str(), was.str());
    for (int k = 0; k < 16; ++k) EXPECT_EQ(fit.data()[k], before.data()[k]);
    EXPECT_EQ(log.texts(Ky::KY_LOG_DEBUG), std::vector<std::string>{c.message});
  }
}

// 32 points on two circles of radius 2 at +-2 along a tilted axis.
std::vector<V3> twoCircles(const KyTransform& frame) {
  std::vector<V3> points;
  for (int ring = 0; ring < 2; ++ring)
    for (int i = 0; i < 16; ++i) {
      const double a = 2.0 * M_PI * i / 16.0;
      // Column 2 is the axis of the circles. Points i and i + 8 are diametrically opposite, so no
      // cylinder along this axis can have a radius below 2, nor a height below 4.
      points.push_back(frame.getTranslation() + column(frame, 0) * (2.0 * std::cos(a)) +
                       column(frame, 1) * (2.0 * std::sin(a)) + column(frame, 2) * (ring ? 2.0 : -2.0));
    }
  return points;
}

TEST_F(ShapeFit, CylinderAroundTwoCircles) {
  const std::vector<V3> points = twoCircles(turn);
  for (bool lockAxis : {false, true}) {
    SCOPED_TRACE(lockAxis ? "locked" : "free");
    Ky::KySmartPtr<Ky::KyCylinder> cylinder(new Ky::KyCylinder(1.0, 1.0));
    // The free fit gets no hint of the tilt, whereas the locked one is handed the true axis and
    // must keep it bit for bit.
    KyTransform fit = lockAxis ? turn : KyTransform::createIdentity();
    cylinder->computeSmallestEnclosing(points.data(), points.size(), &fit, lockAxis, false);
    EXPECT_NEAR(cylinder->getRadius(), 2.0, 1e-6);
    EXPECT_NEAR(cylinder->getHeight(), 4.0, 1e-6);
    // The axis may point either way, hence the absolute value. A cosine within 1e-9 of 1 allows a
    // tilt of about 4.5e-5 radians.
    EXPECT_NEAR(std::fabs(column(fit, 2).dot(column(turn, 2))), 1.0, 1e-9);
    if (lockAxis) {
      for (int k = 0; k < 3; ++k) EXPECT_EQ(column(fit, 2)[k], column(turn, 2)[k]);
    }
    const V3 shift = fit.getTranslation() - turn.getTranslation();
    EXPECT_LT(std::sqrt(shift.dot(shift)), 1e-6);
  }
}

TEST_F(ShapeFit, CapsuleOnTwoPoints) {
  const V3 p(1.0, 2.0, 3.0), q(4.0, -2.0, 3.0);
  const std::vector<V3> points = {p, q};
  Ky::KySmartPtr<Ky::KyCapsule> capsule(new Ky::KyCapsule(1.0, 1.0));
  KyTransform fit = KyTransform::createIdentity();
  static_cast<KyGeometry*>(capsule.get())
      ->computeSmallestEnclosing(points.data(), points.size(), &fit, KyGeometry::kLockedAxesNone, false);
  // The points differ by (3, -4, 0), so the core segment is 5 long and centred at (2.5, 0, 3). It
  // needs no radius to reach them, and the zero is raised to 1e-14.
  EXPECT_NEAR(capsule->getLength(), 5.0, 1e-9);
  EXPECT_EQ(capsule->getRadius(), 1e-14);
  const V3 mid = (p + q) * 0.5;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(fit.getTranslation()[k], mid[k], 1e-9);
  EXPECT_TRUE(log.contains(
      Ky::KY_LOG_DEBUG,
      "KyCapsule::computeSmallestEnclosing: computed capsule dimensions invalid. enforcing minimum dimensions.\n"));
}

TEST_F(ShapeFit, ABoxGeometryOfATurnedPartMovesToEncloseWorldPoints) {
  Ky::KyPart part(1.0);
  part.setTransform(KyTransform::createRotation(Ky::KyEulerAngles(0.0, 0.0, M_PI / 6.0, 0)));
  Ky::KySmartPtr<Ky::KyBox> box(new Ky::KyBox(1.0, 1.0, 1.0));
  // The geometry shares this box, so the fit resizes it in place and its dimensions can be read
  // through box afterwards.
  auto* g = new Ky::KyCollisionGeometry(box.get());
  part.addCollisionGeometry(g);
  g->computeSmallestEnclosing(corners.data(), corners.size(), KyGeometry::kLockedAxesNone, false);
  // The corners are world points, so the fit is judged by the absolute transform; the relative one
  // would differ by the part's own turn.
  EXPECT_LT(boxError(*box, g->getTransformAbsolute()), 1e-3);
}

TEST_F(ShapeFit, BoxCylinderAndCapsuleFitsAllocateNothing) {
  std::vector<V3> points;
  for (int k = 0; k < 500; ++k) points.emplace_back(std::sin(k * 1.3), 2.0 * std::cos(k * 0.7), std::sin(k * 2.9));
  Ky::KySmartPtr<KyGeometry> shapes[] = {new Ky::KyBox(1.0, 1.0, 1.0), new Ky::KyCylinder(1.0, 1.0),
                                          new Ky::KyCapsule(1.0, 1.0)};
  for (auto& shape : shapes) {
    KyTransform fit = KyTransform::createIdentity();
    // The counters start after the points, the shape and the transform exist, so that only the fit
    // itself is measured.
    KyTest::MemoryApiCounter table;
    KyTest::HeapCounter heap(KyTest::HeapScope::thisThread);
    shape->computeSmallestEnclosing(points.data(), points.size(), &fit, KyGeometry::kLockedAxesNone, false);
    // Counting on the heap stops before the result is compared, which keeps the checks out of the
    // count.
    EXPECT_EQ(heap.stop(), 0u);
    EXPECT_EQ(table.allocations(), 0u);
  }
}

}  // namespace
