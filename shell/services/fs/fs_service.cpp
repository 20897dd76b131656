#include "shell/services/fs/fs_service.h"

#include "shell/services/core/core_services.h"

namespace lumetra::shell {

// Registered so the start-up order holds; its commands arrive with the work that needs them.
std::unique_ptr<Service> MakeFsService() { return MakeEmptyService("fs"); }

}  // namespace lumetra::shell
