// The editor's window. Every change goes through the document (undo, the saved state) and then
// to the engine, which sets the same byte of the bank the synthesizer plays.
#include "editor/editor_window.h"
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Hold_Browser.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Int_Input.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Toggle_Button.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Scroll.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Tooltip.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>
#include <X11/XKBlib.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <cerrno>
#include <csignal>
#include <unistd.h>
#include <sys/socket.h>
#include "compiler/params.h"
#include "data/builtin_song.h"
#include "editor/bank_doc.h"
#include "editor/engine.h"
#include "editor/lv2_link.h"
#include "editor/midi_in.h"
#include "editor/param_view.h"
#include "editor/pictures.h"
#include "synth/bank_edit.h"

namespace copper {

// The text form of the built-in song. docOpenBuiltin gets it next to the image because an image
// holds no patch names; the names come from here.
extern const char builtinSongSource[];

namespace {

constexpr char programName[] = "copper-patch";
// Seconds between two calls of autosaveTick, so an edit waits at most about this long before it
// reaches the autosave file.
constexpr double autosaveSeconds = 20.0;
// Steps of a slider for the wheel, the arrows and the page keys, in units of the stored byte.
constexpr int fineStep = 1, coarseStep = 8;

// Pixels per design unit. editorRun sets it from desktopScale before the first widget is made;
// sizes worked out earlier would keep the factor 1.
double scale = 1.0;
// Turns a design size into whole pixels, rounded to the nearest: with scale 1.25, S(24) is 30 and
// S(13) is 16 (from 16.25).
int S(double v) { return static_cast<int>(std::lround(v * scale)); }

struct Editor;
// The one editor, for callbacks that get no pointer to it. It is null until editorRun has loaded
// the presets, which is why dispatch and EditorWindow::resize test it.
Editor* theEditor = nullptr;

// A slider with the keyboard and the wheel: arrows step by one, Page Up and Down (or Shift with
// an arrow) by eight, Home and End to the range's ends; the focus drawn as a clear frame.
struct ParamSlider : Fl_Slider {
  // The byte of the patch record this slider sets, read by sliderChanged. The amount sliders of
  // the routes leave it at 0, since their callback is routeChanged, which does not look at it.
  int index = 0;
  ParamSlider(int x, int y, int w, int h) : Fl_Slider(x, y, w, h) {
    type(FL_HOR_NICE_SLIDER);
    step(1);
  }
  // Moves the value by a signed amount, held to the slider's range: with a range of 0 to 127, a
  // value of 124 and a step of 8 it ends at 127. Setting value() does not run the callback, so it
  // is called here, and only when the value really moved; pushing against an end makes no edit.
  void nudge(int by) {
    const double v = std::clamp(value() + by, minimum(), maximum());
    if (v != value()) {
      value(v);
      do_callback();
    }
  }
  int handle(int event) override {
    switch (event) {
      // Returning 1 accepts the keyboard focus. The redraw makes the frame in draw() appear or go.
      case FL_FOCUS:
      case FL_UNFOCUS:
        redraw();
        return 1;
      case FL_MOUSEWHEEL:
        // A negative event_dy is the wheel turned up, which raises the value. The wheel acts on
        // the slider under the pointer and does not need the focus.
        nudge((Fl::event_dy() < 0 ? 1 : -1) * (Fl::event_state(FL_SHIFT) ? coarseStep : fineStep));
        return 1;
      case FL_KEYBOARD: {
        const bool shift = Fl::event_state(FL_SHIFT) != 0;
        switch (Fl::event_key()) {
          case FL_Left: case FL_Down: nudge(shift ? -coarseStep : -fineStep); return 1;
          case FL_Right: case FL_Up: nudge(shift ? coarseStep : fineStep); return 1;
          case FL_Page_Down: nudge(-coarseStep); return 1;
          case FL_Page_Up: nudge(coarseStep); return 1;
          // Home and End hand nudge the whole distance to the end of the range, so they share its
          // clamp and its single callback.
          case FL_Home: nudge(static_cast<int>(minimum() - value())); return 1;
          case FL_End: nudge(static_cast<int>(maximum() - value())); return 1;
          // Keys not used here return 0, so FLTK can offer them elsewhere, for instance Tab to
          // move the focus or a menu shortcut.
          default: return 0;
        }
      }
      // A click also takes the focus, so the arrow keys go on from where the mouse left the value.
      case FL_PUSH:
        take_focus();
        return Fl_Slider::handle(event);
      default:
        return Fl_Slider::handle(event);
    }
  }
  void draw() override {
    Fl_Slider::draw();
    if (Fl::focus() == this) {
      fl_color(FL_SELECTION_COLOR);
      fl_line_style(FL_SOLID, S(2));
      fl_rect(x() + 1, y() + 1, w() - 2, h() - 2);
      // The line style is global to FLTK's drawing, so it is put back to the default for the
      // widgets drawn next.
      fl_line_style(0);
    }
  }
};

// A piano of three octaves for the mouse: a press plays the key under it, a drag moves to the
// next, the release ends it.
struct PianoView : Fl_Widget {
  // The leftmost white key. 48 is labelled C3, and 21 white keys from there reach 83, the B of the
  // third octave.
  int lowest = 48;
  // The note the mouse holds down, or -1 for none. It lets a drag end the old note before the next
  // one starts.
  int held = -1;
  // Keys drawn as pressed. playNote writes it, so notes from the letter keys light up here as well
  // as those from the mouse.
  bool lit[128] = {};
  // Called for each press and release. handle() calls it without a test, so it has to be set
  // before the first click; build sets it to playNote.
  void (*play)(int note, bool on) = nullptr;
  PianoView(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
  static bool black(int n) {
    const int k = n % 12;
    return k == 1 || k == 3 || k == 6 || k == 8 || k == 10;
  }
  // Three octaves of seven white keys. keyAt and draw both divide the width by this, so what is
  // drawn and what is hit stay in line.
  int whites() const { return 21; }
  // Finds the white key under the pointer first, then looks whether a black key covers that spot.
  // With white keys 20 pixels wide, 25 pixels from the left is white key 1, note 50. In the upper
  // part the pointer is 0.25 into that key, under the 0.3 limit, and 49 is black, so the answer is
  // 49. The clamp gives a drag past either end the outermost white key.
  int keyAt(int mx, int my) const {
    const double ww = static_cast<double>(w()) / whites();
    const int white = std::clamp(static_cast<int>((mx - x()) / ww), 0, whites() - 1);
    int note = lowest, count = 0;
    // Walks up the semitones and counts only white ones, until the key numbered white (from 0) has
    // been passed; note then holds that key.
    for (int n = lowest; count <= white; n++)
      if (!black(n)) {
        note = n;
        count++;
      }
    // The upper 60 percent is where black keys lie. Each reaches 0.3 of a key width into both
    // neighbours, the same figures that draw uses.
    if (my < y() + h() * 0.6) {
      const double within = (mx - x()) / ww - white;
      if (within < 0.3 && black(note - 1)) return note - 1;
      if (within > 0.7 && black(note + 1)) return note + 1;
    }
    return note;
  }
  void draw() override {
    const double ww = static_cast<double>(w()) / whites();
    int i = 0;
    for (int n = lowest; i < whites(); n++) {
      if (black(n)) continue;
      const int kx = x() + static_cast<int>(i * ww);
      fl_color(lit[n] ? fl_rgb_color(255, 190, 110) : FL_WHITE);
      fl_rectf(kx, y(), static_cast<int>(ww) + 1, h());
      fl_color(FL_DARK3);
      fl_rect(kx, y(), static_cast<int>(ww) + 1, h());
      // Only the C keys are labelled: note 60 gives 60 / 12 - 1, so C4.
      if (n % 12 == 0) {
        fl_font(FL_HELVETICA, S(10));
        char label[16];
        std::snprintf(label, sizeof label, "C%d", n / 12 - 1);
        fl_draw(label, kx + S(2), y() + h() - S(4));
      }
      i++;
    }
    // The black keys need a second pass, after the white ones, because they overlap two white keys
    // and would be painted over by the right-hand one.
    i = 0;
    for (int n = lowest; i < whites(); n++) {
      if (black(n)) continue;
      // The test on i drops a black key that would stick out past the last white key.
      if (black(n + 1) && i + 1 < whites()) {
        const int kx = x() + static_cast<int>((i + 0.7) * ww);
        fl_color(lit[n + 1] ? fl_rgb_color(220, 120, 40) : FL_BLACK);
        fl_rectf(kx, y(), static_cast<int>(ww * 0.6), static_cast<int>(h() * 0.6));
      }
      i++;
    }
  }
  int handle(int event) override {
    switch (event) {
      case FL_PUSH:
      case FL_DRAG: {
        const int note = keyAt(Fl::event_x(), Fl::event_y());
        // A drag sends many events over the same key; only a change of key plays. The old note
        // ends before the new one starts, so the mouse never holds two notes.
        if (note != held) {
          if (held >= 0) play(held, false);
          held = note;
          play(held, true);
        }
        return 1;
      }
      case FL_RELEASE:
        if (held >= 0) play(held, false);
        held = -1;
        return 1;
      default:
        return Fl_Widget::handle(event);
    }
  }
};

// Peak meter with a clip light (a click puts the light out), an oscilloscope and a spectrum of the
// output.
struct MeterView : Fl_Widget {
  // The source of samples, peaks and clip flag; not owned. draw() reads through it at once, so
  // build sets it along with the widget, and reopenEngine sets it again.
  Engine* engine = nullptr;
  MeterView(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
  // Draws from the engine's ring of recent samples: the left half shows the wave from a trigger
  // point, the right half a spectrum worked out for this one frame, and the strip at the right
  // edge the peak bars and the clip light.
  void draw() override {
    fl_color(fl_rgb_color(24, 26, 30));
    fl_rectf(x(), y(), w(), h());
    const int meterW = S(60);
    const int sw = w() - meterW - S(6);
    // The scope: the last samples, a trigger at a rising zero crossing.
    fl_color(fl_rgb_color(110, 220, 140));
    // The write position is read once, so the scope and the spectrum look at the same stretch of
    // samples even if the engine writes on meanwhile.
    const uint32_t at = engine->scopeAt.load(std::memory_order_acquire);
    const int span = std::min(sw, 600);
    // The start used when no crossing is found: the newest stretch of span samples.
    uint32_t start = at - static_cast<uint32_t>(span) - 1;
    // Looks back from the newest possible start for a sample at or above zero that follows one
    // below zero. Starting at such a point keeps a steady tone standing still from frame to frame.
    // With at = 10000 and span = 600 the search runs from 9399 down to 8800.
    for (int back = 0; back < 600; back++) {
      const uint32_t k = at - static_cast<uint32_t>(span) - 1 - back;
      if (engine->scope[(k - 1) % engineScopeFrames].load() < 0 && engine->scope[k % engineScopeFrames].load() >= 0) {
        start = k;
        break;
      }
    }
    // The left half: the scope; the right half: the spectrum of the last 1024 samples.
    const int half = sw / 2;
    // The line of zero. Samples are scaled by 32768 and clamped, so full scale reaches to two
    // pixels from the top or bottom.
    const int mid = y() + h() / 2;
    int lastY = mid;
    for (int i = 0; i < half; i++) {
      // Spreads span samples over half pixels: with span 400 and half 200, pixel 50 shows sample
      // 100 after the start. The last index stays below the write position, since start lies at
      // least span + 1 samples before it.
      const float v = engine->scope[(start + static_cast<uint32_t>(i * span / half)) % engineScopeFrames].load();
      const int py = mid - static_cast<int>(std::clamp(v / 32768.0f, -1.0f, 1.0f) * (h() / 2 - 2));
      if (i > 0) fl_line(x() + i - 1, lastY, x() + i, py);
      lastY = py;
    }
    constexpr int window = 1024;
    float samples[window];
    for (int n = 0; n < window; n++) {
      // A Hann window fades both ends of the block to zero. Without it, a tone that does not fit
      // the block in whole periods would smear over the whole spectrum.
      const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * n / (window - 1));
      samples[n] = static_cast<float>(engine->scope[(at - window + static_cast<uint32_t>(n)) % engineScopeFrames].load() * hann);
    }
    fl_color(fl_rgb_color(120, 170, 255));
    const int sx0 = x() + half + S(4), swidth = sw - half - S(4);
    lastY = y() + h();
    // One frequency for every second pixel. Each costs a loop over all 1024 samples, so the step
    // of two halves the work of a frame.
    for (int i = 0; i < swidth; i += 2) {
      // 40 Hz to 16 kHz on a log scale, -90 to 0 dBFS.
      const double hz = 40 * std::pow(400.0, static_cast<double>(i) / swidth);
      // The angle the wave turns per sample, in radians, at 44100 samples a second. This w hides
      // the widget's w() inside the loop.
      const double w = 2 * M_PI * hz / 44100.0;
      // The phase turned by a rotation per sample: no sine or cosine in the loop.
      const double c = std::cos(w), sn = std::sin(w);
      // re and im gather the correlation with cosine and sine; pr and pi are the unit vector that
      // is turned by one angle per sample, starting at angle 0.
      double re = 0, im = 0, pr = 1, pi = 0;
      for (int n = 0; n < window; n++) {
        re += samples[n] * pr;
        im += samples[n] * pi;
        // The new pr waits in next because the line for pi still needs the old one.
        const double next = pr * c - pi * sn;
        pi = pr * sn + pi * c;
        pr = next;
      }
      // A full-scale sine through the Hann window sums to a quarter of the window length times its
      // amplitude, hence the division by 256 and 32768 to make it 0 dB. The floor of 1e-9 keeps
      // silence away from the logarithm of zero.
      const double db = 20 * std::log10(std::max(std::hypot(re, im) / (window / 4.0) / 32768.0, 1e-9));
      // Maps -90 to 0 dB onto the height: -45 dB draws at the middle.
      const int py = y() + h() - 2 - static_cast<int>(std::clamp((db + 90) / 90, 0.0, 1.0) * (h() - 4));
      if (i > 0) fl_line(sx0 + i - 2, lastY, sx0 + i, py);
      lastY = py;
    }
    // Two bars in dBFS from -60, and the clip light.
    for (int s = 0; s < 2; s++) {
      const float peak = engine->peak[s].load() / 32768.0f;
      // A peak of zero has no logarithm and is shown as the bottom of the bar. A peak of 16384 is
      // about -6 dB, which fills 0.9 of the bar and is drawn yellow.
      const double db = peak > 0 ? 20 * std::log10(peak) : -60;
      const double f = std::clamp((db + 60) / 60, 0.0, 1.0);
      const int bx = x() + sw + S(4) + s * S(14);
      const int bh = h() - S(18);
      fl_color(FL_DARK2);
      fl_rectf(bx, y() + S(2), S(10), bh);
      fl_color(db > -3 ? FL_RED : db > -12 ? FL_YELLOW : FL_GREEN);
      const int fill = static_cast<int>(bh * f);
      fl_rectf(bx, y() + S(2) + bh - fill, S(10), fill);
    }
    fl_color(engine->clipped.load() ? FL_RED : FL_DARK3);
    fl_pie(x() + sw + S(36), y() + S(6), S(14), S(14), 0, 360);
    fl_color(FL_WHITE);
    fl_font(FL_HELVETICA, S(10));
    fl_draw("clip", x() + sw + S(32), y() + h() - S(3));
  }
  // A click anywhere in the view clears the clip flag, not just one on the small light. The light
  // comes back on when the flag is set again.
  int handle(int event) override {
    if (event == FL_PUSH) {
      engine->clipped.store(false);
      redraw();
      return 1;
    }
    return Fl_Widget::handle(event);
  }
};

// The envelopes' shapes, the LFOs' waves and the filters' response at the patch's values.
struct PictureView : Fl_Widget {
  // The record to draw, borrowed from the document (the current or the saved bank).
  // refreshControls points it at the shown record again, which has to happen after the patches are
  // replaced or another program is chosen. Null draws an empty frame.
  const PatchRecord* record = nullptr;
  int kind = 0;  // 0 envelope 1, 1 envelope 2, 2 LFO 1, 3 LFO 2, 4 filters
  PictureView(int x, int y, int w, int h) : Fl_Widget(x, y, w, h) {}
  void draw() override {
    fl_color(fl_rgb_color(24, 26, 30));
    fl_rectf(x(), y(), w(), h());
    if (record == nullptr) return;
    std::vector<float> points;
    std::string caption;
    // Asks for w() points, one per pixel. They are drawn as heights from 0 at the bottom to 1 at
    // the top, with two pixels left free at each edge.
    pictureCurve(*record, kind, w(), points, caption);
    fl_color(fl_rgb_color(255, 190, 110));
    for (size_t i = 1; i < points.size(); i++) {
      const int y0 = y() + h() - 2 - static_cast<int>(points[i - 1] * (h() - 4));
      const int y1 = y() + h() - 2 - static_cast<int>(points[i] * (h() - 4));
      fl_line(x() + static_cast<int>(i) - 1, y0, x() + static_cast<int>(i), y1);
    }
    fl_color(FL_WHITE);
    fl_font(FL_HELVETICA, S(10));
    fl_draw(caption.c_str(), x() + S(3), y() + S(11));
  }
};

// One parameter's widgets, owned by their FLTK group. The rows stand in the order of paramGroups
// and its indices: layout walks them with a running count and textEntered finds its row by
// position, so that order must not change after build.
struct ParamRow {
  int index;
  Fl_Box* label;
  ParamSlider* slider;
  Fl_Input* text;
};

// One route's widgets, owned by the route box. The pointers hold only until that box is deleted;
// buildRoutes clears the list and makes new ones. A row's position is the route's position in the
// record.
struct RouteRow {
  Fl_Group* group;
  Fl_Choice* source;
  ParamSlider* amount;
  Fl_Box* amountText;
  Fl_Choice* dest;
  Fl_Button* remove;
};

struct Editor {
  EditorOptions options;
  BankDoc doc;
  Engine engine;
  MidiIn midi;
  bool sound = false;
  // The program shown and edited, an index into doc.patches. It is -1 only for a moment at the
  // start as a plugin UI, before the first chooseProgram.
  int program = 0;
  // The song channel, 0 to 15, on which the shown program is played. The status line shows it with
  // the MIDI number, one higher.
  int channel = 0;
  int octave = 3;  // the lower row starts at C of this octave (C4 is key 60), the upper an octave above
  int velocity = 100;
  // Which note keys are down, by key code. keyOffset accepts codes 1 to 127 only, so the index
  // stays inside the array.
  bool held[256] = {};
  // The note each key started. The release uses this and not the current octave, so changing the
  // octave while a key is down still ends the right note.
  int heldNote[256] = {};
  // While true, the saved version of the program is shown and sounded, and the functions that edit
  // a patch return without doing anything.
  bool comparing = false;
  // A copy of a record, not a reference, so it survives later edits and opening another file.
  // Empty means nothing has been copied yet.
  PatchRecord clipboard;
  std::string clipboardName;
  // Set by changed() and cleared once the bank is in the autosave or saved, so an idle editor does
  // not write the same file again and again.
  bool autosaveDirty = false;
  bool autosaveFailing = false;  // said once until an autosave succeeds
  std::string message;  // the last thing the window has to say
  // Set when a signal ended the editor with changes not saved; editorRun then returns 1.
  bool unsavedAtExit = false;

  Fl_Double_Window* window = nullptr;
  Fl_Menu_Bar* menu = nullptr;
  Fl_Hold_Browser* programs = nullptr;
  Fl_Input* find = nullptr;
  Fl_Input* name = nullptr;
  Fl_Light_Button* compare = nullptr;
  Fl_Scroll* scroll = nullptr;
  std::vector<Fl_Group*> groupBoxes;
  std::vector<ParamRow> rows;
  Fl_Group* routeBox = nullptr;
  std::vector<RouteRow> routeRows;
  Fl_Button* addRoute = nullptr;
  std::vector<PictureView*> pictures;
  Fl_Group* pictureBox = nullptr;
  PianoView* piano = nullptr;
  MeterView* meter = nullptr;
  Fl_Box* status = nullptr;
  Fl_Int_Input* fromBar = nullptr;
  Fl_Int_Input* toBar = nullptr;
  Fl_Check_Button* loop = nullptr;
  Fl_Button* playSong = nullptr;
  Fl_Toggle_Button* mutes[16] = {};
  SongTimeline timeline;
  bool hasSong = false;
  std::string songName;
  // FLTK keeps the pointer given to label() and not the text, so the status line's string has to
  // live as long as its widget. titleText does the same for the window title.
  std::string statusText;
  std::string titleText;
  // As the plugin's UI: the host's link, and whether a change now comes from the host (and so
  // goes back to it no more).
  HostLink link;
  // The socket to the plugin host, or -1 when the editor runs by itself; hostSend and
  // hostSendRecord then do nothing.
  int hostFd = -1;
  // Bytes received from the host that do not yet make a whole line.
  std::string hostIn;
  bool fromHost = false;
  // Ends the plugin UI's event loop: set when the host closes the socket or the musician quits.
  bool hostQuit = false;
};

// Sends a text to the host in full. A socket may take only part of it, so the loop goes on from
// the bytes already sent. While fromHost is set nothing goes out, otherwise a change made by the
// host would be echoed back to it.
void hostSend(Editor* ed, const std::string& text) {
  if (ed->hostFd < 0 || ed->fromHost) return;
  size_t done = 0;
  while (done < text.size()) {
    // MSG_NOSIGNAL makes a closed connection an error return here and not a SIGPIPE.
    const ssize_t n = send(ed->hostFd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n <= 0) return;  // the host is gone: the end of the input says so and the editor leaves
    done += static_cast<size_t>(n);
  }
}

// Sends the whole record, one line per fixed byte and then the routes, gathered into one text
// first. A program other than the shown one is skipped, so callers that switch programs have to do
// that before calling.
void hostSendRecord(Editor* ed, int program) {
  if (ed->hostFd < 0 || program != ed->program) return;
  const PatchRecord& r = ed->doc.patches[program];
  std::string text;
  for (int i = 0; i < patchByteCount; i++) text += hostByteLine(i, r[i]);
  hostSend(ed, text + hostRoutesLines(docRoutes(r)));
}

// ---- the document and the engine -------------------------------------------------------------

const PatchRecord& shownRecord(Editor* ed) {
  // A program the saved bank does not have is shown as it is now. The result refers into the
  // document and goes stale when the patches are replaced.
  if (ed->comparing && ed->program < static_cast<int>(ed->doc.savedPatches.size()))
    return ed->doc.savedPatches[ed->program];
  return ed->doc.patches[ed->program];
}

// Rebuilds the title, with a star while the document differs from the saved bank. The text is kept
// in the editor because the label only points at it.
void refreshTitle(Editor* ed) {
  std::string file = ed->doc.origin == DocOrigin::builtin ? "built-in song" : ed->doc.path;
  if (ed->options.lv2Ui) file = ed->options.title.empty() ? "plugin instance" : ed->options.title;
  ed->titleText = std::string(docChanged(ed->doc) ? "*" : "") + file + " - " + programName;
  ed->window->label(ed->titleText.c_str());
}

// Puts sound, MIDI, keyboard settings and the last message into one text. tick calls this thirty
// times a second, so the label is touched only when the text has changed.
void refreshStatus(Editor* ed) {
  char line[512];
  const int64_t latency = ed->engine.lastLatencyNs.load();
  char latencyText[64] = "";
  // A negative latency means there is no measurement to show, and the part is left out. The value
  // is in nanoseconds, so 1e6 makes it milliseconds.
  if (latency >= 0) std::snprintf(latencyText, sizeof latencyText, "   key to sound %.1f ms", latency / 1e6);
  // The buffer's length in milliseconds is a whole-number division: 512 frames give 11. Without
  // sound the engine's reason stands here instead.
  std::string sound = ed->sound ? "sound: " + ed->engine.deviceName + ", " + std::to_string(ed->engine.bufferFrames) +
                                      " frames (" + std::to_string(ed->engine.bufferFrames * 1000 / 44100) + " ms)"
                                : ed->engine.error + "; editing and saving still work";
  char songText[96] = "";
  if (ed->engine.songPlaying.load()) {
    // The engine counts frames from the start of the passage; adding the passage's own start gives
    // the place in the song. 65500 ms is shown as 1:05.5.
    const double at = ed->engine.passageStartMs + ed->engine.songFrame.load() * 1000.0 / 44100.0;
    std::snprintf(songText, sizeof songText, "   %s at %d:%04.1f", ed->songName.c_str(), static_cast<int>(at / 60000),
                  std::fmod(at / 1000.0, 60.0));
  }
  std::snprintf(line, sizeof line, "%s   %s   song channel %d (MIDI %d)   octave %d   velocity %d%s%s%s%s",
                sound.c_str(), ed->midi.status.c_str(), ed->channel, ed->channel + 1, ed->octave, ed->velocity,
                latencyText, songText, ed->message.empty() ? "" : "\n", ed->message.c_str());
  if (ed->statusText != line) {
    ed->statusText = line;
    ed->status->label(ed->statusText.c_str());
  }
}

// Replaces the message under the status line. It stays there until the next call.
void say(Editor* ed, const std::string& text) {
  ed->message = text;
  refreshStatus(ed);
}

// The mark for a changed program takes the same one-character place as the blank, so marking a
// program does not add to the label's length.
std::string programLabel(const Editor* ed, int p) {
  return (docProgramChanged(ed->doc, p) ? "*" : " ") + std::to_string(p) + " " + ed->doc.names[p];
}

// Refills the browser only when the number of programs differs; otherwise it replaces just the
// lines whose text changed, so an edit does not clear the list under the musician. Browser lines
// count from 1, programs from 0.
void refreshProgramList(Editor* ed) {
  const int count = static_cast<int>(ed->doc.patches.size());
  if (ed->programs->size() != count) {
    ed->programs->clear();
    for (int p = 0; p < count; p++) ed->programs->add(programLabel(ed, p).c_str());
  } else {
    for (int p = 0; p < count; p++)
      if (programLabel(ed, p) != ed->programs->text(p + 1)) ed->programs->text(p + 1, programLabel(ed, p).c_str());
  }
  ed->programs->select(ed->program + 1);
}

// A value wider than its box ("-amount/2 to +amount/2" in a narrow column) is drawn smaller
// rather than cut at its start.
void fitValue(Fl_Input* box) {
  int size = FL_NORMAL_SIZE;
  // The width left for text inside the frame, with a small margin for the cursor.
  const int room = box->w() - Fl::box_dw(box->box()) - S(4);
  // Tries sizes from the normal one downwards. The font has to be set before fl_width can measure.
  // At scale 1 that means 13, 12, 11 and 10; if none fits, the size ends at 9 even if the text is
  // still wider.
  for (; size > S(9); size--) {
    fl_font(box->textfont(), size);
    if (fl_width(box->value()) <= room) break;
  }
  if (box->textsize() != size) {
    box->textsize(size);
    box->redraw();
  }
}

// Shows the byte of the shown record in the slider and as text. Setting the slider's value here
// runs no callback, so a refresh makes no edit.
void refreshRow(Editor* ed, ParamRow& row) {
  const int v = shownRecord(ed)[row.index];
  row.slider->value(v);
  const std::string text = paramText(row.index, v);
  // A field that has the focus and already holds this text is left alone, which keeps its cursor
  // and selection.
  if (Fl::focus() != row.text || text != row.text->value()) row.text->value(text.c_str());
  fitValue(row.text);
}

void buildRoutes(Editor* ed);

// Brings the controls into line with the shown record after a change of program, patch or
// comparison. Single byte edits do not come through here; setByte refreshes just its row.
void refreshControls(Editor* ed) {
  for (ParamRow& row : ed->rows) {
    refreshRow(ed, row);
    // Sliders are locked during a comparison, since what they show then is the saved patch.
    if (ed->comparing) row.slider->deactivate(); else row.slider->activate();
  }
  // A name being typed is not overwritten.
  if (Fl::focus() != ed->name) ed->name->value(ed->doc.names[ed->program].c_str());
  buildRoutes(ed);
  for (PictureView* p : ed->pictures) {
    p->record = &shownRecord(ed);
    p->redraw();
  }
  refreshProgramList(ed);
  refreshTitle(ed);
  ed->window->redraw();
}

// Sends a whole record to the engine: the saved one if this is the shown program and a comparison
// is on, else the edited one. Callers that switch the comparison have to change the flag first.
void sendPatch(Editor* ed, int program) {
  const PatchRecord& r = ed->comparing && program == ed->program && program < static_cast<int>(ed->doc.savedPatches.size())
                             ? ed->doc.savedPatches[program]
                             : ed->doc.patches[program];
  enginePostPatch(&ed->engine, program, r);
}

// The common end of an edit: marks the autosave as out of date and updates the stars in the title
// and the list.
void changed(Editor* ed) {
  ed->autosaveDirty = true;
  refreshTitle(ed);
  refreshProgramList(ed);
}

// The path of a single byte edit: the document first, then the engine and the host, then the row
// and the pictures. The document refuses a value that is already there, so nothing is sent for it.
void setByte(Editor* ed, int index, int value) {
  if (ed->comparing) return;
  if (!docSetByte(ed->doc, ed->program, index, value)) return;
  // Sends the byte as the document stored it, not the value asked for, because the document holds
  // values to the byte's range.
  enginePostByte(&ed->engine, ed->program, index, ed->doc.patches[ed->program][index]);
  hostSend(ed, hostByteLine(index, ed->doc.patches[ed->program][index]));
  for (ParamRow& row : ed->rows)
    if (row.index == index) refreshRow(ed, row);
  for (PictureView* p : ed->pictures) p->redraw();
  changed(ed);
}

// Like setByte, but for the whole list of routes, which is replaced at once. The route widgets are
// not touched here, as the change usually comes from them; callers that add or remove a row
// rebuild them.
void setRoutes(Editor* ed, const std::vector<std::array<uint8_t, 3>>& routes) {
  if (ed->comparing || !docSetRoutes(ed->doc, ed->program, routes)) return;
  enginePostRoutes(&ed->engine, ed->program, routes);
  hostSend(ed, hostRoutesLines(routes));
  changed(ed);
}

// Makes a program the shown and played one. The order matters: a comparison ends and the edited
// patch goes back to the engine, the old channel's notes are ended, and only then do the channel
// and program change. A number outside the bank is ignored.
void chooseProgram(Editor* ed, int p) {
  if (p < 0 || p >= static_cast<int>(ed->doc.patches.size())) return;
  if (ed->comparing) {
    ed->comparing = false;
    ed->compare->value(0);
    // The flag is already off here, so sendPatch picks the edited record and the program left
    // behind does not keep sounding as saved.
    sendPatch(ed, ed->program);
  }
  // Controller 123, all notes off, goes to the old channel. Notes released after the switch send
  // their note-off on the new channel and would otherwise hang on the old one.
  enginePostMidi(&ed->engine, static_cast<uint8_t>(0xB0 | ed->channel), 123, 0);
  if (ed->program != p) hostSend(ed, hostProgramLine(p));
  ed->program = p;
  ed->channel = docChannelOf(ed->doc, p);
  // MIDI keyboards follow to the same channel as the piano and the letter keys.
  ed->midi.channel.store(ed->channel);
  // The program change for the new channel: 0xC0 with the channel in its low four bits, so channel
  // 2 sends 0xC2.
  enginePostMidi(&ed->engine, static_cast<uint8_t>(0xC0 | ed->channel), static_cast<uint8_t>(p), 0);
  refreshControls(ed);
  refreshStatus(ed);
}

// ---- notes -----------------------------------------------------------------------------------

void playNote(int note, bool on) {
  Editor* ed = theEditor;
  // High octaves lead past the MIDI range: octave 8 with the key 6 gives 12 * 9 + 20 = 128, which
  // is dropped. This also keeps the index into lit in range.
  if (note < 0 || note > 127) return;
  // Note-on is 0x90 and note-off 0x80, each with the channel in the low four bits.
  enginePostMidi(&ed->engine, static_cast<uint8_t>((on ? 0x90 : 0x80) | ed->channel), static_cast<uint8_t>(note),
                 on ? static_cast<uint8_t>(ed->velocity) : 0);
  ed->piano->lit[note] = on;
  ed->piano->redraw();
}

// The two rows of letters as piano keys: Z to M an octave from C, Q to P the next, the digits
// and S D G H J L their black keys.
int keyOffset(int key) {
  // A key's place in the string is its distance from C in semitones: z is 0, s is 1, m is 11 and
  // the comma 12. The upper row begins twelve higher, so the two rows overlap from the comma on.
  static const char lower[] = "zsxdcvgbhnjm,l.;/";
  static const char upper[] = "q2w3er5t6y7ui9o0p[=]";
  // Code 0 has to be refused, as strchr would find the string's closing zero and take it for a
  // key. Codes above 127 are special keys.
  if (key <= 0 || key > 127) return -1000;
  if (const char* at = std::strchr(lower, key)) return static_cast<int>(at - lower);
  if (const char* at = std::strchr(upper, key)) return 12 + static_cast<int>(at - upper);
  return -1000;
}

// True while a text field has the focus, number fields included, since those derive from Fl_Input_
// too.
bool typing() {
  Fl_Widget* f = Fl::focus();
  return f != nullptr && dynamic_cast<Fl_Input_*>(f) != nullptr;
}

// Sees every event first: the note keys play wherever the focus is, except in a text field.
int dispatch(int event, Fl_Window* w) {
  Editor* ed = theEditor;
  if ((event == FL_KEYDOWN || event == FL_KEYUP) && ed != nullptr && w == ed->window && !typing() &&
      !Fl::event_state(FL_CTRL | FL_ALT | FL_META)) {
    const int key = Fl::event_key();
    const int offset = keyOffset(key);
    if (offset > -1000) {
      // A held key repeats its press; the flag lets only the first one start a note. The repeats
      // are still swallowed by the return below, so they do not reach the focused widget.
      if (event == FL_KEYDOWN && !ed->held[key]) {
        ed->held[key] = true;
        // Octave 3 starts at 12 * 4 = 48, so Z plays 48 and Q, twelve higher, plays 60.
        ed->heldNote[key] = 12 * (ed->octave + 1) + offset;
        playNote(ed->heldNote[key], true);
      } else if (event == FL_KEYUP && ed->held[key]) {
        ed->held[key] = false;
        playNote(ed->heldNote[key], false);
      }
      return 1;
    }
    if (event == FL_KEYDOWN && (key == '-' || key == FL_KP + '-')) {
      ed->octave = std::max(0, ed->octave - 1);
      refreshStatus(ed);
      return 1;
    }
    if (event == FL_KEYDOWN && (key == '\'' || key == FL_KP + '+')) {
      ed->octave = std::min(8, ed->octave + 1);
      refreshStatus(ed);
      return 1;
    }
    if (event == FL_KEYDOWN && (key == FL_F + 1 || key == FL_F + 2)) {
      // Steps of 16 held to 1 to 127: from 100 to 116 and then 127. The lower end is 1 because a
      // note-on with velocity 0 means note-off in MIDI.
      ed->velocity = std::clamp(ed->velocity + (key == FL_F + 1 ? -16 : 16), 1, 127);
      refreshStatus(ed);
      return 1;
    }
  }
  // What is not a note or setting key goes on through FLTK's normal handling, menu shortcuts
  // included.
  return Fl::handle_(event, w);
}

// ---- files -----------------------------------------------------------------------------------

// A failed autosave is said once, in the window and on stderr, until one succeeds again; the
// timer keeps trying.
void autosaveTick(void* data) {
  Editor* ed = static_cast<Editor*>(data);
  // Both tests are needed: edits since the last autosave, and a bank that differs from the saved
  // one. Edits undone back to the saved state write nothing.
  if (ed->autosaveDirty && docChanged(ed->doc)) {
    std::string error;
    if (docWriteAutosave(ed->doc, error)) {
      ed->autosaveDirty = false;
      ed->autosaveFailing = false;
    } else if (!ed->autosaveFailing) {
      ed->autosaveFailing = true;
      std::fprintf(stderr, "%s: autosave failed: %s\n", programName, error.c_str());
      say(ed, "autosave failed: " + error);
    }
  }
  // The timer is set again after success and failure alike, so a full disk, for example, is tried
  // again at the next turn.
  Fl::repeat_timeout(autosaveSeconds, autosaveTick, data);
}

// Deletes the autosave that belongs to the document's current file; a file that is not there is no
// matter. The name depends on the document, so this has to run before the document is replaced.
void removeAutosave(Editor* ed) { unlink(docAutosavePath(ed->doc).c_str()); }

// Writes the bank and tidies up after it. On failure it reports on stderr, in a dialog and in the
// status line, and returns false so that settle stops whatever would have dropped the changes.
bool saveTo(Editor* ed, const std::string& path) {
  std::string error;
  // Taken before saving, because docSave gives the document a new path on success and the autosave
  // name follows that path. After Save As the old and new names differ, and both files are
  // removed.
  const std::string oldAutosave = docAutosavePath(ed->doc);
  if (!docSave(ed->doc, path, error)) {
    std::fprintf(stderr, "%s: not saved: %s\n", programName, error.c_str());
    fl_message_title("copper-patch: not saved");
    fl_alert("The bank was not saved.\n%s", error.c_str());
    say(ed, "not saved: " + error);
    return false;
  }
  unlink(oldAutosave.c_str());
  removeAutosave(ed);
  ed->autosaveDirty = false;
  say(ed, "saved " + path);
  // The saved bank has changed, so the stars go.
  refreshControls(ed);
  return true;
}

// The file name to save under: a line to type it (all of it selected, so typing replaces it),
// a button for the file chooser. Empty when cancelled.
std::string askSavePath(const std::string& suggested) {
  char cwd[4096];
  std::string start = suggested;
  // A relative suggestion is made absolute, so the dialog shows which directory the file lands in.
  // If the working directory cannot be read, the suggestion stays as it is.
  if (!start.empty() && start[0] != '/' && getcwd(cwd, sizeof cwd) != nullptr) start = std::string(cwd) + "/" + start;
  Fl_Double_Window dialog(S(560), S(110), "Save the bank as");
  Fl_Input path(S(10), S(30), S(540), S(28), "Bank file (a song source of patch blocks):");
  path.align(FL_ALIGN_TOP_LEFT);
  path.value(start.c_str());
  path.when(FL_WHEN_ENTER_KEY_ALWAYS);
  Fl_Button browse(S(10), S(70), S(110), S(28), "Browse...");
  Fl_Button cancel(S(330), S(70), S(100), S(28), "Cancel");
  Fl_Button ok(S(440), S(70), S(110), S(28), "Save");
  // Ends the adding of widgets to the dialog; the ones above became its children because they were
  // made while it was the current group.
  dialog.end();
  dialog.set_modal();
  int answer = -1;  // 0 cancel, 1 save
  // What the callbacks need. A lambda handed to FLTK as a plain function cannot capture, so it
  // gets this through the data pointer. It lives on the stack, which is enough because the loop
  // below ends before the function does.
  struct Hook {
    int* answer;
    Fl_Input* path;
  } hook{&answer, &path};
  path.callback([](Fl_Widget*, void* h) { *static_cast<Hook*>(h)->answer = 1; }, &hook);
  ok.callback([](Fl_Widget*, void* h) { *static_cast<Hook*>(h)->answer = 1; }, &hook);
  cancel.callback([](Fl_Widget*, void* h) { *static_cast<Hook*>(h)->answer = 0; }, &hook);
  // Closing the dialog counts as Cancel.
  dialog.callback([](Fl_Widget*, void* h) { *static_cast<Hook*>(h)->answer = 0; }, &hook);
  browse.callback(
      [](Fl_Widget*, void* h) {
        Fl_Input* p = static_cast<Hook*>(h)->path;
        const char* picked = fl_file_chooser("Save the bank as", "Song sources (*.song)", p->value());
        // The picked name only fills the field; the musician still has to confirm with Save.
        if (picked != nullptr) p->value(picked);
      },
      &hook);
  dialog.show();
  path.take_focus();
  // Cursor at the end and mark at 0: the whole name is selected.
  path.position(path.size(), 0);
  while (answer < 0 && dialog.shown()) Fl::wait();
  dialog.hide();
  return answer == 1 ? std::string(path.value()) : std::string();
}

// Asks for a path and saves there. False means cancelled, an empty name or a failed save; in each
// case the changes are still unsaved.
bool saveAs(Editor* ed) {
  const std::string path = askSavePath(docSuggestedPath(ed->doc));
  if (path.empty()) return false;
  // Asks before replacing a file that exists, except the document's own. The comma operator sets
  // the dialog's title just before the question is shown.
  if (access(path.c_str(), F_OK) == 0 && path != ed->doc.path &&
      (fl_message_title("copper-patch: replace the file?"), fl_choice("%s exists. Replace it?", "Cancel", "Replace", nullptr, path.c_str())) != 1)
    return false;
  return saveTo(ed, path);
}

// Saves in place when the document has a bank file of its own; otherwise, as for a song with
// notes, it asks for a name.
bool save(Editor* ed) {
  const std::string path = docSavePath(ed->doc);
  return path.empty() ? saveAs(ed) : saveTo(ed, path);
}

// True when the changes are saved or the musician chose to let them go.
bool settle(Editor* ed, const char* what) {
  if (!docChanged(ed->doc)) return true;
  fl_message_title("copper-patch: unsaved changes");
  const int answer = fl_choice("The bank has changes that are not saved. Save them before %s?", "Cancel",
                               "Save", "Discard", what);
  if (answer == 0) return false;
  // A save that failed or was cancelled gives false, so the action that asked does not go on and
  // the changes are kept.
  if (answer == 1) return save(ed);
  return true;
}

void reopenEngine(Editor* ed);

// Opens another document in the place of the current one. The new file is loaded into a document
// of its own first, so an unreadable file leaves the current bank as it was.
void openFile(Editor* ed) {
  if (!settle(ed, "opening another file")) return;
  const char* picked = fl_file_chooser("Open a song, image or bank", "Songs (*.song)\tImages (*.img)\tAll files (*)", nullptr);
  if (picked == nullptr) return;
  BankDoc next;
  std::string error;
  if (!docOpenFile(next, picked, error)) {
    fl_message_title("copper-patch: nothing opened");
    fl_alert("Nothing was opened.\n%s", error.c_str());
    say(ed, error);
    return;
  }
  // Still the old document, whose changes are now saved or given up, so its autosave is no longer
  // wanted.
  removeAutosave(ed);
  ed->doc = std::move(next);
  ed->program = 0;
  // The engine has to hold the new bank before chooseProgram posts a program change to it.
  reopenEngine(ed);
  chooseProgram(ed, 0);
  say(ed, "opened " + ed->doc.path);
}

// ---- the layout ------------------------------------------------------------------------------

void layout(Editor* ed);

// A window that lays out its contents again on each change of size. The base class goes first, as
// layout reads the scroll area's new width. During construction layout returns at once, as there
// is no scroll area yet.
struct EditorWindow : Fl_Double_Window {
  EditorWindow(int w, int h) : Fl_Double_Window(w, h) {}
  void resize(int x, int y, int w, int h) override {
    Fl_Double_Window::resize(x, y, w, h);
    if (theEditor != nullptr) layout(theEditor);
  }
};

// The slider steps by 1, so its value is a whole number and the cast loses nothing.
void sliderChanged(Fl_Widget* w, void*) {
  ParamSlider* s = static_cast<ParamSlider*>(w);
  setByte(theEditor, s->index, static_cast<int>(s->value()));
}

// Takes a typed value. The data is the row's position in rows. Text that does not parse is
// answered with the permitted range and the field goes back to the stored value.
void textEntered(Fl_Widget* w, void* data) {
  Editor* ed = theEditor;
  ParamRow& row = ed->rows[reinterpret_cast<intptr_t>(data)];
  const int v = paramParse(row.index, static_cast<Fl_Input*>(w)->value());
  if (v < 0) {
    say(ed, std::string("\"") + static_cast<Fl_Input*>(w)->value() + "\" is not a value of " + paramName(row.index) +
                " (" + paramText(row.index, paramLowest(row.index)) + " to " +
                paramText(row.index, paramHighest(row.index)) + ", or the byte " +
                std::to_string(paramLowest(row.index)) + " to " + std::to_string(paramHighest(row.index)) + ")");
    refreshRow(ed, row);
    return;
  }
  setByte(ed, row.index, v);
  // Moves the focus out of the text field, since the note keys are silent while a field has it.
  // The refresh then writes the value in its standard form, even when the byte did not change.
  row.slider->take_focus();
  refreshRow(ed, row);
}

// The groups in columns as wide as the window allows, each group under the shortest column.
void layout(Editor* ed) {
  if (ed->scroll == nullptr) return;
  const int gap = S(6), rowH = S(24), head = S(20);
  const int sx = ed->scroll->x(), sy = ed->scroll->y();
  const int room = ed->scroll->w() - S(30);  // the vertical scrollbar and a margin
  // As many columns of at least S(380) as fit, and never fewer than one. At scale 1 a room of 1200
  // gives 1200 / 386 = 3 columns, each 1200 / 3 - 6 = 394 wide.
  const int columns = std::max(1, room / (S(380) + gap));
  const int colW = std::max(S(380), room / columns - gap);
  std::vector<int> heights(columns, 0);
  const std::vector<ParamGroup>& groups = paramGroups();
  // Counts through ed->rows over all groups; build added the rows in this same order.
  size_t rowAt = 0;
  for (size_t g = 0; g < groups.size(); g++) {
    // The shortest column so far, the leftmost on a tie.
    const int col = static_cast<int>(std::min_element(heights.begin(), heights.end()) - heights.begin());
    // Children of an Fl_Scroll have window coordinates that already include the scrolling, so the
    // scroll position is subtracted. Without this a resize of a scrolled view would shift
    // everything.
    const int gx = sx + gap + col * (colW + gap) - ed->scroll->xposition();
    const int gy = sy + gap + heights[col] - ed->scroll->yposition();
    const int gh = head + rowH * static_cast<int>(groups[g].indices.size()) + S(6);
    Fl_Group* box = ed->groupBoxes[g];
    // The group is resized before its rows because Fl_Group moves its children along when it
    // changes size; their exact places are set afterwards.
    box->resize(gx, gy, colW, gh);
    for (size_t i = 0; i < groups[g].indices.size(); i++, rowAt++) {
      ParamRow& row = ed->rows[rowAt];
      const int ry = gy + head + rowH * static_cast<int>(i);
      row.label->resize(gx + S(4), ry, S(92), rowH - S(2));
      // The slider gets five ninths of what the label leaves, the text the rest: in a column of
      // 394 that is 161 and 127 pixels at scale 1.
      const int sliderW = (colW - S(104)) * 5 / 9;
      row.slider->resize(gx + S(98), ry + S(2), sliderW, rowH - S(6));
      row.text->resize(gx + S(102) + sliderW, ry, colW - S(106) - sliderW, rowH - S(2));
      fitValue(row.text);
    }
    heights[col] += gh + gap;
  }
  // The pictures and the routes span the width under the groups.
  const int below = *std::max_element(heights.begin(), heights.end());
  const int wide = columns * (colW + gap) - gap;
  const int px = sx + gap - ed->scroll->xposition();
  int y = sy + gap + below - ed->scroll->yposition();
  // Envelopes, LFOs and filters in pairs: as many pairs in a row as the width holds.
  const int picH = S(90);
  // An even number of pictures per row, so that pairs stay together, and at least two. At scale 1
  // a width of 1194 holds 3, which becomes 2; a width of 380 holds 1, which halves to 0 and so
  // takes the second branch, also 2.
  const int perRow = std::clamp(wide / S(300), 1, pictureKinds) / 2 * 2 > 0 ? std::clamp(wide / S(300), 2, pictureKinds) / 2 * 2 : 2;
  // Division rounded up, so a last row that is only partly filled still gets its height.
  const int picRows = (pictureKinds + perRow - 1) / perRow;
  ed->pictureBox->resize(px, y, wide, head + picRows * (picH + S(4)) + S(2));
  const int pw = (wide - S(8) - (perRow - 1) * S(4)) / perRow;
  for (size_t i = 0; i < ed->pictures.size(); i++) {
    const int col = static_cast<int>(i) % perRow, row = static_cast<int>(i) / perRow;
    ed->pictures[i]->resize(px + S(4) + col * (pw + S(4)), y + head + row * (picH + S(4)), pw, picH);
  }
  y += head + picRows * (picH + S(4)) + S(2) + gap;
  // One row more than there are routes, for the button that adds one.
  const int routesH = head + rowH * (static_cast<int>(ed->routeRows.size()) + 1) + S(6);
  ed->routeBox->resize(px, y, std::min(wide, S(720)), routesH);
  for (size_t r = 0; r < ed->routeRows.size(); r++) {
    const int ry = y + head + rowH * static_cast<int>(r);
    RouteRow& rr = ed->routeRows[r];
    rr.group->resize(px + S(4), ry, S(700), rowH);
    rr.source->resize(px + S(4), ry, S(110), rowH - S(2));
    rr.amount->resize(px + S(120), ry + S(2), S(180), rowH - S(6));
    rr.amountText->resize(px + S(304), ry, S(70), rowH - S(2));
    rr.dest->resize(px + S(378), ry, S(180), rowH - S(2));
    rr.remove->resize(px + S(562), ry, S(70), rowH - S(2));
  }
  ed->addRoute->resize(px + S(4), y + head + rowH * static_cast<int>(ed->routeRows.size()), S(110), rowH - S(2));
  ed->scroll->redraw();
}

// Reads the routes back from the widgets, in row order, which is the order they have in the
// record.
std::vector<std::array<uint8_t, 3>> routesShown(Editor* ed) {
  std::vector<std::array<uint8_t, 3>> routes;
  for (RouteRow& rr : ed->routeRows)
    routes.push_back({static_cast<uint8_t>(rr.source->value()), static_cast<uint8_t>(rr.amount->value()),
                      static_cast<uint8_t>(rr.dest->value())});
  return routes;
}

// Any change in any row sends the full list, since the document stores routes as a whole.
// copy_label is used because the text is a local string that ends with the loop's turn.
void routeChanged(Fl_Widget*, void*) {
  Editor* ed = theEditor;
  for (RouteRow& rr : ed->routeRows) {
    const std::string t = routeAmountText(rr.amount->value());
    rr.amountText->copy_label(t.c_str());
  }
  setRoutes(ed, routesShown(ed));
}

void routeRemoved(Fl_Widget*, void* data) {
  Editor* ed = theEditor;
  std::vector<std::array<uint8_t, 3>> routes = routesShown(ed);
  // The data is the row's position. It stays right because the rows are rebuilt, with new numbers,
  // after each removal.
  routes.erase(routes.begin() + reinterpret_cast<intptr_t>(data));
  setRoutes(ed, routes);
  Fl::delete_widget(ed->routeBox);  // rebuilt below; deleting inside its own callback is deferred
  // Null tells buildRoutes to make a new box without comparing against the old rows or deleting
  // the box a second time.
  ed->routeBox = nullptr;
  buildRoutes(ed);
}

void routeAdded(Fl_Widget*, void*) {
  Editor* ed = theEditor;
  std::vector<std::array<uint8_t, 3>> routes = routesShown(ed);
  // A new route starts with the first source and the neutral amount, so it changes nothing in the
  // sound until the amount is moved.
  routes.push_back({0, routeAmountNeutral, static_cast<uint8_t>(patchParamIndex("env1.gain"))});
  setRoutes(ed, routes);
  Fl::delete_widget(ed->routeBox);
  ed->routeBox = nullptr;
  buildRoutes(ed);
}

// The routes of the shown patch as rows of source, amount and destination.
void buildRoutes(Editor* ed) {
  const std::vector<std::array<uint8_t, 3>> routes = docRoutes(shownRecord(ed));
  // When the rows already show these routes the widgets stay. A refresh in the middle of a drag
  // would otherwise take the slider away from under the mouse.
  if (ed->routeBox != nullptr && routes.size() == ed->routeRows.size() && routes == routesShown(ed)) return;
  if (ed->routeBox != nullptr) {
    // Taken out of the scroll area at once, because delete_widget only deletes later, and until
    // then the old box would still be drawn.
    ed->scroll->remove(ed->routeBox);
    Fl::delete_widget(ed->routeBox);
  }
  ed->routeRows.clear();
  // Makes the scroll area the current group, so the box created next becomes its child. The sizes
  // of 10 by 10 are placeholders until layout runs at the end.
  ed->scroll->begin();
  ed->routeBox = new Fl_Group(0, 0, 10, 10, "Modulation routes (source, amount, destination)");
  ed->routeBox->box(FL_ENGRAVED_BOX);
  ed->routeBox->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
  ed->routeBox->labelfont(FL_HELVETICA_BOLD);
  for (size_t r = 0; r < routes.size(); r++) {
    RouteRow rr{};
    rr.group = new Fl_Group(0, 0, 10, 10);
    rr.source = new Fl_Choice(0, 0, 10, 10);
    for (int s = 0; s < routeSourceCount; s++) rr.source->add(routeSources[s]);
    // A source number beyond the list is shown as the last entry, so the menu never gets an index
    // it does not have. The destination below is held in the same way.
    rr.source->value(std::min<int>(routes[r][0], routeSourceCount - 1));
    rr.source->callback(routeChanged);
    rr.source->tooltip("the source: velocity, a controller, an envelope, an LFO or the note");
    rr.amount = new ParamSlider(0, 0, 10, 10);
    rr.amount->bounds(0, routeAmountHighest);
    rr.amount->value(routes[r][1]);
    rr.amount->callback(routeChanged);
    rr.amount->tooltip("the amount: 64 adds nothing, 128 the whole source, 0 subtracts it");
    rr.amountText = new Fl_Box(0, 0, 10, 10);
    rr.amountText->copy_label(routeAmountText(routes[r][1]).c_str());
    rr.dest = new Fl_Choice(0, 0, 10, 10);
    for (int i = 0; i < patchParamCount; i++) {
      // A slash would make a submenu.
      std::string n = patchParams[i].name;
      rr.dest->add(n.c_str());
    }
    rr.dest->value(std::min<int>(routes[r][2], patchParamCount - 1));
    rr.dest->callback(routeChanged);
    rr.remove = new Fl_Button(0, 0, 10, 10, "remove");
    // The row number travels inside the data pointer itself; nothing is allocated.
    rr.remove->callback(routeRemoved, reinterpret_cast<void*>(static_cast<intptr_t>(r)));
    rr.group->end();
    if (ed->comparing) rr.group->deactivate();
    ed->routeRows.push_back(rr);
  }
  ed->addRoute = new Fl_Button(0, 0, 10, 10, "add a route");
  ed->addRoute->callback(routeAdded);
  ed->routeBox->end();
  ed->scroll->end();
  layout(ed);
}

// ---- menus -----------------------------------------------------------------------------------

void menuOpen(Fl_Widget*, void*) { openFile(theEditor); }
void menuSave(Fl_Widget*, void*) { save(theEditor); }
void menuSaveAs(Fl_Widget*, void*) { saveAs(theEditor); }
// As a plugin UI the window tells the host and hides without a question. By itself it asks about
// unsaved changes first, and hiding the only window then ends Fl::run in editorRun.
void menuQuit(Fl_Widget*, void*) {
  if (theEditor->options.lv2Ui) {
    // The host keeps the bank in its project: nothing to save here.
    hostSend(theEditor, "closed\n");
    theEditor->hostQuit = true;
    theEditor->window->hide();
    return;
  }
  if (settle(theEditor, "closing")) theEditor->window->hide();
}
// FLTK calls a window's callback for the Escape key as well as for the close button; the event
// tells the two apart.
void windowClosed(Fl_Widget*, void*) {
  // Escape silences the notes instead of closing the window.
  if (Fl::event() == FL_SHORTCUT && Fl::event_key() == FL_Escape) {
    enginePostPanic(&theEditor->engine);
    return;
  }
  menuQuit(nullptr, nullptr);
}

// Follows up a change of a whole record, from undo, redo, paste, revert or a preset. The engine
// gets the record before the program is selected, and the host gets it after, because
// hostSendRecord skips a program that is not shown. A negative program means there was nothing to
// undo or redo.
void afterPatchChange(Editor* ed, int program) {
  if (program < 0) return;
  sendPatch(ed, program);
  if (program != ed->program) chooseProgram(ed, program);
  hostSendRecord(ed, program);
  refreshControls(ed);
  changed(ed);
}

// Blocked during a comparison, as the change would happen behind the saved patch on show.
void menuUndo(Fl_Widget*, void*) {
  if (theEditor->comparing) return;
  afterPatchChange(theEditor, docUndo(theEditor->doc));
}
void menuRedo(Fl_Widget*, void*) {
  if (theEditor->comparing) return;
  afterPatchChange(theEditor, docRedo(theEditor->doc));
}
void menuCopy(Fl_Widget*, void*) {
  Editor* ed = theEditor;
  ed->clipboard = ed->doc.patches[ed->program];
  ed->clipboardName = ed->doc.names[ed->program];
  say(ed, "copied " + std::to_string(ed->program) + " " + ed->clipboardName);
}
void menuPaste(Fl_Widget*, void*) {
  Editor* ed = theEditor;
  if (ed->clipboard.empty() || ed->comparing) return;
  // Pasting a patch onto an identical one changes nothing and adds no undo step. The name is not
  // pasted, only the record.
  if (docSetPatch(ed->doc, ed->program, ed->clipboard)) afterPatchChange(ed, ed->program);
  say(ed, "pasted " + ed->clipboardName + " into " + std::to_string(ed->program));
}
void menuInit(Fl_Widget*, void*) {
  Editor* ed = theEditor;
  if (ed->comparing) return;
  if (docSetPatch(ed->doc, ed->program, docInitRecord())) afterPatchChange(ed, ed->program);
  say(ed, "initialised " + std::to_string(ed->program) + ": every parameter neutral, no routes");
}
// Goes back to the saved record and name through two ordinary edits, so the revert can itself be
// undone: the name first, then the record, where both differed.
void menuRevert(Fl_Widget*, void*) {
  Editor* ed = theEditor;
  if (ed->comparing || ed->program >= static_cast<int>(ed->doc.savedPatches.size())) return;
  docSetPatch(ed->doc, ed->program, ed->doc.savedPatches[ed->program]);
  docRename(ed->doc, ed->program, ed->doc.savedNames[ed->program]);
  afterPatchChange(ed, ed->program);
}
// Switches between the edited and the saved patch. The flag changes first, since sendPatch and
// refreshControls choose the record by it. The button is set by hand because the menu and its
// shortcut come here too.
void menuCompare(Fl_Widget*, void*) {
  Editor* ed = theEditor;
  ed->comparing = !ed->comparing;
  ed->compare->value(ed->comparing);
  sendPatch(ed, ed->program);
  refreshControls(ed);
  say(ed, ed->comparing ? "B: the patch as saved (edits locked; press Compare again for yours)" : "A: your edits");
}
void menuPanic(Fl_Widget*, void*) { enginePostPanic(&theEditor->engine); }

// Starts the passage or, if one is playing, stops it. The label is changed here at once; when a
// passage ends by itself, tick puts it back.
void songToggle(Fl_Widget*, void*) {
  Editor* ed = theEditor;
  if (!ed->hasSong) {
    say(ed, "there is no song to play the passage from");
    return;
  }
  if (ed->engine.songPlaying.load()) {
    enginePostPassageStop(&ed->engine);
    ed->playSong->label("Play passage");
    return;
  }
  const int bars = timelineBars(ed->timeline);
  // Text that is not a number reads as 0 and becomes bar 1.
  const int from = std::clamp(std::atoi(ed->fromBar->value()), 1, std::max(bars, 1));
  // The end bar is not played: from 1 to 9 plays bars 1 to 8. It is at least one bar after the
  // start, and may be one past the last bar so that the last one can be heard.
  const int to = std::clamp(std::atoi(ed->toBar->value()), from + 1, bars + 1);
  const double startMs = timelineMs(ed->timeline, timelineBarTick(ed->timeline, from));
  // Held to the song's end, because the bar after the last may begin later than the last tick.
  const double endMs = timelineMs(ed->timeline, std::min(timelineBarTick(ed->timeline, to), ed->timeline.endTick));
  // Milliseconds times 44.1 are frames at 44100 a second: 2000 ms are 88200.
  const uint64_t frames = static_cast<uint64_t>((endMs - startMs) * 44.1);
  enginePostPassage(&ed->engine, static_cast<int32_t>(startMs), frames, ed->loop->value() != 0);
  ed->playSong->label("Stop passage");
  say(ed, "playing " + ed->songName + " from bar " + std::to_string(from) + " to bar " + std::to_string(to) +
              (ed->loop->value() ? ", looping" : "") + ", with the edited bank");
}

// Collects the buttons into a mask with bit c for song channel c: channels 1 and 3 muted give 2 +
// 8 = 10. The mask is sent whole, so the engine needs no earlier state.
void muteChanged(Fl_Widget*, void*) {
  Editor* ed = theEditor;
  uint32_t mask = 0;
  for (int c = 0; c < 16; c++)
    if (ed->mutes[c]->value()) mask |= 1u << c;
  enginePostMute(&ed->engine, mask);
}

// Sets the buttons for the channel of the program edited now. Setting value() runs no callback, so
// muteChanged is called to send the mask. Choosing another program later leaves the mutes as they
// are.
void soloEdited(Fl_Widget*, void*) {
  Editor* ed = theEditor;
  for (int c = 0; c < 16; c++) ed->mutes[c]->value(c != ed->channel);
  muteChanged(nullptr, nullptr);
}
void menuFind(Fl_Widget*, void*) {
  // The whole text selected, so that what is typed replaces it.
  theEditor->find->take_focus();
  theEditor->find->position(theEditor->find->size(), 0);
}
void menuPrograms(Fl_Widget*, void*) { theEditor->programs->take_focus(); }

// A patch offered in the Presets menu. The label is a menu path, where a slash opens a submenu:
// the part before it is the song, the part after it the patch.
struct Preset {
  std::string label;
  PatchRecord record;
  std::string name;
};
// Filled once, before build. The menu items hold positions in this list, so it must not be
// reordered or shortened afterwards.
std::vector<Preset> presets;

// Loads record and name into the shown program as two edits, each with its own undo step if it
// changed something.
void menuPreset(Fl_Widget*, void* data) {
  Editor* ed = theEditor;
  const Preset& preset = presets[reinterpret_cast<intptr_t>(data)];
  if (ed->comparing) return;
  docSetPatch(ed->doc, ed->program, preset.record);
  docRename(ed->doc, ed->program, preset.name);
  afterPatchChange(ed, ed->program);
  say(ed, "loaded the preset " + preset.label + " into " + std::to_string(ed->program));
}

// The presets: every patch of the built-in song and of the example songs beside the program.
void loadPresets() {
  BankDoc builtin;
  std::string error;
  if (docOpenBuiltin(builtin, builtinSong, builtinSongSize, builtinSongSource, error))
    for (size_t p = 0; p < builtin.patches.size(); p++)
      presets.push_back({"Built-in song/" + std::to_string(p) + " " + builtin.names[p], builtin.patches[p], builtin.names[p]});
  // The first directory that yields a song is the only one used, so the same examples are not
  // listed twice. A file that is missing or does not load is passed over without a message.
  for (const char* dir : {COPPER_EXAMPLES_DIR, COPPER_INSTALLED_EXAMPLES_DIR}) {
    bool any = false;
    for (const char* file : {"first_song.song", "speech_demo.song"}) {
      BankDoc song;
      const std::string path = std::string(dir) + "/" + file;
      if (access(path.c_str(), R_OK) != 0 || !docOpenFile(song, path, error)) continue;
      any = true;
      for (size_t p = 0; p < song.patches.size(); p++)
        presets.push_back({std::string(file) + "/" + std::to_string(p) + " " + song.names[p], song.patches[p], song.names[p]});
    }
    if (any) break;
  }
}

// Looks for an exact match, parameters first and then programs by name or number. A parameter is
// scrolled into view, gets the focus and has its meaning shown; a program is chosen.
void findEntered(Fl_Widget* w, void*) {
  Editor* ed = theEditor;
  const std::string want = static_cast<Fl_Input*>(w)->value();
  for (ParamRow& row : ed->rows)
    if (paramName(row.index) == want) {
      // From window coordinates to a place in the scrolled content, with S(40) left above the row.
      // A slider at 300 in an area at 30, scrolled by 200, gives 470 - 40 = 430.
      const int top = row.slider->y() - ed->scroll->y() + ed->scroll->yposition() - S(40);
      ed->scroll->scroll_to(ed->scroll->xposition(), std::max(0, top));
      row.slider->take_focus();
      say(ed, paramName(row.index) + ": " + paramMeaning(row.index));
      return;
    }
  for (size_t p = 0; p < ed->doc.names.size(); p++)
    if (ed->doc.names[p] == want || std::to_string(p) == want) {
      chooseProgram(ed, static_cast<int>(p));
      ed->programs->take_focus();
      return;
    }
  say(ed, "no parameter or program is called \"" + want + "\"");
}

// Runs on Enter and also when the field is left after a change. An unchanged name is refused by
// the document and marks nothing. The engine is not told, as names play no part in the sound.
void nameEntered(Fl_Widget* w, void*) {
  Editor* ed = theEditor;
  if (ed->comparing) return;
  if (docRename(ed->doc, ed->program, static_cast<Fl_Input*>(w)->value())) changed(ed);
}

void programPicked(Fl_Widget* w, void*) {
  const int line = static_cast<Fl_Hold_Browser*>(w)->value();
  if (line > 0 && line - 1 != theEditor->program) chooseProgram(theEditor, line - 1);
}

// Written by the signal handler and read by tick and the plugin loop. Little else may be done
// inside a handler, so it only stores the number and the event loop does the work.
volatile std::sig_atomic_t endSignal = 0;
void onEndSignal(int sig) { endSignal = sig; }

// Called by FLTK when the host's socket has data. Whole lines are applied to the document one by
// one, and a line that has only partly arrived waits in hostIn for the next call.
void hostReadable(int fd, void* data) {
  Editor* ed = static_cast<Editor*>(data);
  char buffer[4096];
  const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
  // Zero bytes mean the host closed its end; errors other than "try again" count the same. The
  // descriptor is removed because a closed socket stays readable and would call this without end.
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
    ed->hostQuit = true;  // the host closed the UI
    Fl::remove_fd(fd);
    return;
  }
  if (n < 0) return;
  ed->hostIn.append(buffer, static_cast<size_t>(n));
  bool refresh = false;
  // Takes one line per turn and then erases it with its newline: "abc" newline "de" handles "abc"
  // and leaves "de".
  for (size_t end; (end = ed->hostIn.find('\n')) != std::string::npos; ed->hostIn.erase(0, end + 1)) {
    // Set for each line, so that chooseProgram does not send the host's own change back to it.
    ed->fromHost = true;
    const HostLineResult r = hostLineApply(ed->link, ed->doc, ed->hostIn.substr(0, end));
    switch (r.kind) {
      case HostLineKind::show: ed->window->show(); break;
      case HostLineKind::hide: ed->window->hide(); break;
      case HostLineKind::program:
        refreshProgramList(ed);
        chooseProgram(ed, r.program);
        break;
      case HostLineKind::patch:
        refreshProgramList(ed);
        chooseProgram(ed, r.program);
        refresh = true;
        // The host's controls take the program's values, so its automation starts from them.
        ed->fromHost = false;
        hostSendRecord(ed, r.program);
        break;
      case HostLineKind::byte:
      case HostLineKind::routes: refresh = true; break;
      case HostLineKind::none: break;
    }
    ed->fromHost = false;
  }
  // One refresh for all lines of a batch, however many bytes the host changed.
  if (refresh) refreshControls(ed);
}

// Runs thirty times a second: acts on an end signal, redraws the meter and keeps the status and
// the passage button up to date with the engine.
void tick(void* data) {
  Editor* ed = static_cast<Editor*>(data);
  if (endSignal != 0) {
    // Asked to end from outside: unsaved edits go to the autosave, and the exit code says so.
    if (docChanged(ed->doc)) {
      std::string error;
      if (docWriteAutosave(ed->doc, error))
        std::fprintf(stderr, "%s: ended by signal %d; the unsaved edits are in %s\n", programName,
                     static_cast<int>(endSignal), docAutosavePath(ed->doc).c_str());
      else
        std::fprintf(stderr, "%s: ended by signal %d; the unsaved edits are lost: %s\n", programName,
                     static_cast<int>(endSignal), error.c_str());
      ed->unsavedAtExit = true;
    }
    // Hiding the window ends the event loop. The return leaves the timer unset, so this branch
    // does not run twice.
    ed->window->hide();
    return;
  }
  ed->meter->redraw();
  // exchange reads and clears the flag in one step, so a lost keyboard is reported once.
  if (ed->midi.lost.exchange(false)) say(ed, "a MIDI keyboard went away; the computer keyboard still plays");
  if (!ed->engine.songPlaying.load() && std::strcmp(ed->playSong->label(), "Play passage") != 0)
    ed->playSong->label("Play passage");
  refreshStatus(ed);
  Fl::repeat_timeout(1.0 / 30, tick, data);
}

// The song the passage comes from: the opened song, or the built-in one for a bank file.
void setSong(Editor* ed) {
  const bool own = !ed->doc.songImage.empty();
  // A copy either way, so one code path serves the opened song and the built-in one.
  std::vector<uint8_t> image = own ? ed->doc.songImage : std::vector<uint8_t>(builtinSong, builtinSong + builtinSongSize);
  std::string error;
  ed->hasSong = songTimelineOf(image.data(), image.size(), ed->timeline, error);
  ed->songName = own ? ed->doc.path : "the built-in song";
  if (ed->hasSong) engineSetSong(&ed->engine, image);
  if (ed->playSong != nullptr) {
    if (ed->hasSong) ed->playSong->activate(); else ed->playSong->deactivate();
    ed->playSong->label("Play passage");
  }
}

// Starts the sound afresh for a new document. MIDI input closes first because it was opened with
// this engine to play on. Engine and MidiIn hold atomics, which cannot be assigned, so each is
// destroyed and built again in the same place, which also keeps its address.
void reopenEngine(Editor* ed) {
  midiInClose(&ed->midi);
  engineClose(&ed->engine);
  ed->engine.~Engine();
  new (&ed->engine) Engine();
  // Before engineOpen, as in editorRun: the song is in place when the sound starts.
  setSong(ed);
  ed->sound = engineOpen(&ed->engine, ed->doc.patches, ed->doc.master.data(), ed->options.bufferFrames);
  ed->meter->engine = &ed->engine;
  ed->midi.~MidiIn();
  new (&ed->midi) MidiIn();
  midiInOpen(&ed->midi, &ed->engine, programName);
}

// Xft.dpi as the desktop sets it, 96 when it says nothing.
double desktopScale() {
  // XGetDefault needs the connection to the display, and no window has opened it yet.
  fl_open_display();
  const char* dpi = XGetDefault(fl_display, "Xft", "dpi");
  const double d = dpi != nullptr ? std::atof(dpi) : 96.0;
  // Text that is no number reads as 0 and falls outside the range, which gives 1. So does a low
  // value: 72 dpi would be 0.75 but the design is never shrunk. 144 dpi gives 1.5.
  return d >= 48 && d <= 480 ? std::max(1.0, d / 96.0) : 1.0;
}

// Creates the widgets once. Those outside the scroll area get their places here; those inside it
// get placeholders that layout replaces. The presets have to be loaded already, as the menu is
// filled from them.
void build(Editor* ed) {
  // As large as the design wants, within the screen's work area.
  int sx, sy, sw, sh;
  Fl::screen_work_area(sx, sy, sw, sh);
  const int W = std::min(S(1240), sw - S(20)), H = std::min(S(820), sh - S(40));
  ed->window = new EditorWindow(W, H);
  ed->window->xclass(programName);
  ed->window->callback(windowClosed);
  ed->window->size_range(S(560), S(420));
  // Widgets made from here on become children of the window, until its end() below.
  ed->window->begin();
  ed->menu = new Fl_Menu_Bar(0, 0, W, S(26));
  Fl_Menu_Bar* m = ed->menu;
  m->add("&File/&Open...", FL_CTRL + 'o', menuOpen);
  m->add("&File/&Save", FL_CTRL + 's', menuSave);
  m->add("&File/Save &As...", FL_CTRL + FL_SHIFT + 's', menuSaveAs, nullptr, FL_MENU_DIVIDER);
  m->add("&File/&Quit", FL_CTRL + 'q', menuQuit);
  m->add("&Edit/&Undo", FL_CTRL + 'z', menuUndo);
  m->add("&Edit/&Redo", FL_CTRL + 'y', menuRedo, nullptr, FL_MENU_DIVIDER);
  m->add("&Edit/&Copy patch", FL_CTRL + FL_SHIFT + 'c', menuCopy);
  m->add("&Edit/&Paste patch", FL_CTRL + FL_SHIFT + 'v', menuPaste);
  m->add("&Edit/&Initialise patch", 0, menuInit);
  m->add("&Edit/Re&vert patch to saved", 0, menuRevert, nullptr, FL_MENU_DIVIDER);
  // The backslash keeps the slash in A/B as text; a bare one would make a submenu.
  m->add("&Edit/Compare with saved (A\\/B)", FL_CTRL + 'b', menuCompare, nullptr, FL_MENU_DIVIDER);
  m->add("&Edit/&Find parameter or program", FL_CTRL + 'f', menuFind);
  m->add("&Edit/Pro&gram list", FL_CTRL + 'l', menuPrograms);
  for (size_t i = 0; i < presets.size(); i++) {
    std::string label = "&Presets/" + presets[i].label;
    m->add(label.c_str(), 0, menuPreset, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
  }
  m->add("&Notes/All notes off (Escape)", 0, menuPanic);

  const int top = S(30), listW = S(230), bottom = S(170);
  Fl_Box* findLabel = new Fl_Box(S(4), top, S(40), S(24), "Find");
  findLabel->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
  ed->find = new Fl_Input(S(44), top, listW - S(40), S(24));
  ed->find->when(FL_WHEN_ENTER_KEY_ALWAYS);
  ed->find->callback(findEntered);
  ed->find->tooltip("a parameter (filter1.cutoff) or a program (Copper Lead, 3); Enter goes there (Ctrl+F)");
  const int songBox = S(150);
  // The list takes the height that the find row, the song box, the name row and the bottom strip
  // leave: for a window 820 high at scale 1, 412 pixels from 58 to 470, just above the song box at
  // 474.
  ed->programs = new Fl_Hold_Browser(S(4), top + S(28), listW, H - top - S(28) - bottom - S(30) - songBox, nullptr);
  ed->programs->callback(programPicked);
  ed->programs->when(FL_WHEN_CHANGED);
  Fl_Box* nameLabel = new Fl_Box(S(4), H - bottom - S(28), S(44), S(24), "Name");
  nameLabel->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT);
  ed->name = new Fl_Input(S(48), H - bottom - S(28), listW - S(44), S(24));
  ed->name->when(FL_WHEN_ENTER_KEY_ALWAYS | FL_WHEN_RELEASE);
  ed->name->callback(nameEntered);
  ed->name->tooltip("the program's name; Enter renames it");

  // The song passage and the channels' mute buttons, between the program list and the name.
  const int gy = H - bottom - S(30) - songBox + S(4);
  Fl_Group* song = new Fl_Group(S(4), gy, listW, songBox - S(6), "Hear it in the song");
  song->box(FL_ENGRAVED_BOX);
  song->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
  song->labelfont(FL_HELVETICA_BOLD);
  ed->fromBar = new Fl_Int_Input(S(44), gy + S(20), S(44), S(22), "bar");
  ed->fromBar->value("1");
  ed->toBar = new Fl_Int_Input(S(112), gy + S(20), S(44), S(22), "to");
  ed->toBar->value("9");
  ed->loop = new Fl_Check_Button(S(160), gy + S(20), S(70), S(22), "loop");
  ed->loop->value(1);
  ed->playSong = new Fl_Button(S(8), gy + S(46), S(130), S(24), "Play passage");
  ed->playSong->callback(songToggle);
  ed->playSong->shortcut(FL_CTRL + 'p');
  ed->playSong->tooltip("the passage with the edited bank (Ctrl+P); edits are heard as it plays");
  Fl_Button* solo = new Fl_Button(S(142), gy + S(46), S(86), S(24), "Solo edited");
  solo->callback(soloEdited);
  solo->tooltip("mute every channel but the edited program's");
  for (int c = 0; c < 16; c++) {
    // Two rows of eight: channel index 9 lands in column 1 of the second row.
    const int mx = S(8) + (c % 8) * S(27), my = gy + S(76) + (c / 8) * S(30);
    ed->mutes[c] = new Fl_Toggle_Button(mx, my, S(26), S(26));
    ed->mutes[c]->copy_label(std::to_string(c + 1).c_str());
    ed->mutes[c]->labelsize(S(10));
    ed->mutes[c]->selection_color(fl_rgb_color(200, 80, 60));
    ed->mutes[c]->copy_tooltip(("mute MIDI channel " + std::to_string(c + 1) + " (song channel " + std::to_string(c) + ")").c_str());
    ed->mutes[c]->callback(muteChanged);
  }
  song->end();

  ed->scroll = new Fl_Scroll(listW + S(8), top, W - listW - S(12), H - top - bottom - S(4));
  ed->scroll->type(Fl_Scroll::BOTH);
  ed->scroll->box(FL_DOWN_BOX);
  const std::vector<ParamGroup>& groups = paramGroups();
  for (const ParamGroup& g : groups) {
    Fl_Group* box = new Fl_Group(0, 0, 10, 10);
    box->copy_label(g.label.c_str());
    box->box(FL_ENGRAVED_BOX);
    box->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
    box->labelfont(FL_HELVETICA_BOLD);
    for (int index : g.indices) {
      ParamRow row{index, nullptr, nullptr, nullptr};
      row.label = new Fl_Box(0, 0, 10, 10);
      row.label->copy_label(paramShortName(index).c_str());
      row.label->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_CLIP);
      row.label->copy_tooltip((paramName(index) + ": " + paramMeaning(index)).c_str());
      row.slider = new ParamSlider(0, 0, 10, 10);
      row.slider->index = index;
      row.slider->bounds(paramLowest(index), paramHighest(index));
      row.slider->callback(sliderChanged);
      row.slider->when(FL_WHEN_CHANGED);
      row.slider->copy_tooltip((paramName(index) + ": " + paramMeaning(index) +
                                "\narrows step by 1, Shift or Page Up/Down by 8, the wheel too")
                                   .c_str());
      row.text = new Fl_Input(0, 0, 10, 10);
      row.text->when(FL_WHEN_ENTER_KEY_ALWAYS);
      // The size before the push_back below is the position this row will have, which textEntered
      // uses to find it.
      row.text->callback(textEntered, reinterpret_cast<void*>(static_cast<intptr_t>(ed->rows.size())));
      row.text->tooltip("type a value in its unit (440 Hz, 1.2 kHz, -6 dB, 90 ms, a mode's name) or the byte");
      ed->rows.push_back(row);
    }
    box->end();
    ed->groupBoxes.push_back(box);
  }
  ed->pictureBox = new Fl_Group(0, 0, 10, 10, "Pictures (from the synthesizer's own code)");
  ed->pictureBox->box(FL_ENGRAVED_BOX);
  ed->pictureBox->align(FL_ALIGN_TOP_LEFT | FL_ALIGN_INSIDE);
  ed->pictureBox->labelfont(FL_HELVETICA_BOLD);
  for (int k = 0; k < pictureKinds; k++) {
    PictureView* p = new PictureView(0, 0, 10, 10);
    p->kind = k;
    ed->pictures.push_back(p);
  }
  ed->pictureBox->end();
  ed->scroll->end();

  const int by = H - bottom;
  ed->compare = new Fl_Light_Button(S(4), by, S(110), S(26), "Compare");
  ed->compare->callback(menuCompare);
  ed->compare->tooltip("A/B: hear and see the patch as saved (Ctrl+B)");
  ed->piano = new PianoView(S(120), by, W - S(124) - S(320), S(100));
  ed->piano->play = playNote;
  ed->meter = new MeterView(W - S(316), by, S(312), S(100));
  ed->meter->engine = &ed->engine;
  ed->status = new Fl_Box(S(4), by + S(104), W - S(8), bottom - S(108));
  ed->status->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_WRAP);
  ed->status->box(FL_THIN_DOWN_BOX);
  Fl_Box* help = new Fl_Box(S(4), by + S(30), S(112), S(70),
                            "Keys: Z-M, Q-P\nOctave: - and '\nVelocity: F1 F2\nEscape: silence");
  help->align(FL_ALIGN_INSIDE | FL_ALIGN_LEFT | FL_ALIGN_TOP);
  help->labelsize(S(10));
  ed->window->end();
  // Makes the scroll area the part that grows and shrinks with the window.
  ed->window->resizable(ed->scroll);
  // The piano and the meter keep their height: only the scroll takes up a change of size.
}

}  // namespace

// Opens the document, builds the window and runs until it closes, either as a program of its own
// or as a plugin's UI. Returns 1 when there is no display, when nothing could be opened, or when a
// signal ended the stand-alone editor with unsaved changes; otherwise 0.
int editorRun(const EditorOptions& options) {
  static Editor editor;  // lives until exit; the engine's callback reads it
  Editor* ed = &editor;
  ed->options = options;
  std::string error;
  const bool opened = options.file.empty() ? docOpenBuiltin(ed->doc, builtinSong, builtinSongSize, builtinSongSource, error)
                                           : docOpenFile(ed->doc, options.file, error);
  if (getenv("DISPLAY") == nullptr || *getenv("DISPLAY") == '\0') {
    std::fprintf(stderr, "%s: no display (DISPLAY is not set); the editor needs a window\n", programName);
    return 1;
  }
  Fl::visible_focus(1);
  Fl::scheme("gtk+");
  // Has to come before the first use of S(), including the font sizes just below and the dialog
  // for a file that did not open.
  scale = desktopScale();
  FL_NORMAL_SIZE = S(13);
  Fl_Tooltip::size(S(12));
  fl_message_font(FL_HELVETICA, S(13));
  if (!opened) {
    std::fprintf(stderr, "%s: %s\n", programName, error.c_str());
    fl_message_title("copper-patch: nothing opened");
    fl_alert("Nothing was opened.\n\n%s", error.c_str());
    return 1;
  }
  loadPresets();
  // Set before build, because the window's resize and the widgets' callbacks reach the editor
  // through it.
  theEditor = ed;
  build(ed);
  // In this mode the window is not shown here but when the host sends the line for it. It may be
  // hidden and shown again, so the loop below runs on hostQuit and not on Fl::run, which returns
  // once no window is shown.
  if (options.lv2Ui) {
    // The host plays the instance; the window shows and edits its bank through the host.
    ed->hostFd = 3;
    // sound stays false here, so the status line prints this text where the device would stand.
    ed->engine.error = "the host plays the sound";
    // engineInit and not engineOpen: the engine's state exists for the editing functions and the
    // meter, while the host makes the sound.
    engineInit(&ed->engine, ed->doc.patches, ed->doc.master.data(), options.bufferFrames);
    ed->midi.status = "MIDI: from the host";
    Fl::add_fd(ed->hostFd, FL_READ, hostReadable, ed);
    Fl::event_dispatch(dispatch);
    XkbSetDetectableAutoRepeat(fl_display, True, nullptr);
    ed->program = -1;
    ed->fromHost = true;  // the host's program stands until it says otherwise
    chooseProgram(ed, 0);
    ed->fromHost = false;
    layout(ed);
    ed->programs->take_focus();
    Fl::add_timeout(1.0 / 30, tick, ed);
    std::signal(SIGTERM, onEndSignal);
    std::signal(SIGINT, onEndSignal);
    std::signal(SIGHUP, onEndSignal);
    // A write to a host that has gone then fails with an error and does not end the process.
    std::signal(SIGPIPE, SIG_IGN);
    while (!ed->hostQuit && endSignal == 0) Fl::wait(0.25);
    Fl::remove_timeout(tick, ed);
    return 0;
  }
  setSong(ed);
  ed->sound = engineOpen(&ed->engine, ed->doc.patches, ed->doc.master.data(), options.bufferFrames);
  midiInOpen(&ed->midi, &ed->engine, programName);
  Fl::event_dispatch(dispatch);
  ed->window->show();
  // Held keys repeat as presses only, so a held note is not struck again and again.
  XkbSetDetectableAutoRepeat(fl_display, True, nullptr);
  // Needs the engine, the MIDI input and the widgets, all of which it sets, so it comes after
  // them.
  chooseProgram(ed, 0);
  layout(ed);
  if (access(docAutosavePath(ed->doc).c_str(), F_OK) == 0)
    say(ed, "an autosave of unsaved edits from an earlier session is at " + docAutosavePath(ed->doc) +
                " (open it to take them back)");
  Fl::add_timeout(1.0 / 30, tick, ed);
  Fl::add_timeout(autosaveSeconds, autosaveTick, ed);
  ed->programs->take_focus();
  std::signal(SIGTERM, onEndSignal);
  std::signal(SIGINT, onEndSignal);
  std::signal(SIGHUP, onEndSignal);
  Fl::run();
  // The timers hold a pointer to the editor and are taken down before the engine they read is
  // closed.
  Fl::remove_timeout(tick, ed);
  Fl::remove_timeout(autosaveTick, ed);
  // MIDI input closes before the engine it plays on.
  midiInClose(&ed->midi);
  engineClose(&ed->engine);
  // With changes still unsaved, whether discarded on closing or cut off by a signal, an autosave
  // already written stays on disk, and the next start points to it.
  if (!docChanged(ed->doc)) removeAutosave(ed);
  return ed->unsavedAtExit ? 1 : 0;
}

}  // namespace copper
