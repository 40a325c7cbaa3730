#pragma once
// Native objects the page refers to by a number (a "rid"), such as an update found by a check.
// Main thread only; the page releases them with plugin:resources|close.

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>

namespace rookwise_lib {

class Resource {
 public:
  virtual ~Resource() = default;
};

class ResourceTable {
 public:
  std::uint32_t add(std::shared_ptr<Resource> resource) {
    const std::uint32_t rid = next_rid_++;
    resources_.emplace(rid, std::move(resource));
    return rid;
  }

  // Throws std::runtime_error when there is no such resource of that kind.
  template <class T>
  [[nodiscard]] std::shared_ptr<T> get(std::uint32_t rid) const {
    const auto found = resources_.find(rid);
    auto typed = found == resources_.end() ? nullptr : std::dynamic_pointer_cast<T>(found->second);
    if (!typed) throw std::runtime_error("resource " + std::to_string(rid) + " does not exist or was closed");
    return typed;
  }

  void close(std::uint32_t rid) {
    if (resources_.erase(rid) == 0) throw std::runtime_error("resource " + std::to_string(rid) + " does not exist");
  }

 private:
  std::uint32_t next_rid_ = 1;
  std::map<std::uint32_t, std::shared_ptr<Resource>> resources_;
};

}  // namespace rookwise_lib
