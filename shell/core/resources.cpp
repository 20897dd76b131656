/*
 * Hands out increasing ids from 1 under one mutex; find and take return the stored shared_ptr, so
 * an object outlives its removal while any holder keeps it.
 */
#include "shell/core/resources.h"

namespace lumetra::shell {

Rid ResourceTable::add(std::shared_ptr<Resource> resource) {
  std::lock_guard<std::mutex> lock(mu_);
  Rid rid = next_++;
  items_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<Resource> ResourceTable::find(Rid rid) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = items_.find(rid);
  return it == items_.end() ? nullptr : it->second;
}

std::shared_ptr<Resource> ResourceTable::take(Rid rid) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = items_.find(rid);
  if (it == items_.end()) return nullptr;
  // Moved out before erase so the entry's pointer is handed to the caller, not released.
  auto resource = std::move(it->second);
  items_.erase(it);
  return resource;
}

bool ResourceTable::close(Rid rid) {
  auto resource = take(rid);
  // An unknown or already-taken id does nothing and returns false.
  if (!resource) return false;
  resource->close();  // outside the lock: closing may call back into the table
  return true;
}

size_t ResourceTable::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return items_.size();
}

}  // namespace lumetra::shell
