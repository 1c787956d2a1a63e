// copper-numcheck: every float input of exp2 and the arctangent, and every power input the
// synthesizer can form, through the project's functions, the double-double paths alone and
// the C library's double functions rounded to float. Prints each input where any two differ.
// Exit 1 when the fast and double-double paths differ (a fault); differences from the C
// library are listed and counted but expected: they are its double-rounding cases.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "synth/speech/speech_frames.h"
#include "synth/voice/numeric.h"

using namespace copper;

namespace {

std::mutex printLock;
std::atomic<uint64_t> libraryDiffs{0}, pathDiffs{0}, checkedTotal{0};
thread_local uint64_t checked = 0;  // summed per chunk: one shared counter would serialise the threads

uint32_t bitsOf(float f) { return std::bit_cast<uint32_t>(f); }
bool same(float a, float b) { return bitsOf(a) == bitsOf(b) || (a != a && b != b); }

void report(const char* what, const std::string& input, float library, float own, float slow) {
  std::lock_guard<std::mutex> l(printLock);
  std::printf("%s %s library %a (0x%08x) own %a (0x%08x) double-double %a (0x%08x)%s\n", what,
              input.c_str(), library, bitsOf(library), own, bitsOf(own), slow, bitsOf(slow),
              same(own, slow) ? "" : "  PATHS DIFFER");
}

std::string floatInput(float x) {
  char b[64];
  std::snprintf(b, sizeof b, "%a (0x%08x)", x, bitsOf(x));
  return b;
}

void compare(const char* what, float x, float library, float own, float slow) {
  checked++;
  if (same(library, own) && same(own, slow)) return;
  if (!same(library, own)) libraryDiffs++;
  if (!same(own, slow)) pathDiffs++;
  report(what, floatInput(x), library, own, slow);
}

float libraryPowExponent(float x, float y) {
  return static_cast<float>(static_cast<double>(y) * std::log2(static_cast<double>(x)));
}

template <class F>
void parallel(uint64_t count, int threads, F body) {
  std::vector<std::thread> pool;
  std::atomic<uint64_t> next{0};
  const uint64_t chunk = 1 << 20;
  for (int t = 0; t < threads; t++)
    pool.emplace_back([&] {
      for (;;) {
        uint64_t begin = next.fetch_add(chunk);
        if (begin >= count) return;
        uint64_t end = std::min(count, begin + chunk);
        for (uint64_t i = begin; i < end; i++) body(i);
        checkedTotal += checked;
        checked = 0;
      }
    });
  for (auto& t : pool) t.join();
}

void checkOneInput(const char* fn, uint64_t stride, int threads) {
  const bool isExp2 = std::strcmp(fn, "exp2") == 0;
  parallel((1ull << 32) / stride, threads, [&](uint64_t i) {
    const float x = std::bit_cast<float>(static_cast<uint32_t>(i * stride));
    if (isExp2)
      compare("exp2", x, static_cast<float>(std::exp2(static_cast<double>(x))), exp2(x),
              numeric::exp2Slow(x));
    else
      compare("atan", x, static_cast<float>(std::atan(static_cast<double>(x))),
              atanRounded(x), numeric::atanSlow(x));
  });
}

// The double-double path costs far more than the rest, so over the billions of power inputs it
// runs on every 64th and wherever the result differs from the library's.
void comparePow(float x, float y, bool withSlow) {
  const float lib = libraryPowExponent(x, y), own = powExponent(x, y);
  if (!withSlow && same(lib, own)) {
    const float libPow = static_cast<float>(std::exp2(static_cast<double>(lib)));
    if (same(libPow, powXY(x, y))) {
      checked++;
      return;
    }
  }
  const float slow = numeric::powExponentSlow(x, y);
  const float libPow = static_cast<float>(std::exp2(static_cast<double>(lib)));
  if (!same(lib, own) || !same(own, slow) || !same(libPow, powXY(x, y))) {
    char b[128];
    std::snprintf(b, sizeof b, "x %a y %a", x, y);
    std::string in = b;
    checked++;
    if (!same(lib, own) || !same(libPow, powXY(x, y))) libraryDiffs++;
    if (!same(own, slow)) pathDiffs++;
    report("pow-exponent", in, lib, own, slow);
    if (!same(libPow, powXY(x, y))) report("pow", in, libPow, powXY(x, y), exp2(slow));
    return;
  }
  checked++;
}

// The reverb's powers: six base factors to ((p + 1)/64)² · 44100/SR for every parameter
// byte and every sample rate the frame buffers allow.
void checkReverbPow(int threads, uint64_t stride) {
  static constexpr float baseFactors[6] = {0.9663845896720886f, 0.9581863880157471f, 0.9537839293479919f,
                                           0.9509331583976746f, 0.9942600727081299f, 0.9980447292327881f};
  const uint64_t rates = 96468;
  parallel(rates / stride, threads, [&](uint64_t i) {
    const auto sr = static_cast<float>(1 + i * stride);
    const float k = 44100.0f / sr;
    for (int p = 0; p < 256; p++) {
      float decay = (static_cast<float>(p) + 1.0f) / 64.0f;
      float e = decay * decay * k;
      for (float b : baseFactors) comparePow(b, e, true);
    }
  });
}

// The speech blend: t^(prev/cur) for every float t in [0, 1] (and the few just above 1 that
// the step arithmetic can round to) and every ratio of two frame priorities.
void checkSpeechPow(int threads, uint64_t stride) {
  speechFramesDecode();
  std::set<float> priorities;
  for (const SpeechFrame& f : speechFrames) priorities.insert(f.param[spPriority]);
  std::set<float> ratios;
  for (float a : priorities)
    for (float b : priorities) ratios.insert(a / b);
  std::printf("speech: %zu priorities, %zu ratios\n", priorities.size(), ratios.size());
  const uint32_t last = bitsOf(1.0f) + 4;
  for (float y : ratios)
    parallel((static_cast<uint64_t>(last) + 1) / stride, threads, [&](uint64_t i) {
      const float t = std::bit_cast<float>(static_cast<uint32_t>(i * stride));
      if (t != 0.0f) comparePow(t, y, (i & 63) == 0);
    });
}

}  // namespace

int main(int argc, char** argv) {
  uint64_t stride = 1;
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::string> which;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--stride" && i + 1 < argc) stride = std::max(1ull, std::strtoull(argv[++i], nullptr, 10));
    else if (a == "--threads" && i + 1 < argc) threads = std::max(1, std::atoi(argv[++i]));
    else if (a == "exp2" || a == "atan" || a == "pow") which.push_back(a);
    else {
      std::fprintf(stderr,
                   "usage: copper-numcheck [--stride N] [--threads N] [exp2] [atan] [pow]\n"
                   "  every Nth input (default every one); all three functions by default\n");
      return 2;
    }
  }
  if (which.empty()) which = {"exp2", "atan", "pow"};
  for (const std::string& w : which) {
    if (w == "pow") {
      checkReverbPow(threads, stride);
      checkSpeechPow(threads, stride);
    } else {
      checkOneInput(w.c_str(), stride, threads);
    }
  }
  std::printf("%llu inputs, %llu differ from the C library, %llu where the two paths differ\n",
              static_cast<unsigned long long>(checkedTotal.load()),
              static_cast<unsigned long long>(libraryDiffs.load()),
              static_cast<unsigned long long>(pathDiffs.load()));
  return pathDiffs.load() == 0 ? 0 : 1;
}
