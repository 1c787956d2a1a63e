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
  return __builtin_bit_cast(VF, (__builtin_bit_cast(VI, a) & mask) | (__builtin_bit_cast(VI, b) & ~mask));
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

// The filters of one lane set, state-variable lanes and ladder lanes in one loop so that their
// recursions overlap. Svf is a state-variable mode 1 to 5 shared by all its lanes, 0 when each
// lane takes its own output, -1 when there are none; Ladder the same with modes 6 and 7.
template <int Svf, int Ladder>
void filterLanes(const FilterLanes& sv, const FilterLanes& ld, float* x, int n) {
  const VF fq = sv.load(&VoiceFilter::frequency), q = sv.load(&VoiceFilter::damping);
  VF low = sv.load(&VoiceFilter::low), band = sv.load(&VoiceFilter::band);
  const VF a = ld.load(&VoiceFilter::ladderGain), m = ld.load(&VoiceFilter::ladderPole);
  const VF k = ld.load(&VoiceFilter::ladderFeedback);
  VF s0 = ld.load(&VoiceFilter::stage0), s1 = ld.load(&VoiceFilter::stage1);
  VF s2 = ld.load(&VoiceFilter::stage2), s3 = ld.load(&VoiceFilter::stage3);
  VF s4 = ld.load(&VoiceFilter::stage4);
  const VI svOn = sv.present(), ldOn = ld.present();
  VI isLow{}, isBand{}, isHigh{}, isNotch{}, isLadderLow{};
  if constexpr (Svf == 0) {
    isLow = sv.modeIs(1);
    isBand = sv.modeIs(2);
    isHigh = sv.modeIs(3);
    isNotch = sv.modeIs(4);
  }
  if constexpr (Ladder == 0) isLadderLow = ld.modeIs(6);
  for (int i = 0; i < n; i++) {
    const VF in = laneLoad(x, i);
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
    laneStore(x, i, out);
  }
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

using FilterLanesRoutine = void (*)(const FilterLanes&, const FilterLanes&, float*, int);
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

// One filter per lane (null: none) over a lane-major buffer in place. Bypass leaves a lane as it
// is, as the scalar copy in place does.
void filterLanesRun(VoiceFilter* const* filters, float* x, int n) {
  FilterLanes svf{}, ladder{};
  int svfMode = -1, ladderMode = -1;
  for (int k = 0; k < W; k++) {
    VoiceFilter* f = filters[k];
    if (f == nullptr) continue;
    const int mode = f->mode & 7;
    if (mode >= 6) {
      ladder.f[k] = f;
      ladderMode = ladderMode == -1 || ladderMode == mode ? mode : 0;
    } else if (mode >= 1) {
      svf.f[k] = f;
      svfMode = svfMode == -1 || svfMode == mode ? mode : 0;
    }
  }
  if (svfMode == -1 && ladderMode == -1) return;
  const int column = ladderMode <= 0 ? ladderMode + 1 : ladderMode - 4;
  filterLanesRoutines[svfMode + 1][column](svf, ladder, x, n);
}

void laneOut(const float* x, int k, float* out, int n) {
  for (int i = 0; i < n; i++) out[i] = x[i * W + k];
}

void laneIn(float* x, int k, const float* in, int n) {
  for (int i = 0; i < n; i++) x[i * W + k] = in[i];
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

// Filtered noise of each lane, lane-major into values (the ring bit is the voice's to apply).
void noiseLanes(const OscLanes& o, float* values, int n) {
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
    laneStore(values, i, ((high + low) * k + band) * g);
  }
  o.save(&Oscillator::noiseState, state);
  o.save(&Oscillator::noiseLow, low);
  o.save(&Oscillator::noiseBand, band);
}

// The sine of each lane, lane-major into values; the polynomial's double steps in double lanes.
void sineLanes(const OscLanes& o, float* values, int n) {
  const VF g = o.load<VF>(&Oscillator::gain);
  const VU inc = o.load<VU>(&Oscillator::increment);
  VU phase = o.load<VU>(&Oscillator::phase);
  for (int i = 0; i < n; i++) {
    // Fold the phase into a triangle so that z runs -pi/2 .. pi/2 and back.
    VU q = phase + 0x40000000u;
    q = (q & 0x80000000u) != 0 ? ~q : q;
    const VF z = __builtin_bit_cast(VF, 0x3F800000u | (q >> 8)) * 3.1415927f - 4.712389f;
    const VF w = z * z;
    VF t = __builtin_convertvector(__builtin_convertvector(w, VD) * sinC3, VF);
    t = __builtin_convertvector(__builtin_convertvector(t, VD) + sinC2, VF);
    t = t * w;
    t = __builtin_convertvector(__builtin_convertvector(t, VD) + sinC1, VF);
    t = t * w;
    t = t + 1.0f;
    laneStore(values, i, (t * z) * g);
    phase += inc;
  }
  o.save(&Oscillator::phase, phase);
}

// The triangle of each lane, lane-major into values: the slopes in lanes, the rare samples at a
// corner or a wrap from the scalar formulas.
void triangleLanes(const OscLanes& o, float* values, int n) {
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
    const VF x = __builtin_bit_cast(VF, 0x3F800000u | (phase >> 9)) - tf;
    VF v = ((x + x) - d) * laneSelect(bb, ac, bc) + g;
    const VI edge = w | (a & ~bb);
    bool any = false;
    for (int k = 0; k < W; k++) any = any || edge[k] != 0;
    if (any) {
      for (int k = 0; k < W; k++) {
        if (edge[k] != 0 && o.o[k] != nullptr) v[k] = oscTriangleEdge(shape[k], phase[k], a[k] != 0);
      }
    }
    laneStore(values, i, v);
    a = bb;
    phase += inc;
  }
  o.save(&Oscillator::phase, phase);
}

// Each voice's three oscillators over its own work buffer in order, then into its lane of x.
// An oscillator slot that is a triangle, a sine or noise in two voices or more runs in lanes ahead.
void oscillatorLanes(Voice* const* v, int count, int n, float* work, float* x) {
  alignas(32) float values[3][maxFrameLength * W];
  alignas(32) float apart[maxFrameLength * W];
  bool inLanes[3][W] = {};
  for (int i = 0; i < 3; i++) {
    // Kinds 0 triangle, 1 sine, 2 noise; the first kind with two lanes or more writes values,
    // any other one goes through apart and is copied in.
    OscLanes kind[3] = {};
    int kindCount[3] = {};
    for (int k = 0; k < count; k++) {
      Oscillator* o = &v[k]->osc[i];
      const int mode = o->mode & 7;
      const int j = mode == 1 ? 0 : mode == 3 ? 1 : mode == 4 ? 2 : -1;
      if (j < 0) continue;
      kind[j].o[k] = o;
      kindCount[j]++;
    }
    bool written = false;
    for (int j = 0; j < 3; j++) {
      if (kindCount[j] < 2) continue;
      float* to = written ? apart : values[i];
      if (j == 0) triangleLanes(kind[j], to, n);
      else if (j == 1) sineLanes(kind[j], to, n);
      else noiseLanes(kind[j], to, n);
      for (int k = 0; k < count; k++) {
        if (kind[j].o[k] == nullptr) continue;
        inLanes[i][k] = true;
        if (written) {
          for (int s = 0; s < n; s++) values[i][s * W + k] = apart[s * W + k];
        }
      }
      written = true;
    }
  }
  const size_t bytes = sizeof(float) * static_cast<size_t>(n);
  for (int k = 0; k < count; k++) {
    std::memset(work, 0, bytes);
    for (int i = 0; i < 3; i++) {
      Oscillator* o = &v[k]->osc[i];
      if (!inLanes[i][k]) {
        oscRender(o, work, n);
      } else if (o->flags & 1) {
        for (int j = 0; j < n; j++) work[j] = work[j] * values[i][j * W + k];
      } else {
        for (int j = 0; j < n; j++) work[j] = work[j] + values[i][j * W + k];
      }
    }
    laneIn(x, k, work, n);
  }
}

// count voices (2..W) over one frame: the scalar voice's chain with each unit's recursions of all
// voices side by side, one voice per lane; unused lanes run on zeros. Oscillators and the
// shaper's own modes run voice by voice. Units carry their states across calls, so whole-frame
// passes give the scalar voice's blocked samples.
void renderVoiceLanes(Voice* const* v, int count, int n, float* work, float* const* dest, bool add) {
  alignas(32) float x[maxFrameLength * W];
  alignas(32) float spare[maxFrameLength * W];
  const size_t bytes = sizeof(float) * static_cast<size_t>(n);
  std::memset(x, 0, bytes * W);
  oscillatorLanes(v, count, n, work, x);

  // Parallel routing runs filter 2 over a copy; serial runs filter 2 after filter 1.
  VoiceFilter* first[W] = {};
  VoiceFilter* parallel[W] = {};
  VoiceFilter* serial[W] = {};
  VoiceFilter* shaping[W] = {};
  VI isParallel{};
  VF mix1{}, mix2{};
  bool anyParallel = false, anySerial = false, anyShaping = false;
  for (int k = 0; k < count; k++) {
    first[k] = &v[k]->filter[0];
    const int routing = v[k]->filterRouting & 0xFF;
    if (routing == 2) {
      parallel[k] = &v[k]->filter[1];
      isParallel[k] = -1;
      mix1[k] = v[k]->filter1Mix;
      mix2[k] = v[k]->filter2Mix;
      anyParallel = true;
    } else if (routing != 0) {
      serial[k] = &v[k]->filter[1];
      anySerial = true;
    }
    if ((v[k]->shaper.mode & 15) >= 5 && v[k]->shaper.filterA.stride == 1) {
      shaping[k] = &v[k]->shaper.filterA;
      anyShaping = true;
    }
  }
  if (anyParallel) {
    std::memcpy(spare, x, bytes * W);
    filterLanesRun(parallel, spare, n);
  }
  filterLanesRun(first, x, n);
  if (anySerial) filterLanesRun(serial, x, n);
  if (anyParallel) {
    for (int i = 0; i < n; i++) {
      const VF a = laneLoad(x, i);
      laneStore(x, i, laneSelect(isParallel, laneLoad(spare, i) * mix2 + a * mix1, a));
    }
  }
  // The shaper's filter modes run in lanes, the others voice by voice (off leaves the samples).
  if (anyShaping) filterLanesRun(shaping, x, n);
  for (int k = 0; k < count; k++) {
    const int mode = v[k]->shaper.mode & 15;
    if (mode == 0 || shaping[k] != nullptr) continue;
    laneOut(x, k, work, n);
    waveshaperRenderMono(&v[k]->shaper, work, work, n);
    laneIn(x, k, work, n);
  }

  // DC blocker, ramp and pan; every voice also adds t to both sides, which the channel's input
  // DC blocker takes out. The two sides go lane-major into x and spare.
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
  for (int i = 0; i < n; i++) {
    const VF in = laneLoad(x, i);
    const VF y = (((r * y1 - x1) + in) + t) - t;
    x1 = in;
    y1 = y;
    const VF s = y * amp;
    amp += step;
    laneStore(x, i, s * left + t);
    laneStore(spare, i, s * right + t);
  }
  // Voice by voice, so voices sharing a sum add in voice order.
  for (int k = 0; k < count; k++) {
    float* o = dest[k];
    if (add) {
      for (int i = 0; i < n; i++) {
        o[2 * i] = x[i * W + k] + o[2 * i];
        o[2 * i + 1] = spare[i * W + k] + o[2 * i + 1];
      }
    } else {
      for (int i = 0; i < n; i++) {
        o[2 * i] = x[i * W + k];
        o[2 * i + 1] = spare[i * W + k];
      }
    }
  }
  for (int k = 0; k < count; k++) {
    v[k]->dc.leftIn = x1[k];
    v[k]->dc.leftOut = y1[k];
    v[k]->amplitude = amp[k];
    voiceContain(v[k]);
  }
}
