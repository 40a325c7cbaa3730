/*
 * Turns the updater's JSON section into checked settings, so that a bad endpoint or key fails
 * while the configuration is read instead of during an update.
 */
#include "plugins/updater/updater_settings.hpp"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace rookwise_lib::updater {
namespace {

// Parses with libcurl and no flags, so text without a scheme, such as "example.com/feed", is
// refused instead of being given a default one.
void check_http_url(const std::string& text) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  char* scheme = nullptr;
  const bool parsed = url && curl_url_set(url.get(), CURLUPART_URL, text.c_str(), 0) == CURLUE_OK &&
                      curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
  const std::string scheme_text = scheme == nullptr ? "" : scheme;
  // Freed before the check below can throw; curl_free accepts the null left by a failed parse.
  curl_free(scheme);
  if (!parsed || (scheme_text != "http" && scheme_text != "https")) {
    throw std::runtime_error("update endpoint \"" + text + "\" is not an http(s) URL");
  }
}

}  // namespace

UpdaterSettings UpdaterSettings::from_config(const nlohmann::json& config) {
  UpdaterSettings settings;
  for (const auto& endpoint : config.value("endpoints", nlohmann::json::array())) {
    const std::string text = endpoint.get<std::string>();
    check_http_url(text);
    settings.endpoints.push_back(text);
  }
  const std::string key = config.value("pubkey", "");
  // An absent or empty key leaves public_key unset.
  if (!key.empty()) settings.public_key = parse_minisign_public_key(key);
  return settings;
}

}  // namespace rookwise_lib::updater
