#pragma once
// The user's notification permission where the system keeps none (Linux): "granted", "denied" or
// not yet decided, kept in one small file per user.

#include "platform/notifier.hpp"

#include <filesystem>

namespace rookwise_lib {

class PermissionStore {
 public:
  explicit PermissionStore(std::filesystem::path file) : file_(std::move(file)) {}

  // An absent or unreadable file, or unknown content, reads as not yet decided.
  [[nodiscard]] platform::NotificationPermission load() const;
  // Throws std::runtime_error when the decision cannot be written.
  void save(platform::NotificationPermission permission) const;

 private:
  std::filesystem::path file_;
};

}  // namespace rookwise_lib
