#pragma once
// localbase's settings: one JSON file in the data folder, created on first start with fresh
// random secrets and the defaults below. Keys missing from an existing file are filled in and
// written back, so a person (or a test) can write only the keys they want to change.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace localbase {

struct Settings {
  std::string jwt_secret;        // signs every token; never logged
  std::string anon_key;          // HS256 JWT with role "anon" under jwt_secret
  std::string service_role_key;  // HS256 JWT with role "service_role" under jwt_secret

  std::string host = "127.0.0.1";
  std::uint16_t port = 54321;  // 0 picks a free port at start
  // The address clients and e-mail links use; empty means http://<host>:<port actually bound>.
  std::string public_url;

  // Where e-mail links lead when the request names no allowed target, and the allowed targets.
  std::string site_url = "quillomark://auth/callback";
  std::vector<std::string> redirect_urls = {"quillomark://auth/callback"};
  bool email_confirmation = true;  // sign-up waits for the link in the confirmation e-mail
  int jwt_expiry = 3600;           // access-token lifetime, seconds
  int email_link_expiry = 3600;    // e-mail links and one-time codes, seconds

  // PostgreSQL: on a Unix socket in the data folder; also on 127.0.0.1 at this port when not 0,
  // then with password authentication for the user "postgres".
  std::uint16_t postgres_tcp_port = 0;
  std::string postgres_password;
  // The system user PostgreSQL runs as when localbase runs as root (PostgreSQL refuses root).
  std::string postgres_system_user = "postgres";
  // Off only for throw-away data folders (tests): no fsync, no full-page writes.
  bool postgres_durable = true;

  // The model proxy: POST /v1/chat/completions on 127.0.0.1 at this port (0 picks a free port at
  // start), answered by the Anthropic Messages API at anthropic_base_url with anthropic_api_key,
  // or with ANTHROPIC_API_KEY from the environment when the key is empty. The key is never logged.
  std::uint16_t model_proxy_port = 54329;
  std::string anthropic_base_url = "https://api.anthropic.com";
  std::string anthropic_api_key;

  // The URL announced to clients: public_url, or the local address with the bound port.
  [[nodiscard]] std::string url_for_port(std::uint16_t bound_port) const;
};

[[nodiscard]] std::filesystem::path settings_path(const std::filesystem::path& data_dir);

// Reads <data_dir>/localbase.json, creating the folder and the file (mode 0600) when missing and
// filling in absent keys; an existing folder keeps its mode (print-env runs beside a running
// localbase, whose folder is not its to change). Throws std::runtime_error naming the file and the fault for malformed
// JSON, values of the wrong type, or API keys that the secret did not sign.
[[nodiscard]] Settings load_or_create_settings(const std::filesystem::path& data_dir);

}  // namespace localbase
