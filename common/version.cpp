/*
 * Returns COPPER_VERSION through a function, so callers need no definition of their own.
 */
#include "common/version.h"

namespace copper {

const char* copperVersion() { return COPPER_VERSION; }

}  // namespace copper
