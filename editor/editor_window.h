// The patch editor's window (FLTK): the programs, the chosen patch's parameters by group with a
// control each, its routes, an on-screen keyboard, the meter and the status line.
#pragma once
#include <string>

namespace copper {

struct EditorOptions {
  std::string file;      // empty: the built-in song
  int bufferFrames = 128;
  // The plugin's UI: the host's instance on fd 3 (see lv2/ui.cpp), no sound of its own.
  bool lv2Ui = false;
  std::string title;  // the host's name for the instance, in the window title
};

// Runs the window until it is closed; the exit code.
int editorRun(const EditorOptions& options);

}  // namespace copper
