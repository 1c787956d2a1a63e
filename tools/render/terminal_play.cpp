// The terminal player: the song through the sound device, one status line, keys while it plays.
// The feeding thread renders through feedRender below, which counts the song position of every
// rendered frame; the status line maps the device's play position back onto those marks, so the
// bar and beat shown are the ones being heard.
#include "tools/render/terminal_play.h"
#ifdef _WIN32
#include <windows.h>
#include <io.h>
#else
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include "audio/audio_out.h"
#include "audio/heard_marks.h"
#include "player/pcm16.h"
#include "player/song_player.h"
#include "player/song_validate.h"

namespace copper {

double SongClock::tickToMs(uint32_t tick) const {
  double ms = 0;
  uint32_t at = 0, us = 500000;
  for (const Tempo& t : tempo) {
    if (t.tick >= tick) break;
    ms += double(t.tick - at) * us / ticksPerBeat / 1000.0;
    at = t.tick;
    us = t.usPerBeat;
  }
  return ms + double(tick - at) * us / ticksPerBeat / 1000.0;
}

uint32_t SongClock::msToTick(double ms) const {
  double left = ms;
  uint32_t at = 0, us = 500000;
  for (const Tempo& t : tempo) {
    const double span = double(t.tick - at) * us / ticksPerBeat / 1000.0;
    if (span > left) break;
    left -= span;
    at = t.tick;
    us = t.usPerBeat;
  }
  const double ticks = left * 1000.0 * ticksPerBeat / us;
  return uint32_t(std::min(double(at) + ticks, 4294967295.0));
}

bool songClockOf(const uint8_t* image, size_t size, SongClock* clock) {
  SongFacts facts;
  std::string error;
  if (!songValidate(image, size, &error, &facts)) return false;
  *clock = SongClock{};
  clock->ticksPerBeat = facts.ticksPerBeat ? facts.ticksPerBeat : 1;
  clock->beatTicks = clock->ticksPerBeat;
  for (const TempoFact& t : facts.tempo) clock->tempo.push_back({t.tick, t.usPerBeat ? t.usPerBeat : 1});
  if (!facts.tempo.empty() && facts.tempo[0].tick == 0 && facts.tempo[0].numerator &&
      (facts.tempo[0].denominator == 2 || facts.tempo[0].denominator == 4 || facts.tempo[0].denominator == 8 ||
       facts.tempo[0].denominator == 16)) {
    clock->beatsPerBar = facts.tempo[0].numerator;
    clock->beatTicks = std::max<uint32_t>(1, clock->ticksPerBeat * 4 / facts.tempo[0].denominator);
  }
  return true;
}

namespace {

constexpr int refreshMs = 100;
constexpr int barWidth = 30;
constexpr int meterWidth = 16;
constexpr float meterFloorDb = -48.0f;
// A key is heard one lead later. The device takes 512 frames (11.6 ms) at a time from the
// cursor on, so a lead of just that puts what a key changes into the device's read after next;
// the thread refills it within 3 ms of each read.
constexpr uint32_t playReadFrames = 512;
#ifdef _WIN32
// DirectSound's cursor moves on smoothly, but the thread's waits last a 15.6 ms timer tick.
constexpr uint32_t playLeadBytes = 8192;
#else
constexpr uint32_t playLeadBytes = 4 * playReadFrames;
#endif
constexpr uint32_t playPeriodMs = 3;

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

// Waits up to ms for key presses and gives them as a terminal would send them (Escape, the
// arrows' escape sequences, characters); 0 when none came. Without a console it just waits.
int readTerminal(int ms, bool* stdinOpen, char* b, int size) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  if (!*stdinOpen || in == nullptr || in == INVALID_HANDLE_VALUE || !GetConsoleMode(in, &mode)) {
    *stdinOpen = false;
    pauseMs(ms);
    return 0;
  }
  if (WaitForSingleObject(in, static_cast<DWORD>(ms)) != WAIT_OBJECT_0) return 0;
  INPUT_RECORD records[16];
  DWORD count = 0;
  if (!ReadConsoleInputA(in, records, 16, &count)) return 0;
  int n = 0;
  for (DWORD i = 0; i < count && n + 3 <= size; ++i) {
    const KEY_EVENT_RECORD& k = records[i].Event.KeyEvent;
    if (records[i].EventType != KEY_EVENT || !k.bKeyDown) continue;
    if (k.wVirtualKeyCode == VK_RIGHT || k.wVirtualKeyCode == VK_LEFT) {
      b[n++] = 0x1B;
      b[n++] = '[';
      b[n++] = k.wVirtualKeyCode == VK_RIGHT ? 'C' : 'D';
    } else if (k.uChar.AsciiChar != 0) {
      b[n++] = k.uChar.AsciiChar;
    }
  }
  return n;
}
#else
void pauseMs(int ms) { poll(nullptr, 0, ms); }

// The terminal's modes, kept where the signal handlers can reach them.
termios savedModes{}, rawModes{};
volatile std::sig_atomic_t rawActive = 0;

// Sets the terminal's modes from a signal handler. The shell may already have taken the
// terminal back (it sees the job stopped once the subshell around the player has stopped):
// from the background the change would stop the process with SIGTTOU, so that is ignored
// meanwhile.
void setModes(const termios* modes) {
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGTTOU, &ignore, &old);
  tcsetattr(STDIN_FILENO, TCSANOW, modes);
  sigaction(SIGTTOU, &old, nullptr);
}

void onSuspend(int) {
  // Ctrl-Z: the shell gets its terminal back as it left it, then the process stops as usual.
  if (rawActive) setModes(&savedModes);
  // The shell's "Stopped" on a line of its own (if the line cannot be written, no matter).
  const char newline = '\n';
  [[maybe_unused]] const ssize_t written = write(STDOUT_FILENO, &newline, 1);
  signal(SIGTSTP, SIG_DFL);
  raise(SIGTSTP);  // delivered once this handler returns
}

void onResume(int) {
  // fg: keys without Enter again (the shell set its own modes meanwhile). After bg the
  // terminal stays the shell's.
  signal(SIGTSTP, onSuspend);
  if (rawActive && tcgetpgrp(STDIN_FILENO) == getpgrp()) setModes(&rawModes);
}

// Nothing to do here: the signal ends the wait for keys, and the loop redraws the line at once
// at the new width.
void onResize(int) {}

// Keys without Enter and without echo while the song plays; put back however we leave, and
// again after a suspend and resume.
struct RawTerminal {
  bool active = false;
  struct sigaction oldSuspend{}, oldResume{}, oldResize{};
  RawTerminal() {
    struct sigaction action{};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onResize;  // no SA_RESTART: the wait for keys ends, the line is redrawn
    sigaction(SIGWINCH, &action, &oldResize);
    if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedModes) != 0) return;
    rawModes = savedModes;
    rawModes.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    rawModes.c_cc[VMIN] = 0;
    rawModes.c_cc[VTIME] = 0;
    active = tcsetattr(STDIN_FILENO, TCSANOW, &rawModes) == 0;
    rawActive = active;
    action.sa_handler = onSuspend;
    sigaction(SIGTSTP, &action, &oldSuspend);
    action.sa_handler = onResume;
    sigaction(SIGCONT, &action, &oldResume);
  }
  ~RawTerminal() {
    if (active) {
      sigaction(SIGTSTP, &oldSuspend, nullptr);
      sigaction(SIGCONT, &oldResume, nullptr);
      rawActive = 0;
      tcsetattr(STDIN_FILENO, TCSANOW, &savedModes);
    }
    sigaction(SIGWINCH, &oldResize, nullptr);
  }
  RawTerminal(const RawTerminal&) = delete;
  RawTerminal& operator=(const RawTerminal&) = delete;
};

// Waits up to ms for bytes from the terminal; 0 when none came. Once stdin has ended it is
// left alone.
int readTerminal(int ms, bool* stdinOpen, char* b, int size) {
  if (!*stdinOpen) {
    pauseMs(ms);
    return 0;
  }
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, ms) <= 0) return 0;
  ssize_t n = read(STDIN_FILENO, b, static_cast<size_t>(size));
  if (n <= 0) {
    *stdinOpen = false;
    return 0;
  }
  return static_cast<int>(n);
}
#endif

enum class Key { none, quit, pause, barBack, barForward, mute, solo, unmuteAll, help };

struct KeyPress {
  Key key;
  int channel;  // mute and solo
};

int channelKey(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Waits up to ms for keys and decodes them. An arrow key's sequence starts with Escape too,
// but arrives in one read with the rest; a lone Escape quits.
std::vector<KeyPress> readKeys(int ms, bool* stdinOpen, bool* soloNext) {
  std::vector<KeyPress> keys;
  char b[64];
  const int n = readTerminal(ms, stdinOpen, b, sizeof b);
  if (n <= 0) return keys;
  if (n == 1 && b[0] == 0x1B) return {{Key::quit, 0}};
  for (int i = 0; i < n; ++i) {
    const char c = b[i];
    if (c == 0x1B && i + 2 < n && (b[i + 1] == '[' || b[i + 1] == 'O')) {
      if (b[i + 2] == 'C') keys.push_back({Key::barForward, 0});
      if (b[i + 2] == 'D') keys.push_back({Key::barBack, 0});
      i += 2;
    } else if (c == 'q' || c == 'Q') {
      keys.push_back({Key::quit, 0});
    } else if (c == ' ') {
      keys.push_back({Key::pause, 0});
    } else if (c == 'S') {
      *soloNext = true;
    } else if (c == 'u') {
      keys.push_back({Key::unmuteAll, 0});
    } else if (c == 'h' || c == '?') {
      keys.push_back({Key::help, 0});
    } else if (channelKey(c) >= 0) {
      keys.push_back({*soloNext ? Key::solo : Key::mute, channelKey(c)});
      *soloNext = false;
    }
  }
  return keys;
}

// Shared with the feeding thread, under the feeding lock.
struct Feed {
  SongPlayer* player;
  uint64_t songFrame;  // song position of the next frame rendered
  bool loop;
  uint64_t loopStartFrame, loopEndFrame;
  int32_t loopStartMs;
  HeardMarks marks;
};

void addMark(Feed* f, uint32_t heardAt, bool jump) {
  heardMarksAdd(&f->marks, {heardAt, f->songFrame, playerIsPlaying(f->player) || f->player->playerState == ended, jump});
}

uint64_t msToFrames(int32_t ms) { return uint64_t(ms < 0 ? 0 : ms) * deviceRate / 1000; }
double frameMs(uint64_t frame) { return double(frame) * 1000.0 / deviceRate; }

// Starts the player at ms; the caller holds the feeding lock.
void startAt(Feed* f, int32_t ms) {
  playerPlay(f->player, ms);
  f->songFrame = msToFrames(ms);
}

// A jump the listener asked for (a seek, a reload), marked where the next refill will be heard;
// the caller holds the feeding lock.
void jumpTo(Feed* f, int32_t ms) {
  startAt(f, ms);
  addMark(f, audioOutput.bytesWritten + audioOutput.leadBytes, true);
}

void feedRender(void* user, float* buffer, uint32_t frames) {
  Feed* f = static_cast<Feed*>(user);
  // The refill's first byte is heard one lead after it is written.
  const uint32_t firstHeard = audioOutput.bytesWritten - 4 * frames + audioOutput.leadBytes;
  addMark(f, firstHeard, false);
  uint32_t done = 0;
  while (done < frames) {
    uint32_t n = frames - done;
    const bool playing = playerIsPlaying(f->player);
    if (f->loop && playing && f->loopEndFrame > f->songFrame) n = uint32_t(std::min<uint64_t>(n, f->loopEndFrame - f->songFrame));
    playerRender(f->player, buffer + 2 * size_t(done), n);
    done += n;
    if (playing || f->player->playerState == ended) f->songFrame += n;
    if (f->loop && (f->songFrame >= f->loopEndFrame || (playing && !playerIsPlaying(f->player)))) {
      startAt(f, f->loopStartMs);
      if (!playerIsPlaying(f->player)) f->loop = false;  // nothing to loop over
      addMark(f, firstHeard + 4 * done, false);
    }
  }
}

void formatTime(char* out, size_t size, uint32_t ms) {
  uint32_t s = ms / 1000;
  std::snprintf(out, size, "%u:%02u", s / 60, s % 60);
}

float deviceDb(float level) {
  float v = std::fabs(level) * playGain;
  if (!(v > 0.0f)) return meterFloorDb;
  float db = 20.0f * std::log10(v);
  return db < meterFloorDb ? meterFloorDb : db;
}

std::string meterBar(float db, int width) {
  const int lit = static_cast<int>((db - meterFloorDb) / -meterFloorDb * width + 0.5f);
  std::string out;
  for (int i = 0; i < width; ++i) out += i < lit ? '|' : '.';
  return out;
}

struct Status {
  uint32_t ms, totalMs;
  uint32_t bar, beat;
  float left, right;
  bool paused, looping;
  uint32_t muted;
};

// The status in at most width characters: position and what holds now (paused, looping, muted)
// first, then the level, the meters and the progress bar as far as there is room.
std::string statusLine(const Status& s, int width) {
  char elapsed[16], total[16];
  formatTime(elapsed, sizeof elapsed, s.ms);
  formatTime(total, sizeof total, s.totalMs);
  char core[64];
  std::snprintf(core, sizeof core, "bar %3u:%u  %s / %s", s.bar, s.beat, elapsed, total);
  std::string flags;
  if (s.paused) flags += "  paused";
  if (s.looping) flags += "  loop";
  if (s.muted) {
    flags += "  muted ";
    bool first = true;
    for (int c = 0; c < 16; ++c) {
      if (!(s.muted >> c & 1)) continue;
      if (!first) flags += ',';
      flags += std::to_string(c);
      first = false;
    }
  }
  const float dbL = deviceDb(s.left), dbR = deviceDb(s.right);
  char level[24];
  std::snprintf(level, sizeof level, "  %5.1f dB", dbL > dbR ? dbL : dbR);
  const int fixed = static_cast<int>(std::strlen(core) + flags.size());
  int room = width - fixed;
  const bool showLevel = room >= static_cast<int>(std::strlen(level));
  if (showLevel) room -= static_cast<int>(std::strlen(level));
  // Meters ("  L " + m + " R " + m) from 6 wide, then the bar ("  [" + b + "]") from 10.
  int meter = 0, progress = 0;
  if (room >= 7 + 2 * 6) {
    meter = 6;
    room -= 7 + 2 * 6;
  }
  if (room >= 4 + 10) {
    progress = 10;
    room -= 4 + 10;
  }
  while (meter > 0 && meter < meterWidth && room >= 2) {
    ++meter;
    room -= 2;
  }
  if (progress > 0) {
    progress += std::min(room, barWidth - progress);
  }
  std::string line = core;
  if (progress > 0) {
    int done = s.totalMs ? static_cast<int>(static_cast<uint64_t>(s.ms) * progress / s.totalMs) : progress;
    if (done > progress) done = progress;
    line += "  [" + std::string(static_cast<size_t>(done), '#') + std::string(static_cast<size_t>(progress - done), '-') + "]";
  }
  if (meter > 0) line += "  L " + meterBar(dbL, meter) + " R " + meterBar(dbR, meter);
  if (showLevel) line += level;
  line += flags;
  if (width > 0 && static_cast<int>(line.size()) > width) line.resize(static_cast<size_t>(width));
  return line;
}

// The status goes to the terminal: standard output when it is one, else standard error when
// that is; into a pipe or a file goes none.
FILE* statusStream() {
#ifdef _WIN32
  if (_isatty(_fileno(stdout))) return stdout;
  if (_isatty(_fileno(stderr))) return stderr;
#else
  if (isatty(STDOUT_FILENO)) return stdout;
  if (isatty(STDERR_FILENO)) return stderr;
#endif
  return nullptr;
}

int terminalWidth(FILE* stream) {
#ifdef _WIN32
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (GetConsoleScreenBufferInfo(handle, &info)) return info.srWindow.Right - info.srWindow.Left + 1;
#else
  winsize size{};
  if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

// One line, redrawn in place: one column short of the width (a full line would wrap at its
// end on some terminals) and cleared to its end, so nothing stale stays behind it.
void drawStatus(const Status& s) {
  FILE* out = statusStream();
  if (out == nullptr) return;
  const int width = terminalWidth(out) - 1;
  const std::string line = statusLine(s, width);
#ifdef _WIN32
  std::fprintf(out, "\r%s%s", line.c_str(), std::string(static_cast<size_t>(std::max(0, width - int(line.size()))), ' ').c_str());
#else
  std::fprintf(out, "\r%s\x1b[K", line.c_str());
#endif
  std::fflush(out);
}

// Clears the status line, so that other text starts at the left of an empty line.
void clearStatus() {
  FILE* out = statusStream();
  if (out == nullptr) return;
#ifdef _WIN32
  std::fprintf(out, "\r%s\r", std::string(static_cast<size_t>(std::max(0, terminalWidth(out) - 1)), ' ').c_str());
#else
  std::fprintf(out, "\r\x1b[K");
#endif
  std::fflush(out);
}

constexpr const char* keyHelp =
    "keys: space pause, left/right a bar back/on, 0-9 a-f mute a channel,\n"
    "      S and a channel solo it, u unmute all, h or ? these keys, q or Escape stop\n";

void printKeys() {
  clearStatus();
  std::fputs(keyHelp, stdout);
  std::fflush(stdout);
}

struct Session {
  std::unique_ptr<SongPlayer> player;
  std::vector<uint8_t> image;
  SongClock clock;
  Feed feed{};
  PlayOptions options;
  bool paused = false;
  double pausedMs = 0;
  uint32_t muted = 0;

  int32_t passageStartMs() const {
    if (options.startTick >= 0) return msAtOrAfter(uint32_t(options.startTick));
    return options.startMs >= 0 ? int32_t(options.startMs) : options.fromMs;
  }
  // The loop's bounds from the current song; the caller holds the feeding lock.
  void setLoop() {
    feed.loop = options.loop;
    feed.loopStartMs = passageStartMs();
    feed.loopStartFrame = msToFrames(feed.loopStartMs);
    feed.loopEndFrame = options.endTick >= 0 ? msToFrames(int32_t(clock.tickToMs(uint32_t(options.endTick))))
                        : options.endMs >= 0 ? msToFrames(int32_t(options.endMs))
                                             : uint64_t(player->lengthFrames) + 1;
  }
  // The song time being heard, in milliseconds not cut to whole ones: the bar and beat come
  // from it.
  double heardMs() { return songMs(heardMarksFrame); }
  // Where a key acts from: the song time being heard, or a jump's target until it is heard (a
  // jump is heard one lead later).
  double keyMs() { return songMs(heardMarksKeyFrame); }
  double songMs(uint64_t (*frameAt)(const HeardMarks&, uint32_t, uint64_t)) {
    if (paused) return pausedMs;
    const uint32_t position = audioGetPosition();
    audioLock();
    const uint64_t frame = frameAt(feed.marks, position, feed.songFrame);
    audioUnlock();
    return std::min(frameMs(frame), double(player->lengthMs));
  }
  void show() {
    Status s{};
    const double ms = heardMs();
    s.ms = uint32_t(ms);
    s.totalMs = player->lengthMs;
    const uint32_t tick = clock.msToTick(ms);
    s.bar = tick / clock.barTicks() + 1;
    s.beat = tick % clock.barTicks() / clock.beatTicks + 1;
    audioLock();  // the feeding thread writes the meter and may end the loop while it renders
    synthGetMasterMeter(&player->synth, &s.left, &s.right);
    s.looping = feed.loop;
    audioUnlock();
    s.paused = paused;
    s.muted = muted;
    drawStatus(s);
  }
  void showFinal() {
    const double ms = heardMs();
    char elapsed[16], total[16];
    formatTime(elapsed, sizeof elapsed, uint32_t(ms));
    formatTime(total, sizeof total, player->lengthMs);
    const uint32_t tick = clock.msToTick(ms);
    std::printf("stopped at bar %u:%u, %s / %s\n", tick / clock.barTicks() + 1, tick % clock.barTicks() / clock.beatTicks + 1,
                elapsed, total);
  }
  void seekMs(int32_t ms) {
    if (ms < 0) ms = 0;
    if (paused) {
      pausedMs = ms;
      return;
    }
    audioLock();
    jumpTo(&feed, ms);
    audioUnlock();
  }
  void seekBars(int bars) {
    const uint32_t tick = clock.msToTick(keyMs());
    int64_t bar = int64_t(tick / clock.barTicks());
    // Back from inside a bar goes to its start first, as a transport's rewind does.
    if (bars < 0 && tick % clock.barTicks() > clock.beatTicks / 2) bar += 1;
    bar = std::max<int64_t>(0, bar + bars);
    seekMs(msAtOrAfter(uint32_t(std::min<int64_t>(bar * clock.barTicks(), 0xFFFFFFFFLL))));
  }
  // The first whole millisecond at or after the tick: a position in milliseconds cut down
  // would map back to the tick before it, and the next step would start from there.
  int32_t msAtOrAfter(uint32_t tick) const {
    double ms = std::ceil(clock.tickToMs(tick));
    while (ms < 2147483647.0 && clock.msToTick(frameMs(msToFrames(int32_t(ms)))) < tick) ms += 1;
    return int32_t(std::min(ms, 2147483647.0));
  }
  void togglePause() {
    if (paused) {
      paused = false;
      seekMs(int32_t(pausedMs));
    } else {
      pausedMs = keyMs();
      paused = true;
      playerStop(player.get(), 0);
    }
  }
  void setMuted(uint32_t mask) {
    muted = mask;
    audioLock();
    synthSetMutedChannels(&player->synth, mask);  // a reload keeps it
    audioUnlock();
  }
  // A new version of the song: at the bar and beat being heard, or from the passage's start
  // once the old one had ended.
  bool reload(std::vector<uint8_t> next, bool ended) {
    SongClock nextClock;
    if (!songClockOf(next.data(), next.size(), &nextClock)) {
      clearStatus();
      std::fprintf(stderr, "copper-render: the new version is not a valid song image; still playing the last one\n");
      return false;
    }
    const uint32_t tick = clock.msToTick(keyMs());
    audioLock();
    if (!playerOpen(player.get(), next.data(), deviceRate)) {
      // Opening stopped the player: the last version again, from where the listener is.
      playerOpen(player.get(), image.data(), deviceRate);
      if (!ended) resumeAt(msAtOrAfter(tick));
      audioUnlock();
      clearStatus();
      std::fprintf(stderr, "copper-render: the player refused the new version; still playing the last one\n");
      return false;
    }
    image.swap(next);
    clock = nextClock;
    setLoop();
    resumeAt(ended ? passageStartMs() : msAtOrAfter(tick));
    audioUnlock();
    return true;
  }
  // The caller holds the feeding lock.
  void resumeAt(int32_t ms) {
    if (paused) pausedMs = uint32_t(ms);
    else jumpTo(&feed, ms);
  }
  // False for the keys that stop playing. Once the song has ended, space plays it again.
  bool apply(const KeyPress& k, bool* ended) {
    switch (k.key) {
      case Key::quit: return false;
      case Key::pause:
        if (*ended) {
          *ended = false;
          seekMs(passageStartMs());
        } else {
          togglePause();
        }
        break;
      case Key::barBack: seekBars(-1); *ended = false; break;
      case Key::barForward: seekBars(1); *ended = false; break;
      case Key::mute: setMuted(muted ^ (1u << k.channel)); break;
      case Key::solo: setMuted(muted == ~(1u << k.channel) ? 0u : ~(1u << k.channel)); break;
      case Key::unmuteAll: setMuted(0); break;
      case Key::help: printKeys(); break;
      case Key::none: break;
    }
    return true;
  }
  // The song's files changed: the new version, or the reason it did not compile.
  void pollWatch(bool* ended) {
    std::vector<uint8_t> next;
    std::string error;
    const int changed = options.watch.poll(options.watch.user, &next, &error);
    if (changed < 0) {
      clearStatus();
      std::fprintf(stderr, "%s\nstill playing the last version that compiled\n", error.c_str());
    } else if (changed > 0 && reload(std::move(next), *ended)) {
      *ended = false;
      clearStatus();
      std::fprintf(stderr, "reloaded (%s): playing the new version from bar %u\n", error.c_str(),
                   clock.msToTick(keyMs()) / clock.barTicks() + 1);
    }
  }
  // The song has ended: stop as the window does, then let the device play what is already in
  // its buffer (up to a second).
  void drainEnd() {
    playerStop(player.get(), 0);
    audioLock();
    uint32_t endBytes = audioOutput.bytesWritten + audioOutput.leadBytes;
    audioUnlock();
    for (int waited = 0; waited < 1000 && !interrupted; waited += refreshMs) {
      if (static_cast<int32_t>(audioGetPosition() - endBytes) >= 0) break;
      show();
      pauseMs(refreshMs);
    }
  }
  // Plays until a key or the end stops it (with a loop or a watch: until a key); the exit code.
  int play() {
    RawTerminal terminal;
    audioLock();
    feed.player = player.get();
    audioOutput.callback = feedRender;
    audioOutput.user = &feed;
    setLoop();
    startAt(&feed, passageStartMs());
    audioSetGain(playGain);
    audioUnlock();
    std::printf("Playing %s\n", passageStartMs() > 0 ? "from the given position" : "the song");
    if (statusStream()) std::fputs(keyHelp, stdout);
    const bool staysOpen = options.loop || options.watch.poll;
    bool stdinOpen = true, soloNext = false, ended = false;
    int code = 0;
    bool playing = true;
    while (playing) {
      for (const KeyPress& k : readKeys(refreshMs, &stdinOpen, &soloNext)) playing = apply(k, &ended) && playing;
      if (interrupted) {
        code = 130;  // the shell's code for a Ctrl-C
        break;
      }
      if (!playing) break;
      if (options.watch.poll) pollWatch(&ended);
      if (!ended && !paused && !playerIsPlaying(player.get())) {
        drainEnd();
        if (!staysOpen) break;
        ended = true;
        clearStatus();
        std::printf("the song has ended: space plays it again, q stops\n");
      }
      show();
    }
    show();
    // Where it stopped: after the status line on a terminal, as the one line of it elsewhere.
    if (statusStream() == stdout) std::printf("\n");
    else showFinal();
    playerStop(player.get(), 0);
    return code;
  }
};

// SIGINT and SIGTERM end the playing loop instead of the process, for as long as it lives.
struct SignalCatch {
#ifdef _WIN32
  void (*oldInt)(int) = std::signal(SIGINT, onSignal);
  void (*oldTerm)(int) = std::signal(SIGTERM, onSignal);
  SignalCatch() = default;
  ~SignalCatch() {
    std::signal(SIGINT, oldInt);
    std::signal(SIGTERM, oldTerm);
  }
#else
  struct sigaction oldInt{}, oldTerm{};
  SignalCatch() {
    struct sigaction action{};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
  }
  ~SignalCatch() {
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
  }
#endif
  SignalCatch(const SignalCatch&) = delete;
  SignalCatch& operator=(const SignalCatch&) = delete;
};

}  // namespace

int terminalPlay(std::vector<uint8_t> image, const PlayOptions& options) {
  Session s;
  s.options = options;
  s.image = std::move(image);
  if (!songClockOf(s.image.data(), s.image.size(), &s.clock)) {
    std::fprintf(stderr, "copper-render: the song image is not valid, nothing to play\n");
    return 1;
  }
  // Value-initialised: the player must be all zero before its first playerOpen.
  s.player = std::make_unique<SongPlayer>();
  AudioSetup setup;
  setup.deviceName = options.deviceName.empty() ? nullptr : options.deviceName.c_str();
  setup.leadBytes = playLeadBytes;
  setup.periodMs = playPeriodMs;
  setup.deviceReadFrames = playReadFrames;
  if (!audioOpen(&audioOutput, s.player.get(), s.image.data(), 0, setup)) {
    std::fprintf(stderr, "copper-render: no sound device, cannot play (%s)\n", audioOutput.device.error);
    if (setup.deviceName) std::fprintf(stderr, "copper-render: --list-devices lists the devices there are\n");
    audioClose();
    return 1;
  }
  if (s.player->isOpen != 1) {
    std::fprintf(stderr, "copper-render: the song image was rejected, nothing to play\n");
    audioClose();
    return 1;
  }

  int code;
  {
    SignalCatch signals;
    code = s.play();
    audioClose();
  }
  if (code != 0) std::fprintf(stderr, "copper-render: interrupted; the sound device is closed\n");
  return code;
}

}  // namespace copper
