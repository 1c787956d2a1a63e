// The Win32 layer: the window class, the window and its standard controls, the window
// procedure and the loop's three calls. Everything that decides anything lives in the shell.
#include "app/main_window_win32.h"
#include <commctrl.h>
#include <string>

namespace copper {

// The one-character class name, the byte 0xA0.
const char mainWindowClass[] = "\xA0";

namespace {

constexpr DWORD windowExStyle = 0x308;        // topmost, window edge, client edge
constexpr DWORD windowStyle = 0x90880000;     // popup, visible, border, system menu: no caption
constexpr DWORD buttonStyle = 0x50008000;     // child, visible, flat
constexpr DWORD staticStyle = 0x58020001;     // child, visible, disabled, group, centred
constexpr DWORD progressStyle = 0x50000001;   // child, visible, smooth
constexpr int windowWidth = 280;
constexpr int windowHeight = 66;

// The window procedure has no user value: the one window's record.
MainWindow* current = nullptr;

HWND makeControl(HWND parent, const char* className, const char* text, DWORD style, int x, int y, int w, int h) {
  return CreateWindowExA(0, className, text, style, x, y, w, h, parent, nullptr, GetModuleHandleA(nullptr),
                         nullptr);
}

void setPlayText(void* user, const char* text) {
  HWND button = static_cast<MainWindow*>(user)->playButton;
  SetWindowTextA(button, text);
  UpdateWindow(button);
}

void setRenderText(void* user, const char* text) {
  HWND button = static_cast<MainWindow*>(user)->renderButton;
  SetWindowTextA(button, text);
  UpdateWindow(button);
}

// The export runs inside a command, so nothing else paints the bar while it works.
void setProgress(void* user, int32_t position) {
  HWND bar = static_cast<MainWindow*>(user)->progressBar;
  SendMessageA(bar, PBM_SETPOS, static_cast<WPARAM>(position), 0);
  UpdateWindow(bar);
}

void clearMessage(void* user) {
  MainWindow* main = static_cast<MainWindow*>(user);
  main->messageFailed = false;
  SetWindowTextA(main->staticText, main->shell->text);
  EnableWindow(main->staticText, FALSE);
  UpdateWindow(main->staticText);
}

struct Measure {
  HDC dc;
  LONG room;
};

bool fitsBox(void* user, const std::string& line) {
  const Measure* m = static_cast<const Measure*>(user);
  SIZE size{};
  GetTextExtentPoint32A(m->dc, line.c_str(), static_cast<int>(line.size()), &size);
  return size.cx <= m->room;
}

// The message in the static text's place until the next click, in its stock font, the
// folder's middle left out if it is too wide; a failure in red (the text is enabled
// meanwhile, or it would be drawn greyed).
void showMessage(void* user, const ShellMessage& message) {
  MainWindow* main = static_cast<MainWindow*>(user);
  RECT box;
  GetClientRect(main->staticText, &box);
  HDC dc = GetDC(main->staticText);
  HGDIOBJ old = SelectObject(dc, GetStockObject(ANSI_VAR_FONT));
  Measure measure{dc, box.right};
  const std::string shown = shellFitLine(message, fitsBox, &measure);
  SelectObject(dc, old);
  ReleaseDC(main->staticText, dc);
  main->messageFailed = message.failed;
  EnableWindow(main->staticText, TRUE);
  SetWindowTextA(main->staticText, shown.c_str());
  UpdateWindow(main->staticText);
}

// Every message that queued for the window while the shell drops commands.
void drainInput(void* user) {
  MSG message;
  while (PeekMessageA(&message, static_cast<MainWindow*>(user)->window, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
}

// One message for the window or its controls, removed and dispatched; no keyboard translation.
bool handleEvent(void* user) {
  MSG message;
  if (!PeekMessageA(&message, static_cast<MainWindow*>(user)->window, 0, 0, PM_REMOVE)) return false;
  DispatchMessageA(&message);
  return true;
}

void sleepMs(void*, int32_t ms) { Sleep(static_cast<DWORD>(ms)); }

// Polled for the whole desktop: pressed now or since the last poll, whichever window has the
// focus; a closed window ends the loop too.
bool escapePressed(void* user) {
  return GetAsyncKeyState(VK_ESCAPE) != 0 || static_cast<MainWindow*>(user)->closed;
}

}  // namespace

LRESULT CALLBACK mainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      // A press on the window drags it like a caption bar.
      SendMessageA(window, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      return 0;
    case WM_COMMAND: {
      // By the control's handle; the notification code is not looked at.
      HWND from = reinterpret_cast<HWND>(lParam);
      if (current == nullptr) return 0;
      if (from == current->playButton) shellCommand(current->shell, controlPlay);
      else if (from == current->renderButton) shellCommand(current->shell, controlRender);
      return 0;
    }
    case WM_CTLCOLORSTATIC:
      if (current != nullptr && reinterpret_cast<HWND>(lParam) == current->staticText && current->messageFailed) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        SetTextColor(dc, RGB(176, 0, 0));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
      }
      return DefWindowProcA(window, message, wParam, lParam);
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      // Closed through the system menu (Alt+F4): the loop ends as on Escape, or the sound
      // would go on with no window to stop it.
      if (current != nullptr && window == current->window) current->closed = true;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

bool mainWindowCreate(MainWindow* main, Shell* shell) {
  *main = MainWindow{};
  main->shell = shell;
  current = main;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = mainWindowProc;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
  windowClass.lpszClassName = mainWindowClass;
  if (RegisterClassA(&windowClass) == 0) return false;
  InitCommonControls();

  // Centred with integer division on the whole screen.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - windowWidth) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - windowHeight) / 2;
  main->window = CreateWindowExA(windowExStyle, mainWindowClass, shell->title, windowStyle, x, y, windowWidth,
                                 windowHeight, nullptr, nullptr, instance, nullptr);
  if (main->window == nullptr) return false;
  main->playButton = makeControl(main->window, "Button", "Play", buttonStyle, 10, 9, 100, 21);
  main->staticText = makeControl(main->window, "Static", shell->text, staticStyle, 118, 10, 149, 17);
  main->renderButton = makeControl(main->window, "Button", "Render Wave", buttonStyle, 10, 33, 100, 21);
  main->progressBar = makeControl(main->window, PROGRESS_CLASSA, "", progressStyle, 118, 37, 150, 12);
  SendMessageA(main->progressBar, PBM_SETRANGE, 0, MAKELPARAM(0, 100));
  SendMessageA(main->progressBar, PBM_SETPOS, 0, 0);
  UpdateWindow(main->progressBar);
  SendMessageA(main->staticText, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(ANSI_VAR_FONT)), TRUE);
  return true;
}

void mainWindowShow(MainWindow* main) {
  ShowWindow(main->window, SW_SHOWDEFAULT);
  UpdateWindow(main->window);
}

void mainWindowDestroy(MainWindow* main) {
  // Already gone when the system menu closed it; destroying it again does nothing.
  if (main->window != nullptr && IsWindow(main->window)) DestroyWindow(main->window);
  current = nullptr;
  *main = MainWindow{};
}

ShellView mainWindowView(MainWindow* main) {
  return {setPlayText, setRenderText, setProgress, main, showMessage, clearMessage, drainInput};
}

ShellLoop mainWindowLoop(MainWindow* main) { return {handleEvent, sleepMs, escapePressed, main}; }

}  // namespace copper
