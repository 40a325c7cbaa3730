/*
 * Spells a permission as a word: prompt, and a value outside the enum, become "default", the
 * others their own names.
 */
#include "platform/notifier.hpp"

namespace rookwise_lib::platform {

std::string_view permission_name(NotificationPermission permission) {
  switch (permission) {
    case NotificationPermission::granted: return "granted";
    case NotificationPermission::denied: return "denied";
    case NotificationPermission::prompt: return "default";
  }
  return "default";
}

}  // namespace rookwise_lib::platform
