#pragma once
// A particle system with a regular grid, set up for calling the Ps pair routines directly.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "Ky/contacts/KyCollisionDetection.h"
#include "Ky/particles/KyParticleSystem.h"
#include "Ky/particles/KyPs3dGrid.h"
#include "Zanc.h"
#include "ZancPs.h"
#include "zanc_test_util.h"

namespace ZancTest {

struct PsScene {
  std::unique_ptr<Ky::KyParticleSystem> system;
  Ky::KyPs3dGrid* grid = nullptr;  // owned by the system

  // radius > 0: one common radius; radius 0: a per-particle radius property; below 0: neither
  // (the common radius of 1 until changed).
  PsScene(int32_t maxCount, double cellSize, uint32_t cellsPerAxis, float radius, double tolerance = 0.01) {
    system.reset(new Ky::KyParticleSystem(maxCount, Ky::KyParticleSystem::kLayoutSeparate));
    if (radius >= 0.0f) system->setParticleRadius(radius > 0.0f ? radius : 0.1f, 0.0f, radius == 0.0f);
    system->build();
    const uint32_t counts[3] = {cellsPerAxis, cellsPerAxis, cellsPerAxis};
    grid = new Ky::KyPs3dGrid(KyMath::Vector3T<double>(0, 0, 0), counts, cellSize);
    system->setGrid(grid);
    grid->setContactTolerance(tolerance);
  }
  void add(double x, double y, double z) {
    const double p[3] = {x, y, z}, v[3] = {0, 0, 0};
    system->addParticle(p, v);
  }
  void setRadius(int32_t i, float r) {
    *reinterpret_cast<float*>(system->getPropertyValueAt(system->getRadiusPropIndex(), i)) = r;
  }
  void update() {
    system->initAddedParticles();
    grid->updateCells(true);
  }
  const float* position(int32_t i) const {
    return reinterpret_cast<const float*>(system->getPropertyValueAt(system->getParticlePositionIndex(), i));
  }
};

// One shape model against the grid's model, and a result of the given capacity.
struct PsPair {
  ZancModel shape{};
  ZancModelPair pair{};
  ZancRequest request{};
  ZancIntersectResult result{};
  std::vector<ZancContact> contacts;
  Transform transform;

  PsPair(PsScene& scene, ZancGeometry* geometry, const Transform& t, int32_t capacity) : transform(t) {
    shape.geometry = geometry;
    shape.transform = transform.m;
    pair.model[0] = scene.grid->getZancModel();
    pair.model[1] = &shape;
    request.contactMaxCount = capacity;
    pair.request = &request;
    contacts.resize(static_cast<size_t>(capacity) + 1);
    result.pair = &pair;
    result.contacts = contacts.data();
    result.contactMaxCount = capacity;
  }
  int32_t run(ZancIntersectFn fn) {
    return fn(&pair, &result, scene_identity(), transform.m);
  }
  static const double* scene_identity() {
    static const double identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return identity;
  }
};

// Holds the collision library for a test and restores the frame's thread count.
class PsTest : public KyTest::LogTest {
 protected:
  void SetUp() override { KyCollisionDetection_INCREF(); }
  void TearDown() override { KyCollisionDetection_DECREF(); }
};

}  // namespace ZancTest
