// The main window and its four controls in the toolkit; commands go to the shell.
#pragma once
#include <string>
#include "app/shell.h"

class Fl_Window;
class Fl_Button;
class Fl_Box;
class Fl_Progress;

namespace copper {

struct MainWindow {
  Fl_Window* window;
  Fl_Button* playButton;
  Fl_Box* staticText;
  Fl_Button* renderButton;
  Fl_Progress* progressBar;
  Shell* shell;
  bool escapeFocused;  // Escape reached the window itself while it had the focus
  bool closeRequested;  // the window manager's close (Alt+F4): quits like Escape
  std::string message;     // the static text or a message in its place, as it fits
  std::string messageTip;  // the whole of it
  float scale;  // the desktop's DPI over 96: every size of the window is multiplied by it
  bool (*desktopEscape)(void* user);
  void* desktopUser;
};

// Creates the window and its controls, centred on the screen and scaled to the desktop's
// DPI (Xft.dpi), not yet shown.
void mainWindowCreate(MainWindow* main, Shell* shell);
// Shows the window and asks the window manager to keep it above the others.
void mainWindowShow(MainWindow* main);
void mainWindowDestroy(MainWindow* main);
ShellView mainWindowView(MainWindow* main);
// The toolkit's side of the shell's loop; escape polls the desktop through `desktop`.
ShellLoop mainWindowLoop(MainWindow* main, bool (*desktop)(void* user), void* user);

}  // namespace copper
