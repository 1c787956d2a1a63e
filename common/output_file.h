// Writing an output file without ever losing the previous one: the bytes go to a uniquely
// named temporary file in the target's directory, which replaces the target only once it is
// complete and on the disk. "-" (or a name for standard output) writes to standard output.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace copper {

struct OutputFile {
  int handle = -1;
  bool toStdout = false;
  bool direct = false;      // an existing device or pipe, written in place
  std::string name;         // as the user gave it
  std::string target;       // the file finally replaced (symbolic links followed)
  std::string temp;         // while writing
  bool replacing = false;   // a file of that name existed
  int error = 0;            // errno of the last failure
};

// Opens the output. False with a message (without the program's name) when the output is one
// of the inputs, or the temporary file cannot be made.
bool outputOpen(OutputFile* out, const std::string& name, const std::vector<std::string>& inputs,
                std::string* message);
bool outputWrite(OutputFile* out, const void* data, size_t bytes);
// Flushes, closes and renames over the target. On failure, or once an interrupt was caught
// (platformInterrupt), the temporary file is removed and the target keeps what it held.
bool outputCommit(OutputFile* out, std::string* message);
// Removes the temporary file; the target keeps what it held.
void outputAbort(OutputFile* out);
// Open, write and commit in one: false with the message, the target as it was.
bool outputWriteWhole(const std::string& name, const std::vector<std::string>& inputs, const void* data,
                      size_t bytes, std::string* message);
// "cannot write NAME: REASON; the previous NAME is untouched" and the like, for a failure
// of outputWrite.
std::string outputWriteFailure(const OutputFile& out);
// "; the previous NAME is untouched" or "; no file was written" (empty for standard output).
std::string outputKeptNote(const OutputFile& out);
// True for "-" and the names of standard output.
bool outputIsStdout(const std::string& name);

}  // namespace copper
