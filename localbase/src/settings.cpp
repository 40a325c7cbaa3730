/*
 * Loads the settings from one JSON document, fills the gaps and saves the result.
 * load_or_create_settings wraps the parsed file in a SettingsDocument, whose take methods copy
 * each key into the Settings or put the default or a generated secret into the document and mark
 * it changed. The signing secret has to come first, since both API keys are signed and checked
 * with it. The file is written last and only after a change, so a fault found on the way leaves it
 * as it was.
 */
#include "settings.hpp"

#include <functional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "data_folder_lock.hpp"
#include "qm/bounded_json.hpp"
#include "qm/jwt.hpp"
#include "secrets.hpp"

namespace localbase {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Ten years of 365 days, so a key's "exp" is its "iat" plus 315,360,000 seconds.
constexpr auto api_key_lifetime = std::chrono::hours(24 * 365 * 10);

// Signs a JWT that carries the role. Both times come from the single reading of the clock in
// `now`, so the lifetime is exact.
std::string api_key(std::string_view role, std::string_view secret) {
  const auto now = std::chrono::system_clock::now();
  const auto seconds = [](auto time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  };
  return qm::jwt::sign_hs256(
      {{"iss", "supabase"}, {"role", role}, {"iat", seconds(now)}, {"exp", seconds(now + api_key_lifetime)}}, secret);
}

// Reads one key into `value`, or writes the current value into the document when it is absent.
class SettingsDocument {
 public:
  SettingsDocument(json document, fs::path path) : document_(std::move(document)), path_(std::move(path)) {}

  template <class T>
  void take(const char* key, T& value) {
    // A null counts as absent, so setting a key to null brings the default back. The default is
    // whatever `value` holds on entry, which is why the Settings must be default-built before the
    // calls.
    const auto found = document_.find(key);
    if (found == document_.end() || found->is_null()) {
      document_[key] = value;
      changed_ = true;
      return;
    }
    try {
      if constexpr (std::is_same_v<T, std::uint16_t>) {
        const auto number = found->get<std::int64_t>();
        // Checked in 64 bits before narrowing: 70000 would otherwise wrap to 4464. The type test
        // also catches fractions, as get would quietly turn 8080.5 into 8080. Zero passes for a
        // port.
        if (!found->is_number_integer() || number < 0 || number > std::numeric_limits<std::uint16_t>::max()) {
          throw std::out_of_range("not a port number");
        }
        value = static_cast<std::uint16_t>(number);
      } else if constexpr (std::is_same_v<T, int>) {
        // Unlike ports, plain ints here are durations in seconds, so zero is refused as well.
        if (!found->is_number_integer() || found->get<std::int64_t>() <= 0) throw std::out_of_range("not positive");
        value = found->get<int>();
      } else {
        // Strings, booleans and lists rely on the JSON library, which throws when the stored type
        // does not fit.
        value = found->get<T>();
      }
    } catch (const std::exception& error) {
      // Both the library's type errors and the range errors above end up here, so the message can
      // name the file and the key.
      throw std::runtime_error(path_.string() + ": \"" + key + "\" has the wrong kind of value (" + error.what() +
                               "); fix it or remove the key to get the default");
    }
  }

  // A secret that is generated when absent.
  void take_secret(const char* key, std::string& value, const std::function<std::string()>& make) {
    // An empty string also counts as absent here, unlike in take. The contains test comes first
    // because operator[] on a missing key would insert a null.
    if (!document_.contains(key) || document_[key].is_null() ||
        (document_[key].is_string() && document_[key].get<std::string>().empty())) {
      // `make` runs only when a value is needed, so an existing secret costs no random bytes or
      // signing.
      value = make();
      document_[key] = value;
      changed_ = true;
      return;
    }
    // The value is present, so take just copies it and reports one that is not a string.
    take(key, value);
  }

  [[nodiscard]] bool changed() const { return changed_; }
  [[nodiscard]] const json& document() const { return document_; }

 private:
  json document_;
  fs::path path_;
  bool changed_ = false;
};

json read_document(const fs::path& path) {
  std::ifstream in(path);
  if (!in) return json::object();
  std::ostringstream text;
  text << in.rdbuf();
  try {
    json document = qm::bounded_json::parse(text.str());
    // A valid array or number is refused too, since SettingsDocument looks values up by key.
    if (!document.is_object()) throw std::runtime_error("the file must hold one JSON object");
    return document;
  } catch (const std::exception& error) {
    throw std::runtime_error(path.string() + " is not valid settings: " + error.what() +
                             "; fix it, or delete it to start over with fresh keys");
  }
}

// Written whole to a private file beside the old one, then renamed over it, so a crash never
// leaves half a file and the secret is never readable by others, not even for a moment.
void write_private_file(const fs::path& path, const std::string& text) {
  // The temporary file shares the target's folder because rename replaces a file atomically only
  // within one file system.
  const fs::path temporary = path.string() + ".new";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + temporary.string() + ": " + std::strerror(errno));
  // fsync comes before the rename, so the new name cannot point at data that has not reached the
  // disk. A short write counts as a failure.
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw std::runtime_error("cannot write " + path.string() + ": " + std::strerror(errno));
  }
}

// Catches an edited "jwt_secret" that no longer matches the stored keys, and two keys that were
// swapped. Freshly made keys pass through the same check.
void check_api_key(const fs::path& path, const char* key, const std::string& token, std::string_view role,
                   const std::string& secret) {
  const auto verified = qm::jwt::verify_hs256(token, secret, std::chrono::system_clock::now());
  // The claims are read only once the signature holds; a token without a role yields "" and so
  // fails the comparison.
  if (!verified.ok() || verified.claims.value("role", "") != role) {
    throw std::runtime_error(path.string() + ": \"" + key + "\" is not a valid key with role \"" +
                             std::string(role) + "\" under \"jwt_secret\" (" +
                             (verified.ok() ? "wrong role" : verified.reason) +
                             "); remove \"anon_key\" and \"service_role_key\" to have new ones made");
  }
}

}  // namespace

std::string Settings::url_for_port(std::uint16_t bound_port) const {
  if (!public_url.empty()) return public_url;
  const bool ipv6 = host.find(':') != std::string::npos;
  return "http://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(bound_port);
}

fs::path settings_path(const fs::path& data_dir) { return data_dir / "localbase.json"; }

Settings load_or_create_settings(const fs::path& data_dir) {
  create_data_folder(data_dir);
  const fs::path path = settings_path(data_dir);
  SettingsDocument document(read_document(path), path);
  Settings settings;
  document.take_secret("jwt_secret", settings.jwt_secret, [] { return random_token(48); });
  // HS256 calls for a key of at least 32 bytes. A generated secret has 64 characters, as 48 bytes
  // become 48 / 3 × 4 in base64url; only a hand-written one can fall short.
  if (settings.jwt_secret.size() < 32) {
    throw std::runtime_error(path.string() + ": \"jwt_secret\" must be at least 32 characters long");
  }
  // The lambda reads settings.jwt_secret, so it must run after that field has been filled and
  // checked.
  document.take_secret("anon_key", settings.anon_key, [&] { return api_key("anon", settings.jwt_secret); });
  document.take_secret("service_role_key", settings.service_role_key,
                       [&] { return api_key("service_role", settings.jwt_secret); });
  check_api_key(path, "anon_key", settings.anon_key, "anon", settings.jwt_secret);
  check_api_key(path, "service_role_key", settings.service_role_key, "service_role", settings.jwt_secret);

  document.take("host", settings.host);
  document.take("port", settings.port);
  // The file keeps the address as written; trailing slashes are cut below from the returned copy
  // only, so paths can be appended to it.
  document.take("public_url", settings.public_url);
  document.take("site_url", settings.site_url);
  document.take("redirect_urls", settings.redirect_urls);
  document.take("email_confirmation", settings.email_confirmation);
  document.take("jwt_expiry", settings.jwt_expiry);
  document.take("email_link_expiry", settings.email_link_expiry);
  document.take("postgres_tcp_port", settings.postgres_tcp_port);
  document.take_secret("postgres_password", settings.postgres_password, [] { return random_token(24); });
  document.take("postgres_system_user", settings.postgres_system_user);
  document.take("postgres_durable", settings.postgres_durable);
  document.take("model_proxy_port", settings.model_proxy_port);
  document.take("anthropic_base_url", settings.anthropic_base_url);
  // Read with take because no such key can be generated: an empty value stays empty.
  document.take("anthropic_api_key", settings.anthropic_api_key);
  while (!settings.public_url.empty() && settings.public_url.back() == '/') settings.public_url.pop_back();

  // The whole document is written back, so keys this code does not know survive.
  if (document.changed()) write_private_file(path, document.document().dump(2) + "\n");
  return settings;
}

}  // namespace localbase
