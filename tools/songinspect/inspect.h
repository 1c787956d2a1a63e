// What songinspect prints: any song image readably, header, tempo map, every lane with absolute
// ticks and decoded values, the patches with parameter names and routes, master bytes, texts.
#pragma once
#include <cstddef>
#include <cstdint>

namespace copper {

// Prints the image on standard output; 0, or 1 with a message on standard error when the image
// ends inside a section (the program checks it with songValidate first, the fuzz target not).
int songInspect(const uint8_t* image, size_t size, bool events);

}  // namespace copper
