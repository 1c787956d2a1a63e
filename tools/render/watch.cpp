// Loading and watching the files of a song for copper-render.
#include "tools/render/watch.h"
#include <sys/stat.h>
#include <chrono>
#include "compiler/compile.h"
#include "data/builtin_song.h"
#include "player/song_container.h"
#include "player/song_validate.h"

namespace copper {

namespace {

// Loads the files of a song and notices when they change on disk by comparing stat results.
// songWatchInit must run first, because it records the stamps that songWatchPoll compares against.
// Each poll takes new stamps, waits until two polls in a row agree, then hands the work to
// songSourceLoad. A path that stat fails on gets one fixed stamp, so a file that stays missing
// compares equal from poll to poll.
FileStamp stampOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return FileStamp{false, 0, 0, 0, 0};
#ifdef _WIN32
  // Whole seconds only: the C runtime's stat has no finer time.
  return FileStamp{true, st.st_dev, st.st_ino, int64_t(st.st_size), int64_t(st.st_mtime) * 1000000000};
#else
  return FileStamp{true, st.st_dev, st.st_ino, int64_t(st.st_size),
                   int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
#endif
}

std::vector<FileStamp> stampsOf(const std::vector<std::string>& paths) {
  std::vector<FileStamp> out;
  for (const std::string& p : paths) out.push_back(stampOf(p));
  return out;
}

}  // namespace

bool songSourceLoad(const SongSource& source, std::vector<uint8_t>* image, std::string* report, std::string* error) {
  report->clear();
  std::vector<uint8_t> bytes;
  // What cannot be read, and every image, goes through the image reader and its messages.
  if (!readFileBytes(source.songPath, bytes, *error) || songFileKind(source.songPath, bytes) == SongFileKind::image) {
    if (!songReadImage(source.songPath, image, error)) return false;
    // A file that fails already in an image's first sections is no image at all (a damaged
    // image fails further in, and says where).
    std::string why;
    if (!songValidate(image->data(), image->size(), &why, nullptr) &&
        (why.rfind("header ", 0) == 0 || why.rfind("tempo map ", 0) == 0)) {
      *error = source.songPath + " is not a song image, source or MIDI file (read as an image: " + why + ")";
      return false;
    }
    return true;
  }
  return songCompileFile(source.songPath, source.bankPath, builtinSong, builtinSongSize, *image, *report, *error);
}

void songWatchInit(SongWatch* watch, const SongSource& source) {
  watch->source = source;
  watch->paths = {source.songPath};
  if (!source.bankPath.empty()) watch->paths.push_back(source.bankPath);
  watch->stamps = stampsOf(watch->paths);
  // Both lists start equal, so polls return 0 until a file differs from its state here; the first
  // load is the caller's.
  watch->seen = watch->stamps;
  watch->changing = false;
}

int songWatchPoll(void* user, std::vector<uint8_t>* image, std::string* error) {
  SongWatch* w = static_cast<SongWatch*>(user);
  const std::vector<FileStamp> now = stampsOf(w->paths);
  const bool settled = now == w->seen;
  w->seen = now;
  // With a save between polls 1 and 2, poll 2 sees new stamps but returns 0, and poll 3 finds them
  // unchanged and compiles.
  if (now == w->stamps || !settled) return 0;
  // Stored before compiling, so a version that fails is reported once and not retried on every
  // poll, while a write during the compile still counts as a new change.
  w->stamps = now;
  // s must stay a reference into now: its address gives the index of the matching path.
  for (const FileStamp& s : now)
    if (!s.exists) {
      *error = "copper-render: a file of the song is missing (" + w->paths[size_t(&s - now.data())] + ")";
      return -1;
    }
  const auto start = std::chrono::steady_clock::now();
  std::string report;
  const bool ok = songSourceLoad(w->source, image, &report, error);
  w->lastCompileMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  if (ok) *error = "compiled in " + std::to_string(int(w->lastCompileMs + 0.5)) + " ms";
  return ok ? 1 : -1;
}

}  // namespace copper
