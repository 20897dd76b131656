// Test builds only: letting a WebDriver session drive the program's own window.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <string>

namespace lumetra::shell {

#ifdef LUMETRA_ALLOW_AUTOMATION
struct AutomationIdentity {
  std::string name;  // must match the session's browserName, when it gives one
  uint64_t major = 0, minor = 0, patch = 0;
};

// Accepts sessions on `context`. The driver's first browsing context is the main window, made by
// `createView` (which must outlive the context).
void AllowAutomation(WebKitWebContext* context, AutomationIdentity identity, std::function<WebKitWebView*()> createView);
#endif

}  // namespace lumetra::shell
