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
enum { SFM_WRITE = 0x20, SF_FALSE = 0 };
inline SNDFILE* sf_open_fd(int, int, SF_INFO*, int) { return nullptr; }
inline const char* sf_strerror(SNDFILE*) { return "FLAC, Ogg Vorbis and Opus are not in this build"; }
inline const char* sf_error_number(int) { return sf_strerror(nullptr); }
inline sf_count_t sf_writef_float(SNDFILE*, const float*, sf_count_t) { return 0; }
inline sf_count_t sf_writef_short(SNDFILE*, const short*, sf_count_t) { return 0; }
inline void sf_write_sync(SNDFILE*) {}
inline int sf_close(SNDFILE*) { return 0; }
#endif
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif
#include <xmmintrin.h>
#include <cerrno>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <chrono>
#include <thread>
#include "audio/audio_out.h"
#include "player/lock_scope.h"
#include "player/sequencer.h"
#include "synth/parallel/render_pipeline.h"
#include "tools/common/output_file.h"

namespace copper {

namespace {

constexpr float deviceGainFactor = 2.2f;  // what Play sets on the sound device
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

// Where the converted blocks go: the output file directly, or an encoder writing into it.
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
  {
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
  auto giveBack = [&](bool ok) {
    LockScope scope(p);
    seqReset(p);
    // A stretch that ends before the song does leaves the player as the song's end would.
    p->playerState = ok ? ended : stopped;
    p->isOpen = 1;
    return ok;
  };

  Sink sink;
  if (!outputOpen(&sink.out, fileName, options.inputs, &r.message)) {
    r.error = ExportError::create;
    r.systemError = sink.out.error;
    return giveBack(false);
  }
  r.toStdout = sink.out.toStdout;

  const WaveFormat format = options.format;
  const bool isFloat = format == WaveFormat::f32;
  const bool toShorts = format == WaveFormat::s16 || format == WaveFormat::flac;
  const uint32_t rate = p->sampleRate;
  const uint32_t blockFrames = rate / 8 > 0 ? rate / 8 : 1;  // at most an eighth of a second
  const size_t scratchBytes = static_cast<size_t>(blockFrames) * 8;
  const bool wholeSong = options.startFrame == 0 && options.endFrame == 0;
  // Fraction per byte of 16-bit data; a song under one second (lengthMs 0) reports 1.0.
  const uint32_t lengthTimes4 = p->lengthMs * 4u;
  const double perByte = lengthTimes4 == 0 ? 0.0 : 1000.0 / (static_cast<double>(lengthTimes4) * rate);
  // The device's own conversion takes the gain scaled to its 16-bit range.
  const float floatGain = options.deviceGain && !toShorts ? options.gain * deviceGainFactor : options.gain;
  const float deviceScale = deviceGainFactor * 32768.0f;
  const float clipLimit = options.deviceGain && toShorts ? static_cast<float>(audioConvertLimit) + 0.5f : 32767.5f;
  const float clipScale = options.deviceGain && toShorts ? deviceScale : 32767.0f;

  bool ok = true;
  if (isWave(format)) {
    uint8_t header[128];
    const uint32_t headerBytes = waveHeader(header, isFloat, rate, total, options.forceRf64, &r.rf64);
    ok = sinkWrite(&sink, header, headerBytes, &r);
  } else {
    SF_INFO info{};
    info.samplerate = static_cast<int>(rate);
    info.channels = 2;
    info.format = sndfileFormat(format);
    errno = 0;
    sink.encoder = sf_open_fd(sink.out.handle, SFM_WRITE, &info, SF_FALSE);
    if (!sink.encoder) {
      ok = false;
      r.error = ExportError::encoder;
      r.message = std::string("cannot start the encoder: ") + sf_strerror(nullptr);
    }
  }

  // The seek: every tick before the start reaches the synthesizer without rendering.
  if (ok && options.startFrame != 0) {
    uint64_t passed = 0;
    while (p->playerState == running) {
      passed += p->samplesToNextTick;
      seqTick(p);
      p->samplesToNextTick = p->playerState == running ? seqSpan(p) : 0;
      if (passed + p->samplesToNextTick >= options.startFrame) break;
    }
    p->samplesToNextTick = static_cast<uint32_t>(passed + p->samplesToNextTick - options.startFrame);
    if (p->playerState != running) p->samplesToNextTick = noTick;
  }

  float* scratch = ok ? static_cast<float*>(exportPages.obtain(scratchBytes)) : nullptr;
  if (ok && !scratch) {
    ok = false;
    r.error = ExportError::allocation;
  }
  // One 16-bit block for the whole export, not one mapped and unmapped per block.
  const size_t shortBytes = static_cast<size_t>(blockFrames) * 4;
  int16_t* shorts = ok && toShorts ? static_cast<int16_t*>(exportPages.obtain(shortBytes)) : nullptr;
  if (ok && toShorts && !shorts) {
    ok = false;
    r.error = ExportError::allocation;
  }
  // Helpers start only for the render and stop with it; without them (count 1, or none could
  // be started) the same samples come from this thread alone. The pipelined renderer hands
  // each block's samples back later, in order: the blocks wait in a ring of their lengths,
  // which holds more than the renderer can be ahead. The writer below mostly sleeps, so it
  // takes a processor of its own while one is spare; when the render would take every one, it
  // is one of the threads asked for (the render's threads spin a little before they sleep).
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  const int renderThreads = options.threads > 2 && options.threads >= cores ? options.threads - 1 : options.threads;
  struct Helpers {
    RenderPipeline* pl;
    ~Helpers() { renderPipelineDestroy(pl); }
  } helpers{ok && options.threads > 1 ? renderPipelineCreate(&p->synth, renderThreads, static_cast<int>(blockFrames))
                                      : nullptr};
  std::vector<uint32_t> pending;
  size_t pendingHead = 0, pendingCount = 0;
  if (helpers.pl) {
    try {
      pending.resize(static_cast<size_t>(renderPipelineLag(helpers.pl)) + 1);
    } catch (...) {
      renderPipelineDestroy(helpers.pl);
      helpers.pl = nullptr;
    }
  }

  uint64_t remaining = total;
  // One block of finished samples: gain, analysis, conversion, the file.
  auto deliver = [&](float* scratch, uint32_t n) {
    if (floatGain != 1.0f) {
      for (uint32_t i = 0; i < 2 * n; i++) scratch[i] *= floatGain;
    }
    if (options.onBlock) options.onBlock(options.user, scratch, n);
    for (uint32_t i = 0; i < 2 * n; i++) {
      const float v = scratch[i] * clipScale;
      if (v >= clipLimit || v <= -clipLimit) r.clipped++;
    }
    if (!toShorts) {
      if (sink.encoder) {
        errno = 0;
        if (sf_writef_float(sink.encoder, scratch, n) != n) {
          encoderFailed(&sink, &r, errno);
          return false;
        }
      } else if (!sinkWrite(&sink, scratch, static_cast<size_t>(n) * 8, &r)) {
        return false;
      }
      r.dataBytes += static_cast<uint64_t>(n) * 8;
    } else {
      const size_t bytes = static_cast<size_t>(n) * 4;
      int16_t* block = shorts;
      if (options.deviceGain) {
        audioConvert(scratch, block, 2 * n, deviceScale);
      } else {
        for (uint32_t i = 0; i < 2 * n; i++) block[i] = waveSample(scratch[i]);
      }
      bool wrote;
      if (sink.encoder) {
        errno = 0;
        wrote = sf_writef_short(sink.encoder, block, n) == n;
        if (!wrote) encoderFailed(&sink, &r, errno);
      } else {
        wrote = sinkWrite(&sink, block, bytes, &r);
      }
      if (!wrote) return false;
      r.dataBytes += bytes;
    }
    r.frames += n;
    return true;
  };
  uint64_t reported = 0;  // frames the progress has counted
  auto report = [&](uint64_t frames) {
    if (!options.progress || frames == reported) return;
    reported = frames;
    const uint64_t written16 = frames * 4;  // 16-bit data bytes, as the fraction counts them
    const double fraction = !wholeSong ? static_cast<double>(frames) / static_cast<double>(total)
                            : lengthTimes4 == 0 ? 1.0
                                                : perByte * static_cast<double>(written16);
    options.progress(static_cast<float>(fraction));
  };

  // With helpers the finished blocks go to a writer thread, so that the gain, the analysis, the
  // conversion and the file run beside this thread's control work. They travel in slots of many
  // blocks (a tick ends a block, so most are short), one hand-over per slot. Only the writer
  // touches the sink and the result's counts until it is joined; progress stays here.
  struct Writer {
    float* blocks = nullptr;
    uint32_t lengths[writerSlots][slotBlocks] = {};
    uint32_t counts[writerSlots] = {};
    uint32_t produced = 0, consumed = 0;
    uint64_t frames = 0;
    bool failed = false, quit = false;
    std::mutex lock;
    std::condition_variable work, room;
    std::thread thread;
    // The slot this thread fills, once taken.
    bool filling = false;
    uint32_t fillFrames = 0;
  } writer;
  const size_t slotFrames = slotSpan * static_cast<size_t>(blockFrames);
  const size_t ringBytes = slotFrames * 8 * writerSlots;
  auto slotData = [&](uint32_t slot) { return writer.blocks + slot * slotFrames * 2; };
  auto writerMain = [&](unsigned mode) {
    _mm_setcsr(mode);
    std::unique_lock<std::mutex> held(writer.lock);
    for (;;) {
      writer.work.wait(held, [&] { return writer.quit || writer.produced != writer.consumed; });
      if (writer.produced == writer.consumed) return;
      const uint32_t slot = writer.consumed % writerSlots;
      held.unlock();
      float* at = slotData(slot);
      uint64_t frames = 0;
      bool wrote = true;
      for (uint32_t k = 0; k < writer.counts[slot] && wrote; k++) {
        const uint32_t n = writer.lengths[slot][k];
        wrote = deliver(at, n);
        at += 2 * static_cast<size_t>(n);
        frames += n;
      }
      held.lock();
      if (!wrote) {
        writer.failed = true;
        writer.room.notify_one();
        return;
      }
      writer.consumed++;
      writer.frames += frames;
      writer.room.notify_one();
    }
  };
  // Stops the writer once it has written every slot handed to it (or failed).
  auto writerStop = [&] {
    if (!writer.thread.joinable()) return;
    {
      std::lock_guard<std::mutex> held(writer.lock);
      writer.quit = true;
    }
    writer.work.notify_one();
    writer.thread.join();
  };
  if (helpers.pl) {
    writer.blocks = static_cast<float*>(exportPages.obtain(ringBytes));
    if (writer.blocks) {
      try {
        writer.thread = std::thread(writerMain, _mm_getcsr());
      } catch (...) {
        exportPages.release(writer.blocks, ringBytes);
        writer.blocks = nullptr;
      }
    }
  }
  auto handOver = [&] {
    if (!writer.filling) return;
    uint64_t frames;
    {
      std::lock_guard<std::mutex> held(writer.lock);
      writer.produced++;
      frames = writer.frames;
    }
    writer.filling = false;
    writer.work.notify_one();
    report(frames);
  };
  // The next block into the slot being filled when its samples are finished (taken set);
  // false when the writer failed.
  auto toWriter = [&](uint32_t n, bool finish, bool* taken) {
    const uint32_t slot = writer.produced % writerSlots;  // only this thread moves produced
    if (writer.filling && (writer.fillFrames + n > slotFrames || writer.counts[slot] == slotBlocks)) handOver();
    if (!writer.filling) {
      std::unique_lock<std::mutex> held(writer.lock);
      writer.room.wait(held, [&] { return writer.failed || writer.produced - writer.consumed < writerSlots; });
      if (writer.failed) return false;
      writer.filling = true;
      writer.fillFrames = 0;
      writer.counts[writer.produced % writerSlots] = 0;
    }
    // The writer reads a slot only once it is handed over.
    const uint32_t at = writer.produced % writerSlots;
    *taken = renderPipelineRead(helpers.pl, slotData(at) + 2 * static_cast<size_t>(writer.fillFrames),
                                static_cast<int>(n), finish);
    if (*taken) {
      writer.lengths[at][writer.counts[at]++] = n;
      writer.fillFrames += n;
    }
    return true;
  };

  // The waiting blocks whose samples are finished (all of them when finishing).
  auto deliverPending = [&](bool finish) {
    while (pendingCount > 0) {
      const uint32_t n = pending[pendingHead];
      if (writer.thread.joinable()) {
        bool taken;
        if (!toWriter(n, finish, &taken)) return false;
        if (!taken) break;
      } else {
        if (!renderPipelineRead(helpers.pl, scratch, static_cast<int>(n), finish)) return true;
        if (!deliver(scratch, n)) return false;
        report(r.frames);
      }
      pendingHead = (pendingHead + 1) % pending.size();
      pendingCount--;
    }
    if (finish || writer.fillFrames >= slotFrames / 2) handOver();
    return true;
  };
  bool interrupted = false;  // the result is the writer's until it is joined
  while (ok && remaining > 0) {
    if (options.interrupt && options.interrupt->load(std::memory_order_relaxed) != 0) {
      ok = false;
      interrupted = true;
      break;
    }
    const bool sequencing = p->playerState == running;
    uint32_t n = blockFrames;
    if (sequencing && p->samplesToNextTick < n) n = p->samplesToNextTick;
    if (remaining < n) n = static_cast<uint32_t>(remaining);
    if (n != 0) {
      if (helpers.pl) {
        renderPipelineRender(helpers.pl, static_cast<int>(n));
        pending[(pendingHead + pendingCount) % pending.size()] = n;
        pendingCount++;
        if (!deliverPending(false)) {
          ok = false;
          break;
        }
      } else {
        synthRender(&p->synth, scratch, static_cast<int>(n), nullptr, 0);
        if (!deliver(scratch, n)) {
          ok = false;
          break;
        }
        report(r.frames);
      }
      remaining -= n;
      if (sequencing) p->samplesToNextTick -= n;
    }
    if (p->playerState == running && p->samplesToNextTick == 0) {
      seqTick(p);
      p->samplesToNextTick = p->playerState == running ? seqSpan(p) : noTick;
    }
  }
  if (ok && helpers.pl && !deliverPending(true)) ok = false;
  writerStop();
  if (writer.blocks) {
    if (writer.failed) ok = false;
    if (!interrupted) report(writer.frames);
    exportPages.release(writer.blocks, ringBytes);
  }
  if (interrupted && !writer.failed) r.error = ExportError::interrupted;
  renderPipelineDestroy(helpers.pl);
  helpers.pl = nullptr;
  if (shorts) exportPages.release(shorts, shortBytes);
  if (scratch) exportPages.release(scratch, scratchBytes);

  if (sink.encoder) {
    errno = 0;
    sf_write_sync(sink.encoder);
    const int closed = sf_close(sink.encoder);
    if (ok && closed != 0) {
      ok = false;
      r.error = errno ? ExportError::write : ExportError::encoder;
      r.systemError = errno;
      sink.out.error = errno;
      r.message = std::string("the encoder failed: ") + sf_error_number(closed);
    }
  }
  if (ok) {
    ok = outputCommit(&sink.out, &r.message);
    if (!ok) {
      r.error = ExportError::write;
      r.systemError = sink.out.error;
    }
  } else {
    if (r.error == ExportError::allocation) {
      r.message = "out of memory while rendering" + outputKeptNote(sink.out);
    } else if (r.error == ExportError::interrupted) {
      r.message = "interrupted" + outputKeptNote(sink.out);
    } else if (r.error == ExportError::encoder) {
      r.message += outputKeptNote(sink.out);
    } else {
      r.message = outputWriteFailure(sink.out);
    }
    outputAbort(&sink.out);
  }
  return giveBack(ok);
}

bool playerExportWave(SongPlayer* p, const char* fileName, ProgressCallback progress) {
  WaveExportOptions options;
  options.progress = progress;
  options.threads = renderPipelineThreads();
  return waveExport(p, fileName, options, nullptr);
}

}  // namespace copper
