// Wave file export: drives the sequencer and the synthesizer block by block into a file.
#include "player/wave_export.h"
#if COPPER_HAVE_SNDFILE
#include <sndfile.h>
#else
// No encoder library in this build (Windows): opening an encoder fails with this text, so the
// encoded formats are refused before anything is written and the rest is never reached.
using SNDFILE = void;
using sf_count_t = long long;
struct SF_INFO {
  int samplerate, channels, format;
};
enum { SF_FORMAT_FLAC = 1, SF_FORMAT_PCM_16 = 2, SF_FORMAT_OGG = 4, SF_FORMAT_VORBIS = 8, SF_FORMAT_OPUS = 16 };
enum { SFM_WRITE = 0x20, SF_FALSE = 0, SF_STR_TITLE = 1, SF_STR_ARTIST = 4 };
inline SNDFILE* sf_open_fd(int, int, SF_INFO*, int) { return nullptr; }
inline const char* sf_strerror(SNDFILE*) { return "FLAC, Ogg Vorbis and Opus are not in this build"; }
inline const char* sf_error_number(int) { return sf_strerror(nullptr); }
inline sf_count_t sf_writef_float(SNDFILE*, const float*, sf_count_t) { return 0; }
inline sf_count_t sf_writef_short(SNDFILE*, const short*, sf_count_t) { return 0; }
inline void sf_write_sync(SNDFILE*) {}
inline int sf_set_string(SNDFILE*, int, const char*) { return 0; }
inline int sf_close(SNDFILE*) { return 0; }
#endif
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif
#include <cerrno>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <chrono>
#include <thread>
#include "player/lock_scope.h"
#include "player/pcm16.h"
#include "player/sequencer.h"
#include "synth/parallel/render_pipeline.h"
#include "common/output_file.h"

namespace copper {

namespace {

// Finished blocks travel to the writer in slots of a second of sound each; a slot goes once
// half full, since every hand-over may have to wake the writer.
constexpr uint32_t writerSlots = 4;
constexpr uint32_t slotSpan = 8;      // longest blocks a slot holds
constexpr uint32_t slotBlocks = 1024;  // blocks a slot holds (a tick ends a block, so most are short)

#ifdef _WIN32
void* pagesObtain(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }
void pagesRelease(void* block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }
#else
void* pagesObtain(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void pagesRelease(void* block, size_t bytes) { munmap(block, bytes); }
#endif

void putWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void putLong(uint8_t* p, uint64_t v) {
  putWord(p, static_cast<uint32_t>(v));
  putWord(p + 4, static_cast<uint32_t>(v >> 32));
}

void putHalf(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

bool isWave(WaveFormat f) { return f == WaveFormat::s16 || f == WaveFormat::f32; }

// The whole header for a known length: RIFF, or RF64 (a ds64 chunk holding the 64-bit sizes)
// when the RIFF size field cannot hold it. Returns its length.
uint32_t waveHeader(uint8_t* h, bool isFloat, uint32_t rate, uint64_t frames, bool forceRf64, bool* rf64) {
  const uint32_t frameBytes = isFloat ? 8 : 4;
  const uint64_t data = frames * frameBytes;
  const uint32_t riffHeader = isFloat ? floatWaveHeaderBytes : waveHeaderBytes;
  *rf64 = forceRf64 || data + riffHeader - 8 > riffLimit;
  uint8_t* p = h;
  std::memcpy(p, *rf64 ? "RF64" : "RIFF", 4);
  std::memcpy(p + 8, "WAVE", 4);
  p += 12;
  if (*rf64) {
    std::memcpy(p, "ds64", 4);
    putWord(p + 4, 28);
    // p + 8: the RIFF size, known once the header's length is
    putLong(p + 16, data);
    putLong(p + 24, frames);
    putWord(p + 32, 0);  // no table of other chunk sizes
    p += 36;
  }
  std::memcpy(p, "fmt ", 4);
  putWord(p + 4, isFloat ? 18 : 16);
  putHalf(p + 8, isFloat ? 3 : 1);  // IEEE float or PCM
  putHalf(p + 10, 2);
  putWord(p + 12, rate);
  putWord(p + 16, rate * frameBytes);
  putHalf(p + 20, frameBytes);
  putHalf(p + 22, isFloat ? 32 : 16);
  p += 24;
  if (isFloat) {
    putHalf(p, 0);
    std::memcpy(p + 2, "fact", 4);
    putWord(p + 6, 4);
    putWord(p + 10, *rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(frames));
    p += 14;
  }
  std::memcpy(p, "data", 4);
  putWord(p + 4, *rf64 ? 0xFFFFFFFFu : static_cast<uint32_t>(data));
  p += 8;
  const uint32_t bytes = static_cast<uint32_t>(p - h);
  if (*rf64) {
    putWord(h + 4, 0xFFFFFFFFu);
    putLong(h + 20, data + bytes - 8);
  } else {
    putWord(h + 4, static_cast<uint32_t>(data + bytes - 8));
  }
  return bytes;
}

int sndfileFormat(WaveFormat f) {
  switch (f) {
    case WaveFormat::flac: return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    case WaveFormat::vorbis: return SF_FORMAT_OGG | SF_FORMAT_VORBIS;
    case WaveFormat::opus: return SF_FORMAT_OGG | SF_FORMAT_OPUS;
    default: return 0;
  }
}

// Where the converted blocks go: the output file directly (a wave file, RF64 beyond 4 GiB, or a
// pipe, which the header written first allows), or an encoder writing into it.
struct Sink {
  OutputFile out;
  SNDFILE* encoder = nullptr;
};

bool sinkWrite(Sink* s, const void* bytes, size_t n, WaveExportResult* r) {
  if (outputWrite(&s->out, bytes, n)) return true;
  r->error = ExportError::write;
  r->systemError = s->out.error;
  return false;
}

// A failed encoder call: the system's error when there was one, else the encoder's text.
void encoderFailed(Sink* s, WaveExportResult* r, int savedErrno) {
  r->error = ExportError::write;
  r->systemError = savedErrno;
  s->out.error = savedErrno;
  if (savedErrno == 0) {
    r->error = ExportError::encoder;
    r->message = std::string("the encoder failed: ") + sf_strerror(s->encoder);
  }
}

// Before the first sample: the wave header for the length known now, or the encoder.
bool sinkStart(Sink* s, const WaveExportOptions& o, uint32_t rate, uint64_t frames, WaveExportResult* r) {
  const WaveFormat format = o.format;
  const bool forceRf64 = o.forceRf64;
  if (isWave(format)) {
    uint8_t header[128];
    const uint32_t bytes = waveHeader(header, format == WaveFormat::f32, rate, frames, forceRf64, &r->rf64);
    return sinkWrite(s, header, bytes, r);
  }
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 2;
  info.format = sndfileFormat(format);
  errno = 0;
  s->encoder = sf_open_fd(s->out.handle, SFM_WRITE, &info, SF_FALSE);
  if (s->encoder) {
    // The tags go before the first samples: the encoders write them into their headers.
    if (!o.title.empty()) sf_set_string(s->encoder, SF_STR_TITLE, o.title.c_str());
    if (!o.artist.empty()) sf_set_string(s->encoder, SF_STR_ARTIST, o.artist.c_str());
    return true;
  }
  r->error = ExportError::encoder;
  r->message = std::string("cannot start the encoder: ") + sf_strerror(nullptr);
  return false;
}

bool sinkWriteFloats(Sink* s, const float* pairs, uint32_t n, WaveExportResult* r) {
  if (s->encoder) {
    errno = 0;
    if (sf_writef_float(s->encoder, pairs, n) != n) {
      encoderFailed(s, r, errno);
      return false;
    }
  } else if (!sinkWrite(s, pairs, static_cast<size_t>(n) * 8, r)) {
    return false;
  }
  r->dataBytes += static_cast<uint64_t>(n) * 8;
  return true;
}

bool sinkWriteShorts(Sink* s, const int16_t* pairs, uint32_t n, WaveExportResult* r) {
  const size_t bytes = static_cast<size_t>(n) * 4;
  if (s->encoder) {
    errno = 0;
    if (sf_writef_short(s->encoder, pairs, n) != n) {
      encoderFailed(s, r, errno);
      return false;
    }
  } else if (!sinkWrite(s, pairs, bytes, r)) {
    return false;
  }
  r->dataBytes += bytes;
  return true;
}

// The encoder's last pages; ok stays true only when they are written.
bool sinkEndEncoder(Sink* s, bool ok, WaveExportResult* r) {
  if (!s->encoder) return ok;
  errno = 0;
  sf_write_sync(s->encoder);
  const int closed = sf_close(s->encoder);
  s->encoder = nullptr;
  if (ok && closed != 0) {
    r->error = errno ? ExportError::write : ExportError::encoder;
    r->systemError = errno;
    s->out.error = errno;
    r->message = std::string("the encoder failed: ") + sf_error_number(closed);
    return false;
  }
  return ok;
}

// The file replaces its name when everything went well; otherwise it is dropped and the
// message says why and what the name still holds.
bool sinkClose(Sink* s, bool ok, WaveExportResult* r) {
  if (ok) {
    if (outputCommit(&s->out, &r->message)) return true;
    r->error = ExportError::write;
    r->systemError = s->out.error;
    return false;
  }
  if (r->error == ExportError::allocation) {
    r->message = "out of memory while rendering" + outputKeptNote(s->out);
  } else if (r->error == ExportError::interrupted) {
    r->message = "interrupted" + outputKeptNote(s->out);
  } else if (r->error == ExportError::encoder) {
    r->message += outputKeptNote(s->out);
  } else if (r->error != ExportError::nonFinite) {
    r->message = outputWriteFailure(s->out);
  }
  outputAbort(&s->out);
  return false;
}

// Decided before the commit, so that the name keeps what it held; what went to standard
// output or a device has gone.
void sinkRefuseNonFinite(const Sink& s, bool toShorts, WaveExportResult* r) {
  r->error = ExportError::nonFinite;
  const std::string made = "the synthesizer made " + std::to_string(r->nonFinite) + " samples that are NaN or infinite";
  if (s.out.toStdout || s.out.direct) {
    r->message = made + "; " + (s.out.toStdout ? std::string("standard output") : s.out.name) + " holds them as " +
                 (toShorts ? "silence" : "they are");
  } else {
    r->message = "cannot write " + s.out.name + ": " + made + outputKeptNote(s.out);
  }
}

// How a block of the synthesizer's samples becomes the file's: gain, analysis, counts, the
// conversion to 16 bits where the format takes them, the sink.
struct Delivery {
  const WaveExportOptions* options;
  Sink* sink;
  WaveExportResult* r;
  bool toShorts;
  float floatGain;    // on the float samples
  float deviceScale;  // the device's conversion with its gain, to the 16-bit range
  float clipLimit, clipScale;
  int16_t* shorts = nullptr;  // one 16-bit block for the whole export
};

Delivery deliveryPlan(const WaveExportOptions& o, Sink* sink, WaveExportResult* r) {
  Delivery d{&o, sink, r, o.format == WaveFormat::s16 || o.format == WaveFormat::flac, 0, 0, 0, 0};
  // The device's own conversion takes the gain scaled to its 16-bit range.
  d.floatGain = o.deviceGain && !d.toShorts ? o.gain * playGain : o.gain;
  d.deviceScale = playGain * 32768.0f;
  d.clipLimit = o.deviceGain && d.toShorts ? static_cast<float>(audioConvertLimit) + 0.5f : 32767.5f;
  d.clipScale = o.deviceGain && d.toShorts ? d.deviceScale : 32767.0f;
  return d;
}

bool deliveryWrite(Delivery* d, float* scratch, uint32_t n) {
  if (d->floatGain != 1.0f) {
    for (uint32_t i = 0; i < 2 * n; i++) scratch[i] *= d->floatGain;
  }
  if (d->options->onBlock) d->options->onBlock(d->options->user, scratch, n);
  for (uint32_t i = 0; i < 2 * n; i++) {
    const float v = scratch[i] * d->clipScale;
    if (v >= d->clipLimit || v <= -d->clipLimit) d->r->clipped++;
    if (!std::isfinite(scratch[i])) d->r->nonFinite++;
  }
  bool wrote;
  if (!d->toShorts) {
    wrote = sinkWriteFloats(d->sink, scratch, n, d->r);
  } else {
    if (d->options->deviceGain) {
      audioConvert(scratch, d->shorts, 2 * n, d->deviceScale);
    } else {
      for (uint32_t i = 0; i < 2 * n; i++) d->shorts[i] = waveSample(scratch[i]);
    }
    wrote = sinkWriteShorts(d->sink, d->shorts, n, d->r);
  }
  if (!wrote) return false;
  d->r->frames += n;
  return true;
}

// The fraction done, to the caller's callback whenever the frames written have moved on.
struct Progress {
  ProgressCallback callback;
  uint64_t total;
  bool wholeSong;
  uint32_t lengthTimes4;
  double perByte;  // fraction per byte of 16-bit data
  uint64_t reported = 0;
};

Progress progressPlan(const SongPlayer* p, const WaveExportOptions& o, uint64_t total) {
  // A song under one second (lengthMs 0) reports 1.0.
  const uint32_t lengthTimes4 = p->lengthMs * 4u;
  const double perByte = lengthTimes4 == 0 ? 0.0 : 1000.0 / (static_cast<double>(lengthTimes4) * p->sampleRate);
  return Progress{o.progress, total, o.startFrame == 0 && o.endFrame == 0, lengthTimes4, perByte};
}

void progressReport(Progress* p, uint64_t frames) {
  if (!p->callback || frames == p->reported) return;
  p->reported = frames;
  const uint64_t written16 = frames * 4;  // 16-bit data bytes, as the fraction counts them
  const double fraction = !p->wholeSong          ? static_cast<double>(frames) / static_cast<double>(p->total)
                          : p->lengthTimes4 == 0 ? 1.0
                                                 : p->perByte * static_cast<double>(written16);
  p->callback(static_cast<float>(fraction));
}

// With helpers the finished blocks go to a writer thread, so that the gain, the analysis, the
// conversion and the file run beside the caller's control work. They travel in slots of many
// blocks (a tick ends a block, so most are short), one hand-over per slot. Only the writer
// touches the sink and the result's counts until it is joined; progress stays with the caller.
struct Writer {
  Delivery* delivery = nullptr;
  size_t slotFrames = 0;
  float* blocks = nullptr;  // the ring of slots; null while no writer runs
  uint32_t lengths[writerSlots][slotBlocks] = {};
  uint32_t counts[writerSlots] = {};
  uint32_t produced = 0, consumed = 0;
  uint64_t frames = 0;
  bool failed = false, quit = false;
  std::mutex lock;
  std::condition_variable work, room;
  std::thread thread;
  // The slot the caller fills, once taken.
  bool filling = false;
  uint32_t fillFrames = 0;
};

size_t writerRingBytes(const Writer* w) { return w->slotFrames * 8 * writerSlots; }
float* writerSlot(Writer* w, uint32_t slot) { return w->blocks + slot * w->slotFrames * 2; }

void writerMain(Writer* w, FpMode mode) {
  fpModeSet(mode);
  std::unique_lock<std::mutex> held(w->lock);
  for (;;) {
    w->work.wait(held, [&] { return w->quit || w->produced != w->consumed; });
    if (w->produced == w->consumed) return;
    const uint32_t slot = w->consumed % writerSlots;
    held.unlock();
    float* at = writerSlot(w, slot);
    uint64_t frames = 0;
    bool wrote = true;
    for (uint32_t k = 0; k < w->counts[slot] && wrote; k++) {
      const uint32_t n = w->lengths[slot][k];
      wrote = deliveryWrite(w->delivery, at, n);
      at += 2 * static_cast<size_t>(n);
      frames += n;
    }
    held.lock();
    if (!wrote) {
      w->failed = true;
      w->room.notify_one();
      return;
    }
    w->consumed++;
    w->frames += frames;
    w->room.notify_one();
  }
}

// Starts the thread with its ring of slots of slotSpan blocks; without either (no memory, no
// thread) the caller writes itself and blocks stays null.
void writerStart(Writer* w, Delivery* d, uint32_t blockFrames) {
  w->delivery = d;
  w->slotFrames = slotSpan * static_cast<size_t>(blockFrames);
  w->blocks = static_cast<float*>(exportPages.obtain(writerRingBytes(w)));
  if (!w->blocks) return;
  try {
    w->thread = std::thread(writerMain, w, fpModeGet());
  } catch (...) {
    exportPages.release(w->blocks, writerRingBytes(w));
    w->blocks = nullptr;
  }
}

// Once it has written every slot handed to it (or failed).
void writerStop(Writer* w) {
  if (!w->thread.joinable()) return;
  {
    std::lock_guard<std::mutex> held(w->lock);
    w->quit = true;
  }
  w->work.notify_one();
  w->thread.join();
}

void writerHandOver(Writer* w, Progress* progress) {
  if (!w->filling) return;
  uint64_t frames;
  {
    std::lock_guard<std::mutex> held(w->lock);
    w->produced++;
    frames = w->frames;
  }
  w->filling = false;
  w->work.notify_one();
  progressReport(progress, frames);
}

// The next block into the slot being filled when its samples are finished (taken set); false
// when the writer failed.
bool writerTake(Writer* w, RenderPipeline* pl, uint32_t n, bool finish, bool* taken, Progress* progress) {
  const uint32_t slot = w->produced % writerSlots;  // only the caller moves produced
  if (w->filling && (w->fillFrames + n > w->slotFrames || w->counts[slot] == slotBlocks)) {
    writerHandOver(w, progress);
  }
  if (!w->filling) {
    std::unique_lock<std::mutex> held(w->lock);
    w->room.wait(held, [&] { return w->failed || w->produced - w->consumed < writerSlots; });
    if (w->failed) return false;
    w->filling = true;
    w->fillFrames = 0;
    w->counts[w->produced % writerSlots] = 0;
  }
  // The writer reads a slot only once it is handed over.
  const uint32_t at = w->produced % writerSlots;
  *taken = renderPipelineRead(pl, writerSlot(w, at) + 2 * static_cast<size_t>(w->fillFrames), static_cast<int>(n),
                              finish);
  if (*taken) {
    w->lengths[at][w->counts[at]++] = n;
    w->fillFrames += n;
  }
  return true;
}

// One export's working state, from the sink's start to its close.
struct Export {
  SongPlayer* p = nullptr;
  const WaveExportOptions* options = nullptr;
  WaveExportResult* r = nullptr;
  uint32_t blockFrames = 0;  // at most an eighth of a second
  Sink sink;
  Delivery delivery{};
  Progress progress{};
  float* scratch = nullptr;
  // The pipelined renderer hands each block's samples back later, in order: the blocks wait
  // in a ring of their lengths, which holds more than the renderer can be ahead.
  RenderPipeline* pl = nullptr;
  std::vector<uint32_t> pending;
  size_t pendingHead = 0, pendingCount = 0;
  Writer writer;
  bool interrupted = false;  // the result is the writer's until it is joined
};

size_t scratchBytes(const Export* x) { return static_cast<size_t>(x->blockFrames) * 8; }
size_t shortBytes(const Export* x) { return static_cast<size_t>(x->blockFrames) * 4; }

// The player's song from its start, as the export's own: closed to everyone else meanwhile.
void exportTakePlayer(SongPlayer* p) {
  LockScope scope(p);
  p->playerState = stopped;
  seqReset(p);
  p->fadeGain = 1.0f;
  p->fadeStep = 0.0f;
  p->samplesToNextTick = 0;
  p->remainderSum = 0;
  p->isOpen = 0;
  p->playerState = running;
}

bool exportGiveBack(SongPlayer* p, bool ok) {
  LockScope scope(p);
  seqReset(p);
  // A stretch that ends before the song does leaves the player as the song's end would.
  p->playerState = ok ? ended : stopped;
  p->isOpen = 1;
  return ok;
}

// Every tick before the start reaches the synthesizer without rendering.
void exportSeek(SongPlayer* p, uint64_t startFrame) {
  uint64_t passed = 0;
  while (p->playerState == running) {
    passed += p->samplesToNextTick;
    seqTick(p);
    p->samplesToNextTick = p->playerState == running ? seqSpan(p) : 0;
    if (passed + p->samplesToNextTick >= startFrame) break;
  }
  p->samplesToNextTick = static_cast<uint32_t>(passed + p->samplesToNextTick - startFrame);
  if (p->playerState != running) p->samplesToNextTick = noTick;
}

// The float block, and the 16-bit one for the formats that take it.
bool exportObtainBlocks(Export* x) {
  x->scratch = static_cast<float*>(exportPages.obtain(scratchBytes(x)));
  if (x->scratch && x->delivery.toShorts) x->delivery.shorts = static_cast<int16_t*>(exportPages.obtain(shortBytes(x)));
  if (x->scratch && (x->delivery.shorts || !x->delivery.toShorts)) return true;
  x->r->error = ExportError::allocation;
  return false;
}

// Helpers start only for the render and stop with it; without them (count 1, or none could be
// started) the same samples come from the caller alone. The writer mostly sleeps, so it takes
// a processor of its own while one is spare; when the render would take every one, it is one
// of the threads asked for (the render's threads spin a little before they sleep).
void exportStartHelpers(Export* x) {
  const int threads = x->options->threads;
  if (threads <= 1) return;
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const int renderThreads = threads > 2 && threads >= cores ? threads - 1 : threads;
  x->pl = renderPipelineCreate(&x->p->synth, renderThreads, static_cast<int>(x->blockFrames));
  if (!x->pl) return;
  try {
    x->pending.resize(static_cast<size_t>(renderPipelineLag(x->pl)) + 1);
  } catch (...) {
    renderPipelineDestroy(x->pl);
    x->pl = nullptr;
    return;
  }
  writerStart(&x->writer, &x->delivery, x->blockFrames);
}

// The waiting blocks whose samples are finished (all of them when finishing).
bool exportDeliverPending(Export* x, bool finish) {
  Writer* w = &x->writer;
  while (x->pendingCount > 0) {
    const uint32_t n = x->pending[x->pendingHead];
    if (w->thread.joinable()) {
      bool taken;
      if (!writerTake(w, x->pl, n, finish, &taken, &x->progress)) return false;
      if (!taken) break;
    } else {
      if (!renderPipelineRead(x->pl, x->scratch, static_cast<int>(n), finish)) return true;
      if (!deliveryWrite(&x->delivery, x->scratch, n)) return false;
      progressReport(&x->progress, x->r->frames);
    }
    x->pendingHead = (x->pendingHead + 1) % x->pending.size();
    x->pendingCount--;
  }
  if (finish || w->fillFrames >= w->slotFrames / 2) writerHandOver(w, &x->progress);
  return true;
}

// Block by block, a tick ending a block, until the range is written; false on a failure or an
// interrupt.
bool exportRender(Export* x, uint64_t total) {
  SongPlayer* p = x->p;
  uint64_t remaining = total;
  while (remaining > 0) {
    if (x->options->interrupt && x->options->interrupt->load(std::memory_order_relaxed) != 0) {
      x->interrupted = true;
      return false;
    }
    const bool sequencing = p->playerState == running;
    uint32_t n = x->blockFrames;
    if (sequencing && p->samplesToNextTick < n) n = p->samplesToNextTick;
    if (remaining < n) n = static_cast<uint32_t>(remaining);
    if (n != 0) {
      if (x->pl) {
        renderPipelineRender(x->pl, static_cast<int>(n));
        x->pending[(x->pendingHead + x->pendingCount) % x->pending.size()] = n;
        x->pendingCount++;
        if (!exportDeliverPending(x, false)) return false;
      } else {
        synthRender(&p->synth, x->scratch, static_cast<int>(n), nullptr, 0);
        if (!deliveryWrite(&x->delivery, x->scratch, n)) return false;
        progressReport(&x->progress, x->r->frames);
      }
      remaining -= n;
      if (sequencing) p->samplesToNextTick -= n;
    }
    if (p->playerState == running && p->samplesToNextTick == 0) {
      seqTick(p);
      p->samplesToNextTick = p->playerState == running ? seqSpan(p) : noTick;
    }
  }
  return !x->pl || exportDeliverPending(x, true);
}

// Joins the writer and gives back the helpers and the blocks; ok stays true only when the
// writer wrote everything.
bool exportStop(Export* x, bool ok) {
  Writer* w = &x->writer;
  writerStop(w);
  if (w->blocks) {
    if (w->failed) ok = false;
    if (!x->interrupted) progressReport(&x->progress, w->frames);
    exportPages.release(w->blocks, writerRingBytes(w));
    w->blocks = nullptr;
  }
  if (x->interrupted && !w->failed) x->r->error = ExportError::interrupted;
  renderPipelineDestroy(x->pl);
  x->pl = nullptr;
  if (x->delivery.shorts) exportPages.release(x->delivery.shorts, shortBytes(x));
  if (x->scratch) exportPages.release(x->scratch, scratchBytes(x));
  x->delivery.shorts = nullptr;
  x->scratch = nullptr;
  return ok;
}

}  // namespace

PageAllocator exportPages = {pagesObtain, pagesRelease};

uint64_t waveExportFrames(const SongPlayer* p, const WaveExportOptions& o) {
  const uint64_t end = o.endFrame ? o.endFrame : p->lengthFrames;
  return end > o.startFrame ? end - o.startFrame : 0;
}

bool waveExport(SongPlayer* p, const char* fileName, const WaveExportOptions& options,
                WaveExportResult* result) {
  WaveExportResult local;
  WaveExportResult& r = result ? *result : local;
  r = WaveExportResult{};
  if (p->isOpen == 0 || p->sampleRate == 0) {
    r.error = ExportError::notOpen;
    r.message = "no song is open";
    return false;
  }
  const uint64_t total = waveExportFrames(p, options);
  if (total == 0) {
    r.error = ExportError::notOpen;
    r.message = "the range to render is empty";
    return false;
  }
  FpModeGuard fp;  // the conversion rounds half to even
  exportTakePlayer(p);
  Export x;
  x.p = p;
  x.options = &options;
  x.r = &r;
  x.blockFrames = std::max(p->sampleRate / 8, 1u);
  x.delivery = deliveryPlan(options, &x.sink, &r);
  x.progress = progressPlan(p, options, total);
  if (!outputOpen(&x.sink.out, fileName, options.inputs, &r.message)) {
    r.error = ExportError::create;
    r.systemError = x.sink.out.error;
    return exportGiveBack(p, false);
  }
  r.toStdout = x.sink.out.toStdout;

  bool ok = sinkStart(&x.sink, options, p->sampleRate, total, &r);
  if (ok && options.startFrame != 0) exportSeek(p, options.startFrame);
  ok = ok && exportObtainBlocks(&x);
  if (ok) exportStartHelpers(&x);
  ok = ok && exportRender(&x, total);
  ok = exportStop(&x, ok);
  ok = sinkEndEncoder(&x.sink, ok, &r);
  if (ok && options.refuseNonFinite && r.nonFinite != 0) {
    sinkRefuseNonFinite(x.sink, x.delivery.toShorts, &r);
    ok = false;
  }
  return exportGiveBack(p, sinkClose(&x.sink, ok, &r));
}

bool playerExportWave(SongPlayer* p, const char* fileName, ProgressCallback progress) {
  WaveExportOptions options;
  options.progress = progress;
  options.threads = renderPipelineThreads();
  return waveExport(p, fileName, options, nullptr);
}

}  // namespace copper
