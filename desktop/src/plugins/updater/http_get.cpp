/*
 * Performs one blocking GET per call with its own libcurl handle and collects the body in memory.
 * libcurl hands each piece to on_body, which enforces the size limit, announces the start once and
 * reports progress through the caller's callbacks. A Transfer on the stack of http_get carries the
 * state between the two and says afterwards why a transfer was aborted. The callbacks run on the
 * calling thread, inside http_get.
 */
#include "plugins/updater/http_get.hpp"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace rookwise_lib::updater {
namespace {

constexpr long kConnectSeconds = 30;
// A transfer slower than this for this long is abandoned.
constexpr long kStallBytesPerSecond = 1;
constexpr long kStallSeconds = 60;

struct Transfer {
  CURL* curl = nullptr;
  const HttpGetOptions* options = nullptr;
  std::string body;
  bool started = false;
  bool too_large = false;
};

// Reports the start at most once. It waits for the first body bytes because the response headers,
// and with them the length, are known by then. libcurl gives -1 for an unknown length, which
// becomes nullopt, while an announced 0 is passed on as 0.
void announce_start(Transfer& transfer) {
  if (transfer.started) return;
  transfer.started = true;
  if (!transfer.options->on_start) return;
  curl_off_t length = -1;
  curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  transfer.options->on_start(length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length))
                                         : std::nullopt);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  // The limit is inclusive: with 100 allowed and 90 held, 10 more bytes are accepted and 11 abort
  // the transfer before anything is appended.
  if (transfer.body.size() + bytes > transfer.options->max_body_bytes) {
    transfer.too_large = true;
    return 0;  // aborts the transfer
  }
  announce_start(transfer);
  transfer.body.append(data, bytes);
  if (transfer.options->on_chunk) transfer.options->on_chunk(bytes);
  return bytes;
}

}  // namespace

// An HTTP error status is not a failure here: a 404 returns normally with its status and body, so
// the caller must check the status.
HttpResponse http_get(const std::string& url, const HttpGetOptions& options) {
  static std::once_flag global_init;
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) throw std::runtime_error("cannot start an HTTP transfer (libcurl)");
  Transfer transfer{curl.get(), &options, {}, false, false};
  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error_text);
  // Keeps libcurl from using signals for timeouts, which would affect the whole process when
  // transfers run on worker threads.
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, "http,https");
  // Redirect targets have their own setting, so a server cannot redirect the transfer to another
  // scheme such as file.
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl.get(), CURLOPT_USERAGENT, options.user_agent.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectSeconds);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  if (options.time_limit_seconds > 0) curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, options.time_limit_seconds);
  // Lets libcurl refuse early when the announced length is too large; on_body covers bodies
  // without an announced length. To libcurl 0 means no limit, so with max_body_bytes at 0 it is
  // on_body that refuses the first byte.
  curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);

  const CURLcode result = curl_easy_perform(curl.get());
  // Tested before the general failure, because an abort from on_body reaches us as a plain write
  // error that would hide the real reason.
  if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED) {
    throw std::runtime_error(url + " is larger than the " + std::to_string(options.max_body_bytes) + " bytes allowed");
  }
  if (result != CURLE_OK) {
    // libcurl does not fill the error buffer for every failure, so the generic text for the code
    // stands in when it is empty.
    throw std::runtime_error("cannot download " + url + ": " + (error_text[0] != '\0' ? error_text : curl_easy_strerror(result)));
  }
  // An empty body never reaches on_body, so the start is announced here; otherwise this call does
  // nothing.
  announce_start(transfer);
  HttpResponse response;
  curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &response.status);
  response.body = std::move(transfer.body);
  return response;
}

}  // namespace rookwise_lib::updater
