// songinspect's decoding of any bytes as a song image: the function the program prints with,
// without the validation the program runs first.
#include <cstdint>
#include "tools/songinspect/inspect.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  copper::songInspect(data, size, true);
  return 0;
}
