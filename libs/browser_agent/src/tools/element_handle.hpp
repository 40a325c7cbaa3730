#pragma once
// A node of the page state, resolved in the renderer that owns it so that page functions can run
// on it.

#include <string>
#include <string_view>

#include "qm/browser_agent/browser/page.hpp"
#include "qm/browser_agent/dom/page_serializer.hpp"

namespace qm::browser_agent {

class ElementHandle {
 public:
  // Throws std::runtime_error when the node is gone (the page changed since the state was read).
  [[nodiscard]] static net::awaitable<ElementHandle> resolve(const Page& page, const dom::IndexedElement& element);

  // Calls a page function (the text of one of the embedded scripts) with the element as `this`
  // and returns its value. Throws std::runtime_error with the page's exception text.
  [[nodiscard]] net::awaitable<cdp::Json> call(std::string_view function, cdp::Json arguments = cdp::Json::array(),
                                               std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

  [[nodiscard]] const cdp::Session& session() const { return session_; }
  [[nodiscard]] bool in_out_of_process_frame(const Page& page) const {
    return session_.session_id() != page.session().session_id();
  }

 private:
  ElementHandle(cdp::Session session, std::string object_id)
      : session_(std::move(session)), object_id_(std::move(object_id)) {}

  cdp::Session session_;
  std::string object_id_;
};

}  // namespace qm::browser_agent
