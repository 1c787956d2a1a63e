// Windows side of the platform interface, on the C runtime's descriptors.
#include <windows.h>
#include <direct.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include "common/platform.h"

namespace copper {

// 0 until a signal arrives, then its number. The handler writes it; outputCommit and
// outputWriteFailure read it to drop the temporary and to say "interrupted".
std::atomic<int> platformInterrupt{0};

namespace {

std::string directoryOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  if (slash == std::string::npos) return ".";
  if (slash == 0) return path.substr(0, 1);
  return path.substr(0, slash);
}

std::string baseOf(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// platformRename gets a Windows error code where its callers expect errno, so the codes are mapped
// here; one not listed becomes EIO.
int errnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA: return EPIPE;
    default: return EIO;
  }
}

// The volume and file index name one file whatever the path to it.
FileIdentity identityOfHandle(HANDLE h) {
  FileIdentity id;
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return id;
  const DWORD type = GetFileType(h);
  // FILE_TYPE_UNKNOWN is returned both for a failed call and for a type that is merely unknown;
  // the last error tells them apart.
  if (type == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) return id;
  // A pipe or console ends up existing but neither regular nor a directory, which makes outputOpen
  // write it directly.
  id.exists = true;
  id.mode = 0666;
  BY_HANDLE_FILE_INFORMATION info;
  if (type == FILE_TYPE_DISK && GetFileInformationByHandle(h, &info)) {
    id.directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    id.regular = !id.directory;
    id.device = info.dwVolumeSerialNumber;
    // Two 32-bit halves make one number: high 1 and low 5 give 4294967301.
    id.inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    id.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) id.mode = 0444;
  }
  return id;
}

void onInterrupt(int sig) {
  platformInterrupt = sig;
  signal(sig, onInterrupt);  // the C runtime resets the handler before calling it
}

}  // namespace

FileIdentity platformIdentify(const std::string& path) {
  // Access 0 asks for attributes only and all sharing is allowed, so a file in use elsewhere can
  // still be identified. Without FILE_FLAG_BACKUP_SEMANTICS a directory could not be opened and
  // would seem not to exist.
  HANDLE h = CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  FileIdentity id = identityOfHandle(h);
  CloseHandle(h);
  return id;
}

FileIdentity platformIdentifyHandle(int handle) {
  return identityOfHandle(reinterpret_cast<HANDLE>(_get_osfhandle(handle)));
}

// Replacing a name replaces a link itself, so there is nothing to follow.
bool platformResolveLinks(const std::string& path, std::string* resolved, int*) {
  *resolved = path;
  return true;
}

// The process id and a running counter make the name: "out/a.wav" in process 4242 first tries
// "out/.a.wav.part-4242-1". Being in the target's directory, it can be renamed without crossing
// volumes.
int platformCreateTemp(const std::string& target, std::string* tempPath, uint32_t mode, int* error) {
  static unsigned counter = 0;
  const std::string stem = directoryOf(target) + "/." + baseOf(target) + ".part-" +
                           std::to_string(GetCurrentProcessId()) + "-";
  for (int tries = 0; tries < 1000; ++tries) {
    const std::string name = stem + std::to_string(++counter);
    const int fd = _open(name.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT,
                         (mode & 0200) ? _S_IREAD | _S_IWRITE : _S_IREAD);
    if (fd >= 0) {
      *tempPath = name;
      return fd;
    }
    // Only a name already taken is worth another number; other errors end the loop at once and
    // reach the caller.
    if (errno != EEXIST) break;
  }
  *error = errno;
  return -1;
}

int platformOpenForWriting(const std::string& path, int* error) {
  const int fd = _open(path.c_str(), _O_WRONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) *error = errno;
  return fd;
}

int platformOpenForReading(const std::string& path, int* error) {
  const int fd = _open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) *error = errno;
  return fd;
}

bool platformWrite(int handle, const void* data, size_t bytes, int* error) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (bytes > 0) {
    // _write returns an int, so a chunk is capped at 1 GiB to keep the count in range: 2.5 GiB
    // goes out as 1, 1 and 0.5.
    const unsigned chunk = bytes > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes);
    const int n = _write(handle, p, chunk);
    if (n < 0) {
      *error = errno;
      return false;
    }
    // No progress without an error would loop forever, so it is reported as a full disk.
    if (n == 0) {
      *error = ENOSPC;
      return false;
    }
    p += n;
    bytes -= static_cast<size_t>(n);
  }
  return true;
}

// May return less than asked, as for requests above 1 GiB, so callers loop as fileReadBounded
// does.
long long platformRead(int handle, void* data, size_t bytes, int* error) {
  const unsigned chunk = bytes > (1u << 30) ? (1u << 30) : static_cast<unsigned>(bytes);
  const int n = _read(handle, data, chunk);
  if (n < 0) *error = errno;
  return n;
}

bool platformSync(int handle, int* error) {
  if (_commit(handle) == 0 || GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(handle))) != FILE_TYPE_DISK)
    return true;  // pipes and devices cannot
  *error = errno;
  return false;
}

bool platformClose(int handle, int* error) {
  if (_close(handle) == 0) return true;
  *error = errno;
  return false;
}

bool platformRename(const std::string& from, const std::string& to, int* error) {
  if (MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  *error = errnoOf(GetLastError());
  return false;
}

void platformRemove(const std::string& path) { _unlink(path.c_str()); }

bool platformMakeDirectory(const std::string& path, std::string* message) {
  if (_mkdir(path.c_str()) == 0) return true;
  // Saved at once, as the calls below may change errno. EEXIST counts as success only when the
  // name is a directory.
  const int error = errno;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (error == EEXIST && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return true;
  *message = "cannot make the directory " + path + ": " + (error == EEXIST ? "a file is in the way" : std::strerror(error));
  return false;
}

bool platformIsTerminal(int handle) { return _isatty(handle) != 0; }

uint32_t platformDefaultFileMode() { return 0666u; }

std::string platformCurrentDirectory() {
  char buf[MAX_PATH + 1];
  const DWORD n = GetCurrentDirectoryA(sizeof buf, buf);
  // A buffer that is too small yields the size needed, which is above MAX_PATH, so that case gives
  // an empty string.
  return n == 0 || n > MAX_PATH ? std::string() : std::string(buf, n);
}

std::string platformErrorText(int error) { return std::strerror(error); }

bool platformMakeExecutable(int, int*) { return true; }

std::string platformProgramFile() {
  char buf[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, buf, sizeof buf);
  // Unlike GetCurrentDirectoryA, a path that does not fit is truncated and the buffer size
  // returned, hence >= here.
  return n == 0 || n >= sizeof buf ? std::string() : std::string(buf, n);
}

// Ctrl-C and Ctrl-Break; Windows has no hang-up signal and no broken-pipe signal.
void platformCatchInterrupts() {
  for (int sig : {SIGINT, SIGTERM, SIGBREAK}) signal(sig, onInterrupt);
}

// SIGINT, number 2, gives exit code 130. _exit runs no exit handlers and flushes no streams, so
// clean up before calling.
void platformExitBySignal(int sig) { _exit(128 + sig); }

bool platformBrokenPipe(int error) { return error == EPIPE; }

bool platformNoReader(int) { return false; }

bool platformHoldStandardOutput() { return true; }

}  // namespace copper
