// The toolkit layer: builds the window, forwards clicks to the shell and paints what the
// shell changes. Everything that decides anything lives in the shell.
#include "app/main_window.h"
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <X11/Xresource.h>
#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <string>
#include <FL/fl_draw.H>
#include "common/platform.h"
#include "common/version.h"

namespace copper {

namespace {

// A press that no control takes drags the window, as a caption bar would.
class DragWindow : public Fl_Window {
 public:
  DragWindow(int x, int y, int w, int h) : Fl_Window(x, y, w, h) {}
  bool drawn = false;  // painted at least once: the server exposed it
  void draw() override {
    Fl_Window::draw();
    drawn = true;
  }
  int handle(int event) override {
    int used = Fl_Window::handle(event);
    switch (event) {
      case FL_PUSH:
        if (used || Fl::event_button() != FL_LEFT_MOUSE) return used;
        dragX = Fl::event_x_root() - x();
        dragY = Fl::event_y_root() - y();
        dragging = true;
        return 1;
      case FL_DRAG:
        if (!dragging) return used;
        position(Fl::event_x_root() - dragX, Fl::event_y_root() - dragY);
        return 1;
      case FL_RELEASE:
        dragging = false;
        return used;
      default:
        return used;
    }
  }

 private:
  int dragX = 0, dragY = 0;
  bool dragging = false;
};

void onPlay(Fl_Widget*, void* data) { shellCommand(static_cast<MainWindow*>(data)->shell, controlPlay); }
void onRender(Fl_Widget*, void* data) { shellCommand(static_cast<MainWindow*>(data)->shell, controlRender); }

// Escape in the focused window and the window manager's close both arrive here, and both end
// the program as Escape anywhere else does (a closed window with the sound going on would
// leave no way to stop it but Escape).
void onWindow(Fl_Widget*, void* data) {
  MainWindow* main = static_cast<MainWindow*>(data);
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
    main->escapeFocused = true;
    return;
  }
  main->closeRequested = true;
}

int scaled(const MainWindow* main, int pixels) { return shellScaled(pixels, main->scale); }

// What the static text says, whole, as a property of the window: pixels are all a script or
// a screen reader could otherwise read of it.
void publishStatus(MainWindow* main, const std::string& text) {
  if (!main->window->shown()) return;
  const Atom property = XInternAtom(fl_display, "_COPPER_LANTERNS_STATUS", False);
  const Atom utf8 = XInternAtom(fl_display, "UTF8_STRING", False);
  XChangeProperty(fl_display, fl_xid(main->window), property, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  XFlush(fl_display);
}

struct Measure {
  Fl_Box* box;
  int size;
};

bool fitsBox(void* user, const std::string& line) {
  const Measure* m = static_cast<const Measure*>(user);
  fl_font(m->box->labelfont(), m->size);
  return fl_width(line.c_str()) <= m->box->w() - 4;
}

// The line at the text's size if it fits, else smaller down to 8 pixels (at 96 dpi), else
// shortened as shellFitLine does; returns the size.
int fitText(MainWindow* main, const ShellMessage& message, std::string* shown) {
  Measure measure{main->staticText, scaled(main, 11)};
  const int smallest = scaled(main, 8);
  while (measure.size > smallest && !fitsBox(&measure, message.line)) --measure.size;
  *shown = shellFitLine(message, fitsBox, &measure);
  return measure.size;
}

// The static text: the makers' address or a song's "TITLE - ARTIST", which may be long; a
// shortened one has the whole of it in its tooltip.
void showStaticText(MainWindow* main) {
  ShellMessage text;
  text.line = main->shell->text;
  const int size = fitText(main, text, &main->message);
  Fl_Box* box = main->staticText;
  box->label(main->message.c_str());
  box->labelsize(size);
  box->labelcolor(FL_FOREGROUND_COLOR);
  box->tooltip(main->message == text.line ? nullptr : main->shell->text);
  box->deactivate();
}

void clearMessage(void* user) {
  MainWindow* main = static_cast<MainWindow*>(user);
  showStaticText(main);
  main->window->redraw();
  publishStatus(main, main->shell->text);
  Fl::flush();
}

// The message in the static text's place until the next click: at the text's size if it fits,
// else at a smaller one down to 8 pixels (at 96 dpi), else with the folder's middle left out;
// the whole of it in the tooltip.
void showMessage(void* user, const ShellMessage& message) {
  MainWindow* main = static_cast<MainWindow*>(user);
  Fl_Box* box = main->staticText;
  const int size = fitText(main, message, &main->message);
  main->messageTip = message.line + "\n" + message.whole;
  box->label(main->message.c_str());
  box->labelsize(size);
  box->tooltip(main->messageTip.c_str());
  box->labelcolor(message.failed ? fl_rgb_color(176, 0, 0) : FL_FOREGROUND_COLOR);
  box->activate();
  main->window->redraw();
  publishStatus(main, main->message);
  Fl::flush();
}

// Everything the server holds for the window is read now, while the shell drops commands.
void drainInput(void*) {
  XSync(fl_display, False);
  Fl::check();
}

Fl_Button* makeButton(int x, int y, const char* text, Fl_Callback* callback, MainWindow* main) {
  Fl_Button* button = new Fl_Button(scaled(main, x), scaled(main, y), scaled(main, 100), scaled(main, 21), text);
  button->box(FL_BORDER_BOX);  // a flat button: one thin frame
  button->down_box(FL_BORDER_BOX);
  button->color(FL_BACKGROUND_COLOR, fl_darker(FL_BACKGROUND_COLOR));
  button->labelsize(scaled(main, 13));
  button->callback(callback, main);
  return button;
}

void setPlayText(void* user, const char* text) {
  static_cast<MainWindow*>(user)->playButton->label(text);
  Fl::flush();
}

void setRenderText(void* user, const char* text) {
  static_cast<MainWindow*>(user)->renderButton->label(text);
  Fl::flush();
}

// Called for every block of the export; repaints only when the bar moves.
void setProgress(void* user, int32_t position) {
  Fl_Progress* bar = static_cast<MainWindow*>(user)->progressBar;
  if (bar->value() == static_cast<float>(position)) return;
  bar->value(static_cast<float>(position));
  Fl::flush();
}

bool handleEvent(void*) {
  if (!Fl::ready()) return false;
  Fl::check();
  return true;
}

void sleepMs(void*, int32_t ms) { usleep(static_cast<useconds_t>(ms) * 1000); }

bool escapePressed(void* user) {
  MainWindow* main = static_cast<MainWindow*>(user);
  bool focused = main->escapeFocused;
  main->escapeFocused = false;
  bool desktop = main->desktopEscape && main->desktopEscape(main->desktopUser);
  return focused || desktop || main->closeRequested || platformInterrupt != 0;
}

// The desktop's Xft.dpi resource, as the X server's resource database holds it (null if unset).
const char* desktopDpi() {
  static std::string value;
  const char* resources = XResourceManagerString(fl_display);
  if (resources == nullptr) return nullptr;
  XrmInitialize();
  XrmDatabase database = XrmGetStringDatabase(resources);
  char* type = nullptr;
  XrmValue found{};
  const bool has = XrmGetResource(database, "Xft.dpi", "Xft.Dpi", &type, &found) && found.addr != nullptr;
  if (has) value.assign(found.addr, found.size > 0 ? found.size - 1 : 0);
  XrmDestroyDatabase(database);
  return has ? value.c_str() : nullptr;
}

bool pathExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// FLTK writes an empty preferences file into the home the first time it reads its options;
// what of it was not there before is removed again, so the program leaves nothing behind.
void readOptionsLeavingNothing() {
  const char* home = std::getenv("HOME");
  const std::string top = std::string(home ? home : "") + "/.fltk";
  const std::string vendor = top + "/fltk.org";
  const std::string file = vendor + "/fltk.prefs";
  const bool hadTop = pathExists(top), hadVendor = pathExists(vendor), hadFile = pathExists(file);
  Fl::visible_focus(1);  // the first option FLTK reads; Tab and Space work the buttons
  if (home == nullptr || *home == 0) return;
  if (!hadFile) unlink(file.c_str());
  if (!hadVendor) rmdir(vendor.c_str());
  if (!hadTop) rmdir(top.c_str());
}

// The window manager's "above" state, asked for the way a client asks for any state change.
void keepAbove(Window window) {
  XEvent event = {};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(fl_display, "_NET_WM_STATE", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = 1;  // add
  event.xclient.data.l[1] = static_cast<long>(XInternAtom(fl_display, "_NET_WM_STATE_ABOVE", False));
  event.xclient.data.l[3] = 1;  // from an application
  XSendEvent(fl_display, DefaultRootWindow(fl_display), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &event);
  XFlush(fl_display);
}

// Handles events until done() or the time is up (or a signal came): the window manager may be
// slow or missing, and a window it maps under another always-on-top one is never exposed.
template <typename Done>
void waitFor(Done done, int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done() && platformInterrupt == 0 && std::chrono::steady_clock::now() < end) Fl::wait(0.02);
}

bool isMapped(Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(fl_display, window, &attributes) && attributes.map_state == IsViewable;
}

}  // namespace

void mainWindowCreate(MainWindow* main, Shell* shell) {
  *main = MainWindow{};
  main->shell = shell;
  readOptionsLeavingNothing();
  main->scale = shellScaleFromDpi(desktopDpi());
  // Centred on the first screen with integer division; its whole size, not the work area
  // that panels leave.
  int screenX = 0, screenY = 0, screenW = 0, screenH = 0;
  Fl::screen_xywh(screenX, screenY, screenW, screenH, 0);
  const int width = scaled(main, 280), height = scaled(main, 66);
  DragWindow* window = new DragWindow(screenX + (screenW - width) / 2, screenY + (screenH - height) / 2, width, height);
  window->label(shell->title);
  // WM_CLASS "copper-lanterns", "Copper-lanterns": the desktop entry's StartupWMClass and
  // window rules find the player by it.
  window->xclass("copper-lanterns");
  window->border(0);
  window->box(FL_BORDER_BOX);  // no caption bar, a thin frame
  window->color(FL_BACKGROUND_COLOR);
  window->callback(onWindow, main);
  main->window = window;

  main->playButton = makeButton(10, 9, "Play", onPlay, main);
  main->staticText = new Fl_Box(scaled(main, 118), scaled(main, 10), scaled(main, 149), scaled(main, 17));
  main->staticText->box(FL_NO_BOX);
  main->staticText->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
  main->staticText->labelfont(FL_HELVETICA);
  showStaticText(main);
  static const std::string versionTip = std::string(shell->title) + ", version " + copperVersion();
  window->tooltip(versionTip.c_str());
  main->renderButton = makeButton(10, 33, "Render Wave", onRender, main);
  main->progressBar = new Fl_Progress(scaled(main, 118), scaled(main, 37), scaled(main, 150), scaled(main, 12));
  main->progressBar->box(FL_THIN_DOWN_BOX);
  main->progressBar->color(FL_BACKGROUND_COLOR);
  main->progressBar->selection_color(fl_rgb_color(0, 0, 128));
  main->progressBar->minimum(0);
  main->progressBar->maximum(100);
  main->progressBar->value(0);
  window->end();
}

void mainWindowShow(MainWindow* main) {
  Fl_Window* window = main->window;
  window->show();
  // Above the others first, then painted: a second copy started while the first one is on top
  // would otherwise wait for an expose that never comes.
  waitFor([window] { return isMapped(fl_xid(window)); }, 2000);
  keepAbove(fl_xid(window));
  waitFor([window] { return static_cast<DragWindow*>(window)->drawn; }, 2000);
  publishStatus(main, main->shell->text);
  Fl::flush();
}

void mainWindowDestroy(MainWindow* main) {
  if (!main->window) return;
  main->window->hide();
  delete main->window;  // deletes the controls with it
  *main = MainWindow{};
}

ShellView mainWindowView(MainWindow* main) {
  return {setPlayText, setRenderText, setProgress, main, showMessage, clearMessage, drainInput};
}

ShellLoop mainWindowLoop(MainWindow* main, bool (*desktop)(void* user), void* user) {
  main->desktopEscape = desktop;
  main->desktopUser = user;
  return {handleEvent, sleepMs, escapePressed, main};
}

}  // namespace copper
