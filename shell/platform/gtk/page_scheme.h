// Serving the embedded front end on the page scheme, from memory, to the fixed local host only.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/core/assets.h"

namespace lumetra::shell {

// Answers one page-scheme request from `assets`. Main thread only.
void ServePageRequest(WebKitURISchemeRequest* request, const AssetProvider& assets);

}  // namespace lumetra::shell
