#pragma once
// Where e-mail links may send a browser after verification: only to targets on the allow-list of
// the settings, so a link cannot hand a session to somebody else's site. A target is allowed when
// it equals an entry once its query and fragment are set aside (the client may append its own
// query parameters), or when it starts with an entry that ends in "*".

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace localbase {

class RedirectPolicy {
 public:
  RedirectPolicy(std::string site_url, std::vector<std::string> allowed);

  [[nodiscard]] bool allows(std::string_view target) const;
  // The requested target when allowed, else the site URL.
  [[nodiscard]] std::string target_for(const std::optional<std::string>& requested) const;

 private:
  std::string site_url_;
  std::vector<std::string> allowed_;
};

}  // namespace localbase
