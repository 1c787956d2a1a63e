// POSIX side of the platform interface.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>
#include "common/platform.h"

namespace copper {

std::atomic<int> platformInterrupt{0};

namespace {

FileIdentity identityOf(const struct stat& st) {
  FileIdentity id;
  id.exists = true;
  id.regular = S_ISREG(st.st_mode);
  id.directory = S_ISDIR(st.st_mode);
  id.device = st.st_dev;
  id.inode = st.st_ino;
  id.mode = st.st_mode & 07777;
  id.size = static_cast<uint64_t>(st.st_size);
  return id;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void onInterrupt(int sig) { platformInterrupt.store(sig); }

}  // namespace

FileIdentity platformIdentify(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return {};
  return identityOf(st);
}

FileIdentity platformIdentifyHandle(int handle) {
  struct stat st;
  if (fstat(handle, &st) != 0) return {};
  return identityOf(st);
}

bool platformResolveLinks(const std::string& path, std::string* resolved, int* error) {
  std::string p = path;
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      *resolved = p;
      return true;
    }
    std::vector<char> buf(PATH_MAX + 1);
    const ssize_t n = readlink(p.c_str(), buf.data(), PATH_MAX);
    if (n < 0) {
      *error = errno;
      return false;
    }
    const std::string link(buf.data(), static_cast<size_t>(n));
    p = link[0] == '/' ? link : directoryOf(p) + "/" + link;
  }
  *error = ELOOP;
  return false;
}

namespace {

constexpr size_t nameLimit = 255;          // bytes of one name in a directory
constexpr char tempTail[] = ".part-";      // then six characters of mkostemp
constexpr size_t tempExtra = 1 + 6 + 6;    // the leading dot, the tail and the six

// ".NAME.part-" for the temporaries of NAME. A name too long to take the 13 bytes keeps its
// first bytes (cut before a UTF-8 continuation byte) and a hash of the whole one, so that each
// target still has temporaries of its own.
std::string tempPrefix(const std::string& base) {
  if (base.size() + tempExtra <= nameLimit) return "." + base + tempTail;
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : base) h = (h ^ c) * 1099511628211ull;
  char hash[16];
  const int hashBytes = std::snprintf(hash, sizeof hash, "~%08x", static_cast<unsigned>(h ^ (h >> 32)));
  size_t keep = nameLimit - tempExtra - static_cast<size_t>(hashBytes);
  while (keep > 0 && (static_cast<unsigned char>(base[keep]) & 0xC0) == 0x80) keep--;
  return "." + base.substr(0, keep) + hash + tempTail;
}

// Removes the temporaries a killed writer of the same target left: ours (same owner, regular),
// named as ours, older than a few seconds, and locked by no process. Every writer holds a lock
// on its temporary until it closes it, so a render in progress keeps its own.
void removeStaleTemps(const std::string& directory, const std::string& prefix) {
  DIR* d = opendir(directory.c_str());
  if (d == nullptr) return;
  const time_t now = time(nullptr);
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string path = directory + "/" + name;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) continue;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() && now - st.st_mtime >= 5 &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      unlink(path.c_str());
    }
    close(fd);
  }
  closedir(d);
}

}  // namespace

int platformCreateTemp(const std::string& target, std::string* tempPath, uint32_t mode, int* error) {
  const std::string directory = directoryOf(target);
  const std::string prefix = tempPrefix(baseOf(target));
  removeStaleTemps(directory, prefix);
  std::string name = directory + "/" + prefix + "XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  flock(fd, LOCK_EX | LOCK_NB);  // released when the file closes, by the system on a kill too
  *tempPath = buf.data();
  fchmod(fd, mode);  // mkstemp gives 0600; the finished file gets what a new file would
  return fd;
}

int platformOpenForWriting(const std::string& path, int* error) {
  // Non-blocking, so a named pipe with no reader is refused at once (ENXIO) instead of holding
  // the open forever; cleared again for the writes.
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

int platformOpenForReading(const std::string& path, int* error) {
  // Non-blocking, so a named pipe cannot hold the open; cleared again for the reads.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool platformWrite(int handle, const void* data, size_t bytes, int* error) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    // A signal that cut a write short returns the count written, not EINTR: the next write
    // would wait on a stalled reader for good.
    if (platformInterrupt) {
      *error = EINTR;
      return false;
    }
    const ssize_t n = write(handle, p, bytes);
    if (n < 0) {
      if (errno == EINTR && !platformInterrupt) continue;
      *error = errno;
      return false;
    }
    if (n == 0) {
      *error = ENOSPC;
      return false;
    }
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

long long platformRead(int handle, void* data, size_t bytes, int* error) {
  for (;;) {
    const ssize_t n = read(handle, data, bytes);
    if (n >= 0) return n;
    if (errno == EINTR && !platformInterrupt) continue;
    *error = errno;
    return -1;
  }
}

bool platformSync(int handle, int* error) {
  if (fsync(handle) == 0 || errno == EINVAL || errno == EROFS) return true;  // pipes and devices cannot
  *error = errno;
  return false;
}

bool platformClose(int handle, int* error) {
  if (close(handle) == 0) return true;
  *error = errno;
  return false;
}

bool platformRename(const std::string& from, const std::string& to, int* error) {
  if (rename(from.c_str(), to.c_str()) == 0) return true;
  *error = errno;
  return false;
}

void platformRemove(const std::string& path) { unlink(path.c_str()); }

bool platformMakeDirectory(const std::string& path, std::string* message) {
  if (mkdir(path.c_str(), 0777) == 0) return true;
  const int error = errno;
  struct stat st;
  if (error == EEXIST && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  *message = "cannot make the directory " + path + ": " + (error == EEXIST ? "a file is in the way" : std::strerror(error));
  return false;
}

bool platformIsTerminal(int handle) { return isatty(handle) == 1; }

bool platformHoldStandardOutput() {
  if (fcntl(standardOutput, F_GETFD) != -1 || errno != EBADF) return true;
  const int fd = open("/dev/null", O_WRONLY);
  if (fd >= 0 && fd != standardOutput) {
    dup2(fd, standardOutput);
    close(fd);
  }
  return false;
}

// The creation mask, read without changing it where the system tells it (Linux since 4.7);
// otherwise umask() must set it to read it, which is done once, before any caller could race
// another and leave the process with a mask of 0.
uint32_t platformDefaultFileMode() {
  static const uint32_t mode = [] {
    mode_t mask = 0;
    bool known = false;
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
      char line[256];
      unsigned value = 0;
      while (!known && std::fgets(line, sizeof line, f)) known = std::sscanf(line, "Umask: %o", &value) == 1;
      std::fclose(f);
      mask = static_cast<mode_t>(value);
    }
    if (!known) {
      mask = umask(0);
      umask(mask);
    }
    return 0666u & ~static_cast<uint32_t>(mask);
  }();
  return mode;
}

std::string platformCurrentDirectory() {
  std::vector<char> buf(PATH_MAX + 1);
  return getcwd(buf.data(), buf.size()) ? std::string(buf.data()) : std::string();
}

std::string platformErrorText(int error) { return std::strerror(error); }

// Opening the link opens the program's file itself, even after it was renamed.
std::string platformProgramFile() { return "/proc/self/exe"; }

bool platformMakeExecutable(int handle, int* error) {
  struct stat st;
  if (fstat(handle, &st) != 0 || fchmod(handle, (st.st_mode & 07777) | (st.st_mode & 0444) >> 2) != 0) {
    *error = errno;
    return false;
  }
  return true;
}

void platformCatchInterrupts() {
  struct sigaction sa {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a write that waits on a stalled reader returns
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
  signal(SIGPIPE, SIG_IGN);
}

void platformExitBySignal(int sig) {
  signal(sig, SIG_DFL);
  raise(sig);
  _exit(128 + sig);
}

bool platformBrokenPipe(int error) { return error == EPIPE; }

bool platformNoReader(int error) { return error == ENXIO; }

}  // namespace copper
