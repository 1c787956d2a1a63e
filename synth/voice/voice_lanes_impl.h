// The lane kernels, written once for every width. Included inside an unnamed namespace by each
// width's translation unit after it defines W, VF (W floats) and VI (W int32s), so each width's
// copy stays private to its unit and is compiled for that unit's instruction set only.
// Unused lanes read zeros and write into a scratch buffer. Nothing here may be a template or
// inline function of outside linkage: the linker could pick one width's copy for the other.

struct LaneBuffers {
  const float* in[W];
  float* out[W];
};

[[gnu::always_inline]] inline VF laneLoad(const LaneBuffers& b, int i) {
  VF x;
  for (int k = 0; k < W; k++) x[k] = b.in[k][i];
  return x;
}

[[gnu::always_inline]] inline void laneStore(const LaneBuffers& b, int i, VF y) {
  for (int k = 0; k < W; k++) b.out[k][i] = y[k];
}

[[gnu::always_inline]] inline VF laneSelect(VI mask, VF a, VF b) {
  return __builtin_bit_cast(VF, (__builtin_bit_cast(VI, a) & mask) | (__builtin_bit_cast(VI, b) & ~mask));
}

// count filters gathered into lanes.
struct FilterLanes {
  VoiceFilter* f[W];
  int count;
  VF load(float VoiceFilter::*m) const {
    VF v{};
    for (int k = 0; k < count; k++) v[k] = f[k]->*m;
    return v;
  }
  void save(float VoiceFilter::*m, VF v) const {
    for (int k = 0; k < count; k++) f[k]->*m = v[k];
  }
  VI modeIs(int mode) const {
    VI v{};
    for (int k = 0; k < count; k++) v[k] = (f[k]->mode & 7) == mode ? -1 : 0;
    return v;
  }
};

// State-variable modes 1 to 5, the same for every lane, or 0: each lane takes its own output.
template <int Mode>
void svfLanes(const FilterLanes& f, const LaneBuffers& b, int n) {
  const float t = antiDenormal;
  const VF fq = f.load(&VoiceFilter::frequency), q = f.load(&VoiceFilter::damping);
  VF low = f.load(&VoiceFilter::low), band = f.load(&VoiceFilter::band);
  VI isLow{}, isBand{}, isHigh{}, isNotch{};
  if constexpr (Mode == 0) {
    isLow = f.modeIs(1);
    isBand = f.modeIs(2);
    isHigh = f.modeIs(3);
    isNotch = f.modeIs(4);
  }
  for (int i = 0; i < n; i++) {
    const VF xi = laneLoad(b, i) + t;
    low = low + (band * fq - t);
    VF high = (xi - band * q) - low;
    band = band + high * fq;
    low = low + band * fq;
    high = (xi - band * q) - low;
    band = band + high * fq;
    VF y;
    if constexpr (Mode == 1) y = low;
    else if constexpr (Mode == 2) y = band;
    else if constexpr (Mode == 3) y = high;
    else if constexpr (Mode == 4) y = high + low;
    else if constexpr (Mode == 5) y = (high + band) + low;
    else {
      y = laneSelect(isLow, low,
                     laneSelect(isBand, band,
                                laneSelect(isHigh, high, laneSelect(isNotch, high + low, (high + band) + low))));
    }
    laneStore(b, i, y);
  }
  f.save(&VoiceFilter::low, low);
  f.save(&VoiceFilter::band, band);
}

// Ladder modes 6 and 7, the same for every lane, or 0: each lane takes its own output.
template <int Mode>
void ladderLanes(const FilterLanes& f, const LaneBuffers& b, int n) {
  const float t = antiDenormal;
  const VF a = f.load(&VoiceFilter::ladderGain), m = f.load(&VoiceFilter::ladderPole);
  const VF k = f.load(&VoiceFilter::ladderFeedback);
  VF s0 = f.load(&VoiceFilter::stage0), s1 = f.load(&VoiceFilter::stage1);
  VF s2 = f.load(&VoiceFilter::stage2), s3 = f.load(&VoiceFilter::stage3);
  VF s4 = f.load(&VoiceFilter::stage4);
  VI isLow{};
  if constexpr (Mode == 0) isLow = f.modeIs(6);
  for (int i = 0; i < n; i++) {
    const VF x = laneLoad(b, i);
    for (int pass = 0; pass < 2; pass++) {
      const VF u = (x + t) - s4 * k;
      const VF s1old = s1, s2old = s2, s3old = s3;
      s1 = (u + s0) * a + s1 * m;
      s2 = (s1old + s1) * a + s2 * m;
      s3 = (s2old + s2) * a + s3 * m;
      s4 = (s3old + s3) * a + s4 * m;
      s4 = s4 - ((s4 * s4) * s4) * 0.16666667f;
      s4 = s4 - t;
      s0 = x;
    }
    VF y;
    if constexpr (Mode == 6) y = s4;
    else if constexpr (Mode == 7) y = x - s4;
    else y = laneSelect(isLow, s4, x - s4);
    laneStore(b, i, y);
  }
  f.save(&VoiceFilter::stage0, s0);
  f.save(&VoiceFilter::stage1, s1);
  f.save(&VoiceFilter::stage2, s2);
  f.save(&VoiceFilter::stage3, s3);
  f.save(&VoiceFilter::stage4, s4);
}

struct FilterJob {
  VoiceFilter* f;
  float* buf;
};

// Filters of one kind (state-variable or ladder) in place, W at a time.
void filterKindLanes(const FilterJob* jobs, int count, int n, bool ladder, const float* zeros, float* scratch) {
  for (int start = 0; start < count; start += W) {
    const int m = count - start < W ? count - start : W;
    if (m == 1) {
      filterRender(jobs[start].f, jobs[start].buf, jobs[start].buf, n);
      continue;
    }
    FilterLanes f{};
    f.count = m;
    LaneBuffers b;
    bool same = true;
    for (int k = 0; k < W; k++) {
      if (k < m) {
        f.f[k] = jobs[start + k].f;
        b.in[k] = b.out[k] = jobs[start + k].buf;
        same = same && (f.f[k]->mode & 7) == (f.f[0]->mode & 7);
      } else {
        b.in[k] = zeros;
        b.out[k] = scratch;
      }
    }
    const int mode = same ? f.f[0]->mode & 7 : 0;
    if (ladder) {
      if (mode == 6) ladderLanes<6>(f, b, n);
      else if (mode == 7) ladderLanes<7>(f, b, n);
      else ladderLanes<0>(f, b, n);
    } else {
      switch (mode) {
        case 1: svfLanes<1>(f, b, n); break;
        case 2: svfLanes<2>(f, b, n); break;
        case 3: svfLanes<3>(f, b, n); break;
        case 4: svfLanes<4>(f, b, n); break;
        case 5: svfLanes<5>(f, b, n); break;
        default: svfLanes<0>(f, b, n); break;
      }
    }
  }
}

// Independent filters in place, grouped by kind; bypass leaves a buffer as it is.
void filterJobsRun(const FilterJob* jobs, int count, int n, const float* zeros, float* scratch) {
  FilterJob svf[2 * W]{}, ladder[2 * W]{};
  int svfCount = 0, ladderCount = 0;
  for (int k = 0; k < count; k++) {
    const int mode = jobs[k].f->mode & 7;
    if (mode >= 6) ladder[ladderCount++] = jobs[k];
    else if (mode >= 1) svf[svfCount++] = jobs[k];
  }
  filterKindLanes(svf, svfCount, n, false, zeros, scratch);
  filterKindLanes(ladder, ladderCount, n, true, zeros, scratch);
}

// count voices (2..W) over one frame: the scalar voice's chain with each unit's recursions of all
// voices side by side. Oscillators and shapers run voice by voice; the filters, DC blocker, ramp
// and pan in lanes. Units carry their states across calls, so whole-frame passes give the
// scalar voice's blocked samples.
void renderVoiceLanes(Voice* const* v, int count, int n, float* work, float* workB, float* sum,
                      float* const* outs) {
  alignas(32) float stack[W - 1][maxFrameLength];
  alignas(32) float spareStack[W - 1][maxFrameLength];
  alignas(32) float zeros[maxFrameLength] = {};
  alignas(32) float scratch[maxFrameLength];
  float* w[W];
  float* spare[W];
  w[0] = work;
  spare[0] = workB;
  for (int k = 1; k < W; k++) {
    w[k] = stack[k - 1];
    spare[k] = spareStack[k - 1];
  }
  const size_t bytes = sizeof(float) * static_cast<size_t>(n);
  for (int k = 0; k < count; k++) std::memset(w[k], 0, bytes);
  for (int i = 0; i < 3; i++) {
    int k = 0;
    for (; k + 1 < count; k += 2) oscRenderPair(&v[k]->osc[i], w[k], &v[k + 1]->osc[i], w[k + 1], n);
    if (k < count) oscRender(&v[k]->osc[i], w[k], n);
  }

  // Parallel routing runs filter 2 over a copy; serial runs filter 2 after filter 1.
  FilterJob first[2 * W]{}, second[W]{};
  int firstCount = 0, secondCount = 0;
  for (int k = 0; k < count; k++) {
    const int routing = v[k]->filterRouting & 0xFF;
    if (routing == 2) {
      std::memcpy(spare[k], w[k], bytes);
      first[firstCount++] = {&v[k]->filter[1], spare[k]};
    } else if (routing != 0) {
      second[secondCount++] = {&v[k]->filter[1], w[k]};
    }
    first[firstCount++] = {&v[k]->filter[0], w[k]};
  }
  filterJobsRun(first, firstCount, n, zeros, scratch);
  filterJobsRun(second, secondCount, n, zeros, scratch);
  for (int k = 0; k < count; k++) {
    if ((v[k]->filterRouting & 0xFF) == 2) {
      const float mix1 = v[k]->filter1Mix, mix2 = v[k]->filter2Mix;
      float* x = w[k];
      const float* y = spare[k];
      for (int i = 0; i < n; i++) x[i] = y[i] * mix2 + x[i] * mix1;
    }
    waveshaperRenderMono(&v[k]->shaper, w[k], w[k], n);
  }

  // DC blocker, ramp and pan; every voice also adds t to both sides, which the channel's input
  // DC blocker takes out.
  const float t = antiDenormal;
  const float r = synthConst.dcCoefficient;
  VF x1{}, y1{}, amp{}, step{}, left{}, right{};
  LaneBuffers b;
  for (int k = 0; k < W; k++) {
    b.in[k] = k < count ? w[k] : zeros;
    b.out[k] = scratch;
    if (k >= count) continue;
    x1[k] = v[k]->dc.leftIn;
    y1[k] = v[k]->dc.leftOut;
    amp[k] = v[k]->amplitude;
    step[k] = v[k]->amplitudeStep;
    left[k] = v[k]->leftGain;
    right[k] = v[k]->rightGain;
  }
  for (int i = 0; i < n; i++) {
    const VF x = laneLoad(b, i);
    const VF y = (((r * y1 - x1) + x) + t) - t;
    x1 = x;
    y1 = y;
    const VF s = y * amp;
    amp += step;
    const VF sl = s * left + t, sr = s * right + t;
    if (outs != nullptr) {
      for (int k = 0; k < count; k++) {
        outs[k][2 * i] = sl[k];
        outs[k][2 * i + 1] = sr[k];
      }
    } else {
      float ol = sum[2 * i], or_ = sum[2 * i + 1];
      for (int k = 0; k < count; k++) {
        ol = sl[k] + ol;
        or_ = sr[k] + or_;
      }
      sum[2 * i] = ol;
      sum[2 * i + 1] = or_;
    }
  }
  for (int k = 0; k < count; k++) {
    v[k]->dc.leftIn = x1[k];
    v[k]->dc.leftOut = y1[k];
    v[k]->amplitude = amp[k];
    voiceContain(v[k]);
  }
}
