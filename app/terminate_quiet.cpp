// The small Windows player's end on an uncaught exception: abort at once. The C++ library's
// own handler of this name prints the exception's type, which pulls in its whole name
// demangler (45 KB), onto a standard error that a window program does not have.
#include <cstdlib>

namespace __gnu_cxx {
void __verbose_terminate_handler();
void __verbose_terminate_handler() { std::abort(); }
}  // namespace __gnu_cxx
