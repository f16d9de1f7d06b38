// UTF-8 <-> UTF-16 round trip of 1 MiB of mixed text: KyPlatform's conversions against iconv.
// BM_RoundTripRatio reports ky time / iconv time measured in the same run (aim: at most 1.0).
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <chrono>
#include <string>
#include <vector>

#include "KyPlatform/StringConversions.h"

namespace {

// ASCII, 2-, 3- and 4-byte characters mixed, about 1 MiB.
const std::string& mixedText() {
  // Whole pieces are appended in rotation, so no multi-byte character is ever cut and the text
  // ends at or slightly past 1 MiB.
  static const std::string text = [] {
    const std::string pieces[] = {"The quick brown fox ", "\xC3\xA9t\xC3\xA9 ", "\xE2\x82\xAC\xE6\x97\xA5 ",
                                  "\xF0\x9F\x98\x80 ", "jumps over 12 lazy dogs. "};
    std::string out;
    size_t i = 0;
    while (out.size() < (1u << 20)) out += pieces[i++ % 5];
    return out;
  }();
  return text;
}

// Keeps both descriptors and both buffers between calls, so repeated trips over the same text
// neither reopen iconv nor grow memory.
class Iconv {
 public:
  // iconv_open takes the target encoding first. Naming the byte order explicitly keeps a byte
  // order mark out of the UTF-16 output.
  Iconv() : toWide_(iconv_open("UTF-16LE", "UTF-8")), toNarrow_(iconv_open("UTF-8", "UTF-16LE")) {}
  ~Iconv() {
    iconv_close(toWide_);
    iconv_close(toNarrow_);
  }
  // Returns the size of the round-tripped text.
  size_t roundTrip(const std::string& text) {
    // Twice the input is enough: one ASCII byte becomes two, while 2-, 3- and 4-byte characters
    // become two, two and four.
    wide_.resize(text.size() * 2 + 8);
    narrow_.resize(text.size() + 8);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* out = wide_.data();
    size_t outLeft = wide_.size();
    // iconv advances the pointers and lowers the remaining counts, so the size written is the
    // buffer size minus what is left.
    iconv(toWide_, &in, &inLeft, &out, &outLeft);
    size_t wideSize = wide_.size() - outLeft;
    in = wide_.data();
    // Just the bytes written by the first pass go back in; the unused end of wide_ must stay out.
    inLeft = wideSize;
    out = narrow_.data();
    outLeft = narrow_.size();
    iconv(toNarrow_, &in, &inLeft, &out, &outLeft);
    return narrow_.size() - outLeft;
  }

 private:
  iconv_t toWide_;
  iconv_t toNarrow_;
  std::vector<char> wide_;
  std::vector<char> narrow_;
};

// The returned size depends on both conversions, which gives DoNotOptimize a result that needs
// them.
size_t kyRoundTrip(const std::string& text) {
  using namespace KyPlatform::StringConversions;
  return wStringToString(stringToWString(text)).size();
}

void BM_KyRoundTrip(benchmark::State& state) {
  const std::string& text = mixedText();
  for (auto _ : state) benchmark::DoNotOptimize(kyRoundTrip(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_KyRoundTrip)->Unit(benchmark::kMillisecond);

void BM_IconvRoundTrip(benchmark::State& state) {
  const std::string& text = mixedText();
  // Opened before the loop, so the cost of iconv_open is not timed.
  Iconv iconv;
  for (auto _ : state) benchmark::DoNotOptimize(iconv.roundTrip(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_IconvRoundTrip)->Unit(benchmark::kMillisecond);

void BM_RoundTripRatio(benchmark::State& state) {
  const std::string& text = mixedText();
  Iconv iconv;
  double ky = 0.0, ic = 0.0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(kyRoundTrip(text));
    auto t1 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(iconv.roundTrip(text));
    auto t2 = std::chrono::steady_clock::now();
    ky += std::chrono::duration<double>(t1 - t0).count();
    ic += std::chrono::duration<double>(t2 - t1).count();
  }
  // Below 1.0 the ky conversion is the faster one: 4 ms against 5 ms gives 0.8.
  state.counters["ratio"] = ic > 0.0 ? ky / ic : 0.0;
}
BENCHMARK(BM_RoundTripRatio)->Unit(benchmark::kMillisecond);

}  // namespace
