// The plugin's UI: the patch editor program, run as a child in its UI mode and spoken to in lines
// over a socket on its fd 3. An external UI: the editor is a program with one editor per process,
// its own event loop and top-level window, not a module a host can hold several of; and its
// crashes stay out of the host. (The toolkit itself would load as a module: see lv2/README.md.)
//
// The lines are editor/lv2_link.h's: a control is "program P", "byte I V" or "route K V" both ways.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include "editor/lv2_link.h"
#include "lv2/external_ui.h"
#include "lv2/ports.h"
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/patch/patch.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

extern char** environ;

namespace {

namespace P = copper::lv2ports;
static_assert(P::routeSlots == copper::hostRouteSlots && P::routeNone == copper::hostRouteNone);
static_assert(P::routeFields == 3);

constexpr char uiUri[] = "urn:copper-lanterns:ui";
using namespace copper::lv2ext;

struct Ui {
  ExternalWidget widget;  // first, so the host's widget pointer is the Ui
  LV2UI_Write_Function write;
  LV2UI_Controller controller;
  const ExternalHost* host;
  LV2_URID_Map* map = nullptr;
  LV2_URID eventTransfer = 0, objectType = 0, patchClass = 0, programKey = 0, patchKey = 0, patchNameKey = 0;
  pid_t child = -1;
  int fd = -1;
  std::string in, out;  // lines read and not yet taken; bytes not yet written
  bool closed = false;
  bool asked = false;  // the plugin has been asked for its edited patch
};

void flush(Ui* ui) {
  while (ui->fd >= 0 && !ui->out.empty()) {
    const ssize_t n = send(ui->fd, ui->out.data(), ui->out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n <= 0) return;  // full: the rest goes at the next call
    ui->out.erase(0, static_cast<size_t>(n));
  }
}

void say(Ui* ui, const std::string& line) {
  ui->out += line;
  ui->out += '\n';
  flush(ui);
}

void closeUi(Ui* ui) {
  if (ui->closed) return;
  ui->closed = true;
  if (ui->host != nullptr && ui->host->uiClosed != nullptr) ui->host->uiClosed(ui->controller);
}

void take(Ui* ui, const std::string& line) {
  unsigned at = 0;
  float value = 0;
  uint32_t port = P::count;
  if (std::sscanf(line.c_str(), "program %f", &value) == 1) port = P::program;
  else if (std::sscanf(line.c_str(), "byte %u %f", &at, &value) == 2 && at < P::firstRoute - P::firstByte) port = P::firstByte + at;
  else if (std::sscanf(line.c_str(), "route %u %f", &at, &value) == 2 && at < P::count - P::firstRoute) port = P::firstRoute + at;
  else if (line == "closed") closeUi(ui);
  if (port < P::count) ui->write(ui->controller, port, sizeof value, 0, &value);
}

// A patch:Get on the control port: the plugin answers on notify with its edited program's patch.
// Until then the editor has only the host's controls, which show their defaults, not the bank.
void askPatch(Ui* ui) {
  ui->asked = true;
  if (ui->map == nullptr) return;
  uint8_t buffer[64];
  LV2_Atom_Forge forge;
  lv2_atom_forge_init(&forge, ui->map);
  lv2_atom_forge_set_buffer(&forge, buffer, sizeof buffer);
  LV2_Atom_Forge_Frame frame;
  lv2_atom_forge_object(&forge, &frame, 0, ui->map->map(ui->map->handle, LV2_PATCH__Get));
  lv2_atom_forge_pop(&forge, &frame);
  const LV2_Atom* atom = reinterpret_cast<const LV2_Atom*>(buffer);
  ui->write(ui->controller, P::control, lv2_atom_total_size(atom), ui->eventTransfer, atom);
}

void run(ExternalWidget* w) {
  Ui* ui = reinterpret_cast<Ui*>(w);
  // Asked at the first run, not in instantiate: hosts send the controls' values after
  // instantiating, and the patch must come after them.
  if (!ui->asked) askPatch(ui);
  flush(ui);
  if (ui->fd < 0 || ui->closed) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(ui->fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) {
      ui->in.append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
      // The editor ended (closed, or failed; its message went to the host's terminal).
      for (size_t end; (end = ui->in.find('\n')) != std::string::npos; ui->in.erase(0, end + 1)) take(ui, ui->in.substr(0, end));
      closeUi(ui);
      return;
    }
    break;
  }
  for (size_t end; !ui->closed && (end = ui->in.find('\n')) != std::string::npos; ui->in.erase(0, end + 1))
    take(ui, ui->in.substr(0, end));
}

void show(ExternalWidget* w) { say(reinterpret_cast<Ui*>(w), "show"); }
void hide(ExternalWidget* w) { say(reinterpret_cast<Ui*>(w), "hide"); }

// The editor: COPPER_PATCH when set, then beside the bundle, then the installed program
// (PREFIX/lib/lv2/BUNDLE or PREFIX/lib/ARCH/lv2/BUNDLE -> PREFIX/bin), then the PATH.
std::string editorProgram(const char* bundle) {
  const char* env = std::getenv("COPPER_PATCH");
  if (env != nullptr && *env != '\0') return env;
  std::string b = bundle != nullptr ? bundle : "";
  while (!b.empty() && b.back() == '/') b.pop_back();
  for (const std::string& candidate :
       {b + "/copper-patch", b + "/../../../bin/copper-patch", b + "/../../../../bin/copper-patch"})
    if (!b.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  return "copper-patch";
}

LV2UI_Handle instantiate(const LV2UI_Descriptor*, const char* pluginUri, const char* bundlePath,
                         LV2UI_Write_Function write, LV2UI_Controller controller, LV2UI_Widget* widget,
                         const LV2_Feature* const* features) {
  if (std::strcmp(pluginUri, P::pluginUri) != 0) return nullptr;
  const ExternalHost* host = nullptr;
  LV2_URID_Map* map = nullptr;
  for (int i = 0; features != nullptr && features[i] != nullptr; i++) {
    if (!std::strcmp(features[i]->URI, externalHostUri) || (!host && !std::strcmp(features[i]->URI, oldExternalHostUri)))
      host = static_cast<const ExternalHost*>(features[i]->data);
    if (!std::strcmp(features[i]->URI, LV2_URID__map)) map = static_cast<LV2_URID_Map*>(features[i]->data);
  }
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return nullptr;
  const std::string program = editorProgram(bundlePath);
  std::string title = host != nullptr && host->humanId != nullptr ? host->humanId : "";
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("--lv2-ui"),
                  const_cast<char*>(title.empty() ? nullptr : "--title"), const_cast<char*>(title.c_str()), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 3);
  pid_t child = -1;
  const int failed = program.find('/') != std::string::npos
                         ? posix_spawn(&child, program.c_str(), &actions, nullptr, argv, environ)
                         : posix_spawnp(&child, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pair[1]);
  if (failed != 0) {
    std::fprintf(stderr, "Copper_Lanterns UI: cannot start %s: %s\n", program.c_str(), std::strerror(failed));
    close(pair[0]);
    return nullptr;
  }
  Ui* ui = new Ui{};
  ui->widget = {run, show, hide};
  ui->write = write;
  ui->controller = controller;
  ui->host = host;
  ui->child = child;
  ui->fd = pair[0];
  ui->map = map;
  if (map != nullptr) {
    ui->eventTransfer = map->map(map->handle, LV2_ATOM__eventTransfer);
    ui->objectType = map->map(map->handle, LV2_ATOM__Object);
    ui->patchClass = map->map(map->handle, P::patchClass);
    ui->programKey = map->map(map->handle, P::programKey);
    ui->patchKey = map->map(map->handle, P::patchKey);
    ui->patchNameKey = map->map(map->handle, P::patchNameKey);
  }
  *widget = &ui->widget;
  return ui;
}

void cleanup(LV2UI_Handle handle) {
  Ui* ui = static_cast<Ui*>(handle);
  if (ui->fd >= 0) close(ui->fd);  // the editor sees the end of its input and leaves
  if (ui->child > 0) {
    int status = 0;
    for (int tries = 0; tries < 100 && waitpid(ui->child, &status, WNOHANG) == 0; tries++) poll(nullptr, 0, 20);
    if (waitpid(ui->child, &status, WNOHANG) == 0) {
      kill(ui->child, SIGTERM);
      waitpid(ui->child, &status, 0);
    }
  }
  delete ui;
}

void patchEvent(Ui* ui, const LV2_Atom* atom) {
  if (atom->type != ui->objectType || atom->size < sizeof(LV2_Atom_Object_Body)) return;
  const LV2_Atom_Object* object = reinterpret_cast<const LV2_Atom_Object*>(atom);
  if (object->body.otype != ui->patchClass) return;
  const LV2_Atom* program = nullptr;
  const LV2_Atom* patch = nullptr;
  const LV2_Atom* name = nullptr;
  lv2_atom_object_get(object, ui->programKey, &program, ui->patchKey, &patch, ui->patchNameKey, &name, 0);
  if (program == nullptr || patch == nullptr || program->size < sizeof(int32_t)) return;
  std::string line = "patch " + std::to_string(reinterpret_cast<const LV2_Atom_Int*>(program)->body) + " ";
  const uint8_t* bytes = static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(patch));
  static const char hex[] = "0123456789abcdef";
  for (uint32_t i = 0; i < patch->size; i++) {
    line += hex[bytes[i] >> 4];
    line += hex[bytes[i] & 15];
  }
  if (name != nullptr && name->size > 0) {
    line += ' ';
    const char* text = static_cast<const char*>(LV2_ATOM_BODY_CONST(name));
    for (uint32_t i = 0; i < name->size && text[i] != '\0'; i++) line += text[i] == '\n' || text[i] == '\r' ? ' ' : text[i];
  }
  say(ui, line);
}

void portEvent(LV2UI_Handle handle, uint32_t port, uint32_t size, uint32_t format, const void* buffer) {
  Ui* ui = static_cast<Ui*>(handle);
  if (format == 0 && size == sizeof(float) && port >= P::program && port < P::count) {
    const double v = *static_cast<const float*>(buffer);
    char line[64];
    if (port == P::program) std::snprintf(line, sizeof line, "program %g", v);
    else if (port < P::firstRoute) std::snprintf(line, sizeof line, "byte %u %g", port - P::firstByte, v);
    else std::snprintf(line, sizeof line, "route %u %g", port - P::firstRoute, v);
    say(ui, line);
  } else if (format != 0 && format == ui->eventTransfer && port == P::notify && size >= sizeof(LV2_Atom)) {
    patchEvent(ui, static_cast<const LV2_Atom*>(buffer));
  }
}

const void* extensionData(const char*) { return nullptr; }

const LV2UI_Descriptor descriptor = {uiUri, instantiate, cleanup, portEvent, extensionData};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LV2UI_Descriptor* lv2ui_descriptor(uint32_t index) {
  return index == 0 ? &descriptor : nullptr;
}
