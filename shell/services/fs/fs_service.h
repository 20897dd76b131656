// The "fs" service: reads and writes the files the user picked in a native dialog during this run
// (PickedPaths); every other path is refused with "forbidden path: " and the path.
#pragma once

#include <memory>

#include "shell/core/picked_paths.h"
#include "shell/core/service.h"

namespace lumetra::shell {

// Commands ("plugin:fs|..."):
//   read_text_file  {path, options?, maxBytes?} -> the file's bytes; a file larger than maxBytes (at most,
//                   and by default, 512 MiB) is refused, before the read, with "file too large: " and the path
//   write_text_file raw body: the bytes to write; header "path": the path, percent-encoded;
//                   header "options" (optional): JSON {append?, create?, createNew?}, absent or {} to
//                   create the file when missing and replace its contents otherwise -> null
// The file system is touched on the worker pool only.
std::unique_ptr<Service> MakeFsService();  // shares PickedPaths::ForThisRun()
std::unique_ptr<Service> MakeFsService(std::shared_ptr<PickedPaths> picked);

}  // namespace lumetra::shell
