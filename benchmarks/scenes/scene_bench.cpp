// Steps the standard scenes in Ky and in the peer engines built in, one after the other in one
// process, and writes a Markdown table: time per step (mean of a run, median of the runs) and
// the scene's figures, computed by SceneMetrics from the states each engine reports.
//
//   bench_scenes [--seconds S] [--runs N] [--budget B] [--scenes a,b] [--rates 60,240]
//                [--engines Ky,Bullet,...] [--ky-threads N] [--out results.md]
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "KyPlatform/KyLog.h"
#include "SceneEngine.h"
#include "SceneMetrics.h"

namespace {

using namespace KyScenes;
using Clock = std::chrono::steady_clock;

struct Options {
  double seconds = 10.0;
  int runs = 3;
  double budget = 50.0;  // s of stepping per engine, scene and rate
  std::vector<std::string> scenes = standardSceneNames();
  std::vector<int> rates = {60, 240};
  std::vector<std::string> engines;  // empty: every one
  int kyThreads = 1;                  // Ky's threads; the peers step on one
  std::string out;
};

struct EngineEntry {
  std::string name;
  bool peer;
  std::function<std::unique_ptr<SceneEngine>()> make;
};

struct RunResult {
  double msPerStep = 0.0;
  int steps = 0;
  int plannedSteps = 0;
  bool timeout = false;
  double elapsed = 0.0;
  std::string metric;
};

struct Row {
  std::string scene;
  int rate;
  std::string engine;
  bool peer;
  RunResult result;
};

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string item; std::getline(in, item, ',');)
    if (!item.empty()) out.push_back(item);
  return out;
}

std::vector<EngineEntry> engines(int kyThreads) {
  std::vector<EngineEntry> list;
  const std::string defaultSolver = kyDefaultConstraintSolverName();
  KySolverSettings defaults;
  defaults.threads = kyThreads;
  list.push_back({"Ky", false, [defaults] { return makeKyEngine(std::string(), defaults); }});
  for (const std::string& solver : kyConstraintSolverNames()) {
    if (solver == defaultSolver) continue;  // the default row is that one
    list.push_back({"Ky " + solver, false, [solver, defaults] { return makeKyEngine(solver, defaults); }});
  }
  // The iterative solver with warm starting, a documented setting that is off by default.
  KySolverSettings warm = defaults;
  warm.warmStarting = true;
  list.push_back({"Ky itr_constraint_solver warm", false, [warm] { return makeKyEngine("itr_constraint_solver", warm); }});
  // The settings documented for piles of 1000 kg bodies (the boxes of the pyramids and the tower):
  // warm started, 50 sweeps, contacts of compliance 3e-8 m/N and damping 1e6 N s/m.
  KySolverSettings pile = warm;
  pile.iterativeMaxIterations = 50;
  pile.contactCompliance = 3e-8;
  pile.contactDamping = 1e6;
  list.push_back({"Ky itr_constraint_solver pile", false, [pile] { return makeKyEngine("itr_constraint_solver", pile); }});
  // Joint errors pulled back within half a step instead of five at 1/60 s: the solver setting
  // that holds the chain best.
  KySolverSettings stiff = defaults;
  stiff.stabilizationSteps = 0.5;
  list.push_back({"Ky stabilization 0.5 steps", false, [stiff] { return makeKyEngine(std::string(), stiff); }});
  KySolverSettings merging = defaults;
  merging.autoMerge = true;
  list.push_back({"Ky automatic merging", false, [merging] { return makeKyEngine(std::string(), merging); }});
  // Resting parts asleep, without and with automatic merging: what a scene at rest costs.
  KySolverSettings sleeping = defaults;
  sleeping.autoSleep = true;
  list.push_back({"Ky sleeping", false, [sleeping] { return makeKyEngine(std::string(), sleeping); }});
  KySolverSettings sleepingMerging = merging;
  sleepingMerging.autoSleep = true;
  list.push_back({"Ky sleeping automatic merging", false,
                  [sleepingMerging] { return makeKyEngine(std::string(), sleepingMerging); }});
#ifdef KY_SCENES_BULLET
  list.push_back({"Bullet", true, [] { return makeBulletEngine(); }});
#endif
#ifdef KY_SCENES_ODE
  list.push_back({"ODE step", true, [] { return makeOdeEngine(false); }});
  list.push_back({"ODE quickstep", true, [] { return makeOdeEngine(true); }});
#endif
  return list;
}

RunResult runOnce(const EngineEntry& entry, const Scene& scene, int rate, const Options& options) {
  std::unique_ptr<SceneEngine> engine = entry.make();
  engine->build(scene, 1.0 / rate);
  std::vector<BodyState> states;
  engine->read(states);
  SceneMetrics metrics(scene, states);
  RunResult r;
  r.plannedSteps = static_cast<int>(std::lround(options.seconds * rate));
  double timed = 0.0;
  for (int i = 0; i < r.plannedSteps; ++i) {
    const Clock::time_point t0 = Clock::now();
    engine->step();
    timed += std::chrono::duration<double>(Clock::now() - t0).count();
    ++r.steps;
    if (metrics.needsEveryStep()) {
      engine->read(states);
      metrics.observe(states);
    }
    if (timed > options.budget) {
      r.timeout = r.steps < r.plannedSteps;
      break;
    }
  }
  engine->read(states);
  metrics.observe(states);
  r.elapsed = timed;
  r.msPerStep = r.steps > 0 ? 1e3 * timed / r.steps : 0.0;
  r.metric = metrics.summary();
  return r;
}

// The median run by time; a run that timed out ends the series.
RunResult run(const EngineEntry& entry, const Scene& scene, int rate, const Options& options) {
  std::vector<RunResult> runs;
  for (int i = 0; i < options.runs; ++i) {
    runs.push_back(runOnce(entry, scene, rate, options));
    if (runs.back().timeout) return runs.back();
  }
  std::sort(runs.begin(), runs.end(), [](const RunResult& a, const RunResult& b) { return a.msPerStep < b.msPerStep; });
  return runs[runs.size() / 2];
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), pattern, value);
  return text;
}

std::string table(const std::vector<Row>& rows, const Options& options) {
  std::string out;
  out += "| scene | dt | engine | ms/step | ratio to fastest peer | metric | status |\n";
  out += "|---|---|---|---:|---:|---|---|\n";
  for (const Row& row : rows) {
    double fastest = std::numeric_limits<double>::infinity();
    for (const Row& other : rows)
      if (other.peer && !other.result.timeout && other.scene == row.scene && other.rate == row.rate)
        fastest = std::min(fastest, other.result.msPerStep);
    const RunResult& r = row.result;
    std::string ms, ratio, status;
    if (r.timeout) {
      // Every planned step costs at least nothing, so the budget over all of them bounds the mean.
      ms = "> " + format("%.3g", 1e3 * r.elapsed / r.plannedSteps);
      ratio = std::isfinite(fastest) ? "> " + format("%.3g", 1e3 * r.elapsed / r.plannedSteps / fastest) : "-";
      status = "timeout after " + std::to_string(r.steps) + " of " + std::to_string(r.plannedSteps) + " steps (" +
               format("%.3g", r.msPerStep) + " ms/step so far; metric at t = " +
               format("%.3g", static_cast<double>(r.steps) / row.rate) + " s)";
    } else {
      ms = format(r.msPerStep < 0.1 ? "%.4f" : "%.3f", r.msPerStep);
      ratio = std::isfinite(fastest) && fastest > 0.0 ? format("%.2f", r.msPerStep / fastest) : "-";
      status = "ok";
    }
    out += "| " + row.scene + " | 1/" + std::to_string(row.rate) + " | " + row.engine + " | " + ms + " | " + ratio +
           " | " + r.metric + " | " + status + " |\n";
  }
  out += "\n" + format("%g", options.seconds) + " simulated seconds per run; ms/step is the mean step time of a run, "
         "median of " + std::to_string(options.runs) + " runs; budget " + format("%g", options.budget) +
         " s of stepping per engine, scene and dt.\n";
  return out;
}

bool parse(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    const std::string value = hasValue ? argv[i + 1] : "";
    if (arg == "--help" || arg == "-h") return false;
    if (!hasValue) {
      std::fprintf(stderr, "bench_scenes: %s needs a value\n", arg.c_str());
      return false;
    }
    ++i;
    if (arg == "--seconds") {
      options.seconds = std::atof(value.c_str());
    } else if (arg == "--runs") {
      options.runs = std::max(1, std::atoi(value.c_str()));
    } else if (arg == "--budget") {
      options.budget = std::atof(value.c_str());
    } else if (arg == "--scenes") {
      options.scenes = split(value);
    } else if (arg == "--rates") {
      options.rates.clear();
      for (const std::string& r : split(value)) options.rates.push_back(std::atoi(r.c_str()));
    } else if (arg == "--engines") {
      options.engines = split(value);
    } else if (arg == "--ky-threads") {
      options.kyThreads = std::max(1, std::atoi(value.c_str()));
    } else if (arg == "--out") {
      options.out = value;
    } else {
      std::fprintf(stderr, "bench_scenes: unknown option %s\n", arg.c_str());
      return false;
    }
  }
  for (const std::string& name : options.scenes) {
    if (makeScene(name).bodies.empty()) {
      std::fprintf(stderr, "bench_scenes: unknown scene %s\n", name.c_str());
      return false;
    }
  }
  for (int rate : options.rates) {
    if (rate <= 0) {
      std::fprintf(stderr, "bench_scenes: a rate is a positive number of steps per second\n");
      return false;
    }
  }
  return options.seconds > 0.0 && options.budget > 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: bench_scenes [--seconds S] [--runs N] [--budget B] [--scenes a,b] [--rates 60,240] "
                 "[--engines Ky,Bullet,...] [--ky-threads N] [--out file.md]\n");
    return 2;
  }
  // The table is the output; the engine's notes on growing its buffers are not.
  Ky::LogSetLevel(Ky::KY_LOG_WARN);
  std::vector<EngineEntry> chosen;
  for (const EngineEntry& e : engines(options.kyThreads))
    if (options.engines.empty() || std::find(options.engines.begin(), options.engines.end(), e.name) != options.engines.end())
      chosen.push_back(e);

  std::vector<Row> rows;
  for (const std::string& name : options.scenes) {
    const Scene scene = makeScene(name);
    for (int rate : options.rates) {
      for (const EngineEntry& e : chosen) {
        rows.push_back({name, rate, e.name, e.peer, run(e, scene, rate, options)});
        const RunResult& r = rows.back().result;
        std::fprintf(stderr, "%-9s 1/%-3d %-40s %9.3f ms/step  %s%s\n", name.c_str(), rate, e.name.c_str(), r.msPerStep,
                     r.metric.c_str(), r.timeout ? "  (timeout)" : "");
      }
    }
  }
  const std::string text = table(rows, options);
  std::fputs(text.c_str(), stdout);
  if (!options.out.empty()) {
    FILE* file = std::fopen(options.out.c_str(), "w");
    if (!file) {
      std::fprintf(stderr, "bench_scenes: cannot write %s\n", options.out.c_str());
      return 1;
    }
    std::fputs("# Scene benchmarks\n\n", file);
    std::fputs(text.c_str(), file);
    std::fclose(file);
  }
  return 0;
}
