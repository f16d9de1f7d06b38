// A small host program. For now it shows the platform at work: the processor's features, work
// units run on the process-wide pool, and timed phases; it grows into a scene as the engine grows.
#include <cmath>
#include <cstdio>
#include <vector>

#include "KyPlatform/KyPlatform.h"

namespace {

// Sums a slice of a series; each unit writes only its own result.
class SeriesUnit : public KyPlatform::ThreadPool::WorkUnit {
 public:
  SeriesUnit(int first, int last) : first_(first), last_(last) {}
  void execute() override {
    double sum = 0.0;
    for (int k = first_; k < last_; ++k) sum += (k % 2 == 0 ? 4.0 : -4.0) / (2.0 * k + 1.0);
    result_ = sum;
    thread_ = Ky::KyThreadGetID();
  }
  double result() const { return result_; }
  uint64_t thread() const { return thread_; }
  int first() const { return first_; }
  int last() const { return last_; }

 private:
  int first_, last_;
  double result_ = 0.0;
  uint64_t thread_ = 0;
};

}  // namespace

int main() {
  Ky::LogInfo("kyExample: %d logical processors; SSE2 %d, AVX %d, AVX2 %d, FMA %d, AVX-512F %d\n",
              KyPlatform::CPU::getCoreCount(), KyPlatform::CPU::is_sse2_supported(),
              KyPlatform::CPU::is_avx_supported(), KyPlatform::CPU::is_avx2_supported(),
              KyPlatform::CPU::is_fma3_supported(), KyPlatform::CPU::is_avx512f_supported());

  Ky::KySmartPtr<KyPlatform::ThreadPool> pool = KyPlatform::ThreadPool::instance(0);
  const int unitCount = 8;
  const int termsPerUnit = 2000000;
  std::vector<SeriesUnit> units;
  units.reserve(unitCount);
  for (int u = 0; u < unitCount; ++u) units.emplace_back(u * termsPerUnit, (u + 1) * termsPerUnit);
  std::vector<KyPlatform::ThreadPool::WorkUnit*> list;
  for (SeriesUnit& unit : units) list.push_back(&unit);

  Ky::KyTimer timer(true);
  pool->execute(list);
  const double seconds = timer.stop();

  double pi = 0.0;
  for (const SeriesUnit& unit : units) {
    Ky::LogInfo("kyExample: unit [%d, %d) on thread %016llx gave %.12f\n", unit.first(), unit.last(),
                static_cast<unsigned long long>(unit.thread()), unit.result());
    pi += unit.result();
  }
  Ky::LogInfo("kyExample: %d units on a pool of %u threads in %.3f ms: pi ~ %.10f (error %.1e)\n",
              unitCount, pool->getThreadCount(), seconds * 1e3, pi, std::fabs(pi - M_PI));
  Ky::LogInfo("kyExample: %.3f s since the platform library loaded\n", Ky::KyTimer::now());
  return 0;
}
