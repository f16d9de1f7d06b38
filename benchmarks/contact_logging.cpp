// A step of 1,000 boxes resting on a static ground box with contact logging on (detail level 1)
// against the same scene without the variable; ContactLoggingRatio reports on/off in one run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/contacts/KyIntersectSubscriberLogging.h"
#include "Ky/responses/KyMaterial.h"
#include "Ky/parts/KyPart.h"
#include "Ky/universe/KyUniverse.h"
#include "KyFrameFixture.h"
#include "KyPlatform/KyTimer.h"

namespace {

constexpr int kBoxes = 1000;
constexpr int kSettleSteps = 30;
constexpr int kTimedSteps = 40;

// The scene lives in the frame; releasing the frame deletes it (and closes the log).
Ky::KyUniverse* restingBoxes() {
  auto* universe = KyTest::startFrameWithUniverse(1.0 / 60.0);
  universe->setEarthGravity();
  universe->setName("bench");
  auto* ground = new Ky::KyPart(1.0);
  auto* groundGeometry = new Ky::KyCollisionGeometry(new Ky::KyBox(100.0, 100.0, 1.0));
  auto* rubber = new Ky::KyMaterial();
  rubber->setName("rubber");
  groundGeometry->setMaterial(rubber);
  ground->addCollisionGeometry(groundGeometry);
  ground->setControl(Ky::KyPart::kStatic);
  ground->setPosition(0.0, 0.0, -0.5);
  universe->addPart(ground);
  // Held here: the first registration may replace it in its geometry by the table's copy.
  Ky::KySmartPtr<Ky::KyMaterial> steel(new Ky::KyMaterial());
  steel->setName("steel");
  Ky::KySmartPtr<Ky::KyGeometry> box(new Ky::KyBox(1.0, 1.0, 1.0));
  box->setName("box");
  for (int i = 0; i < kBoxes; ++i) {
    auto* part = new Ky::KyPart(1.0);
    auto* g = new Ky::KyCollisionGeometry(box.get());
    g->setMaterial(steel.get());
    part->addCollisionGeometry(g);
    part->setControl(Ky::KyPart::kDynamic);
    part->setAutoSleepThreshold(-1.0, -1.0, -1.0, -1.0, 1 << 30);  // resting boxes keep their contacts
    part->setPosition(-45.0 + 2.5 * (i % 36), -45.0 + 2.5 * (i / 36), 0.5);
    universe->addPart(part);
  }
  return universe;
}

// Seconds per step of the settled scene.
double timeSteps() {
  Ky::KyFrame* frame = Ky::KyFrame::instance();
  for (int i = 0; i < kSettleSteps; ++i) frame->step();
  Ky::KyTimer timer(true);
  for (int i = 0; i < kTimedSteps; ++i) frame->step();
  return timer.stop() / kTimedSteps;
}

void ContactLoggingRatio(benchmark::State& state) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("kycl_bench" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path config = dir / "config.txt";
  std::ofstream(config) << "filename: " << (dir / "contacts.log").string() << "\ndetail_level: 1\n";
  double on = 0.0, off = 0.0;
  for (auto _ : state) {
    unsetenv(Ky::KyIntersectSubscriberLogging::kEnvironmentVariable);
    restingBoxes();
    off = timeSteps();
    setenv(Ky::KyIntersectSubscriberLogging::kEnvironmentVariable, config.c_str(), 1);
    Ky::KyUniverse* universe = restingBoxes();
    if (!universe->isLoggingCollisionValid()) state.SkipWithError("logging did not start");
    on = timeSteps();
    unsetenv(Ky::KyIntersectSubscriberLogging::kEnvironmentVariable);
    Ky::KyFrame::release();
  }
  state.counters["off_ms"] = off * 1e3;
  state.counters["on_ms"] = on * 1e3;
  state.counters["on/off"] = on / off;
  fs::remove_all(dir);
}
BENCHMARK(ContactLoggingRatio)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
