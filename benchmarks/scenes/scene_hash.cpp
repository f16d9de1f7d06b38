// Hashes every body's state after each of N steps of named scenes under Ky's defaults, to check
// that a change to the step leaves its results to the bit; also the first step's time and the mean
// of the rest, their median and least (untimed reads between).
//   scene_hash [steps] [scene...]   (defaults: 200 steps of dominoes20, pyramid10 and tower10)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "SceneEngine.h"

namespace {

uint64_t fnv1a(uint64_t h, const void* data, size_t bytes) {
  const unsigned char* c = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < bytes; ++i) {
    h ^= c[i];
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  const int steps = argc > 1 ? std::max(std::atoi(argv[1]), 2) : 200;
  std::vector<std::string> names = {"dominoes20", "pyramid10", "tower10"};
  if (argc > 2) names.assign(argv + 2, argv + argc);
  for (const std::string& name : names) {
    const KyScenes::Scene scene = KyScenes::makeScene(name);
    std::unique_ptr<KyScenes::SceneEngine> engine = KyScenes::makeKyEngine();
    engine->build(scene, 1.0 / 60.0);
    std::vector<KyScenes::BodyState> states;
    uint64_t h = 1469598103934665603ull;
    double first = 0.0, rest = 0.0;
    std::vector<double> times;
    times.reserve(steps);
    for (int i = 0; i < steps; ++i) {
      const auto start = std::chrono::steady_clock::now();
      engine->step();
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (i == 0 ? first : rest) += t;
      if (i > 0) times.push_back(t);
      engine->read(states);
      for (const KyScenes::BodyState& s : states) h = fnv1a(h, &s, sizeof(s));
    }
    // The median and the least of the later steps are less disturbed by other work on the machine.
    std::sort(times.begin(), times.end());
    std::printf("%-12s steps=%d hash=%016llx  first step %.3f ms, later steps: mean %.3f ms, median %.3f ms, least %.3f ms\n",
                name.c_str(), steps, static_cast<unsigned long long>(h), 1e3 * first, 1e3 * rest / (steps - 1),
                1e3 * times[times.size() / 2], 1e3 * times.front());
  }
  return 0;
}
