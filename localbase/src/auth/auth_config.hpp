#pragma once
// What the sign-in service needs from the settings, with the URL fixed once the port is bound.

#include <string>

#include "auth/redirects.hpp"

namespace localbase {

struct AuthConfig {
  std::string jwt_secret;
  std::string public_url;  // e-mail links point here; tokens name <public_url>/auth/v1 as issuer
  int jwt_expiry = 3600;
  int email_link_expiry = 3600;
  bool email_confirmation = true;
  RedirectPolicy redirects;

  [[nodiscard]] std::string issuer() const { return public_url + "/auth/v1"; }
};

}  // namespace localbase
