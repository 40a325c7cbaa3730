#pragma once
// Which native operations a window's page may call, and the scopes that narrow the child-process
// operations. Checked before any command is dispatched.

#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace rookwise_lib {

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;  // window labels the capability is bound to
  std::set<std::string, std::less<>> commands;
};

class AccessPolicy {
 public:
  AccessPolicy(std::vector<Capability> capabilities, std::vector<std::string> sidecars, std::string open_pattern);

  // The policy of the main window: the shipped backend as the only program, web/mail/phone
  // addresses for the default handler.
  [[nodiscard]] static AccessPolicy for_main_window();

  // nullopt when the window may call the command; otherwise the error the page receives.
  [[nodiscard]] std::optional<std::string> refusal(std::string_view window_label, std::string_view command) const;

  // Spawn and execute accept only a shipped program, named exactly as configured and marked as a
  // sidecar; nullopt when allowed.
  [[nodiscard]] std::optional<std::string> program_refusal(std::string_view program, bool sidecar) const;

  [[nodiscard]] std::optional<std::string> open_refusal(std::string_view address) const;

  [[nodiscard]] const std::vector<Capability>& capabilities() const { return capabilities_; }

 private:
  std::vector<Capability> capabilities_;
  std::vector<std::string> sidecars_;
  std::string open_pattern_;
  std::regex open_regex_;
};

}  // namespace rookwise_lib
