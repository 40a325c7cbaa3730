#pragma once
// Serves the test pages of testing/pages/site on 127.0.0.1 and a free port, on a thread of its
// own so that a browser can load them while a test waits on its own loop. The same pages answer
// under a second origin, http://localhost:<port>, for cross-origin iframes: pages refer to it as
// {{OTHER_ORIGIN}} (and to their own as {{ORIGIN}}), which the server fills in.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qm::testing {

class PageServer {
 public:
  PageServer();  // starts serving; throws std::system_error when it cannot listen
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  [[nodiscard]] std::uint16_t port() const;
  // "http://127.0.0.1:<port>/<page>"
  [[nodiscard]] std::string url(std::string_view page) const;
  // "http://localhost:<port>/<page>": another site, as the browser sees it.
  [[nodiscard]] std::string other_origin_url(std::string_view page) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qm::testing
