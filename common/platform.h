// The few operating-system calls the output files and the interrupt handling need, behind
// one small interface so that another system's variant can sit beside platform_posix.cpp.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace copper {

// Identity of an existing file, for telling whether two names are one file.
struct FileIdentity {
  bool exists = false;
  bool regular = false;
  bool directory = false;
  uint64_t device = 0, inode = 0;
  uint32_t mode = 0;  // permission bits
  uint64_t size = 0;
};

FileIdentity platformIdentify(const std::string& path);  // follows links
FileIdentity platformIdentifyHandle(int handle);
// The file a name finally refers to, through every symbolic link, even when the last one
// dangles; false when the links loop or cannot be read.
bool platformResolveLinks(const std::string& path, std::string* resolved, int* error);

// A new, uniquely named file beside `target` in its directory, whatever the length of its name;
// temporaries of the same target that a killed writer left are removed first. -1 and errno on
// failure.
int platformCreateTemp(const std::string& target, std::string* tempPath, uint32_t mode, int* error);
// Opens an existing file that is not a regular one (a device, a pipe) for writing.
int platformOpenForWriting(const std::string& path, int* error);
int platformOpenForReading(const std::string& path, int* error);
// Writes everything; false with the error on failure. An interrupt that arrives while the
// call waits ends it with EINTR, so a stalled reader cannot hold the program.
bool platformWrite(int handle, const void* data, size_t bytes, int* error);
// Reads up to bytes; returns the count (0 at the end) or -1 with the error.
long long platformRead(int handle, void* data, size_t bytes, int* error);
bool platformSync(int handle, int* error);  // to the disk before the rename
bool platformClose(int handle, int* error);
bool platformRename(const std::string& from, const std::string& to, int* error);
void platformRemove(const std::string& path);
// Makes the directory unless it exists; false with a message.
bool platformMakeDirectory(const std::string& path, std::string* message);
bool platformIsTerminal(int handle);
// False when standard output is closed; it is then opened on an empty sink, so that no file
// opened later takes its number.
bool platformHoldStandardOutput();
uint32_t platformDefaultFileMode();
std::string platformCurrentDirectory();  // empty when it cannot be read  // what a new file gets (the creation mask applied)
std::string platformErrorText(int error);
// The running program's own file (empty when it cannot be found).
std::string platformProgramFile();
// Lets whoever may read the open file run it too (nothing to do where no such bit exists).
bool platformMakeExecutable(int handle, int* error);

constexpr int standardOutput = 1;
constexpr int standardError = 2;

// SIGINT, SIGTERM and SIGHUP set platformInterrupt to the signal's number and interrupt a
// waiting write; a closed pipe becomes a write error (EPIPE) instead of ending the process.
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");
extern std::atomic<int> platformInterrupt;
void platformCatchInterrupts();
// Ends the process as that signal would have, after the caller has cleaned up.
[[noreturn]] void platformExitBySignal(int signal);
bool platformBrokenPipe(int error);
// The open of a named pipe failed because no process reads it.
bool platformNoReader(int error);

}  // namespace copper
