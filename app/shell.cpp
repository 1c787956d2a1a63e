// Shell commands and loop, apart from the window toolkit.
#include "app/shell.h"
#include <emmintrin.h>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>
#include "common/platform.h"
#include "player/pcm16.h"

namespace copper {

// Turns button clicks and loop passes into calls on the player and the window, both reached
// through the function tables that shellInit stores. shellRun repeats shellLoopPass, which takes
// pending input or else runs the idle step; clicks enter at shellCommand and go on to the play or
// render command. A render runs to its end inside that command, with busy set and shellCurrent
// pointing at its shell so that progressCallback can find the bar. The text functions keep no
// state: they word messages, choose the export folder, shorten a line to the room it has and work
// out the scale.
Shell* shellCurrent = nullptr;

namespace {

#ifdef _WIN32
constexpr const char* pathSeparators = "\\/";
constexpr char shownSeparator = '\\';
#else
constexpr const char* pathSeparators = "/";
constexpr char shownSeparator = '/';
#endif

// The export's own error kinds are tested before the system's error number. A number without a
// case gets the platform's text, and 0 sends the reader to the message's whole text.
std::string shortReason(const WaveExportResult& r) {
  if (r.error == ExportError::interrupted) return "interrupted";
  if (r.error == ExportError::allocation) return "out of memory";
  switch (r.systemError) {
    case ENOSPC: return "disk full";
#ifdef EDQUOT
    case EDQUOT: return "over quota";
#endif
    case EROFS: return "read-only disk";
    case EACCES:
    case EPERM: return "no permission";
    case EFBIG: return "file too large";
    case ENOENT: return "no such folder";
    default: return r.systemError ? platformErrorText(r.systemError) : "see the message";
  }
}

}  // namespace

std::string shellShownFolder(const std::string& directory, const std::string& home) {
  std::string shown = directory;
#ifndef _WIN32
  // Home as "~", at a whole component only (/home/ann is not the start of /home/anna).
  std::string h = home;
  while (h.size() > 1 && h.back() == '/') h.pop_back();
  // With home "/home/ann/", h becomes "/home/ann" and "/home/ann/music" is shown as "~/music". A
  // home of "/" is left out, so the root folder keeps its own name.
  if (!h.empty() && h != "/" && directory.compare(0, h.size(), h) == 0 &&
      (directory.size() == h.size() || directory[h.size()] == '/')) {
    shown = "~" + directory.substr(h.size());
  }
#else
  (void)home;
#endif
  // An empty directory comes out as a lone separator. On Windows a closing slash of either kind
  // counts, so none is added after it.
  if (shown.empty() || std::string(pathSeparators).find(shown.back()) == std::string::npos) shown += shownSeparator;
  return shown;
}

ShellMessage shellExportText(bool ok, const WaveExportResult& result, const std::string& directory,
                             const std::string& home, const char* fileName, const std::string& note) {
  ShellMessage m;
  const std::string folder = shellShownFolder(directory, home);
  const std::string tail = note.empty() ? "" : " (" + note + ")";
  if (ok) {
    m.line = "Saved in " + folder;
    // The length of "Saved in ", as 13 below is that of "Not saved in ". These offsets must change
    // with their words, or shellFitLine shortens the wrong part of the line.
    m.folderAt = 9;
    m.whole = std::string(fileName) + " was written into " + directory + tail;
  } else {
    m.line = "Not saved in " + folder + ": " + shortReason(result);
    m.shortLine = "Not saved: " + shortReason(result);
    m.folderAt = 13;
    m.whole = result.message + tail;
    m.failed = true;
  }
  m.folderLength = folder.size();
  return m;
}

ShellMessage shellNoSoundText(const char* problem) {
  ShellMessage m;
  m.line = "No sound device to play on";
  // A null and an empty problem both get the general wording.
  m.whole = std::string("Play cannot sound: ") + (problem && *problem ? problem : "no sound device") +
            ". Render Wave still writes the wave file.";
  m.failed = true;
  return m;
}

ShellMessage shellNoSongText(const char* problem) {
  ShellMessage m;
  m.line = "The song is damaged";
  m.whole = std::string("The song joined to this player is damaged: ") +
            (problem && *problem ? problem : "it cannot be read") + ". It plays and writes nothing.";
  m.failed = true;
  return m;
}

ShellMessage shellBusyPlayingText() {
  ShellMessage m;
  m.line = "Playing: Stop, then Render";
  m.whole = "Render Wave renders the song from its beginning while it is not playing: click Stop first.";
  m.failed = true;
  return m;
}

// Tries candidates from the fullest to the shortest and returns the first that fits. A message
// that marks no folder (folderLength 0) goes straight to the cut at the right.
std::string shellFitLine(const ShellMessage& message, bool (*fits)(void* user, const std::string& line), void* user) {
  const std::string& line = message.line;
  if (fits(user, line)) return line;
  // The folder's first component and as many of its last ones as fit, the middle as "...".
  if (message.folderLength > 0 && message.folderAt + message.folderLength <= line.size()) {
    const std::string before = line.substr(0, message.folderAt);
    const std::string folder = line.substr(message.folderAt, message.folderLength);
    const std::string after = line.substr(message.folderAt + message.folderLength);
    std::vector<size_t> cuts;  // just after each separator but the last one
    for (size_t i = 0; i + 1 < folder.size(); ++i) {
      if (std::string(pathSeparators).find(folder[i]) != std::string::npos) cuts.push_back(i + 1);
    }
    // With fewer than two cuts there is no middle to drop. "/home/ann/music/wav/" has cuts 1, 6,
    // 10 and 16: the tries run from "/.../ann/music/wav/" down to "/.../wav/".
    if (cuts.size() >= 2) {
      const std::string head = folder.substr(0, cuts.front());
      for (size_t k = 1; k < cuts.size(); ++k) {
        const std::string shorter = before + head + "..." + shownSeparator + folder.substr(cuts[k]) + after;
        if (fits(user, shorter)) return shorter;
      }
    }
    if (!message.shortLine.empty() && fits(user, message.shortLine)) return message.shortLine;
    const std::string last = "..." + std::string(1, shownSeparator) + folder.substr(cuts.empty() ? 0 : cuts.back());
    if (fits(user, before + last + after)) return before + last + after;
  }
  // At least one character of a non-empty line stays, so the result can still be too wide when not
  // even that fits.
  std::string shown = line;
  while (shown.size() > 1 && !fits(user, shown + "...")) shown.pop_back();
  return shown + "...";
}

std::string shellUserDir(const std::string& userDirs, const char* key, const std::string& home) {
  // Lines of KEY="$HOME/relative" or KEY="/absolute"; '#' starts a comment.
  const std::string want = std::string(key) + "=\"";
  size_t at = 0;
  std::string found;
  while (at < userDirs.size()) {
    size_t end = userDirs.find('\n', at);
    if (end == std::string::npos) end = userDirs.size();
    std::string entry = userDirs.substr(at, end - at);
    at = end + 1;
    const size_t start = entry.find_first_not_of(" \t");
    // A comment line fails here too, since its first character is '#' and not the key.
    if (start == std::string::npos || entry.compare(start, want.size(), want) != 0) continue;
    const size_t valueAt = start + want.size();
    const size_t close = entry.find('"', valueAt);
    if (close == std::string::npos) continue;
    std::string value = entry.substr(valueAt, close - valueAt);
    // With home "/home/ann", "$HOME/Music" gives "/home/ann/Music". The character after $HOME is
    // checked so that "$HOMES/x" is not expanded; it is then skipped as a relative path. A skipped
    // line leaves an earlier find in place.
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/')) {
      if (home.empty()) continue;
      value = home + value.substr(5);
    } else if (value.empty() || value[0] != '/') {
      continue;
    }
    found = value;  // the last line for the key counts
  }
  return found;
}

// The note is filled only when another folder replaces the current one, so the message can explain
// the change.
ShellExportFolder shellExportFolder(const std::string& current, const std::string& userDirs,
                                    const std::string& home, bool (*canWrite)(const std::string& directory)) {
  if (!current.empty() && canWrite(current)) return {current, ""};
  const std::string why = current.empty() ? "the current folder is unknown"
                                          : "the current folder " + current + " cannot be written";
  const std::string music = shellUserDir(userDirs, "XDG_MUSIC_DIR", home);
  if (!music.empty() && canWrite(music)) return {music, why};
  if (!home.empty() && canWrite(home)) return {home, why};
  return {current, ""};  // nowhere better: the export says why it cannot write there
}

float shellScaleFromDpi(const char* dpi) {
  if (dpi == nullptr) return 1.0f;
  char* end = nullptr;
  const double value = std::strtod(dpi, &end);
  // No number at all, zero, a negative value and NaN all end here; the negated test is what
  // catches NaN.
  if (end == dpi || !(value > 0.0)) return 1.0f;
  // Rounds to the nearest quarter: 120 gives 5 quarters, 1.25, while 100 gives 4.17, rounded to 4
  // quarters, 1.0.
  double scale = std::nearbyint(value / 96.0 * 4.0) / 4.0;
  if (scale < 1.0) scale = 1.0;
  if (scale > 4.0) scale = 4.0;
  return static_cast<float>(scale);
}

// Halves round away from zero: 10 pixels at 1.25 are 12.5 and become 13.
int32_t shellScaled(int32_t pixels, float scale) {
  return static_cast<int32_t>(std::lround(static_cast<double>(pixels) * scale));
}

// Must run before the first command, since the three state fields have no initial values of their
// own. The song's names are left as they are.
void shellInit(Shell* shell, ShellPlayer player, ShellView view) {
  shell->playOn = 0;
  shell->busy = 0;
  shell->messageOn = 0;
  shell->player = player;
  shell->view = view;
}

// messageOn is set only when the view could show the message, so shellCommand never clears one
// that was not there.
static void showMessage(Shell* shell, const ShellMessage& message) {
  if (!shell->view.showMessage) return;
  shell->view.showMessage(shell->view.user, message);
  shell->messageOn = 1;
}

static void playCommand(Shell* shell) {
  ShellPlayer& p = shell->player;
  if (p.songProblem) {
    showMessage(shell, shellNoSongText(p.songProblem));
    return;
  }
  // Only a start is refused; a click that means Stop still goes through.
  if (shell->playOn == 0 && p.soundProblem) {
    // Nothing would render the song: say so rather than show "Stop" over silence.
    showMessage(shell, shellNoSoundText(p.soundProblem));
    return;
  }
  if (shell->playOn == 1) {
    shell->playOn = 0;
    p.stop(p.user, 0);  // silent at once, release tails included
    shell->view.setPlayText(shell->view.user, "Play");
  } else {
    shell->playOn = 1;
    p.play(p.user, 0);  // always from the beginning
    p.setGain(p.user, playGain);
    shell->view.setPlayText(shell->view.user, "Stop");
  }
}

static void renderCommand(Shell* shell) {
  ShellPlayer& p = shell->player;
  if (p.songProblem) {
    showMessage(shell, shellNoSongText(p.songProblem));
    return;
  }
  if (p.isPlaying(p.user)) {
    showMessage(shell, shellBusyPlayingText());
    return;
  }
  shell->view.setRenderText(shell->view.user, "Wait...");
  // Set before the export starts, because progressCallback gets nothing but the fraction. It keeps
  // pointing at this shell afterwards.
  shellCurrent = shell;
  shell->busy = 1;
  // Runs here, on the window's thread: no other input is handled until it is done. A failed
  // export leaves the previous file as it was; the window says where the file went or why not.
  p.exportWave(p.user, shell->waveName, progressCallback);
  p.stop(p.user, 0);
  shell->view.setRenderText(shell->view.user, "Render Wave");
  const ShellMessage* message = p.exportMessage ? p.exportMessage(p.user) : nullptr;
  if (message) showMessage(shell, *message);
  // A second click during a long render must not start it again.
  if (shell->view.drainInput) shell->view.drainInput(shell->view.user);
  // Cleared only after the queue is drained: shellCommand drops the queued clicks while busy is
  // still 1.
  shell->busy = 0;
}

// The old message is cleared before the command runs, so one that the command shows itself stays
// up.
void shellCommand(Shell* shell, ShellControl control) {
  if (shell->busy) return;
  // A message stands until the next click on a button.
  if (shell->messageOn && (control == controlPlay || control == controlRender)) {
    shell->messageOn = 0;
    if (shell->view.clearMessage) shell->view.clearMessage(shell->view.user);
  }
  if (control == controlPlay) playCommand(shell);
  else if (control == controlRender) renderCommand(shell);
}

// Going through shellCommand with playOn at 1 takes the Stop branch, which resets the state and
// the button text together.
void shellIdle(Shell* shell) {
  if (shell->playOn == 1 && !shell->player.isPlaying(shell->player.user)) shellCommand(shell, controlPlay);
}

// Idle work and the 15 ms sleep wait for a pass without input, so queued events are handled
// without delay. Escape is polled on every pass, busy or idle.
bool shellLoopPass(Shell* shell, const ShellLoop* loop) {
  if (!loop->handleEvent(loop->user)) {
    shellIdle(shell);
    loop->sleepMs(loop->user, 15);
  }
  return !loop->escapePressed(loop->user);
}

void shellRun(Shell* shell, const ShellLoop* loop) {
  while (shellLoopPass(shell, loop)) {
  }
}

int progressCallback(float fraction) {
  // Truncating conversion of the double product; out of range (an infinite fraction
  // from a song under one second) gives 0x80000000. The bar keeps to its range 0..100.
  int32_t position = _mm_cvttsd_si32(_mm_set_sd(static_cast<double>(fraction) * 100.0));
  // 0x80000000 is negative as an int32_t, so an out-of-range fraction leaves the bar at 0. A
  // fraction of 0.257 gives 25.
  if (position < 0) position = 0;
  if (position > 100) position = 100;
  if (shellCurrent) shellCurrent->view.setProgress(shellCurrent->view.user, position);
  return 0;
}

}  // namespace copper
