// Test helper run beside the player under Wine: finds the player's window by its class and
// title and prints what the window system holds about it and its controls, one line each:
//   window class=a0 style=90880000 exstyle=00000308 x=371 y=350 w=280 h=66 text="..."
//   control class=Button style=50008000 x=10 y=9 w=100 h=21 cx=441 cy=372 font=default text="Play"
//   progress min=0 max=100 pos=0
// (control x and y from the window's client corner; cx, cy the control's centre on the
// screen; font "stock" when it is ANSI_VAR_FONT). Exits 1 when no such window exists.
#include <windows.h>
#include <commctrl.h>
#include <cstdio>
#include <vector>

namespace {

std::vector<HWND> controls;

BOOL CALLBACK collect(HWND child, LPARAM) {
  controls.push_back(child);
  return TRUE;
}

// Texts may contain a quote only as themselves; they are printed as they are.
void text(HWND window, char* out, int size) {
  out[0] = 0;
  SendMessageTimeoutA(window, WM_GETTEXT, static_cast<WPARAM>(size), reinterpret_cast<LPARAM>(out), SMTO_BLOCK,
                      2000, nullptr);
}

}  // namespace

// The window's name is the built-in song's unless another is given (a player of another song).
int main(int argc, char** argv) {
  HWND main = FindWindowA("\xA0", argc > 1 ? argv[1] : "Copper_Lanterns - velmoth");
  if (main == nullptr) {
    std::printf("none\n");
    return 1;
  }
  char name[256], caption[256];
  RECT r;
  GetClassNameA(main, name, sizeof name);
  GetWindowRect(main, &r);
  text(main, caption, sizeof caption);
  std::printf("window class=");
  for (const char* p = name; *p; ++p) std::printf("%02x", static_cast<unsigned char>(*p));
  std::printf(" style=%08lx exstyle=%08lx x=%ld y=%ld w=%ld h=%ld text=\"%s\"\n",
              static_cast<unsigned long>(GetWindowLongA(main, GWL_STYLE)),
              static_cast<unsigned long>(GetWindowLongA(main, GWL_EXSTYLE)), r.left, r.top, r.right - r.left,
              r.bottom - r.top, caption);
  EnumChildWindows(main, collect, 0);
  HFONT stock = static_cast<HFONT>(GetStockObject(ANSI_VAR_FONT));
  for (HWND c : controls) {
    GetClassNameA(c, name, sizeof name);
    text(c, caption, sizeof caption);
    GetWindowRect(c, &r);
    POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    MapWindowPoints(nullptr, main, reinterpret_cast<POINT*>(&r), 2);
    LRESULT font = SendMessageA(c, WM_GETFONT, 0, 0);
    // Wine answers WM_GETFONT from another process with 0; its static control keeps the font
    // in its first extra word.
    if (font == 0 && lstrcmpiA(name, "Static") == 0) font = GetWindowLongPtrA(c, 0);
    const char* fontName = font == 0 ? "default" : reinterpret_cast<HFONT>(font) == stock ? "stock" : "other";
    std::printf("control class=%s style=%08lx x=%ld y=%ld w=%ld h=%ld cx=%ld cy=%ld font=%s text=\"%s\"\n", name,
                static_cast<unsigned long>(GetWindowLongA(c, GWL_STYLE)), r.left, r.top, r.right - r.left,
                r.bottom - r.top, centre.x, centre.y, fontName, caption);
    if (lstrcmpiA(name, PROGRESS_CLASSA) == 0) {
      DWORD_PTR low = 0, high = 0, pos = 0;
      SendMessageTimeoutA(c, PBM_GETRANGE, TRUE, 0, SMTO_BLOCK, 2000, &low);
      SendMessageTimeoutA(c, PBM_GETRANGE, FALSE, 0, SMTO_BLOCK, 2000, &high);
      SendMessageTimeoutA(c, PBM_GETPOS, 0, 0, SMTO_BLOCK, 2000, &pos);
      std::printf("progress min=%lu max=%lu pos=%lu\n", static_cast<unsigned long>(low),
                  static_cast<unsigned long>(high), static_cast<unsigned long>(pos));
    }
  }
  return 0;
}
