// The table of shell-side objects handed to the page under integer resource ids.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace lumetra::shell {

// Base of every object that can be handed to the page. close() is called when the page closes the id
// or the shell drops it; it must be safe from any thread.
class Resource {
 public:
  virtual ~Resource() = default;
  virtual void close() {}
};

using Rid = uint32_t;

class ResourceTable {
 public:
  Rid add(std::shared_ptr<Resource> resource);

  template <typename T>
  std::shared_ptr<T> get(Rid rid) const {
    return std::dynamic_pointer_cast<T>(find(rid));
  }

  // Removes the id and closes its object; false when the id is unknown.
  bool close(Rid rid);
  // Removes the id without closing the object (a service releasing what it has finished with).
  std::shared_ptr<Resource> take(Rid rid);
  size_t size() const;

 private:
  std::shared_ptr<Resource> find(Rid rid) const;

  mutable std::mutex mu_;
  Rid next_ = 1;
  std::map<Rid, std::shared_ptr<Resource>> items_;
};

}  // namespace lumetra::shell
