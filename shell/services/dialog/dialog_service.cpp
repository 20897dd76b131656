#include "shell/services/dialog/dialog_service.h"

#include "shell/services/core/core_services.h"

namespace lumetra::shell {

// Registered so the start-up order holds; its commands arrive with the work that needs them.
std::unique_ptr<Service> MakeDialogService() { return MakeEmptyService("dialog"); }

}  // namespace lumetra::shell
