// Attachments: attaching and detaching 1,000 attachment pairs against adding and removing the
// merge links of the same parts directly.
//
// Counters: "ms_attachments" and "ms_links" are the mean times of one round (attach all, then
// detach all); "attachments_over_links" their ratio in the same run (expected at most 2: an
// attachment is a merge link plus its checks and the points' bookkeeping).
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "Ky/KyAttachment.h"
#include "Ky/KyAttachmentPoint.h"
#include "Ky/KyFrame.h"
#include "Ky/KyPart.h"
#include "Ky/KyPartMergeData.h"
#include "Ky/KyUniverse.h"

namespace {

constexpr int kPairs = 1000;

struct PairScene {
  Ky::KyUniverse* universe = nullptr;
  std::vector<Ky::KyPart*> parts;
  std::vector<Ky::KyAttachmentPoint*> points;
  std::vector<Ky::KyAttachment*> attachments;

  PairScene() {
    Ky::KyFrame::release();
    universe = new Ky::KyUniverse();
    Ky::KyFrame::instance()->addUniverse(universe);
    for (int i = 0; i < 2 * kPairs; ++i) {
      auto* p = new Ky::KyPart(1.0);
      p->setPosition(0.5 * i, 0.0, 1.0);
      universe->addPart(p);
      parts.push_back(p);
      points.push_back(new Ky::KyAttachmentPoint(p));
    }
    for (int i = 0; i < kPairs; ++i) attachments.push_back(new Ky::KyAttachment(points[2 * i], points[2 * i + 1], false));
  }
  ~PairScene() {
    for (Ky::KyAttachment* a : attachments) delete a;
    for (Ky::KyAttachmentPoint* p : points) delete p;
    Ky::KyFrame::release();
  }

  double attachRound() {
    const auto start = std::chrono::steady_clock::now();
    for (Ky::KyAttachment* a : attachments) a->attach(true);
    for (Ky::KyAttachment* a : attachments) a->detach();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
  double linkRound(std::vector<Ky::KyPartMerging::Link>& links) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kPairs; ++i) links[i] = Ky::KyPartMerging::addLink(parts[2 * i], parts[2 * i + 1]);
    for (const auto& link : links) Ky::KyPartMerging::removeLink(link);
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  }
};

void BM_AttachDetachAgainstLinks(benchmark::State& state) {
  PairScene scene;
  std::vector<Ky::KyPartMerging::Link> links(kPairs);
  double attachments = 0.0, direct = 0.0;
  int rounds = 0;
  for (auto _ : state) {
    attachments += scene.attachRound();
    direct += scene.linkRound(links);
    ++rounds;
  }
  state.counters["ms_attachments"] = attachments / rounds;
  state.counters["ms_links"] = direct / rounds;
  state.counters["attachments_over_links"] = direct > 0.0 ? attachments / direct : 0.0;
}
BENCHMARK(BM_AttachDetachAgainstLinks)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
