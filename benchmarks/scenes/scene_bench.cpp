// Steps the scenes in Ky and in the peer engines built in, one after the other, and writes a
// Markdown table: time per step (mean of a run, median of the runs), the median, worst and first
// step of that run, and the scene's figures, computed by SceneMetrics from the states each engine
// reports, with whether the scene moved as described.
//
// Each run steps in a child process that reports every step to this one: a step that runs past
// the budget is cut by ending the child, so one hanging step does not stall the table.
//
//   bench_scenes [--seconds S] [--runs N] [--budget B] [--scenes a,b|standard|contact]
//                [--rates 60,240] [--engines Ky,Bullet,...] [--ky-threads N] [--out results.md]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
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

constexpr double kDefaultBudget = 50.0;

struct Options {
  double seconds = 10.0;
  int runs = 3;
  double budget = -1.0;  // s of stepping per engine, scene and rate; negative: the scene's own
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
  double msPerStep = 0.0;  // the steps taken
  int steps = 0;
  int plannedSteps = 0;
  bool timeout = false;
  bool cut = false;      // a step ran past the budget and was ended
  double cutMs = 0.0;    // how long that step had run
  int crashSignal = 0;   // the child ended without its last report
  double elapsed = 0.0;  // s of stepping, the cut step's part included
  double firstMs = 0.0;
  double medianMs = 0.0;
  double lateMedianMs = 0.0;  // of the run's last third: a scene that settles, once settled
  double worstMs = 0.0;
  int worstStep = 0;  // from 1
  int medianPasses = -1;  // the solver's passes a step; -1 when not counted
  int mostPasses = -1;
  std::string metric;
  int metricSteps = 0;  // the metric was read after this many steps
  bool asDescribed = true;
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

double budgetFor(const Scene& scene, const Options& options) {
  if (options.budget > 0.0) return options.budget;
  return scene.budget > 0.0 ? scene.budget : kDefaultBudget;
}

// The parent's poll period, and the longest a child holds its step records back.
constexpr int kPollMilliseconds = 50;
constexpr double kBatchSeconds = 1e-3 * kPollMilliseconds;

// What the child sends: a record per step, and now and then the metric.
enum : int32_t { kStepRecord = 1, kMetricRecord = 2, kDoneRecord = 3 };
struct StepRecord {
  int32_t kind;
  int32_t steps;
  double seconds;  // this step's
  int32_t passes;  // the solver's, -1 when not counted
  int32_t pad;
};
struct MetricRecord {
  int32_t kind;
  int32_t steps;
  int32_t asDescribed;
  char text[244];
};

bool writeAll(int fd, const void* data, size_t bytes) {
  const char* c = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, c, bytes);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    c += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

// The child's side: build, step, report; never returns.
[[noreturn]] void stepInChild(int fd, const EngineEntry& entry, const Scene& scene, int rate, int planned, double budget) {
  std::unique_ptr<SceneEngine> engine = entry.make();
  engine->build(scene, 1.0 / rate);
  std::vector<BodyState> states;
  engine->read(states);
  SceneMetrics metrics(scene, states);
  const auto sendMetric = [&](int steps) {
    MetricRecord m{};
    m.kind = kMetricRecord;
    m.steps = steps;
    m.asDescribed = metrics.asDescribed() ? 1 : 0;
    std::snprintf(m.text, sizeof(m.text), "%s", metrics.summary().c_str());
    return writeAll(fd, &m, sizeof(m));
  };
  metrics.observe(states);
  sendMetric(0);
  double timed = 0.0;
  Clock::time_point lastMetric = Clock::now();
  // Step records go out in batches, at most as often as the parent looks: a write per step woke
  // the parent on this core between steps, and the switch cost a small scene's next step more than
  // the step itself. A step the parent may end the run in is never held back long: the batch goes
  // once its first record is a poll period old.
  std::vector<StepRecord> batch;
  batch.reserve(1024);
  Clock::time_point batchStart = Clock::now();
  const auto flush = [&] {
    if (!batch.empty() && !writeAll(fd, batch.data(), batch.size() * sizeof(StepRecord))) _exit(1);
    batch.clear();
  };
  int steps = 0;
  const int metricEvery = std::max(1, rate / 10);
  for (; steps < planned && timed <= budget;) {
    const Clock::time_point t0 = Clock::now();
    engine->step();
    const Clock::time_point t1 = Clock::now();
    const double t = std::chrono::duration<double>(t1 - t0).count();
    timed += t;
    ++steps;
    if (batch.empty()) batchStart = t0;
    batch.push_back(StepRecord{kStepRecord, steps, t, engine->solvePasses(), 0});
    if (batch.size() == batch.capacity() || std::chrono::duration<double>(t1 - batchStart).count() > kBatchSeconds) {
      flush();
    }
    const bool every = metrics.needsEveryStep();
    if (every) {
      engine->read(states);
      metrics.observe(states);
    }
    // The figures as of now, for a run that may yet be cut: every tenth of a simulated second and
    // every half second of wall time.
    if (steps % metricEvery == 0 || std::chrono::duration<double>(Clock::now() - lastMetric).count() > 0.5) {
      if (!every) {
        engine->read(states);
        metrics.observe(states);
      }
      flush();
      sendMetric(steps);
      lastMetric = Clock::now();
    }
  }
  flush();
  engine->read(states);
  metrics.observe(states);
  sendMetric(steps);
  const int32_t done = kDoneRecord;
  writeAll(fd, &done, sizeof(done));
  ::close(fd);
  _exit(0);  // the engines' and libraries' teardown is not the table's business
}

// The upper median of [first, last), which is not empty.
template <typename It>
typename std::iterator_traits<It>::value_type medianOf(It first, It last) {
  std::vector<typename std::iterator_traits<It>::value_type> v(first, last);
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

// Runs one child and gathers its reports; ends it once its stepping, the step in progress
// included, passes the budget by a grace.
RunResult runOnce(const EngineEntry& entry, const Scene& scene, int rate, const Options& options) {
  RunResult r;
  r.plannedSteps = static_cast<int>(std::lround(options.seconds * rate));
  const double budget = budgetFor(scene, options);
  const double grace = std::max(2.0, 0.1 * budget);
  int fds[2];
  if (::pipe(fds) != 0) {
    std::perror("bench_scenes: pipe");
    std::exit(1);
  }
  ::fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);  // room for many short steps between reads
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    std::perror("bench_scenes: fork");
    std::exit(1);
  }
  if (child == 0) {
    ::close(fds[0]);
    stepInChild(fds[1], entry, scene, rate, r.plannedSteps, budget);
  }
  ::close(fds[1]);
  ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);  // a hanging child leaves nothing to read

  std::vector<double> times;
  times.reserve(static_cast<size_t>(r.plannedSteps));
  std::vector<int> passes;
  std::string pending;
  bool done = false, eof = false;
  Clock::time_point lastReport = Clock::now();
  bool started = false;  // the first report (after building) came
  double timed = 0.0;
  char buffer[1 << 16];
  while (!done && !eof) {
    pollfd p{fds[0], POLLIN, 0};
    ::poll(&p, 1, kPollMilliseconds);
    for (;;) {
      const ssize_t n = ::read(fds[0], buffer, sizeof(buffer));
      if (n < 0 && errno == EINTR) continue;
      if (n == 0) eof = true;
      if (n <= 0) break;  // the end, nothing more for now (EAGAIN), or an error
      pending.append(buffer, static_cast<size_t>(n));
    }
    size_t at = 0;
    while (pending.size() - at >= sizeof(int32_t)) {
      int32_t kind;
      std::memcpy(&kind, pending.data() + at, sizeof(kind));
      const size_t size = kind == kStepRecord ? sizeof(StepRecord) : kind == kMetricRecord ? sizeof(MetricRecord) : sizeof(int32_t);
      if (pending.size() - at < size) break;
      if (kind == kStepRecord) {
        StepRecord s;
        std::memcpy(&s, pending.data() + at, sizeof(s));
        times.push_back(s.seconds);
        if (s.passes >= 0) passes.push_back(s.passes);
        timed += s.seconds;
      } else if (kind == kMetricRecord) {
        MetricRecord m;
        std::memcpy(&m, pending.data() + at, sizeof(m));
        m.text[sizeof(m.text) - 1] = '\0';
        r.metric = m.text;
        r.metricSteps = m.steps;
        r.asDescribed = m.asDescribed != 0;
      } else {
        done = true;
      }
      started = true;
      lastReport = Clock::now();
      at += size;
    }
    pending.erase(0, at);
    if (done || eof) break;
    if (!started) continue;  // building is not timed
    const double running = std::chrono::duration<double>(Clock::now() - lastReport).count();
    // Past its budget the child stops stepping by itself and only reads and reports.
    if (timed <= budget ? timed + running > budget + grace : running > 60.0) {
      ::kill(child, SIGKILL);
      r.cut = true;
      r.cutMs = 1e3 * running;
      timed += running;
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!r.cut && !done) r.crashSignal = WIFSIGNALED(status) ? WTERMSIG(status) : -1;

  r.steps = static_cast<int>(times.size());
  r.timeout = r.cut || r.steps < r.plannedSteps;
  r.elapsed = timed;
  double sum = 0.0;
  for (size_t i = 0; i < times.size(); ++i) {
    sum += times[i];
    if (times[i] > 1e-3 * r.worstMs) {
      r.worstMs = 1e3 * times[i];
      r.worstStep = static_cast<int>(i) + 1;
    }
  }
  r.msPerStep = r.steps > 0 ? 1e3 * sum / r.steps : 0.0;
  if (!times.empty()) {
    r.firstMs = 1e3 * times.front();
    r.medianMs = 1e3 * medianOf(times.begin(), times.end());
    r.lateMedianMs = 1e3 * medianOf(times.begin() + static_cast<long>(2 * times.size() / 3), times.end());
  }
  if (!passes.empty()) {
    r.mostPasses = *std::max_element(passes.begin(), passes.end());
    r.medianPasses = medianOf(passes.begin(), passes.end());
  }
  return r;
}

// The median run by time; a run that timed out or crashed ends the series.
RunResult run(const EngineEntry& entry, const Scene& scene, int rate, const Options& options) {
  std::vector<RunResult> runs;
  for (int i = 0; i < options.runs; ++i) {
    runs.push_back(runOnce(entry, scene, rate, options));
    if (runs.back().timeout || runs.back().crashSignal) return runs.back();
  }
  std::sort(runs.begin(), runs.end(), [](const RunResult& a, const RunResult& b) { return a.msPerStep < b.msPerStep; });
  return runs[runs.size() / 2];
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof(text), pattern, value);
  return text;
}

std::string milliseconds(double ms) { return format(ms < 0.1 ? "%.4f" : ms < 1000.0 ? "%.3f" : "%.0f", ms); }

std::string table(const std::vector<Row>& rows, const Options& options) {
  std::string out;
  out += "| scene | dt | engine | ms/step | ratio to fastest peer | median step (of the last third), ms | worst step, ms (step) | "
         "first step, ms (over median) | solver passes a step, median (most) | metric | as described | status |\n";
  out += "|---|---|---|---:|---:|---:|---:|---:|---:|---|---|---|\n";
  for (const Row& row : rows) {
    double fastest = std::numeric_limits<double>::infinity();
    for (const Row& other : rows)
      if (other.peer && !other.result.timeout && !other.result.crashSignal && other.scene == row.scene &&
          other.rate == row.rate)
        fastest = std::min(fastest, other.result.msPerStep);
    const RunResult& r = row.result;
    const Scene scene = makeScene(row.scene);
    std::string ms, ratio, status;
    if (r.timeout || r.crashSignal) {
      // Every planned step costs at least nothing, so the time over all of them bounds the mean.
      ms = "> " + format("%.3g", 1e3 * r.elapsed / r.plannedSteps);
      ratio = std::isfinite(fastest) ? "> " + format("%.3g", 1e3 * r.elapsed / r.plannedSteps / fastest) : "-";
      status = (r.crashSignal ? "crashed after " : "timeout after ") + std::to_string(r.steps) + " of " +
               std::to_string(r.plannedSteps) + " steps (" + format("%.3g", r.msPerStep) + " ms/step so far";
      if (r.cut) status += "; step " + std::to_string(r.steps + 1) + " cut after " + format("%.3g", 1e-3 * r.cutMs) + " s";
      if (r.crashSignal > 0) status += "; signal " + std::to_string(r.crashSignal);
      status += "; metric at t = " + format("%.3g", static_cast<double>(r.metricSteps) / row.rate) + " s)";
    } else {
      ms = milliseconds(r.msPerStep);
      ratio = std::isfinite(fastest) && fastest > 0.0 ? format("%.2f", r.msPerStep / fastest) : "-";
      status = "ok";
    }
    std::string median = r.steps > 0 ? milliseconds(r.medianMs) + " (" + milliseconds(r.lateMedianMs) + ")" : "-";
    std::string worst = r.steps > 0 ? milliseconds(r.worstMs) + " (" + std::to_string(r.worstStep) + ")" : "-";
    if (r.cut && r.cutMs > r.worstMs) worst = "> " + milliseconds(r.cutMs) + " (" + std::to_string(r.steps + 1) + ", cut)";
    std::string first = "-";
    if (r.steps > 0) {
      first = milliseconds(r.firstMs);
      if (r.medianMs > 0.0) first += " (" + format("%.3g", r.firstMs / r.medianMs) + "x)";
    } else if (r.cut) {
      first = "> " + milliseconds(r.cutMs) + " (cut)";
    }
    const std::string passes =
        r.medianPasses >= 0 ? std::to_string(r.medianPasses) + " (" + std::to_string(r.mostPasses) + ")" : "-";
    // Whether the end state shows what the scene must show; for a run cut short, as of its cut.
    std::string described = "-";
    if (scene.expectation != Expectation::kNone) {
      const bool ended = !(r.timeout || r.crashSignal);
      const std::string at = format("%.3g", static_cast<double>(r.metricSteps) / row.rate);
      // What must hold throughout has failed for good; what must happen may yet.
      const bool holds = scene.expectation == Expectation::kStands || scene.expectation == Expectation::kAllInside;
      if (r.asDescribed)
        described = ended ? "yes" : "yes at t = " + at + " s";
      else if (ended || holds)
        described = "**NO**" + (ended ? std::string() : " at t = " + at + " s") + " (must show: " + scene.description + ")";
      else
        described = "not yet at t = " + at + " s";
    }
    out += "| " + row.scene + " | 1/" + std::to_string(row.rate) + " | " + row.engine + " | " + ms + " | " + ratio +
           " | " + median + " | " + worst + " | " + first + " | " + passes + " | " + r.metric + " | " + described + " | " + status + " |\n";
  }
  std::string budgets;
  for (const std::string& name : options.scenes) {
    const double b = budgetFor(makeScene(name), options);
    budgets += (budgets.empty() ? "" : ", ") + name + " " + format("%g", b) + " s";
  }
  out += "\n" + format("%g", options.seconds) + " simulated seconds per run; ms/step is the mean step time of a run, "
         "median of " + std::to_string(options.runs) + " runs (a run cut short ends the series), and the median, worst "
         "and first step are that run's; budget of stepping per engine, scene, dt and run: " + budgets +
         "; a run whose stepping, the step in progress included, passes its budget by the larger of 2 s and a tenth of it "
         "is ended there (cut). Solver passes are Ky's pivoting and descent passes summed over a step's partitions; "
         "the hybrid solver's also count its friction blocks' small solves, and the iterative solver's its sweeps.\n";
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
      options.scenes = value == "standard" ? standardSceneNames() : value == "contact" ? contactSceneNames() : split(value);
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
  return options.seconds > 0.0 && options.budget != 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!parse(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: bench_scenes [--seconds S] [--runs N] [--budget B] [--scenes a,b|standard|contact] [--rates 60,240] "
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
        std::fprintf(stderr, "%-11s 1/%-3d %-40s %9.3f ms/step, median %9.3f (last third %.3f), worst %9.3f ms, passes %d (%d)  %s%s%s\n",
                     name.c_str(), rate, e.name.c_str(), r.msPerStep, r.medianMs, r.lateMedianMs, std::max(r.worstMs, r.cutMs),
                     r.medianPasses, r.mostPasses, r.metric.c_str(),
                     r.asDescribed ? "" : "  (not as described)", r.cut ? "  (cut)" : r.timeout ? "  (timeout)" : "");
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
