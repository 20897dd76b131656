#include "shell/services/updater/updater_service.h"

#include "shell/services/core/core_services.h"

namespace lumetra::shell {

// Registered so the start-up order holds; its commands arrive with the work that needs them.
std::unique_ptr<Service> MakeUpdaterService() { return MakeEmptyService("updater"); }

}  // namespace lumetra::shell
