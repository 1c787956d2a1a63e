// The lane kernels, written once for every width. Included inside an unnamed namespace by each
// width's translation unit after it defines W, VF (W floats) and VI (W int32s), so each width's
// copy stays private to its unit and is compiled for that unit's instruction set only. Nothing
// here may be a template or inline function of outside linkage: the linker could pick one width's
// copy for the other.

// Lane-major buffers: sample i of lane k at [i * W + k].
[[gnu::always_inline]] inline VF laneLoad(const float* x, int i) {
  VF v;
  __builtin_memcpy(&v, x + i * W, sizeof v);
  return v;
}

[[gnu::always_inline]] inline void laneStore(float* x, int i, VF v) { __builtin_memcpy(x + i * W, &v, sizeof v); }

[[gnu::always_inline]] inline VF laneSelect(VI mask, VF a, VF b) {
#if (defined(__x86_64__) || defined(__i386__)) && COPPER_LANE_WIDTH == 8
  return __builtin_ia32_blendvps256(b, a, __builtin_bit_cast(VF, mask));
#else
  return __builtin_bit_cast(VF, (__builtin_bit_cast(VI, a) & mask) | (__builtin_bit_cast(VI, b) & ~mask));
#endif
}

// Filters of some lanes (null: the lane keeps its samples) gathered into lanes.
struct FilterLanes {
  VoiceFilter* f[W];
  VF load(float VoiceFilter::*m) const {
    VF v{};
    for (int k = 0; k < W; k++) v[k] = f[k] != nullptr ? f[k]->*m : 0.0f;
    return v;
  }
  void save(float VoiceFilter::*m, VF v) const {
    for (int k = 0; k < W; k++) {
      if (f[k] != nullptr) f[k]->*m = v[k];
    }
  }
  VI modeIs(int mode) const {
    VI v{};
    for (int k = 0; k < W; k++) v[k] = f[k] != nullptr && (f[k]->mode & 7) == mode ? -1 : 0;
    return v;
  }
  VI present() const {
    VI v{};
    for (int k = 0; k < W; k++) v[k] = f[k] != nullptr ? -1 : 0;
    return v;
  }
};

// Rows r[0..W) become the columns: r[k][i] is r[i][k] after. Only data moves.
[[gnu::always_inline]] inline void laneTranspose(VF* r) {
#if COPPER_LANE_WIDTH == 4
  {
    const VF t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5);
    const VF t1 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7);
    const VF t2 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
    const VF t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
    r[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    r[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    r[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    r[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
  }
#else
  {
    // Pairs and quads within each 128-bit half, then the halves: the shuffles AVX has.
    VF t[8], u[8];
    for (int j = 0; j < 8; j += 2) {
      t[j] = __builtin_shufflevector(r[j], r[j + 1], 0, 8, 1, 9, 4, 12, 5, 13);
      t[j + 1] = __builtin_shufflevector(r[j], r[j + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int j = 0; j < 8; j += 4) {
      u[j] = __builtin_shufflevector(t[j], t[j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      u[j + 1] = __builtin_shufflevector(t[j], t[j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
      u[j + 2] = __builtin_shufflevector(t[j + 1], t[j + 3], 0, 1, 8, 9, 4, 5, 12, 13);
      u[j + 3] = __builtin_shufflevector(t[j + 1], t[j + 3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int j = 0; j < 4; j++) {
      r[j] = __builtin_shufflevector(u[j], u[j + 4], 0, 1, 2, 3, 8, 9, 10, 11);
      r[j + 4] = __builtin_shufflevector(u[j], u[j + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
  }
#endif
}

// Where the voices' samples go after their chain: each one's stereo contribution added into
// dest[k] (voices sharing one in voice order), or stored there.
struct VoiceOut {
  Voice* const* v;
  int count;
  float* const* dest;
  bool add;
};

// DC blocker, ramp and pan of source(i), sample i of each lane; every voice also adds t to both
// sides, which the channel's input DC blocker takes out. W / 2 samples' two sides at a time are W
// rows, which transposed are each voice's next W interleaved floats.
template <class Source>
[[gnu::always_inline]] inline void voiceOutLanes(const VoiceOut& o, int n, Source source) {
  Voice* const* v = o.v;
  const int count = o.count;
  const float t = antiDenormal;
  const float r = synthConst.dcCoefficient;
  VF x1{}, y1{}, amp{}, step{}, left{}, right{};
  for (int k = 0; k < count; k++) {
    x1[k] = v[k]->dc.leftIn;
    y1[k] = v[k]->dc.leftOut;
    amp[k] = v[k]->amplitude;
    step[k] = v[k]->amplitudeStep;
    left[k] = v[k]->leftGain;
    right[k] = v[k]->rightGain;
  }
  constexpr int half = W / 2;
  for (int i = 0; i < n; i += half) {
    const int m = n - i < half ? n - i : half;
    VF rows[W];
    for (int j = 0; j < m; j++) {
      const VF in = source(i + j);
      const VF y = (((r * y1 - x1) + in) + t) - t;
      x1 = in;
      y1 = y;
      const VF s = y * amp;
      amp += step;
      rows[2 * j] = s * left + t;
      rows[2 * j + 1] = s * right + t;
    }
    // Voice by voice, so voices sharing a sum add in voice order.
    if (m == half) {
      laneTranspose(rows);
      for (int k = 0; k < count; k++) {
        float* d = o.dest[k] + 2 * i;
        VF u = rows[k];
        if (o.add) {
          VF before;
          __builtin_memcpy(&before, d, sizeof before);
          u = u + before;
        }
        __builtin_memcpy(d, &u, sizeof u);
      }
    } else {
      for (int k = 0; k < count; k++) {
        float* d = o.dest[k] + 2 * i;
        for (int j = 0; j < 2 * m; j++) d[j] = o.add ? rows[j][k] + d[j] : rows[j][k];
      }
    }
  }
  for (int k = 0; k < count; k++) {
    v[k]->dc.leftIn = x1[k];
    v[k]->dc.leftOut = y1[k];
    v[k]->amplitude = amp[k];
  }
}

// One filter of each lane of a set, state-variable lanes and ladder lanes side by side so that
// their recursions overlap. Svf is a state-variable mode 1 to 5 shared by all its lanes, 0 when
// each lane takes its own output, -1 when there are none; Ladder the same with modes 6 and 7.
template <int Svf, int Ladder>
struct FilterStep {
  VF fq, q, low, band, a, m, k, s0, s1, s2, s3, s4;
  VI svOn, ldOn, isLow, isBand, isHigh, isNotch, isLadderLow;

  [[gnu::always_inline]] inline void begin(const FilterLanes& sv, const FilterLanes& ld) {
    fq = sv.load(&VoiceFilter::frequency);
    q = sv.load(&VoiceFilter::damping);
    low = sv.load(&VoiceFilter::low);
    band = sv.load(&VoiceFilter::band);
    a = ld.load(&VoiceFilter::ladderGain);
    m = ld.load(&VoiceFilter::ladderPole);
    k = ld.load(&VoiceFilter::ladderFeedback);
    s0 = ld.load(&VoiceFilter::stage0);
    s1 = ld.load(&VoiceFilter::stage1);
    s2 = ld.load(&VoiceFilter::stage2);
    s3 = ld.load(&VoiceFilter::stage3);
    s4 = ld.load(&VoiceFilter::stage4);
    svOn = sv.present();
    ldOn = ld.present();
    if constexpr (Svf == 0) {
      isLow = sv.modeIs(1);
      isBand = sv.modeIs(2);
      isHigh = sv.modeIs(3);
      isNotch = sv.modeIs(4);
    }
    if constexpr (Ladder == 0) isLadderLow = ld.modeIs(6);
  }

  // The sample after in; lanes without a filter pass in on.
  [[gnu::always_inline]] inline VF step(VF in) {
    VF out = in;
    if constexpr (Svf >= 0) {
      const VF high = stateVariablePasses(in, fq, q, low, band);
      VF y;
      if constexpr (Svf == 1) y = low;
      else if constexpr (Svf == 2) y = band;
      else if constexpr (Svf == 3) y = high;
      else if constexpr (Svf == 4) y = high + low;
      else if constexpr (Svf == 5) y = (high + band) + low;
      else {
        y = laneSelect(isLow, low,
                       laneSelect(isBand, band,
                                  laneSelect(isHigh, high, laneSelect(isNotch, high + low, (high + band) + low))));
      }
      out = laneSelect(svOn, y, out);
    }
    if constexpr (Ladder >= 0) {
      ladderPasses(in, a, m, k, s0, s1, s2, s3, s4);
      VF y;
      if constexpr (Ladder == 6) y = s4;
      else if constexpr (Ladder == 7) y = in - s4;
      else y = laneSelect(isLadderLow, s4, in - s4);
      out = laneSelect(ldOn, y, out);
    }
    return out;
  }

  [[gnu::always_inline]] inline void end(const FilterLanes& sv, const FilterLanes& ld) const {
    if constexpr (Svf >= 0) {
      sv.save(&VoiceFilter::low, low);
      sv.save(&VoiceFilter::band, band);
    }
    if constexpr (Ladder >= 0) {
      ld.save(&VoiceFilter::stage0, s0);
      ld.save(&VoiceFilter::stage1, s1);
      ld.save(&VoiceFilter::stage2, s2);
      ld.save(&VoiceFilter::stage3, s3);
      ld.save(&VoiceFilter::stage4, s4);
    }
  }
};

// With out, the filtered samples go straight on to the voices' output, whose chain then overlaps
// the filters'; without, back into x.
template <int Svf, int Ladder>
void filterLanes(const FilterLanes& sv, const FilterLanes& ld, float* x, int n, const VoiceOut* out) {
  FilterStep<Svf, Ladder> f;
  f.begin(sv, ld);
  if (out != nullptr) voiceOutLanes(*out, n, [&](int i) { return f.step(laneLoad(x, i)); });
  else for (int i = 0; i < n; i++) laneStore(x, i, f.step(laneLoad(x, i)));
  f.end(sv, ld);
}

using FilterLanesRoutine = void (*)(const FilterLanes&, const FilterLanes&, float*, int, const VoiceOut*);
template <int Svf, int... Ladder>
constexpr std::array<FilterLanesRoutine, 4> filterLanesRow(std::integer_sequence<int, Ladder...>) {
  return {filterLanes<Svf, Ladder - 1>...};
}
// Rows: state-variable -1 to 5; columns: ladder -1, 0, 6, 7 (stored as 0 to 3).
template <int... Svf>
constexpr std::array<std::array<FilterLanesRoutine, 4>, 7> filterLanesTable(std::integer_sequence<int, Svf...>) {
  return {filterLanesRow<Svf - 1>(std::integer_sequence<int, 0, 1, 7, 8>{})...};
}
constexpr auto filterLanesRoutines = filterLanesTable(std::make_integer_sequence<int, 7>{});

// Filters gathered by kind, and the mode each kind shares (0: mixed, -1: none).
struct FilterSplit {
  FilterLanes svf{}, ladder{};
  int svfMode = -1, ladderMode = -1;
};

FilterSplit filterSplit(VoiceFilter* const* filters) {
  FilterSplit s;
  for (int k = 0; k < W; k++) {
    VoiceFilter* f = filters[k];
    if (f == nullptr) continue;
    const int mode = f->mode & 7;
    if (mode >= 6) {
      s.ladder.f[k] = f;
      s.ladderMode = s.ladderMode == -1 || s.ladderMode == mode ? mode : 0;
    } else if (mode >= 1) {
      s.svf.f[k] = f;
      s.svfMode = s.svfMode == -1 || s.svfMode == mode ? mode : 0;
    }
  }
  return s;
}

// One filter per lane (null: none) over a lane-major buffer in place. Bypass leaves a lane as it
// is, as the scalar copy in place does. With out, on to the voices' output as filterLanes.
void filterLanesRun(VoiceFilter* const* filters, float* x, int n, const VoiceOut* out = nullptr) {
  const FilterSplit s = filterSplit(filters);
  if (s.svfMode == -1 && s.ladderMode == -1) {
    if (out != nullptr) voiceOutLanes(*out, n, [&](int i) { return laneLoad(x, i); });
    return;
  }
  const int column = s.ladderMode <= 0 ? s.ladderMode + 1 : s.ladderMode - 4;
  filterLanesRoutines[s.svfMode + 1][column](s.svf, s.ladder, x, n, out);
}

// Both filters of each lane in one loop, so that the second's recursion overlaps the first's.
// The second takes the first's output, or in parallel lanes the input, whose two outputs are
// mixed. Each filter's kinds are -1 (none) or 0 (each lane its own mode): the recursions, not the
// selects, set the pace.
struct FilterPair {
  FilterSplit first, second;
  VI isParallel;
  VF mix1, mix2;
};

template <int Svf1, int Ladder1, int Svf2, int Ladder2>
void filterPairLanes(const FilterPair& p, float* x, int n, const VoiceOut* out) {
  FilterStep<Svf1, Ladder1> f1;
  FilterStep<Svf2, Ladder2> f2;
  f1.begin(p.first.svf, p.first.ladder);
  f2.begin(p.second.svf, p.second.ladder);
  const VI isParallel = p.isParallel;
  const VF mix1 = p.mix1, mix2 = p.mix2;
  auto step = [&](int i) {
    const VF in = laneLoad(x, i);
    const VF y1 = f1.step(in);
    const VF y2 = f2.step(laneSelect(isParallel, in, y1));
    return laneSelect(isParallel, y2 * mix2 + y1 * mix1, y2);
  };
  if (out != nullptr) voiceOutLanes(*out, n, step);
  else for (int i = 0; i < n; i++) laneStore(x, i, step(i));
  f1.end(p.first.svf, p.first.ladder);
  f2.end(p.second.svf, p.second.ladder);
}

using FilterPairRoutine = void (*)(const FilterPair&, float*, int, const VoiceOut*);
template <int... Kinds>
constexpr std::array<FilterPairRoutine, 16> filterPairTable(std::integer_sequence<int, Kinds...>) {
  return {filterPairLanes<(Kinds & 1) - 1, ((Kinds >> 1) & 1) - 1, ((Kinds >> 2) & 1) - 1, ((Kinds >> 3) & 1) - 1>...};
}
// Indexed by bit 0: first filter has state-variable lanes, 1: ladder lanes; bits 2 and 3 the
// same for the second.
constexpr auto filterPairRoutines = filterPairTable(std::make_integer_sequence<int, 16>{});

// first and second filters per lane (second null: none), second parallel where isParallel is
// set, mixed by mix1 and mix2 there; with out, on to the voices' output as filterLanes.
void filterPairRun(VoiceFilter* const* first, VoiceFilter* const* second, VI isParallel, VF mix1, VF mix2, float* x,
                   int n, const VoiceOut* out) {
  FilterPair p{filterSplit(first), filterSplit(second), isParallel, mix1, mix2};
  const int kinds = (p.first.svfMode != -1 ? 1 : 0) | (p.first.ladderMode != -1 ? 2 : 0) |
                    (p.second.svfMode != -1 ? 4 : 0) | (p.second.ladderMode != -1 ? 8 : 0);
  filterPairRoutines[kinds](p, x, n, out);
}

void laneOut(const float* x, int k, float* out, int n) {
  for (int i = 0; i < n; i++) out[i] = x[i * W + k];
}

void laneIn(float* x, int k, const float* in, int n) {
  for (int i = 0; i < n; i++) x[i * W + k] = in[i];
}

// Whether any lane of a mask (0 or all ones per lane) is set: one sign-bit gather on x86.
[[gnu::always_inline]] inline bool laneAny(VI m) {
#if (defined(__x86_64__) || defined(__i386__)) && COPPER_LANE_WIDTH == 8
  return __builtin_ia32_movmskps256(__builtin_bit_cast(VF, m)) != 0;
#elif defined(__x86_64__) || defined(__i386__)
  return __builtin_ia32_movmskps(__builtin_bit_cast(VF, m)) != 0;
#else
  bool any = false;
  for (int k = 0; k < W; k++) any = any || m[k] != 0;
  return any;
#endif
}

// Oscillators of some lanes (null: none) gathered into lanes.
struct OscLanes {
  Oscillator* o[W];
  template <class T, class F>
  T load(F Oscillator::*m) const {
    T v{};
    for (int k = 0; k < W; k++) v[k] = o[k] != nullptr ? o[k]->*m : F{};
    return v;
  }
  template <class T, class F>
  void save(F Oscillator::*m, T v) const {
    for (int k = 0; k < W; k++) {
      if (o[k] != nullptr) o[k]->*m = v[k];
    }
  }
};

// Where an oscillator routine's lanes go: the lanes in on take the new samples into x, added
// (multiplied where ring is set), the others keep theirs.
struct OscMix {
  VI on, ring;
};

[[gnu::always_inline]] inline void oscMixAdd(const OscMix& m, float* x, int i, VF v) {
  const VF b = laneLoad(x, i);
  laneStore(x, i, laneSelect(m.on, laneSelect(m.ring, b * v, b + v), b));
}

// Filtered noise of each lane.
void noiseLanes(const OscLanes& o, const OscMix& mix, float* x, int n) {
  const VF g = o.load<VF>(&Oscillator::gain), f = o.load<VF>(&Oscillator::noiseFrequency);
  const VF k = o.load<VF>(&Oscillator::noiseDamping);
  VU state = o.load<VU>(&Oscillator::noiseState);
  VF low = o.load<VF>(&Oscillator::noiseLow), band = o.load<VF>(&Oscillator::noiseBand);
  for (int i = 0; i < n; i++) {
    state = state * 0x0BB38435u + 0x3619636Bu;
    const VF white = ((__builtin_bit_cast(VF, 0x40000000u | (state >> 9)) - 1.0f) - 1.0f) - 1.0f;
    low = low + band * f;
    const VF high = (white - band * k) - low;
    band = band + high * f;
    oscMixAdd(mix, x, i, ((high + low) * k + band) * g);
  }
  o.save(&Oscillator::noiseState, state);
  o.save(&Oscillator::noiseLow, low);
  o.save(&Oscillator::noiseBand, band);
}

// The sine polynomial of each lane; its double steps in double lanes.
[[gnu::always_inline]] inline VF sinPolyLanes(VF z) {
  const VF w = z * z;
  VF t = __builtin_convertvector(__builtin_convertvector(w, VD) * sinC3, VF);
  t = __builtin_convertvector(__builtin_convertvector(t, VD) + sinC2, VF);
  t = t * w;
  t = __builtin_convertvector(__builtin_convertvector(t, VD) + sinC1, VF);
  t = t * w;
  t = t + 1.0f;
  return t * z;
}

// The sine of each lane.
void sineLanes(const OscLanes& o, const OscMix& mix, float* x, int n) {
  const VF g = o.load<VF>(&Oscillator::gain);
  const VU inc = o.load<VU>(&Oscillator::increment);
  VU phase = o.load<VU>(&Oscillator::phase);
  for (int i = 0; i < n; i++) {
    // Fold the phase into a triangle so that z runs -pi/2 .. pi/2 and back.
    VU q = phase + 0x40000000u;
    q = (q & 0x80000000u) != 0 ? ~q : q;
    const VF z = __builtin_bit_cast(VF, 0x3F800000u | (q >> 8)) * 3.1415927f - 4.712389f;
    oscMixAdd(mix, x, i, sinPolyLanes(z) * g);
    phase += inc;
  }
  o.save(&Oscillator::phase, phase);
}

// sinApprox of each lane: the remainder's double steps in double lanes. Lanes of 2^30 and more,
// infinite or NaN take the scalar function.
[[gnu::always_inline]] inline VF sinApproxLanes(VF x) {
  const VF ax = __builtin_bit_cast(VF, __builtin_bit_cast(VI, x) & 0x7FFFFFFF);
  const VI huge = ~(ax < 1073741824.0f);
  const double p = sinTwoPi;
  const VD xd = __builtin_convertvector(x, VD);
  const VD q = xd * (1.0 / p);
  const VD t = __builtin_convertvector(__builtin_convertvector(q, VI), VD);
  const VD r0 = xd - t * p;
  const VD up = r0 + p, down = r0 - p;
  const VL positive = xd > 0;
  const VD rp = r0 < 0 ? up : (r0 >= p ? down : r0);
  const VD rn = r0 > 0 ? down : (r0 <= -p ? up : r0);
  const VD rd = positive != 0 ? rp : rn;
  // A remainder is 0 or at least 2^-21 in size, so it is 0 exactly when its float is.
  // Below 2pi the quotient truncates to 0 and every step gives x back, so no lane needs the
  // scalar shortcut for it.
  VF r = __builtin_convertvector(rd, VF);
  r = laneSelect(r == 0.0f, __builtin_bit_cast(VF, __builtin_bit_cast(VI, x) & static_cast<int32_t>(0x80000000u)), r);
  const VF mirrored = __builtin_convertvector(3.141592653589793 - __builtin_convertvector(r, VD), VF);
  const VF z = laneSelect(r <= 1.5707963705062866f, r, laneSelect(r <= 4.71238899230957f, mirrored, r - sinTwoPi));
  VF s = sinPolyLanes(z);
  if (laneAny(huge)) {
    for (int k = 0; k < W; k++) {
      if (huge[k] != 0) s[k] = sinApprox(x[k]);
    }
  }
  return s;
}

// The phase-modulated sine of each lane: the lane's sum so far is its modulator, and the new
// samples replace it (multiply it where ring is set).
void phaseModLanes(const OscLanes& o, const OscMix& mix, float* x, int n) {
  const VF g = o.load<VF>(&Oscillator::gain);
  const VU inc = o.load<VU>(&Oscillator::increment);
  VU phase = o.load<VU>(&Oscillator::phase);
  for (int i = 0; i < n; i++) {
    const VF m = laneLoad(x, i);
    const VF f = __builtin_bit_cast(VF, 0x3F800000u | (phase >> 9));
    const VF v = sinApproxLanes((m * 2.0f + f) * 6.2831855f) * g;
    laneStore(x, i, laneSelect(mix.on, laneSelect(mix.ring, m * v, v), m));
    phase += inc;
  }
  o.save(&Oscillator::phase, phase);
}

// One voice's phase-modulated sine over its own samples b, W consecutive samples in the lanes:
// its samples do not depend on each other, and the scalar sine's branches on the remainder
// mispredict under modulation. The samples past the last whole W take the scalar routine.
void phaseModAlone(Oscillator* o, float* b, int n) {
  const VF g = VF{} + o->gain;
  const uint32_t inc = o->increment;
  const VI ring = VI{} + ((o->flags & 1) != 0 ? -1 : 0);
  VU phase;
  for (int k = 0; k < W; k++) phase[k] = o->phase + static_cast<uint32_t>(k) * inc;
  const VU step = VU{} + static_cast<uint32_t>(W) * inc;
  int i = 0;
  for (; i + W <= n; i += W) {
    VF m;
    __builtin_memcpy(&m, b + i, sizeof m);
    const VF f = __builtin_bit_cast(VF, 0x3F800000u | (phase >> 9));
    const VF v = sinApproxLanes((m * 2.0f + f) * 6.2831855f) * g;
    const VF y = laneSelect(ring, m * v, v);
    __builtin_memcpy(b + i, &y, sizeof y);
    phase += step;
  }
  o->phase = phase[0];
  if (i < n) oscRender(o, b + i, n - i);
}

// The triangle of each lane: the slopes in lanes, the rare samples at a corner or a wrap from
// the scalar formulas.
void triangleLanes(const OscLanes& o, const OscMix& mix, float* x, int n) {
  VF g{}, tf{}, d{}, ac{}, bc{};
  VU th{};
  const VU inc = o.load<VU>(&Oscillator::increment);
  VU phase = o.load<VU>(&Oscillator::phase);
  TriangleShape shape[W];
  for (int k = 0; k < W; k++) {
    if (o.o[k] == nullptr) continue;
    shape[k] = oscTriangleShape(o.o[k]);
    g[k] = shape[k].g;
    tf[k] = shape[k].tf;
    d[k] = shape[k].d;
    ac[k] = shape[k].ac;
    bc[k] = shape[k].bc;
    th[k] = shape[k].th;
  }
  VI a = (phase - inc) < th;
  for (int i = 0; i < n; i++) {
    const VI w = phase < inc;
    const VI bb = phase < th;
    const VF f = __builtin_bit_cast(VF, 0x3F800000u | (phase >> 9)) - tf;
    VF v = ((f + f) - d) * laneSelect(bb, ac, bc) + g;
    const VI edge = w | (a & ~bb);
    if (laneAny(edge)) {
      for (int k = 0; k < W; k++) {
        if (edge[k] != 0 && o.o[k] != nullptr) v[k] = oscTriangleEdge(shape[k], phase[k], a[k] != 0);
      }
    }
    oscMixAdd(mix, x, i, v);
    a = bb;
    phase += inc;
  }
  o.save(&Oscillator::phase, phase);
}

// The pulse of each lane: the two levels in lanes, the samples at an edge or a wrap from the
// scalar formulas.
void pulseLanes(const OscLanes& o, const OscMix& mix, float* x, int n) {
  VF g{};
  VU th{};
  const VU inc = o.load<VU>(&Oscillator::increment);
  VU phase = o.load<VU>(&Oscillator::phase);
  PulseShape shape[W];
  for (int k = 0; k < W; k++) {
    if (o.o[k] == nullptr) continue;
    shape[k] = oscPulseShape(o.o[k]);
    g[k] = shape[k].g;
    th[k] = shape[k].th;
  }
  const VF low = -g;
  VI a = (phase - inc) < th;
  for (int i = 0; i < n; i++) {
    const VI w = phase < inc;
    const VI bb = phase < th;
    VF v = laneSelect(bb, g, low);
    const VI edge = w | (a & ~bb);
    if (laneAny(edge)) {
      for (int k = 0; k < W; k++) {
        if (edge[k] != 0 && o.o[k] != nullptr) v[k] = oscPulseEdge(shape[k], phase[k], a[k] != 0);
      }
    }
    oscMixAdd(mix, x, i, v);
    a = bb;
    phase += inc;
  }
  o.save(&Oscillator::phase, phase);
}

using OscLanesRoutine = void (*)(const OscLanes&, const OscMix&, float*, int);
// By oscillator mode 1 to 5; modes 0, 6 and 7 have none.
constexpr OscLanesRoutine oscLanesRoutines[5] = {triangleLanes, pulseLanes, sineLanes, noiseLanes, phaseModLanes};
// A mode shared by this many voices of a slot runs in lanes; a mode of one voice alone runs
// scalar in that voice's own buffer. The phase-modulated sine's double steps cost more than
// they gain in four lanes (measured), so there it runs scalar; in eight, a voice alone runs it
// over its own samples in lanes, which beats sharing lanes up to six voices (measured).
constexpr int oscLanesLeast[5] = {2, 2, 2, 2, W == 8 ? 7 : W + 1};

// atanApprox of each lane: both forms in lanes, each lane taking the one its exponent picks.
[[gnu::always_inline]] inline VF atanApproxLanes(VF v) {
  const VI bits = __builtin_bit_cast(VI, v);
  const VF s = laneSelect(bits < 0, VF{} - 1.0f, VF{} + 1.0f);
  const VF a = __builtin_bit_cast(VF, bits & 0x7FFFFFFF);
  const VF w = a * a;
  // Reflected form for 1 <= |v| < 2 (exponent field 127).
  const VI reflected = ((bits >> 23) & 0xFF) == 127;
  VF num = __builtin_convertvector(__builtin_convertvector(w * -1.0f, VD) + -0.431597974, VF);
  num = a * num;
  VF den = __builtin_convertvector(__builtin_convertvector(w * 1.0f, VD) + 0.76443945, VF);
  den = __builtin_convertvector(__builtin_convertvector(w * den, VD) + 0.05831938, VF);
  const VF far = __builtin_convertvector(__builtin_convertvector(num / den, VD) + 1.5707963267948966, VF);
  // Direct form.
  VF num2 = __builtin_convertvector(__builtin_convertvector(w, VD) * 0.43157974, VF) + 1.0f;
  num2 = a * num2;
  VF den2 = __builtin_convertvector(__builtin_convertvector(w, VD) * 0.05831938, VF);
  den2 = __builtin_convertvector(__builtin_convertvector(den2, VD) + 0.76443945, VF);
  den2 = w * den2 + 1.0f;
  const VF close = num2 / den2 + 0.0f;
  return s * laneSelect(reflected, far, close);
}

// The shaper's saturation of the lanes in on, in place.
void saturateLanes(Waveshaper* const* w, VI on, float* x, int n) {
  VF drive{}, bias{}, gain{};
  for (int k = 0; k < W; k++) {
    if (w[k] == nullptr) continue;
    drive[k] = w[k]->drive;
    bias[k] = w[k]->bias;
    gain[k] = w[k]->gain;
  }
  for (int i = 0; i < n; i++) {
    const VF b = laneLoad(x, i);
    laneStore(x, i, laneSelect(on, atanApproxLanes(b * drive + bias) * gain, b));
  }
}

// The three oscillator slots of every voice into x lane-major (zeros on entry). A slot's mode
// that two voices or more share runs in lanes on x; any other oscillator runs scalar over its
// voice's samples in own[k] (maxFrameLength floats each), which go back into x when lanes need
// them, so voices whose slots all run in lanes never leave x.
void oscillatorLanes(Voice* const* v, int count, int n, float* x, float* own) {
  enum Home : uint8_t { zeros, lanes, apart };
  Home home[W] = {};
  for (int i = 0; i < 3; i++) {
    OscLanes kind[5] = {};
    OscMix mix[5] = {};
    int kindCount[5] = {};
    int modeOf[W] = {};
    for (int k = 0; k < count; k++) {
      Oscillator* o = &v[k]->osc[i];
      modeOf[k] = o->mode & 7;
      const int j = modeOf[k] - 1;
      if (j < 0 || j >= 5) continue;
      kind[j].o[k] = o;
      mix[j].on[k] = -1;
      mix[j].ring[k] = (o->flags & 1) != 0 ? -1 : 0;
      kindCount[j]++;
    }
    for (int j = 0; j < 5; j++) {
      if (kindCount[j] < oscLanesLeast[j]) continue;
      for (int k = 0; k < count; k++) {
        if (kind[j].o[k] == nullptr) continue;
        if (home[k] == apart) laneIn(x, k, own + k * maxFrameLength, n);
        home[k] = lanes;
      }
      oscLanesRoutines[j](kind[j], mix[j], x, n);
    }
    for (int k = 0; k < count; k++) {
      const int j = modeOf[k] - 1;
      if (modeOf[k] == 0 || (j < 5 && kindCount[j] >= oscLanesLeast[j])) continue;
      float* b = own + k * maxFrameLength;
      if (home[k] == zeros) std::memset(b, 0, sizeof(float) * static_cast<size_t>(n));
      else if (home[k] == lanes) laneOut(x, k, b, n);
      home[k] = apart;
      if (W == 8 && modeOf[k] == 5) phaseModAlone(&v[k]->osc[i], b, n);
      else oscRender(&v[k]->osc[i], b, n);
    }
  }
  for (int k = 0; k < count; k++) {
    if (home[k] == apart) laneIn(x, k, own + k * maxFrameLength, n);
  }
}

// The shapers of every voice over x: the filter modes in lanes (shaping), saturation in lanes
// where two voices or more have it, the others voice by voice (off leaves the samples).
void shaperLanes(Voice* const* v, int count, int n, float* work, float* x, VoiceFilter* const* shaping,
                 bool anyShaping) {
  if (anyShaping) filterLanesRun(shaping, x, n);
  Waveshaper* saturating[W] = {};
  VI isSaturating{};
  int saturatingCount = 0;
  for (int k = 0; k < count; k++) {
    if ((v[k]->shaper.mode & 15) != 1) continue;
    saturating[k] = &v[k]->shaper;
    isSaturating[k] = -1;
    saturatingCount++;
  }
  if (saturatingCount >= 2) saturateLanes(saturating, isSaturating, x, n);
  for (int k = 0; k < count; k++) {
    const int mode = v[k]->shaper.mode & 15;
    if (mode == 0 || shaping[k] != nullptr || (mode == 1 && saturatingCount >= 2)) continue;
    laneOut(x, k, work, n);
    waveshaperRenderMono(&v[k]->shaper, work, work, n);
    laneIn(x, k, work, n);
  }
}

// count voices (2..W) over one frame: the scalar voice's chain with each unit's recursions of all
// voices side by side, one voice per lane; unused lanes run on zeros. The shaper's own modes run
// voice by voice. Units carry their states across calls, so whole-frame passes give the scalar
// voice's blocked samples.
void renderVoiceLanes(Voice* const* v, int count, int n, float* work, float* const* dest, bool add) {
  alignas(32) float x[maxFrameLength * W];
  alignas(32) float spare[maxFrameLength * W];
  const size_t bytes = sizeof(float) * static_cast<size_t>(n);
  std::memset(x, 0, bytes * W);
  oscillatorLanes(v, count, n, x, spare);

  // Parallel routing runs filter 2 over the input beside filter 1 and mixes the two; serial runs
  // filter 2 after filter 1.
  VoiceFilter* first[W] = {};
  VoiceFilter* second[W] = {};
  VoiceFilter* shaping[W] = {};
  VI isParallel{};
  VF mix1{}, mix2{};
  bool anySecond = false, anyShaping = false;
  for (int k = 0; k < count; k++) {
    first[k] = &v[k]->filter[0];
    const int routing = v[k]->filterRouting & 0xFF;
    if (routing == 2) {
      second[k] = &v[k]->filter[1];
      isParallel[k] = -1;
      mix1[k] = v[k]->filter1Mix;
      mix2[k] = v[k]->filter2Mix;
    } else if (routing != 0) {
      second[k] = &v[k]->filter[1];
    }
    anySecond = anySecond || routing != 0;
    if ((v[k]->shaper.mode & 15) >= 5 && v[k]->shaper.filterA.stride == 1) {
      shaping[k] = &v[k]->shaper.filterA;
      anyShaping = true;
    }
  }
  // With every shaper off, the filters feed the output stage in the same loop.
  bool anyShaper = false;
  for (int k = 0; k < count; k++) anyShaper = anyShaper || (v[k]->shaper.mode & 15) != 0;
  const VoiceOut out{v, count, dest, add};
  const VoiceOut* fused = anyShaper ? nullptr : &out;
  if (anySecond) filterPairRun(first, second, isParallel, mix1, mix2, x, n, fused);
  else filterLanesRun(first, x, n, fused);
  if (fused == nullptr) {
    shaperLanes(v, count, n, work, x, shaping, anyShaping);
    voiceOutLanes(out, n, [&](int i) { return laneLoad(x, i); });
  }
  for (int k = 0; k < count; k++) voiceContain(v[k]);
}
