// The terminal player: the song through the sound device, one status line, q or Escape to quit.
#include "tools/render/terminal_play.h"
#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#endif
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include "audio/audio_out.h"
#include "player/song_player.h"

namespace copper {
namespace {

constexpr float playGain = 2.2f;  // the window's gain after Play
constexpr int refreshMs = 100;
constexpr uint32_t bytesPerSecond = deviceRate * 4;
constexpr int barWidth = 30;
constexpr int meterWidth = 16;
constexpr float meterFloorDb = -48.0f;

volatile std::sig_atomic_t interrupted = 0;

void onSignal(int) { interrupted = 1; }

#ifdef _WIN32
void pauseMs(int ms) { Sleep(static_cast<DWORD>(ms)); }

// Keys without Enter and without echo while the song plays; put back however we leave. The
// console reports them as input records; a redirected input has none.
struct RawTerminal {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  bool active = false;
  RawTerminal() {
    if (in == nullptr || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &saved)) return;
    active = SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT)) != 0;
  }
  ~RawTerminal() {
    if (active) SetConsoleMode(in, saved);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
};

// Waits up to ms for a key; true on q, Q or Escape.
bool quitKey(int ms, bool* stdinOpen) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!*stdinOpen || in == nullptr || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    *stdinOpen = false;
    pauseMs(ms);
    return false;
  }
  if (WaitForSingleObject(in, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return false;
  INPUT_RECORD records[16];
  DWORD n = 0;
  if (!ReadConsoleInputA(in, records, 16, &n)) return false;
  for (DWORD i = 0; i < n; ++i) {
    if (records[i].EventType != KEY_EVENT || !records[i].Event.KeyEvent.bKeyDown) continue;
    WORD key = records[i].Event.KeyEvent.wVirtualKeyCode;
    if (key == VK_ESCAPE || key == 'Q') return true;
  }
  return false;
}
#else
void pauseMs(int ms) { poll(nullptr, 0, ms); }

// Keys without Enter and without echo while the song plays; put back however we leave.
struct RawTerminal {
  bool active = false;
  termios saved{};
  RawTerminal() {
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &saved) != 0) return;
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    active = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
  }
  ~RawTerminal() {
    if (active) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
};

// Waits up to ms for a key; true on q, Q or a lone Escape (an arrow key's sequence starts with
// Escape too, but arrives in one read with the rest). Once stdin has ended it is left alone.
bool quitKey(int ms, bool* stdinOpen) {
  if (!*stdinOpen) {
    pauseMs(ms);
    return false;
  }
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, ms) <= 0) return false;
  char keys[16];
  ssize_t n = read(STDIN_FILENO, keys, sizeof keys);
  if (n <= 0) {
    // End of input (or a read error): no more keys will come.
    *stdinOpen = false;
    return false;
  }
  if (n == 1 && keys[0] == 0x1B) return true;
  for (ssize_t i = 0; i < n; ++i) {
    if (keys[i] == 'q' || keys[i] == 'Q') return true;
  }
  return false;
}
#endif

void formatTime(char* out, size_t size, uint32_t ms) {
  uint32_t s = ms / 1000;
  std::snprintf(out, size, "%u:%02u", s / 60, s % 60);
}

// Level of a float sample as the device hears it, in dB below its full scale.
float deviceDb(float level) {
  float v = std::fabs(level) * playGain;
  if (!(v > 0.0f)) return meterFloorDb;
  float db = 20.0f * std::log10(v);
  return db < meterFloorDb ? meterFloorDb : db;
}

void meterBar(char* out, float db) {
  int lit = static_cast<int>((db - meterFloorDb) / -meterFloorDb * meterWidth + 0.5f);
  for (int i = 0; i < meterWidth; ++i) out[i] = i < lit ? '|' : '.';
  out[meterWidth] = 0;
}

void drawStatus(uint32_t elapsedMs, uint32_t totalMs, float left, float right) {
  char elapsed[16], total[16];
  formatTime(elapsed, sizeof elapsed, elapsedMs);
  formatTime(total, sizeof total, totalMs);
  char bar[barWidth + 1];
  int done = totalMs ? static_cast<int>(static_cast<uint64_t>(elapsedMs) * barWidth / totalMs) : barWidth;
  if (done > barWidth) done = barWidth;
  for (int i = 0; i < barWidth; ++i) bar[i] = i < done ? '#' : '-';
  bar[barWidth] = 0;
  char meterL[meterWidth + 1], meterR[meterWidth + 1];
  float dbL = deviceDb(left), dbR = deviceDb(right);
  meterBar(meterL, dbL);
  meterBar(meterR, dbR);
  float peak = dbL > dbR ? dbL : dbR;
  std::printf("\r%6s / %-6s [%s]  L %s R %s %5.1f dB ", elapsed, total, bar, meterL, meterR, peak);
  std::fflush(stdout);
}

struct Clock {
  uint32_t startBytes;  // the device position at which the first rendered byte plays
  int32_t fromMs;
  uint32_t totalMs;
};

uint32_t elapsedMs(const Clock& clock) {
  int32_t played = static_cast<int32_t>(audioGetPosition() - clock.startBytes);
  if (played < 0) played = 0;
  uint64_t ms = static_cast<uint64_t>(clock.fromMs > 0 ? clock.fromMs : 0) +
                static_cast<uint64_t>(played) * 1000 / bytesPerSecond;
  return ms > clock.totalMs ? clock.totalMs : static_cast<uint32_t>(ms);
}

void showStatus(SongPlayer* player, const Clock& clock) {
  float left = 0.0f, right = 0.0f;
  audioLock();  // the feeding thread writes the meter while it renders
  synthGetMasterMeter(&player->synth, &left, &right);
  audioUnlock();
  drawStatus(elapsedMs(clock), clock.totalMs, left, right);
}

}  // namespace

int terminalPlay(const uint8_t* image, int32_t fromMs) {
  // Value-initialised: the player must be all zero before its first playerOpen.
  auto player = std::make_unique<SongPlayer>();
  if (!audioOpen(player.get(), image, 0)) {
    std::fprintf(stderr, "copper-render: no sound device, cannot play (%s)\n", audioOutput.device.error);
    audioClose();
    return 1;
  }
  if (player->isOpen != 1) {
    std::fprintf(stderr, "copper-render: the song image was rejected, nothing to play\n");
    audioClose();
    return 1;
  }

#ifdef _WIN32
  auto oldInt = std::signal(SIGINT, onSignal);
  auto oldTerm = std::signal(SIGTERM, onSignal);
#else
  struct sigaction action{};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  struct sigaction oldInt{}, oldTerm{};
  sigaction(SIGINT, &action, &oldInt);
  sigaction(SIGTERM, &action, &oldTerm);
#endif

  Clock clock{0, fromMs, player->lengthMs};
  int code = 0;
  {
    RawTerminal terminal;
    audioLock();
    playerPlay(player.get(), fromMs);
    audioSetGain(playGain);
    // The device plays one buffer behind the refills: the next refill's first byte is heard
    // when the position reaches bytesWritten + one buffer.
    clock.startBytes = audioOutput.bytesWritten + deviceBufferBytes;
    audioUnlock();
    std::printf("Playing %s, q or Escape to stop\n", fromMs > 0 ? "from the given position" : "the song");

    bool stdinOpen = true;
    for (;;) {
      bool quit = quitKey(refreshMs, &stdinOpen);
      if (interrupted) {
        code = 130;  // the shell's code for a Ctrl-C
        break;
      }
      if (quit) break;
      if (!playerIsPlaying(player.get())) {
        // The song has ended: stop as the window does, then let the device play what is
        // already in its buffer.
        playerStop(player.get(), 0);
        audioLock();
        uint32_t endBytes = audioOutput.bytesWritten + deviceBufferBytes;
        audioUnlock();
        for (int waited = 0; waited < 1000 && !interrupted; waited += refreshMs) {
          if (static_cast<int32_t>(audioGetPosition() - endBytes) >= 0) break;
          showStatus(player.get(), clock);
          pauseMs(refreshMs);
        }
        break;
      }
      showStatus(player.get(), clock);
    }
    showStatus(player.get(), clock);
    std::printf("\n");
    playerStop(player.get(), 0);
  }
  audioClose();
#ifdef _WIN32
  std::signal(SIGINT, oldInt);
  std::signal(SIGTERM, oldTerm);
#else
  sigaction(SIGINT, &oldInt, nullptr);
  sigaction(SIGTERM, &oldTerm, nullptr);
#endif
  if (code != 0) std::fprintf(stderr, "copper-render: interrupted; the sound device is closed\n");
  return code;
}

}  // namespace copper
