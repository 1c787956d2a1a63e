// The project's version, set once in the build (CMake's project()).
#pragma once

namespace copper {

const char* copperVersion();

}  // namespace copper
