// Geometry tools against the plain forms they replace, each pair timed in one run.
//
// Counters of BM_SensorScanAgainstEveryGeometry:
//   "ratio": one 64 x 48 KyRayCastSensor::scan over a scene of 100 boxes and a 256 x 256 height
//     field, divided by the same 3,072 segments cast with KyLineSegIntersectWithCollisionGeometry
//     against every geometry of the scene (expected at most 0.2). The frame step that gathers the
//     sensor's candidates runs outside both timings: a host steps its universe anyway.
//   "step_ratio": the same with the step counted on the sensor's side, for reference.
//   "hits_sensor", "hits_all": rays that hit, by each form (equal when both see the same scene);
//   "hits_on_boxes": the sensor's hits on boxes rather than on the field.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/geometry/KyHeightField.h"
#include "Ky/tools/KyLineSegIntersect.h"
#include "Ky/parts/KyPart.h"
#include "Ky/tools/KyRayCastSensor.h"
#include "Ky/universe/KyUniverse.h"

namespace {

using Clock = std::chrono::steady_clock;
using Vector3 = KyMath::Vector3T<double>;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// A rolling 256 x 256 field of 1 m cells centred on the origin, 100 boxes on a 10 x 10 grid 24 m
// apart standing on it, and a sensor 12 m up looking ahead and 60 degrees down.
struct SensorScene {
  Ky::KyFrame* frame = nullptr;
  Ky::KyUniverse* universe = nullptr;
  Ky::KyRayCastSensor* sensor = nullptr;
  std::vector<Ky::KyCollisionGeometry*> geometries;

  SensorScene() {
    Ky::KyFrame::release();
    frame = Ky::KyFrame::instance();
    frame->setTimeStep(1.0 / 60.0);
    universe = new Ky::KyUniverse();
    frame->addUniverse(universe);
    universe->setGravity(0.0, 0.0, 0.0);

    constexpr int kCells = 256;
    Ky::KyArray<double> heights;
    for (int j = 0; j <= kCells; ++j)
      for (int i = 0; i <= kCells; ++i) heights.push_back(0.5 * std::sin(0.21 * i) * std::cos(0.17 * j));
    addStatic(new Ky::KyHeightField(kCells, kCells, 1.0, 1.0, -128.0, -128.0, heights), Vector3(0, 0, 0));
    for (int j = 0; j < 10; ++j)
      for (int i = 0; i < 10; ++i) addStatic(new Ky::KyBox(2.0, 2.0, 2.0), Vector3(-108.0 + 24 * i, -100.0 + 24 * j, 1.5));

    sensor = new Ky::KyRayCastSensor(30.0, 0.0, 30.0, 20.0);
    sensor->setRayArrayDimensions(64, 48);
    sensor->getOrCreateKyGeometry();
    const double pitch = 60.0 * M_PI / 180.0;
    Ky::KyTransform pose;
    pose.setRotation(Vector3(1, 0, 0), Vector3(0, std::cos(pitch), -std::sin(pitch)),
                     Vector3(0, std::sin(pitch), std::cos(pitch)));
    pose.setTranslation(Vector3(10.0, -10.0, 12.0));  // the box at (12, -4) stands in view
    sensor->getPart()->setTransform(pose);
    sensor->setUniverse(universe);
  }
  ~SensorScene() {
    delete sensor;
    Ky::KyFrame::release();
  }

  void addStatic(Ky::KyGeometry* shape, const Vector3& position) {
    auto* part = new Ky::KyPart(1.0);
    auto* geometry = new Ky::KyCollisionGeometry(shape);
    part->addCollisionGeometry(geometry);
    part->setControl(Ky::KyPart::kStatic);
    part->setPosition(position.x, position.y, position.z);
    universe->addPart(part);
    geometries.push_back(geometry);
  }

  // The sensor's segments, as scan() builds them.
  void segments(std::vector<Vector3>& starts, std::vector<Vector3>& ends) const {
    const double* m = sensor->getCollisionGeometry()->getTransformAbsolute().data();
    starts.clear();
    ends.clear();
    for (const Vector3& ray : sensor->getRays()) {
      starts.emplace_back(m[12], m[13], m[14]);
      ends.emplace_back(ray.x * m[0] + ray.y * m[4] + ray.z * m[8] + m[12],
                        ray.x * m[1] + ray.y * m[5] + ray.z * m[9] + m[13],
                        ray.x * m[2] + ray.y * m[6] + ray.z * m[10] + m[14]);
    }
  }
};

void BM_SensorScanAgainstEveryGeometry(benchmark::State& state) {
  SensorScene scene;
  std::vector<Vector3> starts, ends;
  scene.frame->step();
  scene.segments(starts, ends);
  double scanTime = 0.0, stepTime = 0.0, allTime = 0.0;
  int hitsSensor = 0, hitsAll = 0, hitsOnBoxes = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    scene.frame->step();
    const Clock::time_point t1 = Clock::now();
    scene.sensor->scan();
    const Clock::time_point t2 = Clock::now();
    hitsAll = 0;
    for (size_t k = 0; k < starts.size(); ++k) {
      double nearest = std::numeric_limits<double>::max();
      for (Ky::KyCollisionGeometry* geometry : scene.geometries) {
        Ky::KyLineSegIntersectResult hit;
        if (Ky::KyLineSegIntersectWithCollisionGeometry(geometry, &starts[k].x, &ends[k].x, false, &hit, nullptr) &&
            hit.distance > 0.0 && hit.distance < nearest)
          nearest = hit.distance;
      }
      hitsAll += nearest < std::numeric_limits<double>::max() ? 1 : 0;
    }
    const Clock::time_point t3 = Clock::now();
    stepTime += seconds(t0, t1);
    scanTime += seconds(t1, t2);
    allTime += seconds(t2, t3);
    hitsSensor = hitsOnBoxes = 0;
    for (const auto& r : scene.sensor->getResults()) {
      hitsSensor += r.hit() ? 1 : 0;
      hitsOnBoxes += r.hit() && r.collisionGeometry != scene.geometries[0] ? 1 : 0;
    }
  }
  state.counters["ratio"] = scanTime / allTime;
  state.counters["step_ratio"] = (scanTime + stepTime) / allTime;
  state.counters["hits_sensor"] = hitsSensor;
  state.counters["hits_all"] = hitsAll;
  state.counters["hits_on_boxes"] = hitsOnBoxes;
}
BENCHMARK(BM_SensorScanAgainstEveryGeometry)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
