// A host's own particle properties over a life of births, deaths and grid sorts (public headers
// only): every user property, of 1 to 8 bytes, in either layout, stays with its particle; ages
// count the time since birth; deaths come once each, where the bound stands.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Ky/Ky.h"
#include "KyFrameFixture.h"

namespace ps_host_property_life {

using Vec = KyMath::Vector3T<double>;
using Ky::KyParticleSystem;

// A user property's value as a function of the particle's ID, truncated to its size.
uint64_t signature(uint32_t id, int salt) { return (static_cast<uint64_t>(id) * 2654435761u + salt * 977u) ^ 0x5a5a5a5a5a5a5a5aull; }

struct UserProperty {
  int32_t index;
  int32_t size;
};

// Writes each new particle's user properties from its ID and keeps its birth time; counts deaths.
class LifeBook : public Ky::KyPsEventListener {
 public:
  LifeBook(std::vector<UserProperty> props, const double* clock) : m_props(std::move(props)), m_clock(clock) {}
  void listen(int32_t event, KyParticleSystem* ps, int32_t* particles, int32_t count, int32_t, void*) override {
    const int32_t idIndex = ps->getParticleIDIndex();
    if (event == KyParticleSystem::kEventBirth) {
      for (int32_t i = ps->getParticleCount() - count; i < ps->getParticleCount(); ++i) {
        uint32_t id;
        std::memcpy(&id, ps->getPropertyValueAt(idIndex, i), 4);
        for (size_t k = 0; k < m_props.size(); ++k) {
          const uint64_t v = signature(id, static_cast<int>(k));
          std::memcpy(ps->getPropertyValueAt(m_props[k].index, i), &v, static_cast<size_t>(m_props[k].size));
        }
        born[id] = *m_clock;
      }
    } else if (event == KyParticleSystem::kEventDeath) {
      for (int32_t k = 0; k < count; ++k) {
        uint32_t id;
        std::memcpy(&id, ps->getPropertyValueAt(idIndex, particles[k]), 4);
        deaths[id].insert(*m_clock);
        float z;
        std::memcpy(&z, ps->getPropertyValueAt(ps->getParticlePositionIndex(), particles[k]) + 8, 4);
        lowestDeath = std::min(lowestDeath, static_cast<double>(z));
        highestDeath = std::max(highestDeath, static_cast<double>(z));
      }
    }
  }
  bool listensTo(int32_t event) const override {
    return event == KyParticleSystem::kEventBirth || event == KyParticleSystem::kEventDeath;
  }
  std::map<uint32_t, double> born;
  std::map<uint32_t, std::set<double>> deaths;  // the steps in which each ID was reported
  double lowestDeath = 1e9, highestDeath = -1e9;

 private:
  std::vector<UserProperty> m_props;
  const double* m_clock;
};

struct Case {
  KyParticleSystem::MemoryLayoutEnum layout;
  std::vector<int32_t> sizes;
  bool hashGrid;
  double h;
};

// Particles poured from a disc fall under gravity; those that reach z = -1 die there (a component
// bound on the death event) and the others die of old age (drawn life times). A grid sorts them
// every step. After every step each live particle's user properties still read its ID's values,
// its age is the time since its birth, and no particle died twice.
TEST(PsHostPropertyLife, UserPropertiesAgesAndDeathsFollowEachParticle) {
  const std::vector<Case> cases = {
      {KyParticleSystem::kLayoutSeparate, {1, 2, 4, 8}, false, 1.0 / 60.0},
      {KyParticleSystem::kLayoutSeparate, {8, 1, 2, 4}, true, 1.0 / 240.0},
      {KyParticleSystem::kLayoutInterleaved, {4, 8}, false, 1.0 / 120.0},
      {KyParticleSystem::kLayoutInterleaved, {8, 4}, true, 1.0 / 60.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout == KyParticleSystem::kLayoutSeparate ? "separate" : "interleaved") +
                 (c.hashGrid ? ", hash grid, 1/" : ", grid, 1/") + std::to_string(std::lround(1.0 / c.h)));
    Ky::KyUniverse* universe = KyTest::startFrameWithUniverse(c.h);
    universe->setGravity(0.0, 0.0, 0.0);
    Ky::KyFrame* frame = Ky::KyFrame::instance();
    auto* ps = new KyParticleSystem(600, c.layout);
    ps->setParticleMass(1.0f, 0.0f, false);
    ps->setParticleRadius(0.02f, 0.0f, false);
    std::vector<UserProperty> props;
    for (int32_t size : c.sizes) props.push_back({ps->addVariableProperty(size, true), size});
    for (const UserProperty& p : props) ASSERT_GE(p.index, 0);
    ps->setParticleLifeTime(1.0f, 0.3f);
    ASSERT_GE(ps->getParticleAgeIndex(), 0);
    ps->addParticleVectorComponentBound(ps->getParticlePositionIndex(), KyParticleSystem::kLowerBound, -1.0f, 2,
                                        KyParticleSystem::kEventDeath);
    ps->build();
    if (c.hashGrid) {
      ps->setGrid(new Ky::KyPs3dHashGrid(Vec(0, 0, 0), 8, 8, 8, 0.05f, 16));
    } else {
      const uint32_t counts[3] = {30, 30, 30};
      ps->setGrid(new Ky::KyPs3dGrid(Vec(0, 0, -0.5), counts, 0.05));
    }
    universe->addExtension(ps);
    auto* g = new Ky::KyPsGravityForce();
    g->setGravity(Vec(0, 0, -9.81));
    ps->addForce(g);
    double clock = 0.0;
    auto* book = new LifeBook(props, &clock);
    ps->addEventListener(KyParticleSystem::kEventBirth, book);
    ps->addEventListener(KyParticleSystem::kEventDeath, book);
    auto* disc = new Ky::KyDiscEmitter();
    disc->setNormal(0.0, 0.0, 1.0);
    disc->setRadius(0.4);
    disc->setSpeedMeanAndDev(1.0, 0.5);
    disc->setVelocityAngularSpread(0.8);
    disc->setRate(400.0f, 0.0f);
    disc->emitInto(ps);

    const int steps = static_cast<int>(std::lround(2.5 / c.h));
    int wrongProps = 0, wrongAges = 0;
    for (int s = 0; s < steps; ++s) {
      frame->step();
      clock += c.h;
      const int32_t idIndex = ps->getParticleIDIndex();
      for (int32_t i = 0; i < ps->getParticleCount(); ++i) {
        uint32_t id;
        std::memcpy(&id, ps->getPropertyValueAt(idIndex, i), 4);
        for (size_t k = 0; k < props.size(); ++k) {
          const uint64_t want = signature(id, static_cast<int>(k));
          uint64_t have = 0;
          std::memcpy(&have, ps->getPropertyValueAt(props[k].index, i), static_cast<size_t>(props[k].size));
          const uint64_t mask = props[k].size == 8 ? ~0ull : ((1ull << (8 * props[k].size)) - 1);
          if (have != (want & mask)) ++wrongProps;
        }
        float age;
        std::memcpy(&age, ps->getPropertyValueAt(ps->getParticleAgeIndex(), i), 4);
        // Born at the start of a step and aged by each step since.
        const auto it = book->born.find(id);
        if (it == book->born.end() || std::fabs(age - (clock - it->second)) > 1e-3) ++wrongAges;
      }
    }
    EXPECT_EQ(wrongProps, 0);
    EXPECT_EQ(wrongAges, 0);
    EXPECT_GT(book->born.size(), 600u);
    int twice = 0;
    for (const auto& d : book->deaths) twice += d.second.size() > 1;
    EXPECT_EQ(twice, 0);
    EXPECT_GT(book->deaths.size(), 300u);
    // The component bound reports a particle in the step it crosses z = -1, never above it and at
    // most one step's fall below it.
    EXPECT_GE(book->lowestDeath, -1.0 - 0.5 * c.h * 30.0);
    Ky::KyFrame::release();
  }
}

}  // namespace ps_host_property_life
