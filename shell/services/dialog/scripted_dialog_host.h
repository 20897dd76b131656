// Test builds: a DialogHost that answers from a file instead of asking the user, so that runs without
// anyone at the screen can still pass through the dialogs.
#pragma once

#include <memory>
#include <string>

#include "shell/core/dialog_host.h"

namespace lumetra::shell {

// `answersFile` holds one JSON value per line, taken in order, one per open, save, ask or confirm
// dialog: a path or a list of paths for open, a path for save, true or false for ask and confirm,
// null to cancel. The file is read again at every dialog, so a harness may append answers while the
// program runs. A missing or unusable answer cancels. Message dialogs take no answer. Every dialog
// is written to the error stream as one line starting "[dialog]".
std::unique_ptr<DialogHost> MakeScriptedDialogHost(std::string answersFile);

}  // namespace lumetra::shell
