/*
 * Keeps the user's picked files as canonical paths in one process-wide set; add and admit both
 * canonicalise first, so a path matches only through its resolved form.
 */
#include "shell/core/picked_paths.h"

#include <filesystem>
#include <system_error>

namespace lumetra::shell {

std::shared_ptr<PickedPaths> PickedPaths::ForThisRun() {
  // A function-local static is built once, thread-safely, and every caller gets the same pointer.
  static const std::shared_ptr<PickedPaths> shared = std::make_shared<PickedPaths>();
  return shared;
}

std::optional<std::string> CanonicalPath(const std::string& path) {
  namespace fs = std::filesystem;
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  fs::path p(path);
  if (!p.is_absolute()) return std::nullopt;
  // A picked path never needs "..", and a lexical ".." over a link would not mean what the link means.
  for (const auto& part : p)
    if (part == "..") return std::nullopt;
  std::error_code ec;
  // weakly_canonical resolves the existing prefix and normalises the rest, so a not-yet-created
  // save target still gets a stable form.
  fs::path canonical = fs::weakly_canonical(p, ec);
  if (ec || canonical.empty()) return std::nullopt;
  return canonical.string();
}

void PickedPaths::add(const std::string& path) {
  auto canonical = CanonicalPath(path);
  if (!canonical) return;
  std::lock_guard<std::mutex> lock(mu_);
  paths_.insert(*canonical);
}

std::optional<std::string> PickedPaths::admit(const std::string& path) const {
  auto canonical = CanonicalPath(path);
  if (!canonical) return std::nullopt;
  std::lock_guard<std::mutex> lock(mu_);
  if (paths_.count(*canonical) == 0) return std::nullopt;
  return canonical;
}

}  // namespace lumetra::shell
