// Grasp quality: friction-cone wrenches of contacts, their hull in wrench space through qhull,
// and cone angles from contact materials.
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "Ky/responses/KyContactMaterial.h"
#include "Ky/contacts/KyDynamicsContact.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/tools/KyGrasp.h"
#include "Ky/responses/KyMaterialTable.h"
#include "Ky/parts/KyPart.h"
#include "Ky/responses/KyRigidBodyResponseModel.h"
#include "Ky/universe/KyUniverse.h"
#include "KyTestSupport.h"

namespace {

using Ky::KyArray;
using Ky::KyGrasp;
using Vec = KyMath::Vector3T<double>;

constexpr double kQuarterPi = 0.7853981633974483;
// The largest finite double, which getMinDistance returns while no hull facet has been measured.
// The tests compare against it exactly.
constexpr double kMaxDouble = 1.7976931348623157e308;

void expectVecNear(const Vec& a, const Vec& b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// A contact on each face of the unit cube centred at the origin, pushing inwards.
void graspCube(KyGrasp& grasp, double coneAngle, double torqueOffset) {
  // Each pass builds one inward contact. With axis 0 and side 1, n is (-1, 0, 0) and p is n * -0.5
  // = (0.5, 0, 0), the +x face. The six contacts give 24 wrenches, four per cone.
  for (int axis = 0; axis < 3; ++axis) {
    for (double side : {1.0, -1.0}) {
      Vec n;
      n[static_cast<size_t>(axis)] = -side;
      const Vec p = n * -0.5;
      Vec t1, t2;
      // Any tangent perpendicular to n will do for t1, since addWrench lays the cone's other pair
      // of edges across it.
      n.planeSpace(t1, t2);
      grasp.addWrench(n, p, t1, coneAngle, torqueOffset);
    }
  }
}

// Looks for qhull's complaint about memory still held after a hull has been computed.
bool anyDidNotFree(const KyTest::LogCapture& log) {
  for (const KyTest::LogLine& line : log.lines())
    if (line.text.find("did not free") != std::string::npos) return true;
  return false;
}

class Grasp : public KyTest::LogTest {
 protected:
  // Runs before the fixture's members are destroyed, so universe still exists here, while grasps
  // local to a test body are already gone.
  void TearDown() override { Ky::KyFrame::release(); }
  Ky::KyUniverse universe;
};

TEST_F(Grasp, OneContactGivesFourWrenchesAndNoQuality) {
  KyGrasp grasp(&universe);
  EXPECT_EQ(grasp.getMinDistance(), kMaxDouble);
  grasp.addWrench(Vec(0, 0, 1), Vec(0, 0, -0.5), Vec(1, 0, 0), kQuarterPi, 0.05);
  EXPECT_EQ(grasp.getWrenchListSize(), 4);
  // The widest spread is twice the cone, pi/2; with the cone it stays below pi.
  EXPECT_EQ(grasp.computeGraspQuality(), 0.0);
  EXPECT_TRUE(grasp.getHullFacets().empty());
  // A quality of zero comes without facets, so the minimum distance stays at its starting value
  // instead of dropping to 0.
  EXPECT_EQ(grasp.getMinDistance(), kMaxDouble);
}

TEST_F(Grasp, ContactConeEdgesAndTheirPoints) {
  KyGrasp grasp(&universe);
  grasp.setSimulateFrictionTorque(false);
  // The count per contact stays four without friction torque: three contacts give 12 wrenches.
  for (int i = 0; i < 3; ++i) grasp.addWrench(Vec(0, 0, 1), Vec(i, 0, 0), Vec(1, 0, 0), kQuarterPi, 0.05);
  EXPECT_EQ(grasp.getWrenchListSize(), 12);

  grasp.clear();
  grasp.setSimulateFrictionTorque(true);
  const Vec p(1, 2, 3);
  grasp.addWrench(Vec(0, 0, 1), p, Vec(1, 0, 0), kQuarterPi, 0.05);
  // Sine and cosine of pi/4 are both s, so each edge s * n +- s * t is a unit force.
  const double s = std::sqrt(0.5);
  // t2 = t1 x n = -y; e1, e2 along +-t1 sit at p +- 0.05 t2, e3, e4 along +-t2 at p +- 0.05 t1.
  const Vec forces[4] = {Vec(s, 0, s), Vec(-s, 0, s), Vec(0, -s, s), Vec(0, s, s)};
  // Each point is shifted across its edge's tangential force, which gives that force a lever about
  // the normal. For e1 the shift (0, -0.05, 0) with the force (s, 0, s) twists by +0.05 s about z,
  // and e2 does the same; e3 and e4 twist by -0.05 s. The cone thus resists twist both ways.
  const Vec points[4] = {p + Vec(0, -0.05, 0), p + Vec(0, 0.05, 0), p + Vec(0.05, 0, 0), p + Vec(-0.05, 0, 0)};
  ASSERT_EQ(grasp.getWrenchListSize(), 4);
  for (size_t i = 0; i < 4; ++i) {
    expectVecNear(grasp.getWrenchList()[i].getVector0(), forces[i]);
    expectVecNear(grasp.getWrenchList()[i].getVector1(), points[i]);
  }

  // Zero offset: every edge at the point, even with friction torque.
  grasp.clear();
  grasp.addWrench(Vec(0, 0, 1), p, Vec(1, 0, 0), kQuarterPi, 0.0);
  for (size_t i = 0; i < 4; ++i) expectVecNear(grasp.getWrenchList()[i].getVector1(), p);

  // Without translation the angular part is force x point, and changing the mode clears.
  grasp.setTranslatePosition(false);
  EXPECT_EQ(grasp.getWrenchListSize(), 0);
  grasp.addWrench(Vec(0, 1, 0), Vec(1, 0, 0));
  // The order is force first, then point, so the expected torque is (0, 0, -1); swapping the
  // factors would flip its sign.
  expectVecNear(grasp.getWrenchList()[0].getVector1(), Vec(0, 1, 0).cross(Vec(1, 0, 0)));
}

TEST_F(Grasp, ConeAnglesOutsideTheRangeBecomeAQuarterTurn) {
  const double s = std::sqrt(0.5);
  // The upper bound is exclusive, as pi/2 itself is replaced too. Each angle gets its own grasp
  // because the maximum would otherwise carry over from the previous one.
  for (double angle : {0.8 * M_PI, -0.1, std::numeric_limits<double>::quiet_NaN(), M_PI / 2}) {
    KyGrasp grasp(&universe);
    grasp.addWrench(Vec(0, 0, 1), Vec(), Vec(1, 0, 0), angle, 0.0);
    EXPECT_EQ(grasp.getMaxFrictionConeAngle(), kQuarterPi) << angle;
    expectVecNear(grasp.getWrenchList()[0].getVector0(), Vec(s, 0, s));
  }
  KyGrasp grasp(&universe);
  grasp.addWrench(Vec(0, 0, 1), Vec(), Vec(1, 0, 0), 0.3, 0.0);
  // The smaller angle comes second, to tell a running maximum from the last value given.
  grasp.addWrench(Vec(0, 0, 1), Vec(), Vec(1, 0, 0), 0.2, 0.0);
  EXPECT_EQ(grasp.getMaxFrictionConeAngle(), 0.3);
  grasp.clear();
  EXPECT_EQ(grasp.getMaxFrictionConeAngle(), 0.0);
}

TEST_F(Grasp, TranslationTurnsPointsIntoTorquesAboutTheirMean) {
  KyArray<KyMath::Vector6> wrenches;
  wrenches.emplace_back(0.0, 1.0, 0.0, 3.0, 0.0, 0.0);
  wrenches.emplace_back(0.0, -1.0, 0.0, -1.0, 0.0, 0.0);
  // An arbitrary start value shows that the origin is written by the call and not read.
  Vec origin(9, 9, 9);
  KyGrasp::translateWrenchPosition(wrenches, origin, false);
  expectVecNear(origin, Vec(1, 0, 0));
  // The mean point is (1, 0, 0), so the levers are (2, 0, 0) and (-2, 0, 0). Force x lever gives
  // (0, 1, 0) x (2, 0, 0) = (0, 0, -2), and the second wrench gives the same because both of its
  // signs flip. The torques overwrite the points in place, so the points must be set again before
  // another call.
  expectVecNear(wrenches[0].getVector1(), Vec(0, 0, -2));
  expectVecNear(wrenches[1].getVector1(), Vec(0, 0, -2));

  // Normalised by the mean lever length, 2.
  wrenches[0].getVector1() = Vec(3, 0, 0);
  wrenches[1].getVector1() = Vec(-1, 0, 0);
  KyGrasp::translateWrenchPosition(wrenches, origin, true);
  expectVecNear(wrenches[0].getVector1(), Vec(0, 0, -1));

  KyArray<KyMath::Vector6> none;
  // An empty list has no mean, so the origin keeps the value of the previous call.
  KyGrasp::translateWrenchPosition(none, origin, true);
  expectVecNear(origin, Vec(1, 0, 0));
}

TEST_F(Grasp, SixContactsOnACubeHoldItWithAPositiveQuality) {
  KyGrasp grasp(&universe);
  graspCube(grasp, kQuarterPi, 0.05);
  ASSERT_EQ(grasp.getWrenchListSize(), 24);
  const Vec storedPoint = grasp.getWrenchList()[0].getVector1();
  const double q = grasp.computeGraspQuality();
  EXPECT_GT(q, 0.0);
  EXPECT_LT(q, 2.0);
  ASSERT_FALSE(grasp.getHullFacets().empty());
  EXPECT_EQ(grasp.getMinDistance(), q);
  for (const KyGrasp::HullFacet& f : grasp.getHullFacets()) EXPECT_NEAR(f.normal.norm(), 1.0, 1e-9);
  // The stored list keeps its points; the torques were taken about their mean, the centre.
  expectVecNear(grasp.getWrenchList()[0].getVector1(), storedPoint);
  Vec origin(1, 1, 1);
  grasp.getTorqueSpaceOrigin(origin);
  // Opposite faces cancel in the mean, as do the offsets within each cone, leaving only rounding
  // error.
  expectVecNear(origin, Vec(), 1e-15);
  EXPECT_FALSE(anyDidNotFree(log));

  // Facets accumulate over computations until clear.
  const size_t facets = grasp.getHullFacets().size();
  // Doubling the facets repeats the same distances, so their minimum is exactly equal.
  EXPECT_EQ(grasp.computeGraspQuality(), q);
  EXPECT_EQ(grasp.getHullFacets().size(), 2 * facets);
  grasp.clear();
  EXPECT_EQ(grasp.getMinDistance(), kMaxDouble);
}

TEST_F(Grasp, GraspsOnSeveralThreadsKeepTheirOwnQhullState) {
  KyGrasp reference(&universe);
  graspCube(reference, kQuarterPi, 0.05);
  const double expected = reference.computeGraspQuality();
  std::vector<double> results(4, -1.0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t) {
    // t is captured by value because the loop goes on changing it while the thread runs. Each
    // thread writes only its own element of results, so no lock is needed.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 20; ++k) {
        KyGrasp grasp(&universe);
        graspCube(grasp, kQuarterPi, 0.05);
        const double q = grasp.computeGraspQuality();
        // The first result is stored, then only deviating ones, so a later correct result can't
        // hide an earlier mismatch.
        if (k == 0 || q != expected) results[t] = q;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (double q : results) EXPECT_EQ(q, expected);
}

TEST_F(Grasp, ConeAngleFromTheContactMaterial) {
  KyGrasp grasp(&universe);
  Ky::KyMaterialTable* table = universe.getRigidBodyResponseModel()->getMaterialTable();
  Ky::KyContactMaterial* contact = table->getContactMaterial(size_t{0}, size_t{0});
  const auto primary = Ky::KyMaterialBase::kFrictionAxisLinearPrimary;
  contact->setFrictionModel(primary, Ky::KyMaterialBase::kFrictionModelScaledBox);
  const char* warning =
      "getFrictionConeAngleFromContactProperties: contact property should be set to kFrictionModelScaledBox for a "
      "valid friction cone angle.\n";
  // The expected angle is asin(mu) / 2: mu = 1 gives pi/4, and mu = 0.5 gives (pi/6) / 2, about
  // 0.262.
  struct Case {
    double mu;
    double angle;
  };
  // Past 1 the arcsine has no value: the cone stops at pi/4 instead of NaN.
  for (const Case& c : {Case{1.0, 0.7853981633974483}, Case{1.5, 0.7853981633974483}, Case{0.5, std::asin(0.5) / 2}}) {
    contact->setFrictionCoefficient(primary, c.mu);
    // The explicit uint64_t picks the index overload; a bare 0 would convert equally well to a
    // null material pointer.
    EXPECT_EQ(grasp.getFrictionConeAngleFromContactProperties(uint64_t{0}, uint64_t{0}), c.angle) << c.mu;
  }
  Ky::KyMaterial* material = table->getMaterial(size_t{0});
  // The coefficient is still 0.5 from the last case, so looking up by material must agree with
  // looking up by index.
  EXPECT_EQ(grasp.getFrictionConeAngleFromContactProperties(material, material), std::asin(0.5) / 2);
  EXPECT_EQ(log.count(Ky::KY_LOG_WARN), 0u);

  // Beyond the table: no contact material to read.
  EXPECT_EQ(grasp.getFrictionConeAngleFromContactProperties(uint64_t{0}, uint64_t{7}), 0.0);
  EXPECT_EQ(grasp.getFrictionConeAngleFromContactProperties(uint64_t{0xFFFFFFFF}, uint64_t{0}), 0.0);
  EXPECT_EQ(log.count(Ky::KY_LOG_WARN), 2u);

  contact->setFrictionModel(primary, Ky::KyMaterialBase::kFrictionModelBox);
  EXPECT_EQ(grasp.getFrictionConeAngleFromContactProperties(uint64_t{0}, uint64_t{0}), 0.0);
  EXPECT_TRUE(log.contains(Ky::KY_LOG_WARN, warning));
}

TEST_F(Grasp, DynamicsContactsGiveTheConeOfThePartsSide) {
  auto* first = new Ky::KyPart(1.0);
  auto* second = new Ky::KyPart(1.0);
  auto* third = new Ky::KyPart(1.0);
  for (Ky::KyPart* p : {first, second, third}) {
    p->setControl(Ky::KyPart::kDynamic);
    universe.addPart(p);
  }
  Ky::KyContactMaterial* material =
      universe.getRigidBodyResponseModel()->getMaterialTable()->getContactMaterial(size_t{0}, size_t{0});
  KyArray<Ky::KyDynamicsContact*> contacts;
  contacts.push_back(universe.createUserDynamicsContact(first, second, material, Vec(0, 0, 0.5), Vec(0, 0, 1), 0.02));
  // A null entry between two real contacts must be skipped without ending the walk.
  contacts.push_back(nullptr);
  contacts.push_back(universe.createUserDynamicsContact(first, third, material, Vec(5, 0, 0), Vec(1, 0, 0), 0.0));
  ASSERT_NE(contacts[0], nullptr);
  ASSERT_NE(contacts[2], nullptr);

  // The second part is on side 1: its cone opens about the negated normal, spread by the depth.
  KyGrasp grasp(&universe);
  // Only the first contact involves this part, so the one between first and third adds nothing.
  grasp.addContacts(contacts, second, kQuarterPi);
  ASSERT_EQ(grasp.getWrenchListSize(), 4);
  Vec sum, centre;
  for (const KyMath::Vector6& w : grasp.getWrenchList()) {
    sum += w.getVector0();
    centre += w.getVector1();
    EXPECT_NEAR((w.getVector1() - Vec(0, 0, 0.5)).norm(), 0.02, 1e-12);
  }
  // The tangential parts cancel in opposite pairs, leaving cos(pi/4) along the negated normal.
  expectVecNear(sum / 4.0, Vec(0, 0, -std::sqrt(0.5)));
  expectVecNear(centre / 4.0, Vec(0, 0, 0.5));

  grasp.clear();
  grasp.addContacts(contacts, first, kQuarterPi);
  EXPECT_EQ(grasp.getWrenchListSize(), 8);
  // Wrench 4 opens the second contact's cone. Its depth is 0, so its edges stay at the contact
  // point.
  expectVecNear(grasp.getWrenchList()[4].getVector1(), Vec(5, 0, 0));
}

}  // namespace
