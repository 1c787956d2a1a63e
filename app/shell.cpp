// Shell commands and loop, apart from the window toolkit.
#include "app/shell.h"
#include <emmintrin.h>
#include <cerrno>
#include "common/platform.h"

namespace copper {

Shell* shellCurrent = nullptr;

namespace {

#ifdef _WIN32
constexpr const char* pathSeparators = "\\/";
constexpr char shownSeparator = '\\';
#else
constexpr const char* pathSeparators = "/";
constexpr char shownSeparator = '/';
#endif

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

std::string shellExportText(bool ok, const WaveExportResult& result, const std::string& directory,
                            const char* fileName) {
  if (!ok) return "Not saved: " + shortReason(result) + "\n" + result.message;
  const size_t slash = directory.find_last_of(pathSeparators);
  const std::string last =
      slash == std::string::npos || slash + 1 == directory.size() ? directory : directory.substr(slash + 1);
  return "Saved in " + last + shownSeparator + "\n" + fileName + " was written into " + directory;
}

void shellInit(Shell* shell, ShellPlayer player, ShellView view) {
  shell->playOn = 0;
  shell->busy = 0;
  shell->player = player;
  shell->view = view;
}

static void playCommand(Shell* shell) {
  ShellPlayer& p = shell->player;
  if (shell->playOn == 1) {
    shell->playOn = 0;
    p.stop(p.user, 0);  // silent at once, release tails included
    shell->view.setPlayText(shell->view.user, "Play");
  } else {
    shell->playOn = 1;
    p.play(p.user, 0);  // always from the beginning
    p.setGain(p.user, 2.2f);
    shell->view.setPlayText(shell->view.user, "Stop");
  }
}

static void renderCommand(Shell* shell) {
  ShellPlayer& p = shell->player;
  if (p.isPlaying(p.user)) return;
  shell->view.setRenderText(shell->view.user, "Wait...");
  shellCurrent = shell;
  shell->busy = 1;
  // Runs here, on the window's thread: no other input is handled until it is done. A failed
  // export leaves the previous file as it was; the window says where the file went or why not.
  const bool ok = p.exportWave(p.user, shell->waveName, progressCallback);
  p.stop(p.user, 0);
  shell->view.setRenderText(shell->view.user, "Render Wave");
  const char* message = p.exportMessage ? p.exportMessage(p.user) : nullptr;
  if (message && shell->view.showMessage) shell->view.showMessage(shell->view.user, message, !ok);
  // A second click during a long render must not start it again.
  if (shell->view.drainInput) shell->view.drainInput(shell->view.user);
  shell->busy = 0;
}

void shellCommand(Shell* shell, ShellControl control) {
  if (shell->busy) return;
  if (control == controlPlay) playCommand(shell);
  else if (control == controlRender) renderCommand(shell);
}

void shellIdle(Shell* shell) {
  if (shell->playOn == 1 && !shell->player.isPlaying(shell->player.user)) shellCommand(shell, controlPlay);
}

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
  if (position < 0) position = 0;
  if (position > 100) position = 100;
  if (shellCurrent) shellCurrent->view.setProgress(shellCurrent->view.user, position);
  return 0;
}

}  // namespace copper
