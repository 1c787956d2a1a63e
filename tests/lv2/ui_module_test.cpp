// The UI module in a test host of its own (no lilv): it is loaded with dlopen, given a fake
// write_function and urid:map, and run against a stand-in editor (a script) and the real editor
// (under the display lv2_ui_test.sh starts).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <lv2/atom/forge.h>
#include <lv2/patch/patch.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include "lv2/external_ui.h"
#include "lv2/ports.h"

namespace {

namespace P = copper::lv2ports;

using namespace copper::lv2ext;

struct Host {
  std::vector<std::pair<uint32_t, float>> written;
  std::vector<std::pair<uint32_t, LV2_URID>> objects;  // atom objects written: port, object type
  bool closed = false;
  std::map<std::string, LV2_URID> ids;
};

LV2_URID mapUri(LV2_URID_Map_Handle h, const char* uri) {
  auto& ids = static_cast<Host*>(h)->ids;
  auto it = ids.find(uri);
  if (it != ids.end()) return it->second;
  const LV2_URID id = static_cast<LV2_URID>(ids.size() + 1);
  ids[uri] = id;
  return id;
}

void writeFunction(LV2UI_Controller c, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  Host* host = static_cast<Host*>(c);
  if (format != 0) {
    ASSERT_EQ(format, mapUri(host, LV2_ATOM__eventTransfer));
    ASSERT_GE(size, sizeof(LV2_Atom_Object));
    const auto* object = static_cast<const LV2_Atom_Object*>(buffer);
    ASSERT_EQ(object->atom.type, mapUri(host, LV2_ATOM__Object));
    ASSERT_EQ(size, lv2_atom_total_size(&object->atom));
    host->objects.push_back({port, object->body.otype});
    return;
  }
  ASSERT_EQ(size, sizeof(float));
  host->written.push_back({port, *static_cast<const float*>(buffer)});
}

void uiClosed(LV2UI_Controller c) { static_cast<Host*>(c)->closed = true; }

struct Loaded {
  void* module = nullptr;
  const LV2UI_Descriptor* d = nullptr;
  LV2UI_Handle ui = nullptr;
  ExternalWidget* widget = nullptr;
  Host host;
  LV2_URID_Map map{&host, mapUri};
  ExternalHost external{uiClosed, "track 1"};

  bool open() {
    module = dlopen(COPPER_LV2_BUNDLE "/copper_lanterns_ui.so", RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return false;
    auto get = reinterpret_cast<const LV2UI_Descriptor* (*)(uint32_t)>(dlsym(module, "lv2ui_descriptor"));
    if (get == nullptr || (d = get(0)) == nullptr) return false;
    const LV2_Feature mapF{LV2_URID__map, &map};
    const LV2_Feature extF{externalHostUri, &external};
    const LV2_Feature* features[] = {&mapF, &extF, nullptr};
    LV2UI_Widget w = nullptr;
    ui = d->instantiate(d, P::pluginUri, COPPER_LV2_BUNDLE, writeFunction, &host, &w, features);
    widget = static_cast<ExternalWidget*>(w);
    return ui != nullptr && widget != nullptr;
  }
  void port(uint32_t index, float v) { d->port_event(ui, index, sizeof v, 0, &v); }
  // Runs the UI as a host does until ready() or seconds pass.
  bool runUntil(const std::function<bool()>& ready, double seconds = 10) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      widget->run(widget);
      if (ready()) return true;
      poll(nullptr, 0, 10);
    }
    return false;
  }
  // The plugin's patch message, as it sends it on notify.
  void sendPatch(int program, const std::vector<uint8_t>& record, const char* name) {
    uint8_t buffer[1024];
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &map);
    lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_object(&forge, &frame, 0, mapUri(&host, P::patchClass));
    lv2_atom_forge_key(&forge, mapUri(&host, P::programKey));
    lv2_atom_forge_int(&forge, program);
    lv2_atom_forge_key(&forge, mapUri(&host, P::patchKey));
    lv2_atom_forge_atom(&forge, static_cast<uint32_t>(record.size()), forge.Chunk);
    lv2_atom_forge_write(&forge, record.data(), static_cast<uint32_t>(record.size()));
    lv2_atom_forge_key(&forge, mapUri(&host, P::patchNameKey));
    lv2_atom_forge_string(&forge, name, static_cast<uint32_t>(std::strlen(name)));
    lv2_atom_forge_pop(&forge, &frame);
    const LV2_Atom* atom = reinterpret_cast<const LV2_Atom*>(buffer);
    d->port_event(ui, P::notify, lv2_atom_total_size(atom), mapUri(&host, LV2_ATOM__eventTransfer), atom);
  }
  bool wrote(uint32_t port, float v) const {
    for (auto& [p, x] : host.written)
      if (p == port && x == v) return true;
    return false;
  }
  ~Loaded() {
    if (ui != nullptr) d->cleanup(ui);
    if (module != nullptr) dlclose(module);
  }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string tempDir() {
  char dir[] = "/tmp/copper-ui-XXXXXX";
  return mkdtemp(dir) != nullptr ? dir : "";
}

// A stand-in editor: logs what it is told and answers a few lines as the editor would.
const char stubScript[] = R"(#!/bin/bash
log="$(dirname "$0")/log"
echo "args $*" >>"$log"
while IFS= read -r line <&3; do
  echo "$line" >>"$log"
  case "$line" in
    "byte 26 70") echo "byte 26 71" >&3 ;;
    "route 2 88") echo "route 2 5" >&3 ;;
    "program 3") echo "program 4" >&3 ;;
    hide) echo closed >&3 ;;
  esac
done
echo eof >>"$log"
)";

TEST(Lv2UiModule, LinesGoBothWaysWithAStandInEditor) {
  const std::string dir = tempDir();
  ASSERT_FALSE(dir.empty());
  const std::string stub = dir + "/editor";
  std::ofstream(stub) << stubScript;
  chmod(stub.c_str(), 0755);
  setenv("COPPER_PATCH", stub.c_str(), 1);
  {
    Loaded l;
    ASSERT_TRUE(l.open());
    l.widget->show(l.widget);
    // A value from the host reaches the editor; the editor's answer reaches write_function on
    // the port of that byte, a route field and the program.
    l.port(P::firstByte + 26, 70);
    l.port(P::firstRoute + 2, 88);
    l.port(P::program, 3);
    EXPECT_TRUE(l.runUntil([&] { return l.host.written.size() >= 3; }));
    EXPECT_TRUE(l.wrote(P::firstByte + 26, 71));
    EXPECT_TRUE(l.wrote(P::firstRoute + 2, 5));
    EXPECT_TRUE(l.wrote(P::program, 4));
    EXPECT_FALSE(l.host.closed);
    // The plugin was asked for its edited patch once, on the control port: the controls alone
    // show their defaults, not the bank.
    const std::vector<std::pair<uint32_t, LV2_URID>> asked{{P::control, mapUri(&l.host, LV2_PATCH__Get)}};
    EXPECT_EQ(l.host.objects, asked);

    // The notify port's patch message reaches the editor as the record in hex and the name.
    std::vector<uint8_t> record(93, 0);
    record[0] = 0xab;
    record[89] = 1;  // one route
    l.sendPatch(3, record, "Copper Lead");

    // Hiding makes the stand-in close its window: the host hears the UI closed.
    l.widget->hide(l.widget);
    EXPECT_TRUE(l.runUntil([&] { return l.host.closed; }));
  }
  // After cleanup the editor has seen the end of its input and left.
  const std::string log = slurp(dir + "/log");
  EXPECT_NE(log.find("args --lv2-ui --title track 1\n"), std::string::npos) << log;
  EXPECT_NE(log.find("show\nbyte 26 70\nroute 2 88\nprogram 3\n"), std::string::npos) << log;
  std::string hex = "ab" + std::string(88 * 2, '0') + "01" + std::string(6, '0');
  EXPECT_NE(log.find("patch 3 " + hex + " Copper Lead\n"), std::string::npos) << log;
  EXPECT_NE(log.find("hide\neof\n"), std::string::npos) << log;
  unsetenv("COPPER_PATCH");
  std::filesystem::remove_all(dir);
}

TEST(Lv2UiModule, AMissingEditorFailsTheInstance) {
  setenv("COPPER_PATCH", "/nonexistent/copper-patch", 1);
  Loaded l;
  EXPECT_FALSE(l.open());
  unsetenv("COPPER_PATCH");
}

bool xdotool(const std::string& args, std::string* out = nullptr) {
  FILE* f = popen(("xdotool " + args + " 2>/dev/null").c_str(), "r");
  if (f == nullptr) return false;
  char line[256];
  std::string text;
  while (std::fgets(line, sizeof line, f) != nullptr) text += line;
  if (out != nullptr) *out = text;
  return pclose(f) == 0;
}

// The real editor: it follows the host's program (a program sent in is the one the list moves on
// from), a key in its list reaches write_function, and closing its window closes the UI.
TEST(Lv2UiModule, TheEditorFollowsTheHostAndAnswers) {
  if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no display (lv2_ui_test.sh gives one)";
  setenv("COPPER_PATCH", COPPER_PATCH_PROGRAM, 1);
  Loaded l;
  ASSERT_TRUE(l.open());
  l.port(P::program, 5);
  l.widget->show(l.widget);
  std::string id;
  ASSERT_TRUE(l.runUntil([&] { return xdotool("search --onlyvisible --name 'track 1 - copper-patch'", &id) && !id.empty(); }, 20));
  id = id.substr(0, id.find('\n'));
  // The plugin's record for program 5: the editor shows it and sets the host's controls to it.
  std::vector<uint8_t> record(90, 0);
  for (int i = 0; i < 88; i++) record[i] = static_cast<uint8_t>(i % 5);
  record[21] = 77;
  record[88] = 4;  // voice limit
  l.sendPatch(5, record, "Host Pad");
  EXPECT_TRUE(l.runUntil([&] { return l.wrote(P::firstByte + 21, 77) && l.wrote(P::firstByte + 88, 4); }));
  EXPECT_TRUE(l.wrote(P::firstRoute + 2, P::routeNone));
  xdotool("windowfocus --sync " + id);
  l.runUntil([] { return false; }, 0.5);
  // Down in the program list: the program after the host's.
  xdotool("key --window " + id + " Down");
  EXPECT_TRUE(l.runUntil([&] { return l.wrote(P::program, 6); })) << "written: " << l.host.written.size();
  EXPECT_FALSE(l.wrote(P::program, 1)) << "the editor moved on from its own program, not the host's";
  xdotool("key --window " + id + " ctrl+q");
  EXPECT_TRUE(l.runUntil([&] { return l.host.closed; }));
  unsetenv("COPPER_PATCH");
}

}  // namespace
