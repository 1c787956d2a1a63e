// Escape for the whole desktop, whichever window has the focus, on its own X connection.
#pragma once
#include <X11/Xlib.h>

namespace copper {

struct GlobalEscape {
  Display* display;  // a second connection, apart from the toolkit's
  int xiOpcode;      // the XInput extension's major opcode; 0 when raw key events are not had
  KeyCode escape;
};

// False when there is no display to connect to.
bool globalEscapeOpen(GlobalEscape* escape);
// True when Escape was pressed since the last call. Raw key presses are queued by the
// server, so a press shorter than the loop's pause is not missed.
bool globalEscapePressed(GlobalEscape* escape);
void globalEscapeClose(GlobalEscape* escape);

}  // namespace copper
