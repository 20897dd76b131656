/*
 * When automation is compiled in, AllowAutomation lets WebDriver sessions drive `context`. It
 * allocates one Automation record holding the identity and the view factory. Each started session
 * gets that identity as its application info and makes its views through the factory. The record
 * lives as long as the context's automation-started connection, whose destroy notifier frees it.
 */
#include "shell/platform/gtk/automation.h"

#include <utility>

namespace lumetra::shell {

#ifdef LUMETRA_ALLOW_AUTOMATION
namespace {

// Shared by every session on the context; owned by the automation-started connection, not by any
// one session.
struct Automation {
  AutomationIdentity identity;
  std::function<WebKitWebView*()> createView;
};

WebKitWebView* OnCreateView(WebKitAutomationSession*, Automation* automation) { return automation->createView(); }

// Runs once per started session, so the identity is applied to each session the context accepts.
void OnStarted(WebKitWebContext*, WebKitAutomationSession* session, Automation* automation) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, automation->identity.name.c_str());
  const AutomationIdentity& id = automation->identity;
  webkit_application_info_set_version(info, id.major, id.minor, id.patch);
  webkit_automation_session_set_application_info(session, info);
  // Releases this function's reference on the info once it has been set on the session.
  webkit_application_info_unref(info);
  // The create-web-view handler gets the same record; it stays valid because the context
  // connection owns it.
  g_signal_connect(session, "create-web-view", G_CALLBACK(OnCreateView), automation);
}

}  // namespace

void AllowAutomation(WebKitWebContext* context, AutomationIdentity identity, std::function<WebKitWebView*()> createView) {
  auto* automation = new Automation{std::move(identity), std::move(createView)};
  webkit_web_context_set_automation_allowed(context, TRUE);
  // The notifier deletes the record when this handler is disconnected or the context goes away.
  g_signal_connect_data(context, "automation-started", G_CALLBACK(OnStarted), automation,
                        [](gpointer p, GClosure*) { delete static_cast<Automation*>(p); }, GConnectFlags(0));
}
#endif

}  // namespace lumetra::shell
