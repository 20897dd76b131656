// Native dialogs for the GTK shell: file choosers and message dialogs, modal to the window but run
// from signals, so the event loop keeps turning while the user decides.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>

#include "shell/core/dialog_host.h"

namespace lumetra::shell {

// `parent` names the window the dialogs belong to (null: none). Test builds answer from the file named
// by LUMETRA_TEST_DIALOG_ANSWERS instead, when it is set.
std::unique_ptr<DialogHost> MakeGtkDialogHost(std::function<GtkWindow*()> parent);

// Shows the page's alert and confirm through `dialogs` and hands the answer back to the page, which
// waits for it as it would for the engine's own. Prompts and leave-page questions stay the engine's,
// and so does everything in a view driven by WebDriver.
void ConnectScriptDialogs(WebKitWebView* view, DialogHost* dialogs);

}  // namespace lumetra::shell
