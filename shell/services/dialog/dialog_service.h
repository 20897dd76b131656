// The "dialog" service: native open, save and message dialogs. A file chosen in an open or save dialog
// joins the picked paths, which the file service may then read and write for the rest of the run.
#pragma once

#include <memory>

#include "shell/core/picked_paths.h"
#include "shell/core/service.h"

namespace lumetra::shell {

// Commands ("plugin:dialog|..."):
//   open    {options?: {title?, defaultPath?, filters?: [{name, extensions}], multiple?, directory?}}
//           -> the chosen path, a list of paths when `multiple`, or null when cancelled
//   save    {options?: {title?, defaultPath?, filters?}} -> the chosen path or null
//   message {message, title?, kind?: "info"|"warning"|"error", okLabel?} -> null once closed
//   ask     {message, title?, kind?, yesLabel?, noLabel?} -> true for Yes
//   confirm {message, title?, kind?, okLabel?, cancelLabel?} -> true for OK
// The dialogs come from ServiceContext::dialogs.
std::unique_ptr<Service> MakeDialogService();  // shares PickedPaths::ForThisRun()
std::unique_ptr<Service> MakeDialogService(std::shared_ptr<PickedPaths> picked);

}  // namespace lumetra::shell
