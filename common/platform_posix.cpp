// POSIX side of the platform interface.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <climits>
#include <cstring>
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

int platformCreateTemp(const std::string& target, std::string* tempPath, uint32_t mode, int* error) {
  std::string name = directoryOf(target) + "/." + baseOf(target) + ".part-XXXXXX";
  std::vector<char> buf(name.begin(), name.end());
  buf.push_back('\0');
  const int fd = mkostemp(buf.data(), O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return -1;
  }
  *tempPath = buf.data();
  fchmod(fd, mode);  // mkstemp gives 0600; the finished file gets what a new file would
  return fd;
}

int platformOpenForWriting(const std::string& path, int* error) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) *error = errno;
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

uint32_t platformDefaultFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666u & ~static_cast<uint32_t>(mask);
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

}  // namespace copper
