// The patch and song reference for musicians, docs/reference.md, made from the compiler's own
// tables (params.h) by songc --reference.
#pragma once
#include <string>

namespace copper {

std::string songReference();

}  // namespace copper
