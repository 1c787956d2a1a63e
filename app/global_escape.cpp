// Raw key presses of the X input extension, selected on the root window, reach this
// connection whichever client has the focus or holds a keyboard grab.
#include "app/global_escape.h"
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

namespace copper {

static bool selectRawKeys(GlobalEscape* escape) {
  int event = 0, error = 0;
  if (!XQueryExtension(escape->display, "XInputExtension", &escape->xiOpcode, &event, &error)) return false;
  // From 2.1 on the server sends raw events even while another client grabs the keyboard;
  // a 2.0 client would miss Escape whenever a menu or a locker holds the grab.
  int major = 2, minor = 2;
  if (XIQueryVersion(escape->display, &major, &minor) != Success) return false;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyPress);
  XIEventMask mask = {XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(escape->display, DefaultRootWindow(escape->display), &mask, 1);
  XFlush(escape->display);
  return true;
}

bool globalEscapeOpen(GlobalEscape* escape) {
  *escape = {};
  escape->display = XOpenDisplay(nullptr);
  if (!escape->display) return false;
  escape->escape = XKeysymToKeycode(escape->display, XK_Escape);
  if (!selectRawKeys(escape)) escape->xiOpcode = 0;
  return true;
}

// Without the extension the key map is read instead: that sees a key held at the moment
// of the poll only.
static bool escapeHeldNow(GlobalEscape* escape) {
  char keys[32];
  XQueryKeymap(escape->display, keys);
  return (keys[escape->escape >> 3] >> (escape->escape & 7)) & 1;
}

bool globalEscapePressed(GlobalEscape* escape) {
  if (!escape->display) return false;
  if (escape->xiOpcode == 0) return escapeHeldNow(escape);
  bool pressed = false;
  while (XPending(escape->display)) {
    XEvent event;
    XNextEvent(escape->display, &event);
    XGenericEventCookie* cookie = &event.xcookie;
    if (cookie->type != GenericEvent || cookie->extension != escape->xiOpcode) continue;
    if (!XGetEventData(escape->display, cookie)) continue;
    if (cookie->evtype == XI_RawKeyPress && static_cast<const XIRawEvent*>(cookie->data)->detail == escape->escape)
      pressed = true;
    XFreeEventData(escape->display, cookie);
  }
  return pressed;
}

void globalEscapeClose(GlobalEscape* escape) {
  if (escape->display) XCloseDisplay(escape->display);
  escape->display = nullptr;
}

}  // namespace copper
