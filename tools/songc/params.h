// Names of the song image's numbered fields: the 88 patch parameters, the route sources and
// the 22 master parameters. Shared by the compiler and the inspector.
#pragma once
#include <cstdint>
#include <string_view>

namespace copper {

struct ParamName {
  const char* name;   // "group.field" or a plain name
  uint8_t neutral;    // value a source file gets when it does not name the parameter
};

constexpr int patchParamCount = 88;   // bytes 0..58 voice, 59..87 channel
constexpr int firstChannelParam = 59;
constexpr int routeSourceCount = 13;  // 12 and above all read the note
constexpr int masterParamCount = 22;

extern const ParamName patchParams[patchParamCount];
extern const char* const routeSources[routeSourceCount];
extern const ParamName masterParams[masterParamCount];

// Index of a name in the tables above, or -1.
int patchParamIndex(std::string_view name);
int routeSourceIndex(std::string_view name);
int masterParamIndex(std::string_view name);

// True when some name of the table starts with "group.".
bool patchParamGroup(std::string_view group);
bool masterParamGroup(std::string_view group);

// Readable name of a route source or destination byte.
const char* routeSourceName(uint8_t source);
const char* routeDestName(uint8_t dest);  // "none" for 88 and above

}  // namespace copper
