// What a host does to contacts by hand, through the public headers: a subscriber that gives each
// pair its own restitution when the pair begins (each ball bounces to its own e^2 H while the
// materials say 0), and a contact the host makes itself and renews every step, which holds a
// part in the air with the part's weight. Under every solver, over masses and steps.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace per_pair_response_host_scenes {

using Vec = Ky::KyPart::Vector3;
constexpr double kGravity = 9.81;
const char* const kSolvers[] = {"std_constraint_solver", "HybridDirectIterativeConstraintSolver",
                                "itr_constraint_solver"};

std::string label(const char* solver, double h, double m) {
  return std::string(solver) + ", step 1/" + std::to_string(std::lround(1.0 / h)) + ", m " + std::to_string(m);
}

Ky::KyPart* addPart(Ky::KyUniverse* u, Ky::KyGeometry* shape, double mass, const Vec& at) {
  auto* p = new Ky::KyPart(mass);
  p->addCollisionGeometry(new Ky::KyCollisionGeometry(shape));
  p->resetInertiaAndCOMFromCollisionGeometry();
  p->setLinearVelocityDamping(0.0);
  p->setAngularVelocityDamping(0.0);
  p->setPosition(at.x, at.y, at.z);
  u->addPart(p);
  return p;
}

// Sets the restitution of every new contact of a part's pairs to that part's value.
struct RestitutionByPart : Ky::KyUniverse::IntersectSubscriber {
  std::vector<std::pair<const Ky::KyPart*, double>> table;
  int set = 0;
  void notifyDisjoint(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult*) override {}
  void notifyIntersect(Ky::KyUniverse::eIntersectEventType, Ky::KyIntersectResult* result,
                       Ky::KyDynamicsResponseInput* input) override {
    if (!input || !input->isOfClassType(Ky::KyDynamicsContactInput::getStaticClassType())) return;
    Ky::KyCollisionGeometry* a = nullptr;
    Ky::KyCollisionGeometry* b = nullptr;
    result->getCollisionGeometryPair(&a, &b);
    for (const auto& entry : table) {
      if ((a && a->getPart() == entry.first) || (b && b->getPart() == entry.first)) {
        auto* contacts = static_cast<Ky::KyDynamicsContactInput*>(input);
        for (auto it = contacts->dynamicsContactBegin(); it != contacts->dynamicsContactEnd(); ++it) {
          (*it)->getContactMaterial()->setRestitution(entry.second);
          ++set;
        }
      }
    }
  }
};

TEST(PerPairResponseHostScenes, EachBallBouncesToItsOwnPairsRestitution) {
  const double H = 1.0, r = 0.1;
  const double es[] = {0.8, 0.5};
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60, 1.0 / 240}) {
      for (const double m : {0.1, 10.0}) {
        SCOPED_TRACE(label(solver, h, m));
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
        u->setGravity(0.0, 0.0, -kGravity);
        u->setAutoSleep(false);
        u->getSolverParameters(0)->setConstraintSolverByName(solver);
        KyTest::addGround(u);
        RestitutionByPart functor;
        Ky::KyPart* balls[2];
        for (int i = 0; i < 2; ++i) {
          balls[i] = addPart(u, new Ky::KySphere(r), m, Vec(2.0 * i, 0.0, H + r));
          functor.table.emplace_back(balls[i], es[i]);
        }
        u->addIntersectSubscriber(Ky::KyUniverse::kResponseRigidBody, Ky::KyUniverse::kResponseRigidBody,
                                  Ky::kIntersectEventBegin, &functor, 0);
        double top[2] = {0.0, 0.0};
        bool bounced[2] = {false, false};
        double vz[2] = {0.0, 0.0};
        // Long enough for the higher first bounce (up and down again: about 0.45 s + 2 x 0.4 s).
        const int steps = static_cast<int>(1.2 / h);
        for (int n = 0; n < steps; ++n) {
          Ky::KyFrame::instance()->step();
          for (int i = 0; i < 2; ++i) {
            const double v = balls[i]->getLinearVelocity().z;
            if (vz[i] < 0.0 && v > 0.0) bounced[i] = true;
            if (bounced[i] && top[i] == 0.0 && vz[i] > 0.0 && v <= 0.0) top[i] = balls[i]->getPosition().z - r;
            vz[i] = v;
          }
        }
        EXPECT_GT(functor.set, 0);
        for (int i = 0; i < 2; ++i) {
          SCOPED_TRACE("e " + std::to_string(es[i]));
          const double expected = es[i] * es[i] * H;
          // A falling ball may sink up to a step of its impact speed before its contact forms.
          EXPECT_LE(top[i], 1.05 * expected + 1e-4);
          EXPECT_GE(top[i], 0.95 * expected - std::sqrt(2.0 * kGravity * H) * h);
        }
        u->removeIntersectSubscriber(Ky::KyUniverse::kResponseRigidBody, Ky::KyUniverse::kResponseRigidBody,
                                     Ky::kIntersectEventBegin, &functor);
        Ky::KyFrame::release();
      }
    }
  }
}

// Four contacts under the corners of a box in mid-air, made again at every step: the box stays
// where it was put and the contacts carry its weight; once the host stops, it falls freely.
TEST(PerPairResponseHostScenes, AHostsContactsHoldABoxWithItsWeightUntilTheyStop) {
  for (const char* solver : kSolvers) {
    for (const double h : {1.0 / 60, 1.0 / 240}) {
      for (const double m : {0.1, 10.0}) {
        SCOPED_TRACE(label(solver, h, m));
        Ky::KyUniverse* u = KyTest::startFrameWithUniverse(h);
        u->setGravity(0.0, 0.0, -kGravity);
        u->setAutoSleep(false);
        u->getSolverParameters(0)->setConstraintSolverByName(solver);
        Ky::KyPart* box = addPart(u, new Ky::KyBox(0.5, 0.5, 0.5), m, Vec(0.0, 0.0, 3.0));
        std::vector<Ky::KyDynamicsContact*> held;
        for (const double x : {-0.25, 0.25})
          for (const double y : {-0.25, 0.25}) {
            held.push_back(u->createUserDynamicsContact(box, nullptr, nullptr, KyMath::Vector3T<double>(x, y, 2.75),
                                                        KyMath::Vector3T<double>(0.0, 0.0, 1.0), 0.0));
            ASSERT_NE(held.back(), nullptr);
          }
        Ky::KyFrame* frame = Ky::KyFrame::instance();
        const int steps = static_cast<int>(1.0 / h);
        for (int n = 0; n < steps; ++n) {
          for (Ky::KyDynamicsContact* c : held) c->enableContact(true);
          frame->step();
        }
        EXPECT_NEAR(box->getPosition().z, 3.0, 1e-3);
        EXPECT_NEAR(box->getPosition().x, 0.0, 1e-6);
        EXPECT_LT(box->getLinearVelocity().norm(), 1e-3);
        EXPECT_LT(box->getAngularVelocity().norm(), 1e-3);
        double lift = 0.0;
        for (Ky::KyDynamicsContact* c : held) {
          double fx = 0.0, fy = 0.0, fz = 0.0;
          c->getForce(0, fx, fy, fz);
          lift += fz;
        }
        EXPECT_NEAR(lift, m * kGravity, 0.01 * m * kGravity);
        // The host lets go: a step's free fall.
        const double z = box->getPosition().z;
        frame->step();
        EXPECT_NEAR(box->getLinearVelocity().z, -kGravity * h, 1e-3 * kGravity * h);
        EXPECT_NEAR(box->getPosition().z, z - kGravity * h * h, 1e-3 * kGravity * h * h + 1e-6);
        u->deleteAllUserDynamicsContacts();
        EXPECT_TRUE(u->getUserDynamicsContacts().empty());
        Ky::KyFrame::release();
      }
    }
  }
}

}  // namespace per_pair_response_host_scenes
