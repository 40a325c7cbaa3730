#pragma once
// A blocking HTTP(S) GET with libcurl, for the updater's worker threads (the shell's main thread
// runs the window's event loop and never waits on the network).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace rookwise_lib::updater {

struct HttpResponse {
  long status = 0;
  std::string body;
};

struct HttpGetOptions {
  std::string user_agent;
  std::size_t max_body_bytes = 0;
  long time_limit_seconds = 0;  // 0: only the stall limit applies (large downloads)
  // Called as the body arrives: once with the announced length (if any), then per chunk.
  std::function<void(std::optional<std::uint64_t> content_length)> on_start;
  std::function<void(std::size_t bytes)> on_chunk;
};

// Follows redirects (http and https only). Throws std::runtime_error naming the URL and the
// failure for network errors, a body over the limit, or a stall.
[[nodiscard]] HttpResponse http_get(const std::string& url, const HttpGetOptions& options);

}  // namespace rookwise_lib::updater
