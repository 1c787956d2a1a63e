// The toolkit layer: builds the window, forwards clicks to the shell and paints what the
// shell changes. Everything that decides anything lives in the shell.
#include "app/main_window.h"
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Window.H>
#include <FL/x.H>
#include <unistd.h>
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

constexpr double messageSeconds = 5.0;

void restoreStaticText(void* data) {
  MainWindow* main = static_cast<MainWindow*>(data);
  main->staticText->label(main->shell->text);
  main->staticText->labelcolor(FL_FOREGROUND_COLOR);
  main->staticText->tooltip(nullptr);
  main->staticText->deactivate();
  main->window->redraw();
}

// The message's first line in the static text's place, cut at the right to fit its width;
// the whole of it in the tooltip.
void showMessage(void* user, const char* text, bool failed) {
  MainWindow* main = static_cast<MainWindow*>(user);
  Fl_Box* box = main->staticText;
  fl_font(box->labelfont(), box->labelsize());
  const std::string whole = text;
  std::string shown = whole.substr(0, whole.find('\n'));
  const int room = box->w() - 4;
  if (fl_width(shown.c_str()) > room) {
    while (shown.size() > 1 && fl_width((shown + "...").c_str()) > room) shown.pop_back();
    shown += "...";
  }
  main->message = shown;
  main->messageTip = whole;
  box->label(main->message.c_str());
  box->tooltip(main->messageTip.c_str());
  box->labelcolor(failed ? fl_rgb_color(176, 0, 0) : FL_FOREGROUND_COLOR);
  box->activate();
  main->window->redraw();
  Fl::remove_timeout(restoreStaticText, main);
  Fl::add_timeout(messageSeconds, restoreStaticText, main);
  Fl::flush();
}

// Everything the server holds for the window is read now, while the shell drops commands.
void drainInput(void*) {
  XSync(fl_display, False);
  Fl::check();
}

Fl_Button* makeButton(int x, int y, const char* text, Fl_Callback* callback, MainWindow* main) {
  Fl_Button* button = new Fl_Button(x, y, 100, 21, text);
  button->box(FL_BORDER_BOX);  // a flat button: one thin frame
  button->down_box(FL_BORDER_BOX);
  button->color(FL_BACKGROUND_COLOR, fl_darker(FL_BACKGROUND_COLOR));
  button->labelsize(13);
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

}  // namespace

void mainWindowCreate(MainWindow* main, Shell* shell) {
  *main = MainWindow{};
  main->shell = shell;
  Fl::visible_focus(0);
  // Centred on the first screen with integer division; its whole size, not the work area
  // that panels leave.
  int screenX = 0, screenY = 0, screenW = 0, screenH = 0;
  Fl::screen_xywh(screenX, screenY, screenW, screenH, 0);
  DragWindow* window = new DragWindow(screenX + (screenW - 280) / 2, screenY + (screenH - 66) / 2, 280, 66);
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
  main->staticText = new Fl_Box(118, 10, 149, 17, shell->text);
  main->staticText->box(FL_NO_BOX);
  main->staticText->align(FL_ALIGN_CENTER | FL_ALIGN_INSIDE);
  main->staticText->labelfont(FL_HELVETICA);
  main->staticText->labelsize(11);
  main->staticText->deactivate();
  static const std::string versionTip = std::string(shell->title) + ", version " + copperVersion();
  window->tooltip(versionTip.c_str());
  main->renderButton = makeButton(10, 33, "Render Wave", onRender, main);
  main->progressBar = new Fl_Progress(118, 37, 150, 12);
  main->progressBar->box(FL_THIN_DOWN_BOX);
  main->progressBar->color(FL_BACKGROUND_COLOR);
  main->progressBar->selection_color(fl_rgb_color(0, 0, 128));
  main->progressBar->minimum(0);
  main->progressBar->maximum(100);
  main->progressBar->value(0);
  window->end();
}

void mainWindowShow(MainWindow* main) {
  main->window->show();
  main->window->wait_for_expose();
  keepAbove(fl_xid(main->window));
  Fl::flush();
}

void mainWindowDestroy(MainWindow* main) {
  if (!main->window) return;
  Fl::remove_timeout(restoreStaticText, main);
  main->window->hide();
  delete main->window;  // deletes the controls with it
  *main = MainWindow{};
}

ShellView mainWindowView(MainWindow* main) {
  return {setPlayText, setRenderText, setProgress, main, showMessage, drainInput};
}

ShellLoop mainWindowLoop(MainWindow* main, bool (*desktop)(void* user), void* user) {
  main->desktopEscape = desktop;
  main->desktopUser = user;
  return {handleEvent, sleepMs, escapePressed, main};
}

}  // namespace copper
