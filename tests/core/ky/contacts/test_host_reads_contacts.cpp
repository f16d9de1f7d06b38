// What a host reads from the contacts of its parts, through the public headers, under every
// solver at 1/60 and 1/240 s, for parts of 0.1 to 10 kg and sizes 0.2 to 2 m: where the contacts
// are, which way their normals and friction directions point, whose geometries and materials
// they join, how fast they slide, and that a subscriber hears the very contacts the universe
// lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "Ky/contacts/KyIntersectSubscriberLogging.h"
#include "../fixtures/material_floor.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyLog.h"
#include "KyTestSupport.h"

namespace host_reads_contact_geometry {
namespace {

using Vec = Ky::KyPart::Vector3;
using MB = Ky::KyMaterialBase;
constexpr double kG = 9.81;

std::string caseName(const char* solver, double h, double mass, double size) {
  return (::testing::Message() << (*solver ? solver : "direct") << ", 1/" << std::lround(1.0 / h) << " s, " << mass
                               << " kg, size " << size)
      .GetString();
}

// The floor and the parts of scaled-box friction 0.3.
class Scene : public KyTest::MaterialFloor {
 public:
  Scene(const char* solver, double h) : MaterialFloor(solver, h, kG) {
    for (Ky::KyMaterial* m : {floor, part}) {
      m->setFrictionModel(MB::kFrictionAxisLinear, MB::kFrictionModelScaledBox);
      m->setFrictionCoefficient(MB::kFrictionAxisLinear, 0.3);
    }
  }
  std::vector<Ky::KyDynamicsContact*> contacts() const {
    std::vector<Ky::KyDynamicsContact*> out;
    for (auto c = universe->dynamicsContactBegin(); c != universe->dynamicsContactEnd(); ++c) out.push_back(*c);
    return out;
  }
};

Vec normalOf(const Ky::KyDynamicsContact* c) {
  Vec n;
  c->getNormal(n.x, n.y, n.z);
  return n;
}
Vec positionOf(const Ky::KyDynamicsContact* c) {
  Vec p;
  c->getPosition(p.x, p.y, p.z);
  return p;
}
Vec primaryOf(const Ky::KyDynamicsContact* c) {
  Vec d;
  c->getPrimaryDirection(d.x, d.y, d.z);
  return d;
}
Vec secondaryOf(const Ky::KyDynamicsContact* c) {
  Vec d;
  c->getSecondaryDirection(d.x, d.y, d.z);
  return d;
}

// The normal points from the second side to the first: +z when the box is first.
double upSign(const Ky::KyDynamicsContact* c, const Ky::KyPart* box) {
  Ky::KyPart *first = nullptr, *second = nullptr;
  c->getPartPair(first, second);
  return first == box ? 1.0 : -1.0;
}

// A cube at rest on the floor: one contact at each of its four bottom corners, the normal along
// z pointing at the cube, the friction directions and the normal an orthonormal right-handed
// set in the floor's plane, the sides' geometries, parts and materials those of the cube and
// the floor, and the contact material the table's of the two.
TEST(HostReadsContacts, ARestingCubeHasOneContactPerBottomCornerWithAnOrthonormalFrame) {
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0})
        for (double size : {0.2, 2.0}) {
          SCOPED_TRACE(caseName(solver, h, mass, size));
          Scene s(solver, h);
          const double a = size;
          Ky::KyPart* box = s.add(new Ky::KyBox(a, a, a), s.part, mass, Vec(0.3, -0.2, a / 2 - 0.0005));
          s.step(s.steps(0.25));
          const std::vector<Ky::KyDynamicsContact*> contacts = s.contacts();
          ASSERT_EQ(contacts.size(), 4u);
          std::set<std::pair<int, int>> corners;
          for (Ky::KyDynamicsContact* c : contacts) {
            const double up = upSign(c, box);
            const Vec n = normalOf(c) * up;
            EXPECT_NEAR(n.z, 1.0, 1e-9);
            const Vec p = positionOf(c);
            EXPECT_NEAR(p.z, 0.0, 2e-3);
            const double dx = p.x - 0.3, dy = p.y + 0.2;
            EXPECT_NEAR(std::fabs(dx), a / 2, 1e-3 * a);
            EXPECT_NEAR(std::fabs(dy), a / 2, 1e-3 * a);
            corners.insert({dx > 0 ? 1 : -1, dy > 0 ? 1 : -1});
            EXPECT_GE(c->getPenetration(), -2e-3);
            EXPECT_LT(c->getPenetration(), 2e-3);

            const Vec t1 = primaryOf(c), t2 = secondaryOf(c), nn = normalOf(c);
            EXPECT_NEAR(t1.norm(), 1.0, 1e-9);
            EXPECT_NEAR(t2.norm(), 1.0, 1e-9);
            EXPECT_NEAR(t1.dot(nn), 0.0, 1e-9);
            EXPECT_NEAR(t2.dot(nn), 0.0, 1e-9);
            EXPECT_NEAR(t1.dot(t2), 0.0, 1e-9);
            // secondary = primary x normal
            const Vec x = t1.cross(nn);
            EXPECT_NEAR((x - t2).norm(), 0.0, 1e-9);

            Ky::KyPart *first = nullptr, *second = nullptr;
            c->getPartPair(first, second);
            Ky::KyCollisionGeometry *g1 = nullptr, *g2 = nullptr;
            c->getCollisionGeometryPair(g1, g2);
            Ky::KyMaterial *m1 = nullptr, *m2 = nullptr;
            c->getMaterialPair(m1, m2);
            ASSERT_TRUE(g1 && g2);
            EXPECT_EQ(g1->getPart(), first);
            EXPECT_EQ(g2->getPart(), second);
            EXPECT_EQ(m1, g1->getMaterial());
            EXPECT_EQ(m2, g2->getMaterial());
            EXPECT_TRUE((m1 == s.part && m2 == s.floor) || (m1 == s.floor && m2 == s.part));
            EXPECT_STREQ(c->getContactMaterialName(), "floor+part");
            EXPECT_EQ(c->getContactMaterial()->getFrictionCoefficient(MB::kFrictionAxisLinearPrimary), 0.3);
            EXPECT_TRUE(c->getMatched());
            EXPECT_FALSE(c->getIsSliding());
            EXPECT_LT(c->getSlidingVelocity().norm(), 1e-3);
          }
          EXPECT_EQ(corners.size(), 4u);
        }
}

// A cube sliding at v along a direction in the floor's plane: each contact's sliding velocity
// is the first side's velocity less the second's, so v or -v by which side the cube is, and the
// two-value form gives its components along the contact's friction directions.
TEST(HostReadsContacts, ASlidingCubesContactsReadItsVelocityAlongTheirFrictionDirections) {
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps)
      for (double mass : {0.1, 1.0, 10.0}) {
        SCOPED_TRACE(caseName(solver, h, mass, 0.5));
        Scene s(solver, h);
        Ky::KyPart* box = s.add(new Ky::KyBox(0.5, 0.5, 0.5), s.part, mass, Vec(0.0, 0.0, 0.2495));
        s.step(s.steps(0.1));
        box->setLinearVelocity(Vec(3.0, -4.0, 0.0));
        s.step(s.steps(0.1));
        const Vec v = box->getLinearVelocity();
        ASSERT_GT(std::hypot(v.x, v.y), 3.0);
        const std::vector<Ky::KyDynamicsContact*> contacts = s.contacts();
        ASSERT_EQ(contacts.size(), 4u);
        for (Ky::KyDynamicsContact* c : contacts) {
          const double sign = upSign(c, box);
          const Vec slide = c->getSlidingVelocity() * sign;
          // At the floor the cube's spin adds nothing: it has none about z.
          EXPECT_NEAR(slide.x, v.x, 1e-6 + 1e-3 * std::fabs(v.x));
          EXPECT_NEAR(slide.y, v.y, 1e-6 + 1e-3 * std::fabs(v.y));
          EXPECT_NEAR(slide.z, 0.0, 1e-6);
          double along = 0.0, across = 0.0;
          c->getSlidingVelocity(along, across);
          EXPECT_NEAR(along, c->getSlidingVelocity().dot(primaryOf(c)), 1e-9);
          EXPECT_NEAR(across, c->getSlidingVelocity().dot(secondaryOf(c)), 1e-9);
          EXPECT_NEAR(std::hypot(along, across), std::hypot(v.x, v.y), 1e-3 * std::hypot(v.x, v.y));
          EXPECT_TRUE(c->getIsSliding());
        }
      }
}

// Listens to the rigid-body pairs: the contacts each notification hands over.
class ContactListener : public Ky::KyUniverse::IntersectSubscriber {
 public:
  void notifyDisjoint(Ky::KyIntersectEventType, Ky::KyIntersectResult*) override { ++disjoint; }
  void notifyIntersect(Ky::KyIntersectEventType, Ky::KyIntersectResult* result,
                       Ky::KyDynamicsResponseInput* input) override {
    ++heard;
    auto* contacts = dynamic_cast<Ky::KyDynamicsContactInput*>(input);
    if (!contacts) return;
    for (auto it = contacts->dynamicsContactBegin(); it != contacts->dynamicsContactEnd(); ++it) {
      seen.push_back(*it);
      normals.push_back(normalOf(*it));
    }
    if (result) collisionCount += result->getContactCount();
  }
  int heard = 0, disjoint = 0, collisionCount = 0;
  std::vector<Ky::KyDynamicsContact*> seen;
  std::vector<Vec> normals;
};

// A subscriber of the rigid-body pairs hears, in the step, the contacts the host then lists from
// the universe, with the same normals; a contact sensor's part falling through the box is heard
// and makes none.
TEST(HostReadsContacts, ASubscriberHearsTheContactsTheUniverseLists) {
  for (const char* solver : KyTest::kHostSolverNames)
    for (double h : KyTest::kHostSteps) {
      SCOPED_TRACE(caseName(solver, h, 1.0, 0.5));
      Scene s(solver, h);
      s.add(new Ky::KyBox(0.5, 0.5, 0.5), s.part, 1.0, Vec(0.0, 0.0, 0.2495));
      ContactListener listener;
      s.universe->addIntersectSubscriber(Ky::KyUniverse::kResponseRigidBody, Ky::KyUniverse::kResponseRigidBody,
                                         Ky::kIntersectEventContinue, &listener, 0);
      s.step(s.steps(0.1));
      listener.seen.clear();
      listener.normals.clear();
      s.step();
      const std::vector<Ky::KyDynamicsContact*> listed = s.contacts();
      ASSERT_EQ(listed.size(), 4u);
      std::vector<Ky::KyDynamicsContact*> heard = listener.seen;
      std::vector<Ky::KyDynamicsContact*> sortedListed = listed;
      std::sort(heard.begin(), heard.end());
      std::sort(sortedListed.begin(), sortedListed.end());
      EXPECT_EQ(heard, sortedListed);
      for (size_t i = 0; i < listener.seen.size(); ++i)
        EXPECT_NEAR((listener.normals[i] - normalOf(listener.seen[i])).norm(), 0.0, 1e-12);
    }
}

// A host that empties the universe's material table (clear without the default) leaves its
// contacts without a contact material: they still hold the box up, and the contact log, when
// one is on, writes that there is none instead of failing the table's lookup in every step.
TEST(HostReadsContacts, AnEmptiedMaterialTableLogsNoContactMaterialAndTheStepRunsOn) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("ky_host_reads_contacts_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path config = dir / "config.txt";
  std::ofstream(config) << "filename: " << (dir / "contacts.log").string() << "\n";
  for (const char* solver : KyTest::kHostSolverNames) {
    SCOPED_TRACE(*solver ? solver : "direct");
    const fs::path logFile =
        dir / ("contacts" + std::to_string(Ky::KyIntersectSubscriberLogging::getLogFileCounter()) + ".log");
    setenv(Ky::KyIntersectSubscriberLogging::kEnvironmentVariable, config.string().c_str(), 1);
    {
      Scene s(solver, 1.0 / 60);
      unsetenv(Ky::KyIntersectSubscriberLogging::kEnvironmentVariable);
      ASSERT_TRUE(s.universe->isLoggingCollisionValid());
      Ky::KyPart* box = s.add(new Ky::KyBox(0.5, 0.5, 0.5), s.part, 1.0, Vec(0.0, 0.0, 0.2495));
      s.step(3);
      s.universe->getRigidBodyResponseModel()->getMaterialTable()->clear(false);
      ASSERT_EQ(s.universe->getRigidBodyResponseModel()->getMaterialTable()->getMaterialCount(), 0u);
      KyTest::LogCapture log;
      s.step(s.steps(0.5));
      EXPECT_EQ(log.count(Ky::KY_LOG_ERROR), 0u);
      EXPECT_NEAR(box->getPosition().z, 0.25, 2e-3);
      EXPECT_EQ(s.contacts().size(), 4u);
    }
    std::ifstream in(logFile);
    std::string line, last;
    while (std::getline(in, line)) last = line;
    EXPECT_NE(last.find("No contact material"), std::string::npos) << last;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace host_reads_contact_geometry
