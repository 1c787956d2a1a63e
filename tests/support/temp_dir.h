// A new private directory for a test's files. Windows has no mkdtemp: a name from the
// process id and a counter is tried until one can be created.
#pragma once
#include <string>
#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#include <vector>
#endif

namespace copper::test {

// The directory's path, or an empty string when none could be made.
inline std::string tempDirCreate(const char* prefix) {
#ifdef _WIN32
  char base[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) return "";
  static unsigned counter = 0;
  for (int tries = 0; tries < 1000; ++tries) {
    std::string path = std::string(base) + prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                       std::to_string(++counter);
    if (CreateDirectoryA(path.c_str(), nullptr)) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return "";
  }
  return "";
#else
  std::string pattern = std::string("/tmp/") + prefix + "-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back(0);
  return mkdtemp(name.data()) ? std::string(name.data()) : std::string();
#endif
}

}  // namespace copper::test
