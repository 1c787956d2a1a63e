// Wave file export: drives the sequencer and the synthesizer block by block into a file.
#include "player/wave_export.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif
#include <cerrno>
#include <cstring>
#include "player/lock_scope.h"
#include "player/sequencer.h"

namespace copper {

namespace {

#ifdef _WIN32
void* pagesObtain(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE); }
void pagesRelease(void* block, size_t) { VirtualFree(block, 0, MEM_RELEASE); }
// Binary, or every byte 10 of the samples would gain a 13 before it.
constexpr int outputFlags = O_WRONLY | O_CREAT | O_TRUNC | O_BINARY | O_NOINHERIT;
ssize_t writeAt(int fd, const void* data, size_t bytes, off_t at) {
  if (lseek(fd, at, SEEK_SET) != at) return -1;
  return write(fd, data, static_cast<unsigned>(bytes));
}
#else
void* pagesObtain(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
void pagesRelease(void* block, size_t bytes) { munmap(block, bytes); }
constexpr int outputFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
ssize_t writeAt(int fd, const void* data, size_t bytes, off_t at) { return pwrite(fd, data, bytes, at); }
#endif

void putWord(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void putHalf(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// The header before the sizes are known; returns its length.
uint32_t headerTemplate(uint8_t* h, WaveFormat format, uint32_t sampleRate) {
  const bool isFloat = format == WaveFormat::f32;
  const uint32_t frameBytes = isFloat ? 8 : 4;
  const uint32_t fmtBytes = isFloat ? 18 : 16;
  std::memcpy(h, "RIFF", 4);
  putWord(h + 4, isFloat ? 50 : 40036);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  putWord(h + 16, fmtBytes);
  putHalf(h + 20, isFloat ? 3 : 1);  // IEEE float or PCM
  putHalf(h + 22, 2);
  putWord(h + 24, sampleRate);
  putWord(h + 28, sampleRate * frameBytes);
  putHalf(h + 32, frameBytes);
  putHalf(h + 34, isFloat ? 32 : 16);
  if (!isFloat) {
    std::memcpy(h + 36, "data", 4);
    putWord(h + 40, 40000);
    return waveHeaderBytes;
  }
  putHalf(h + 36, 0);
  std::memcpy(h + 38, "fact", 4);
  putWord(h + 42, 4);
  putWord(h + 46, 0);
  std::memcpy(h + 50, "data", 4);
  putWord(h + 54, 0);
  return floatWaveHeaderBytes;
}

bool writeAll(int fd, const void* data, size_t bytes, off_t at, int* error) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    const ssize_t n = at < 0 ? write(fd, p, bytes) : writeAt(fd, p, bytes, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : ENOSPC;
      return false;
    }
    p += n;
    bytes -= static_cast<size_t>(n);
    if (at >= 0) at += n;
  }
  return true;
}

}  // namespace

PageAllocator exportPages = {pagesObtain, pagesRelease};

bool waveExport(SongPlayer* p, const char* fileName, const WaveExportOptions& options,
                WaveExportResult* result) {
  WaveExportResult local;
  WaveExportResult& r = result ? *result : local;
  r = WaveExportResult{};
  if (p->isOpen == 0 || p->sampleRate == 0) {
    r.error = ExportError::notOpen;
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

  const int fd = open(fileName, outputFlags, 0666);
  if (fd < 0) {
    r.error = ExportError::create;
    r.systemError = errno;
    LockScope scope(p);
    p->playerState = stopped;
    p->isOpen = 1;
    return false;
  }
  struct stat info;
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);

  const bool isFloat = options.format == WaveFormat::f32;
  const uint32_t rate = p->sampleRate;
  const uint32_t blockFrames = rate / 8 > 0 ? rate / 8 : 1;  // at most an eighth of a second
  const size_t scratchBytes = static_cast<size_t>(blockFrames) * 8;
  // Fraction per byte of 16-bit data; a song under one second (lengthMs 0) reports 1.0.
  const uint32_t lengthTimes4 = p->lengthMs * 4u;
  const double perByte = lengthTimes4 == 0 ? 0.0 : 1000.0 / (static_cast<double>(lengthTimes4) * rate);

  uint8_t header[floatWaveHeaderBytes];
  const uint32_t headerBytes = headerTemplate(header, options.format, rate);
  float* scratch = static_cast<float*>(exportPages.obtain(scratchBytes));
  bool ok = scratch != nullptr;
  if (!ok) r.error = ExportError::allocation;
  if (ok && !writeAll(fd, header, headerBytes, -1, &r.systemError)) {
    ok = false;
    r.error = ExportError::write;
  }
  uint32_t written = 0;  // 16-bit data bytes, as the progress fraction counts them
  while (ok && p->playerState == running) {
    const uint32_t n = p->samplesToNextTick < blockFrames ? p->samplesToNextTick : blockFrames;
    if (n != 0) {
      synthRender(&p->synth, scratch, static_cast<int>(n), nullptr, 0);
      if (options.onBlock) options.onBlock(options.user, scratch, n);
      for (uint32_t i = 0; i < 2 * n; i++) {
        const float v = scratch[i] * 32767.0f;
        if (v >= 32767.5f || v <= -32767.5f) r.clipped++;
      }
      if (isFloat) {
        if (!writeAll(fd, scratch, static_cast<size_t>(n) * 8, -1, &r.systemError)) {
          ok = false;
          r.error = ExportError::write;
          break;
        }
        r.dataBytes += n * 8;
      } else {
        const size_t bytes = static_cast<size_t>(n) * 4;
        int16_t* block = static_cast<int16_t*>(exportPages.obtain(bytes));
        if (block == nullptr) {
          ok = false;
          r.error = ExportError::allocation;
          break;
        }
        for (uint32_t i = 0; i < 2 * n; i++) block[i] = waveSample(scratch[i]);
        const bool wrote = writeAll(fd, block, bytes, -1, &r.systemError);
        exportPages.release(block, bytes);
        if (!wrote) {
          ok = false;
          r.error = ExportError::write;
          break;
        }
        r.dataBytes += n * 4;
      }
      r.frames += n;
      written += n * 4;
      if (options.progress) {
        const double fraction = lengthTimes4 == 0 ? 1.0 : perByte * written;
        options.progress(static_cast<float>(fraction));
      }
      p->samplesToNextTick -= n;
    }
    if (p->samplesToNextTick == 0) {
      seqTick(p);
      p->samplesToNextTick = p->playerState == running ? seqSpan(p) : noTick;
    }
  }
  if (scratch) exportPages.release(scratch, scratchBytes);

  if (ok) {
    if (isFloat) {
      putWord(header + 4, r.dataBytes + 50);
      putWord(header + 46, r.frames);
      putWord(header + 54, r.dataBytes);
    } else {
      putWord(header + 4, r.dataBytes + 36);
      putWord(header + 40, r.dataBytes);
    }
    if (!writeAll(fd, header, headerBytes, 0, &r.systemError)) {
      ok = false;
      r.error = ExportError::write;
    }
  }
  if (close(fd) != 0 && ok) {
    ok = false;
    r.error = ExportError::write;
    r.systemError = errno;
  }
  if (!ok && regular) unlink(fileName);

  LockScope scope(p);
  seqReset(p);
  if (!ok) p->playerState = stopped;
  p->isOpen = 1;
  return ok;
}

bool playerExportWave(SongPlayer* p, const char* fileName, ProgressCallback progress) {
  WaveExportOptions options;
  options.progress = progress;
  return waveExport(p, fileName, options, nullptr);
}

}  // namespace copper
