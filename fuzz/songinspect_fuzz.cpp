// songinspect's decoding of any bytes as a song image. The program's own source is compiled
// in, its entry point renamed, so the target exercises exactly what the tool runs.
#include <cstdint>
#include <vector>
#define main songinspectMain
#include "tools/songinspect/main.cpp"
#undef main

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> image(data, data + size);
  copper::inspect(image, true);
  return 0;
}
