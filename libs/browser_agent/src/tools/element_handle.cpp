/*
 * Finds the live counterpart of a page-state element over the DevTools protocol and runs page
 * functions on it. Control starts in resolve, which trades the backend node id for a remote object
 * id, and call then sends that id back with each function. Both steps use the session of the
 * element's own target, because an object id has meaning only in the session that issued it.
 */
#include "element_handle.hpp"

#include <stdexcept>

#include "qm/browser_agent/cdp/errors.hpp"

namespace qm::browser_agent {

net::awaitable<ElementHandle> ElementHandle::resolve(const Page& page, const dom::IndexedElement& element) {
  const cdp::Session& session = page.session_for(element.ref.target_id);
  const cdp::Json params{{"backendNodeId", element.ref.backend_node_id}};
  cdp::Json answer;
  try {
    // Only a command error is reworded into the message below; other exceptions, such as those of
    // a lost connection, pass through unchanged.
    answer = co_await session.send("DOM.resolveNode", params, std::chrono::seconds(5));
  } catch (const cdp::CommandError&) {
    throw std::runtime_error("element " + std::to_string(element.index) +
                             " is no longer on the page; the page changed, so look at the new page state");
  }
  const std::string object_id = answer.value("object", cdp::Json::object()).value("objectId", std::string());
  if (object_id.empty()) throw std::runtime_error("element " + std::to_string(element.index) + " could not be found");
  co_return ElementHandle(session, object_id);
}

net::awaitable<cdp::Json> ElementHandle::call(std::string_view function, cdp::Json arguments,
                                              std::chrono::milliseconds timeout) const {
  cdp::Json wrapped = cdp::Json::array();
  // The protocol wants each argument wrapped, so [1, 300] becomes [{"value": 1}, {"value": 300}].
  for (auto& argument : arguments) wrapped.push_back({{"value", std::move(argument)}});
  const cdp::Json params{{"objectId", object_id_},
                         {"functionDeclaration", std::string(function)},
                         {"arguments", std::move(wrapped)},
                         {"returnByValue", true},
                         {"awaitPromise", true}};
  const cdp::Json answer = co_await session_.send("Runtime.callFunctionOn", params, timeout);
  // A page function that throws still gets a successful protocol reply, so the exception has to be
  // looked for here.
  if (const auto thrown = answer.find("exceptionDetails"); thrown != answer.end()) {
    const auto description = thrown->value("exception", cdp::Json::object()).value("description", std::string());
    throw std::runtime_error("the page script failed: " +
                             (description.empty() ? thrown->value("text", std::string("exception")) : description));
  }
  // A function that returns undefined has no "value" in its result, and the caller gets JSON null.
  co_return answer.value("result", cdp::Json::object()).value("value", cdp::Json());
}

}  // namespace qm::browser_agent
