// Whole-file reads of outside input, bounded before a byte is read.
#include "common/file_read.h"
#include "common/platform.h"

namespace copper {

// Once the open succeeds, every path reaches the one close at the end, so a refused file leaks no
// descriptor and leaves bytes empty.
bool fileReadBounded(const std::string& path, uint64_t limit, const char* what, std::vector<uint8_t>* bytes,
                     std::string* error) {
  int code = 0;
  const int handle = platformOpenForReading(path, &code);
  if (handle < 0) {
    *error = "cannot read " + path + ": " + platformErrorText(code);
    return false;
  }
  // Identified through the handle, not the path, so the file that is checked is the file that is
  // read, even if the name is moved meanwhile.
  const FileIdentity id = platformIdentifyHandle(handle);
  bool ok = false;
  if (!id.regular) {
    *error = path + (id.directory ? " is a directory" : " is not a regular file") + ", not " + what;
  } else if (id.size > limit) {
    *error = path + " holds " + std::to_string(id.size) + " bytes, more than any " + what + " (" +
             std::to_string(limit) + ")";
  } else {
    bytes->assign(static_cast<size_t>(id.size), 0);
    size_t got = 0;
    // Starts at 1 so that an empty file, for which the loop never reads, takes neither error
    // branch: 0 of 0 bytes is success.
    long long n = 1;
    while (got < bytes->size() && (n = platformRead(handle, bytes->data() + got, bytes->size() - got, &code)) > 0) {
      got += static_cast<size_t>(n);
    }
    if (n < 0) {
      *error = "cannot read " + path + ": " + platformErrorText(code);
    } else if (got != bytes->size()) {
      *error = "cannot read " + path + ": it changed while it was read";
    } else {
      ok = true;
    }
  }
  platformClose(handle, &code);
  if (!ok) bytes->clear();
  return ok;
}

}  // namespace copper
