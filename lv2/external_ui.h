// The external-UI extension's host feature and widget, as hosts and UIs exchange them: the LV2
// headers do not carry it.
#pragma once
#include <lv2/ui/ui.h>

namespace copper::lv2ext {

constexpr char externalHostUri[] = "http://kxstudio.sf.net/ns/lv2ext/external-ui#Host";
constexpr char oldExternalHostUri[] = "http://lv2plug.in/ns/extensions/ui#external";

struct ExternalWidget {
  void (*run)(ExternalWidget*);
  void (*show)(ExternalWidget*);
  void (*hide)(ExternalWidget*);
};
struct ExternalHost {
  void (*uiClosed)(LV2UI_Controller);
  const char* humanId;
};

}  // namespace copper::lv2ext
