// The main window and its four controls on Win32; commands go to the shell.
#pragma once
#include <windows.h>
#include "app/shell.h"

namespace copper {

struct MainWindow {
  HWND window;
  HWND playButton;
  HWND staticText;
  HWND renderButton;
  HWND progressBar;
  Shell* shell;
  bool messageFailed;  // the static text says why something could not be done
  bool closed;         // destroyed through the system menu: the loop ends
};

extern const char mainWindowClass[];

// Registers the window class and the common controls, then creates the window (visible by
// its style, centred on the screen) and its controls. False when the system refused.
bool mainWindowCreate(MainWindow* main, Shell* shell);
void mainWindowShow(MainWindow* main);
void mainWindowDestroy(MainWindow* main);
ShellView mainWindowView(MainWindow* main);
ShellLoop mainWindowLoop(MainWindow* main);

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace copper
