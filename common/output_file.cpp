// The one safe way to write an output file.
#include "common/output_file.h"
#include <cerrno>
#include "common/platform.h"

namespace copper {

// Standard output and direct devices get no note, since no earlier file is being kept for them.
// Otherwise replacing picks the wording, so outputOpen must have set it first.
std::string outputKeptNote(const OutputFile& out) {
  if (out.toStdout || out.direct) return "";
  return out.replacing ? "; the previous " + out.name + " is untouched" : "; no file was written";
}

// An exact comparison of the text: "-" is standard output, while "./-" names an ordinary file.
bool outputIsStdout(const std::string& name) {
  return name == "-" || name == "/dev/stdout" || name == "/dev/fd/1" || name == "/proc/self/fd/1";
}

bool outputOpen(OutputFile* out, const std::string& name, const std::vector<std::string>& inputs,
                std::string* message) {
  *out = OutputFile{};
  out->name = name;
  const FileIdentity stdoutId = platformIdentifyHandle(standardOutput);
  const FileIdentity named = outputIsStdout(name) ? stdoutId : platformIdentify(name);
  for (const std::string& input : inputs) {
    const FileIdentity in = platformIdentify(input);
    // Both must exist, because missing files all carry device 0 and inode 0 and would look like
    // one file. Standard output is compared by its handle, so redirecting it onto an input is
    // caught too.
    if (in.exists && named.exists && in.device == named.device && in.inode == named.inode) {
      *message = "the output " + name + " is the input " + input + "; choose another name";
      return false;
    }
  }
  if (outputIsStdout(name)) {
    out->toStdout = true;
    out->handle = standardOutput;
    return true;
  }
  if (named.exists && named.directory) {
    *message = "cannot write " + name + ": it is a directory";
    return false;
  }
  // A device or pipe has to receive the bytes itself; a rename would put a plain file in its
  // place.
  if (named.exists && !named.regular) {
    out->direct = true;
    out->handle = platformOpenForWriting(name, &out->error);
    if (out->handle < 0) {
      *message = "cannot open " + name + ": " +
                 (platformNoReader(out->error) ? "no process reads the pipe" : platformErrorText(out->error));
      return false;
    }
    return true;
  }
  if (!platformResolveLinks(name, &out->target, &out->error)) {
    *message = "cannot follow the link " + name + ": " + platformErrorText(out->error);
    return false;
  }
  // Set before the temporary is made, as the failure message below asks outputKeptNote which
  // wording fits.
  out->replacing = named.exists;
  const uint32_t mode = named.exists ? named.mode : platformDefaultFileMode();
  out->handle = platformCreateTemp(out->target, &out->temp, mode, &out->error);
  if (out->handle < 0) {
    *message = "cannot create " + name + ": " + platformErrorText(out->error) + outputKeptNote(*out);
    return false;
  }
  return true;
}

bool outputWrite(OutputFile* out, const void* data, size_t bytes) {
  return platformWrite(out->handle, data, bytes, &out->error);
}

bool outputCommit(OutputFile* out, std::string* message) {
  if (out->toStdout) {
    out->handle = -1;
    return true;
  }
  bool ok = out->direct || platformSync(out->handle, &out->error);
  // The close stands before && so that it runs even when the sync failed. The handle is then
  // dropped whatever the result, so a later outputAbort cannot close it twice.
  ok = platformClose(out->handle, &out->error) && ok;
  out->handle = -1;
  // Interrupted after the last write: the program is ending, and the file it was making goes too.
  if (platformInterrupt && !out->direct) {
    platformRemove(out->temp);
    out->temp.clear();
    *message = "interrupted" + outputKeptNote(*out);
    return false;
  }
  if (out->direct) {
    if (!ok) *message = "cannot write " + out->name + ": " + platformErrorText(out->error);
    return ok;
  }
  // Only a synced and closed temporary is renamed, so a failure up to here leaves the target as it
  // was.
  if (ok) ok = platformRename(out->temp, out->target, &out->error);
  if (!ok) {
    platformRemove(out->temp);
    out->temp.clear();
    *message = "cannot write " + out->name + ": " + platformErrorText(out->error) + outputKeptNote(*out);
    return false;
  }
  out->temp.clear();
  return true;
}

// Harmless after a failed open or commit: handle is then negative and temp empty, so nothing is
// closed or removed twice. Standard output is never closed here.
void outputAbort(OutputFile* out) {
  if (out->handle >= 0 && !out->toStdout) {
    int ignored = 0;
    platformClose(out->handle, &ignored);
  }
  out->handle = -1;
  if (!out->temp.empty()) platformRemove(out->temp);
  out->temp.clear();
}

bool outputWriteWhole(const std::string& name, const std::vector<std::string>& inputs, const void* data,
                      size_t bytes, std::string* message) {
  OutputFile out;
  bool ok = outputOpen(&out, name, inputs, message);
  if (ok && !outputWrite(&out, data, bytes)) {
    *message = outputWriteFailure(out);
    ok = false;
  }
  if (ok) ok = outputCommit(&out, message);
  if (!ok) outputAbort(&out);
  return ok;
}

std::string outputWriteFailure(const OutputFile& out) {
  if (out.toStdout && platformBrokenPipe(out.error)) {
    return "the reader of standard output went away; the render was stopped";
  }
  // Asked before the error text, so a write cut short by a signal reads "interrupted" and not as a
  // disk fault.
  if (platformInterrupt) return "interrupted" + outputKeptNote(out);
  const std::string where = out.toStdout ? "standard output" : out.name;
  return "cannot write " + where + ": " + platformErrorText(out.error) + outputKeptNote(out);
}

}  // namespace copper
