// The files the user picked in a native dialog during this run: the only paths the file service may
// touch. Paths are kept and compared in canonical form (symbolic links and "." resolved).
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace lumetra::shell {

class PickedPaths {
 public:
  // The one set the dialog and file services share for the life of the process.
  static std::shared_ptr<PickedPaths> ForThisRun();

  // Adds a path the user chose. A chosen file to save counts though it does not exist yet.
  // Does file-system look-ups: call it off the main thread.
  void add(const std::string& path);

  // The canonical form of `path` when it names a picked file, else nullopt. Relative paths, paths
  // with ".." and paths that resolve (through links) to a file that was not picked are refused.
  std::optional<std::string> admit(const std::string& path) const;

 private:
  mutable std::mutex mu_;
  std::set<std::string> paths_;
};

// The canonical form of an absolute path without "..": links resolved as far as the path exists.
std::optional<std::string> CanonicalPath(const std::string& path);

}  // namespace lumetra::shell
