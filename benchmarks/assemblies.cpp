// Assemblies moved as a whole and attachments made and broken, each against the plain part
// operations they stand for, in one run.
//
// Counters: "set_transform_ratio" is the time of KyAssembly::setTransform of 1,000 parts in 10
// sub-assemblies over the time of KyPart::setTransform of each part with the same transforms
// (expected at most 1.5); "attach_ratio" the time of attaching and detaching 1,000 attachment
// pairs over KyPartMerging::addLink and removeLink of the same parts (expected at most 2).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Ky/parts/KyAssembly.h"
#include "Ky/parts/KyAttachment.h"
#include "Ky/parts/KyAttachmentPoint.h"
#include "Ky/geometry/KyBox.h"
#include "Ky/geometry/KyCollisionGeometry.h"
#include "Ky/frame/KyFrame.h"
#include "Ky/parts/KyPart.h"
#include "Ky/parts/KyPartMergeData.h"
#include "Ky/universe/KyUniverse.h"
#include "KyMath/KyEulerAngles.h"

namespace {

using Clock = std::chrono::steady_clock;
using Ky::KyTransform;
using Vec = KyMath::Vector3T<double>;

double seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

struct Scene {
  Ky::KyUniverse* universe = nullptr;
  // The frame is released before the universe is made and again in the destructor, so each
  // benchmark builds its scene on a frame of its own.
  Scene() {
    Ky::KyFrame::release();
    universe = new Ky::KyUniverse();
    Ky::KyFrame::instance()->addUniverse(universe);
    universe->setGravity(0.0, 0.0, 0.0);
  }
  ~Scene() { Ky::KyFrame::release(); }
  Ky::KyPart* part(double x, double y) {
    auto* p = new Ky::KyPart(1.0);
    p->addCollisionGeometry(new Ky::KyCollisionGeometry(new Ky::KyBox(0.5, 0.5, 0.5)));
    p->setPosition(x, y, 1.0);
    universe->addPart(p);
    return p;
  }
};

// Times the same motion twice on one set of parts: once through the root assembly, once part by
// part with transforms recorded beforehand.
void BM_AssemblySetTransformAgainstParts(benchmark::State& state) {
  Scene scene;
  auto* root = new Ky::KyAssembly();
  scene.universe->addAssembly(root);
  std::vector<Ky::KyPart*> parts;
  for (int s = 0; s < 10; ++s) {
    auto* sub = new Ky::KyAssembly();
    root->addSubAssembly(sub);
    for (int i = 0; i < 100; ++i) {
      // Parts stand on a grid 2 apart, one row per sub-assembly: s = 3, i = 7 lands at (14, 6, 1).
      parts.push_back(scene.part(2.0 * i, 2.0 * s));
      sub->addPart(parts.back());
    }
  }
  const KyTransform poses[2] = {
      KyTransform(Vec(1, 2, 3), Ky::KyEulerAngles(0.1, 0.2, 0.3, Ky::KyEulerAngles::kEulerOrderDefault)),
      KyTransform(Vec(-4, 0, 2), Ky::KyEulerAngles(-0.3, 0.1, 1.2, Ky::KyEulerAngles::kEulerOrderDefault))};
  // The transforms each part takes at the two poses.
  std::vector<KyTransform> at[2];
  // Recorded outside the timed loop, so the part side pays only for setting transforms, not for
  // deriving them. The root is left at poses[1], so the first timed call, to poses[0], is a real
  // move.
  for (int k = 0; k < 2; ++k) {
    root->setTransform(poses[k]);
    for (Ky::KyPart* p : parts) at[k].push_back(p->getTransform());
  }
  // Even on purpose of the alternation: r & 1 ends on pose 1 after 20 rounds, so whichever side
  // runs next starts with a change to pose 0 rather than repeating the current pose.
  constexpr int kRounds = 20;
  double assembly = 0.0, single = 0.0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    for (int r = 0; r < kRounds; ++r) root->setTransform(poses[r & 1]);
    Clock::time_point t1 = Clock::now();
    for (int r = 0; r < kRounds; ++r) {
      const std::vector<KyTransform>& target = at[r & 1];
      for (size_t i = 0; i < parts.size(); ++i) parts[i]->setTransform(target[i]);
    }
    Clock::time_point t2 = Clock::now();
    assembly += seconds(t0, t1);
    single += seconds(t1, t2);
  }
  // A ratio of summed times, not a mean of ratios: 0.03 s against 0.02 s gives 1.5.
  state.counters["set_transform_ratio"] = assembly / single;
}
BENCHMARK(BM_AssemblySetTransformAgainstParts)->Iterations(5)->Unit(benchmark::kMillisecond);

void BM_AttachDetachAgainstMergeLinks(benchmark::State& state) {
  Scene scene;
  constexpr int kPairs = 1000;
  std::vector<Ky::KyPart*> a, b;
  std::vector<Ky::KyAttachment*> attachments;
  std::vector<Ky::KyAttachmentPoint*> points;
  for (int i = 0; i < kPairs; ++i) {
    // Pairs fill rows of 40: i = 85 is column 5, row 2, so a stands at (15, 6) and b at (16, 6).
    a.push_back(scene.part(3.0 * (i % 40), 3.0 * (i / 40)));
    b.push_back(scene.part(3.0 * (i % 40) + 1.0, 3.0 * (i / 40)));
    points.push_back(new Ky::KyAttachmentPoint(a.back()));
    points.push_back(new Ky::KyAttachmentPoint(b.back()));
    // Takes the two points pushed just above, a's then b's, so both pushes must come first.
    attachments.push_back(new Ky::KyAttachment(points[points.size() - 2], points.back(), false));
  }
  // Sized before timing, so the link side never grows the vector while the clock runs.
  std::vector<Ky::KyPartMerging::Link> links(kPairs);
  double attach = 0.0, link = 0.0;
  for (auto _ : state) {
    Clock::time_point t0 = Clock::now();
    // All pairs are attached before the first is detached, and the link side follows the same
    // pattern. Detaching has to finish before t1, because addLink then joins the very same parts.
    for (Ky::KyAttachment* x : attachments) x->attach(true);
    for (Ky::KyAttachment* x : attachments) x->detach();
    Clock::time_point t1 = Clock::now();
    for (int i = 0; i < kPairs; ++i) links[static_cast<size_t>(i)] = Ky::KyPartMerging::addLink(a[static_cast<size_t>(i)], b[static_cast<size_t>(i)]);
    for (const Ky::KyPartMerging::Link& l : links) Ky::KyPartMerging::removeLink(l);
    Clock::time_point t2 = Clock::now();
    attach += seconds(t0, t1);
    link += seconds(t1, t2);
  }
  state.counters["attach_ratio"] = attach / link;
  // Attachments go before the points they were built on, and both before the scene's destructor
  // releases the frame on return.
  for (Ky::KyAttachment* x : attachments) delete x;
  for (Ky::KyAttachmentPoint* p : points) delete p;
}
BENCHMARK(BM_AttachDetachAgainstMergeLinks)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace
