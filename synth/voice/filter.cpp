// Voice filter: coefficients once per frame, then one routine per mode over the buffer.
#include "synth/voice/filter.h"
#include "synth/finite.h"
#include <array>
#include <type_traits>
#include <cstring>
#include <utility>
#include "synth/fp.h"
#include "synth/synth.h"
#include "synth/voice/filter_steps.h"
#include "synth/voice/numeric.h"

namespace copper {

void filterInit(VoiceFilter* f) {
  f->low = 0;
  f->band = 0;
  f->stage0 = 0;
  f->stage1 = 0;
  f->stage2 = 0;
  f->stage3 = 0;
  f->stage4 = 0;
  f->stride = 1;
}

void filterSet(VoiceFilter* f, const float* p) {
  if (f->setFrom[3] == 1.0f && std::memcmp(f->setFrom, p, 3 * sizeof(float)) == 0) return;
  std::memcpy(f->setFrom, p, 3 * sizeof(float));
  f->setFrom[3] = 1.0f;
  f->mode = roundToInt(p[0]);
  const float cutoff = exp2Span10(p[1] * (1.0f / 128.0f)) * synthConst.timeScale;
  // The kind is chosen on the signed low byte while the render takes mode & 7: odd modes such
  // as 9 render a state-variable output with only ladder coefficients written.
  if (static_cast<int8_t>(f->mode & 0xFF) < 6) {
    f->damping = 1.0f - p[2] * (1.0f / 128.0f);
    f->frequency = cutoff;
    return;
  }
  const float a = (cutoff * 0.5f) * 0.5f;
  const float g = 1.0f - a;
  f->ladderGain = a + (g * a) * 0.8f;
  f->ladderPole = -((f->ladderGain + f->ladderGain) - 1.0f);
  float k = ((g * ((g * g) * 5.6f + (1.0f - g))) * 0.5f + 1.0f) * (p[2] * (1.0f / 128.0f));
  k = k + k;
  f->ladderFeedback = k + k;
}

namespace {

// One kernel per mode: the states in locals, one output sample per input sample. The loops
// below are built from them, so a single filter and two filters in series run the very same
// arithmetic. T is float, or a vector of four floats holding four filters' values lane by lane
// (the same operations on each lane).
using Float4 = float __attribute__((vector_size(16)));

// Field access of one filter, or of four filters gathered into lanes.
struct One {
  VoiceFilter* f;
  float load(float VoiceFilter::*m) const { return f->*m; }
  void save(float VoiceFilter::*m, float v) const { f->*m = v; }
};
// N filters (2 or 4) gathered into lanes; unused lanes hold zero.
template <int N>
struct Lanes {
  VoiceFilter* const* f;
  Float4 load(float VoiceFilter::*m) const {
    Float4 v{};
    for (int k = 0; k < N; k++) v[k] = f[k]->*m;
    return v;
  }
  void save(float VoiceFilter::*m, Float4 v) const {
    for (int k = 0; k < N; k++) f[k]->*m = v[k];
  }
};

template <int Mode, typename T = float>
struct Kernel;

template <typename T>
struct Kernel<0, T> {
  template <class A>
  explicit Kernel(const A&) {}
  [[gnu::always_inline]] T step(T x) { return x; }
  template <class A>
  void store(const A&) const {}
};

// Modes 1 low, 2 band, 3 high, 4 notch, 5 peak.
template <int Mode, typename T>
  requires(Mode >= 1 && Mode <= 5)
struct Kernel<Mode, T> {
  T fq, q, low, band;
  template <class A>
  explicit Kernel(const A& f)
      : fq(f.load(&VoiceFilter::frequency)), q(f.load(&VoiceFilter::damping)),
        low(f.load(&VoiceFilter::low)), band(f.load(&VoiceFilter::band)) {}
  explicit Kernel(VoiceFilter* f) : Kernel(One{f}) {}
  [[gnu::always_inline]] T step(T x) {
    const T high = stateVariablePasses(x, fq, q, low, band);
    if constexpr (Mode == 1) return low;
    else if constexpr (Mode == 2) return band;
    else if constexpr (Mode == 3) return high;
    else if constexpr (Mode == 4) return high + low;
    else return (high + band) + low;
  }
  template <class A>
  void store(const A& f) const {
    f.save(&VoiceFilter::low, low);
    f.save(&VoiceFilter::band, band);
  }
  void store(VoiceFilter* f) const { store(One{f}); }
};

// Mode 6 low, 7 high (input minus the low output). Each input sample runs two passes; in the
// first s0 still holds the previous input, in the second the current one.
template <int Mode, typename T>
  requires(Mode == 6 || Mode == 7)
struct Kernel<Mode, T> {
  T a, m, k, s0, s1, s2, s3, s4;
  template <class A>
  explicit Kernel(const A& f)
      : a(f.load(&VoiceFilter::ladderGain)), m(f.load(&VoiceFilter::ladderPole)),
        k(f.load(&VoiceFilter::ladderFeedback)), s0(f.load(&VoiceFilter::stage0)),
        s1(f.load(&VoiceFilter::stage1)), s2(f.load(&VoiceFilter::stage2)),
        s3(f.load(&VoiceFilter::stage3)), s4(f.load(&VoiceFilter::stage4)) {}
  explicit Kernel(VoiceFilter* f) : Kernel(One{f}) {}
  [[gnu::always_inline]] T step(T x) {
    ladderPasses(x, a, m, k, s0, s1, s2, s3, s4);
    if constexpr (Mode == 6) return s4;
    else return x - s4;
  }
  template <class A>
  void store(const A& f) const {
    f.save(&VoiceFilter::stage0, s0);
    f.save(&VoiceFilter::stage1, s1);
    f.save(&VoiceFilter::stage2, s2);
    f.save(&VoiceFilter::stage3, s3);
    f.save(&VoiceFilter::stage4, s4);
  }
  void store(VoiceFilter* f) const { store(One{f}); }
};

void renderBypass(VoiceFilter*, const float* in, float* out, int n) {
  // Consecutive samples: the stride does not apply to the copy.
  if (in != out) std::memmove(out, in, sizeof(float) * static_cast<size_t>(n));
}

template <int Mode>
void renderOne(VoiceFilter* f, const float* in, float* out, int n) {
  Kernel<Mode> k(f);
  const int stride = f->stride;
  for (int i = 0; i < n; i++) out[i * stride] = k.step(in[i * stride]);
  k.store(f);
}

using FilterRoutine = void (*)(VoiceFilter*, const float*, float*, int);
const FilterRoutine filterRoutines[8] = {
    renderBypass, renderOne<1>, renderOne<2>, renderOne<3>,
    renderOne<4>, renderOne<5>, renderOne<6>, renderOne<7>,
};

#if COPPER_FILTER_GROUPS
// Two filters in one loop: the second filter's recursion for sample i overlaps the first
// filter's for sample i + 1.
template <int Mode1, int Mode2>
void renderSerial(VoiceFilter* f1, VoiceFilter* f2, float* buf, int n) {
  Kernel<Mode1> k1(f1);
  Kernel<Mode2> k2(f2);
  for (int i = 0; i < n; i++) buf[i] = k2.step(k1.step(buf[i]));
  k1.store(f1);
  k2.store(f2);
}

using SerialRoutine = void (*)(VoiceFilter*, VoiceFilter*, float*, int);
template <int Mode1, int... Mode2>
constexpr std::array<SerialRoutine, 8> serialRow(std::integer_sequence<int, Mode2...>) {
  return {renderSerial<Mode1, Mode2>...};
}
template <int... Mode1>
constexpr std::array<std::array<SerialRoutine, 8>, 8> serialTable(std::integer_sequence<int, Mode1...>) {
  return {serialRow<Mode1>(std::make_integer_sequence<int, 8>{})...};
}
constexpr auto serialRoutines = serialTable(std::make_integer_sequence<int, 8>{});

#endif

#if COPPER_FILTER_GROUPS
// Two voices' filters in one loop: two independent recursions share each iteration.
template <int Mode1, int Mode2>
void renderPair(VoiceFilter* f1, float* buf1, VoiceFilter* f2, float* buf2, int n) {
  Kernel<Mode1> k1(f1);
  Kernel<Mode2> k2(f2);
  for (int i = 0; i < n; i++) {
    buf1[i] = k1.step(buf1[i]);
    buf2[i] = k2.step(buf2[i]);
  }
  k1.store(f1);
  k2.store(f2);
}

using PairRoutine = void (*)(VoiceFilter*, float*, VoiceFilter*, float*, int);
template <int Mode1, int... Mode2>
constexpr std::array<PairRoutine, 8> pairRow(std::integer_sequence<int, Mode2...>) {
  return {renderPair<Mode1, Mode2>...};
}
template <int... Mode1>
constexpr std::array<std::array<PairRoutine, 8>, 8> pairTable(std::integer_sequence<int, Mode1...>) {
  return {pairRow<Mode1>(std::make_integer_sequence<int, 8>{})...};
}
constexpr auto pairRoutines = pairTable(std::make_integer_sequence<int, 8>{});

inline Float4 gather(float* const* buf, int i, std::integral_constant<int, 4>) {
  return Float4{buf[0][i], buf[1][i], buf[2][i], buf[3][i]};
}
inline Float4 gather(float* const* buf, int i, std::integral_constant<int, 2>) {
  return Float4{buf[0][i], buf[1][i], 0.0f, 0.0f};
}

// N filters of one mode in one loop, one per vector lane.
template <int Mode, int N>
void renderLanes(VoiceFilter* const* f, float* const* buf, int n) {
  const Lanes<N> lanes{f};
  Kernel<Mode, Float4> k(lanes);
  for (int i = 0; i < n; i++) {
    const Float4 y = k.step(gather(buf, i, std::integral_constant<int, N>{}));
    for (int j = 0; j < N; j++) buf[j][i] = y[j];
  }
  k.store(lanes);
}

// N voices' two filters in series, one voice per lane.
template <int Mode1, int Mode2, int N>
void renderSerialLanes(VoiceFilter* const* f1, VoiceFilter* const* f2, float* const* buf, int n) {
  const Lanes<N> lanes1{f1}, lanes2{f2};
  Kernel<Mode1, Float4> k1(lanes1);
  Kernel<Mode2, Float4> k2(lanes2);
  for (int i = 0; i < n; i++) {
    const Float4 y = k2.step(k1.step(gather(buf, i, std::integral_constant<int, N>{})));
    for (int j = 0; j < N; j++) buf[j][i] = y[j];
  }
  k1.store(lanes1);
  k2.store(lanes2);
}

using LanesRoutine = void (*)(VoiceFilter* const*, float* const*, int);
template <int N, int... Mode>
constexpr std::array<LanesRoutine, 8> lanesTable(std::integer_sequence<int, Mode...>) {
  return {renderLanes<Mode, N>...};
}
constexpr auto fourRoutines = lanesTable<4>(std::make_integer_sequence<int, 8>{});
constexpr auto twoRoutines = lanesTable<2>(std::make_integer_sequence<int, 8>{});

using SerialLanesRoutine = void (*)(VoiceFilter* const*, VoiceFilter* const*, float* const*, int);
template <int N, int Mode1, int... Mode2>
constexpr std::array<SerialLanesRoutine, 8> serialLanesRow(std::integer_sequence<int, Mode2...>) {
  return {renderSerialLanes<Mode1, Mode2, N>...};
}
template <int N, int... Mode1>
constexpr std::array<std::array<SerialLanesRoutine, 8>, 8> serialLanesTable(std::integer_sequence<int, Mode1...>) {
  return {serialLanesRow<N, Mode1>(std::make_integer_sequence<int, 8>{})...};
}
constexpr auto serialFourRoutines = serialLanesTable<4>(std::make_integer_sequence<int, 8>{});
constexpr auto serialTwoRoutines = serialLanesTable<2>(std::make_integer_sequence<int, 8>{});

bool sameModes(VoiceFilter* const* f, int count) {
  for (int k = 1; k < count; k++) {
    if ((f[k]->mode & 7) != (f[0]->mode & 7)) return false;
  }
  return true;
}

#endif

}  // namespace

#if COPPER_FILTER_GROUPS
void filterRenderFour(VoiceFilter* const* f, float* const* buf, int n) {
  if (sameModes(f, 4)) {
    fourRoutines[f[0]->mode & 7](f, buf, n);
    return;
  }
  filterRenderPair(f[0], buf[0], f[1], buf[1], n);
  filterRenderPair(f[2], buf[2], f[3], buf[3], n);
}

void filterRenderSerialGroup(VoiceFilter* const* first, VoiceFilter* const* second, float* const* buf,
                             int count, int n) {
  if ((count == 2 || count == 4) && sameModes(first, count) && sameModes(second, count)) {
    const auto& table = count == 4 ? serialFourRoutines : serialTwoRoutines;
    table[first[0]->mode & 7][second[0]->mode & 7](first, second, buf, n);
    return;
  }
  for (int k = 0; k < count; k++) filterRenderSerial(first[k], second[k], buf[k], n);
}

#endif

void filterRender(VoiceFilter* f, const float* in, float* out, int n) {
  filterRoutines[f->mode & 7](f, in, out, n);
}

#if COPPER_FILTER_GROUPS
void filterRenderPair(VoiceFilter* f1, float* buf1, VoiceFilter* f2, float* buf2, int n) {
  if ((f1->mode & 7) == (f2->mode & 7)) {
    VoiceFilter* const f[2] = {f1, f2};
    float* const buf[2] = {buf1, buf2};
    twoRoutines[f1->mode & 7](f, buf, n);
    return;
  }
  pairRoutines[f1->mode & 7][f2->mode & 7](f1, buf1, f2, buf2, n);
}

#endif

#if COPPER_FILTER_GROUPS
void filterRenderSerial(VoiceFilter* first, VoiceFilter* second, float* buf, int n) {
  serialRoutines[first->mode & 7][second->mode & 7](first, second, buf, n);
}
#else
// One filter after the other over the buffer (a voice's filters are mono, stride 1): the same
// operations on every sample, in two loops instead of 64 fused ones.
void filterRenderSerial(VoiceFilter* first, VoiceFilter* second, float* buf, int n) {
  filterRender(first, buf, buf, n);
  filterRender(second, buf, buf, n);
}
#endif

bool filterBounded(const VoiceFilter* f) {
  return bounded(f->low) && bounded(f->band) && bounded(f->stage0) && bounded(f->stage1) && bounded(f->stage2) &&
         bounded(f->stage3) && bounded(f->stage4);
}

}  // namespace copper
