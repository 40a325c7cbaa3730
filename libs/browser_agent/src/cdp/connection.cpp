/*
 * Carries DevTools commands and events over one WebSocket. send() gives each command a fresh id,
 * registers a Pending under it and sleeps on a timer, while a read loop started by
 * open_websocket() takes in the messages. A message with an id is matched to its Pending and wakes
 * the sender; other usable messages go to the event subscribers. A detached session or the end of
 * the connection fails the commands it affects, so they need not wait for their timeout. No lock
 * guards the map of waiting commands that the senders and the read loop share.
 */
#include "qm/browser_agent/cdp/connection.hpp"

#include <boost/asio/redirect_error.hpp>

#include "qm/browser_agent/cdp/endpoint.hpp"
#include "qm/browser_agent/cdp/errors.hpp"
#include "qm/log.hpp"

namespace qm::browser_agent::cdp {
namespace {

const log::Logger log{"browser_agent.cdp"};

std::string milliseconds_text(std::chrono::milliseconds duration) { return std::to_string(duration.count()) + " ms"; }

// What the log shows of a message that could not be used: enough to recognise it, never megabytes.
std::string excerpt(std::string_view text) {
  // Counted in bytes: a 250-byte message is logged as its first 200 bytes plus "...", 203 in all.
  constexpr std::size_t shown = 200;
  return text.size() <= shown ? std::string(text) : std::string(text.substr(0, shown)) + "...";
}

}  // namespace

// Lives in the frame of the coroutine that sent the command; the map points at it until that
// coroutine leaves send().
struct Connection::Pending {
  std::string method;
  std::string session_id;
  // Points at the timer in send()'s frame. Cancelling it is how an outcome wakes the sender before
  // the limit.
  net::asio::steady_timer* wake;
  std::optional<Json> result;
  std::exception_ptr failure;

  [[nodiscard]] bool done() const { return result.has_value() || failure != nullptr; }
  // The first outcome wins: a command that already has a result or a failure keeps it, for
  // instance when the connection closes before the sender has resumed.
  void finish_with(std::exception_ptr error) {
    if (done()) return;
    failure = std::move(error);
    wake->cancel();
  }
};

Connection::Connection(net::asio::any_io_executor executor, net::WebSocket socket, std::string websocket_url,
                       ConnectionOptions options)
    : executor_(std::move(executor)),
      socket_(std::move(socket)),
      websocket_url_(std::move(websocket_url)),
      options_(options) {}

Connection::~Connection() = default;

// The same open_timeout is given to the HTTP lookup and then to the WebSocket connect, so opening
// can take about twice that long.
net::awaitable<std::shared_ptr<Connection>> Connection::open(std::string base_url, ConnectionOptions options) {
  const EndpointVersion version = co_await read_endpoint_version(std::move(base_url), options.open_timeout);
  co_return co_await open_websocket(version.websocket_debugger_url, options);
}

net::awaitable<std::shared_ptr<Connection>> Connection::open_websocket(std::string websocket_url,
                                                                       ConnectionOptions options) {
  auto executor = co_await net::asio::this_coro::executor;
  // Optional because the socket is created inside the try block but moved into the connection
  // after it.
  std::optional<net::WebSocket> socket;
  try {
    net::WebSocketConnectOptions connect_options;
    connect_options.timeout = options.open_timeout;
    socket.emplace(co_await net::connect_websocket(websocket_url, std::move(connect_options)));
  } catch (const std::exception& failure) {
    throw CdpError("Could not open the DevTools WebSocket " + websocket_url + ": " + failure.what());
  }
  std::shared_ptr<Connection> connection(new Connection(executor, std::move(*socket), websocket_url, options));
  // The loop holds its own shared_ptr, so the connection stays alive while it is being read, even
  // if callers drop theirs. It starts before the caller gets the connection, so answers are read
  // without further setup.
  net::asio::co_spawn(executor, read_loop(connection), [](std::exception_ptr failure) {
    // read_loop catches everything it expects; anything else is a defect worth seeing.
    if (failure) {
      try {
        std::rethrow_exception(failure);
      } catch (const std::exception& error) {
        log.error("DevTools read loop ended unexpectedly: %s", error.what());
      }
    }
  });
  co_return connection;
}

// Registers the command, writes it, then waits on a timer that handle_answer(), fail_session() or
// mark_closed() cancels once there is an outcome. Returns the answer's result object; throws the
// recorded failure, ConnectionClosed when the connection is closed or the write fails, or
// CommandTimeout.
net::awaitable<Json> Connection::send(std::string method, Json params, std::string session_id,
                                      std::optional<std::chrono::milliseconds> timeout) {
  // Keeps the connection (and so the map that points at `pending`) alive until the answer.
  const std::shared_ptr<Connection> self = shared_from_this();
  if (!open_) {
    throw ConnectionClosed("DevTools command " + method + " was not sent: " + close_reason_);
  }
  const auto limit = timeout.value_or(options_.command_timeout);
  // Ids are shared by all sessions of the connection, so an id alone is enough to find the waiting
  // command.
  const std::int64_t id = next_id_++;
  Json message{{"id", id}, {"method", method}, {"params", params.is_null() ? Json::object() : std::move(params)}};
  // A command without a session id goes out with no "sessionId" member at all.
  if (!session_id.empty()) message["sessionId"] = session_id;

  // The clock starts before the write, so time spent sending counts towards the limit.
  net::asio::steady_timer timer(executor_, limit);
  Pending pending{method, session_id, &timer, std::nullopt, nullptr};
  // Registered before the write, because the answer can be read while send_text() is still
  // suspended; a later entry would miss it.
  pending_.emplace(id, &pending);
  // Removes the map entry on each way out, exceptions included. Declared after `pending` and
  // `timer`, it is destroyed before them, so the map never holds a pointer to a dead Pending.
  struct Forget {
    Connection& connection;
    std::int64_t id;
    ~Forget() { connection.pending_.erase(id); }
  } forget{*this, id};

  try {
    // The `replace` handler turns invalid UTF-8 into the replacement character; the default
    // handler would throw on it.
    co_await socket_.send_text(message.dump(-1, ' ', false, Json::error_handler_t::replace));
  } catch (const std::exception& failure) {
    // The read loop sees the broken socket too and fails everything else that waits.
    if (!pending.done()) {
      throw ConnectionClosed("DevTools command " + method + " could not be sent: " + failure.what());
    }
  }
  // An outcome that came during the write cancelled a timer nobody was waiting on yet. Without
  // this check the wait would then last the full limit.
  if (!pending.done()) {
    boost::system::error_code woken;  // cancelled when the answer arrives; expires at the limit
    co_await timer.async_wait(net::asio::redirect_error(net::use_awaitable, woken));
  }
  if (pending.failure) std::rethrow_exception(pending.failure);
  if (pending.result) co_return std::move(*pending.result);
  // Neither failure nor result means the timer ran out. `forget` drops the entry, so an answer
  // that comes later is logged and ignored by handle_answer().
  throw CommandTimeout("DevTools command " + method + " got no answer within " + milliseconds_text(limit) +
                       (session_id.empty() ? "" : " (session " + session_id + ")"));
}

// Fails the waiting commands at once and closes the socket in the background, without waiting for
// it. A second call does nothing. The spawned coroutine has its own copy of `socket_`, so it does
// not use the connection object.
void Connection::close() {
  if (!open_) return;
  mark_closed("the DevTools connection was closed");
  net::asio::co_spawn(
      executor_, [socket = socket_]() mutable -> net::awaitable<void> { co_await socket.close(); },
      net::asio::detached);
}

// Runs until read() yields no message or something throws. Both ways lead to mark_closed(), so no
// sender is left waiting on a connection that nobody reads.
net::awaitable<void> Connection::read_loop(std::shared_ptr<Connection> self) {
  std::string reason = "the browser closed the DevTools connection";
  try {
    while (auto message = co_await self->socket_.read()) {
      self->handle_message(message->data);
    }
  } catch (const std::exception& failure) {
    reason = std::string("the DevTools connection to the browser broke (") + failure.what() + ")";
  }
  self->mark_closed(reason);
}

void Connection::handle_message(const std::string& text) {
  // With exceptions turned off, malformed text gives a discarded value, so one bad message is
  // logged and skipped and the loop goes on.
  const Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) {
    log.warning("Ignoring a DevTools message that is not a JSON object: %s", excerpt(text));
    return;
  }
  // The id is tested first: a message that has one is treated as an answer even if it also names a
  // method.
  if (const auto id = message.find("id"); id != message.end()) {
    if (!id->is_number_integer()) {
      log.warning("Ignoring a DevTools answer whose id is not a whole number: %s", excerpt(text));
      return;
    }
    handle_answer(id->get<std::int64_t>(), message);
    return;
  }
  const auto method = message.find("method");
  if (method == message.end() || !method->is_string()) {
    log.warning("Ignoring a DevTools message that is neither an answer nor an event: %s", excerpt(text));
    return;
  }
  // Missing or odd "params" become an empty object and a missing "sessionId" an empty string, so
  // handlers can look up members in `params` without checking its type.
  Event event{method->get<std::string>(), Json::object(), {}};
  if (const auto params = message.find("params"); params != message.end() && params->is_object()) {
    event.params = *params;
  }
  if (const auto session = message.find("sessionId"); session != message.end() && session->is_string()) {
    event.session_id = session->get<std::string>();
  }
  handle_event(std::move(event));
}

void Connection::handle_answer(std::int64_t id, const Json& message) {
  const auto found = pending_.find(id);
  if (found == pending_.end()) {
    log.debug("Dropping the DevTools answer to command %lld, which no longer waits", static_cast<long long>(id));
    return;
  }
  Pending& pending = *found->second;
  // An outcome can already be recorded while the sender has not yet resumed to remove its entry;
  // it must not be overwritten.
  if (pending.done()) return;
  if (const auto error = message.find("error"); error != message.end()) {
    const int code = error->is_object() ? error->value("code", 0) : 0;
    // An object such as {"message": "Invalid", "data": "no node"} gives "Invalid: no node"; an
    // error that is not an object is reported as its JSON text with code 0.
    std::string text = error->is_object() ? error->value("message", std::string("unknown error")) : error->dump();
    if (error->is_object()) {
      if (const auto data = error->find("data"); data != error->end() && data->is_string()) {
        text += ": " + data->get<std::string>();
      }
    }
    pending.finish_with(std::make_exception_ptr(CommandError(pending.method, code, text)));
    return;
  }
  const auto result = message.find("result");
  // A missing or non-object result is stored as an empty object, since done() needs a value to see
  // that the command was answered.
  pending.result = result != message.end() && result->is_object() ? *result : Json::object();
  pending.wake->cancel();
}

void Connection::handle_event(Event event) {
  // Commands of the ended session are failed before the handlers run; the event is then dispatched
  // like any other.
  if (event.method == "Target.detachedFromTarget") {
    if (const auto session = event.params.find("sessionId"); session != event.params.end() && session->is_string()) {
      fail_session(session->get<std::string>());
    }
  }
  for (const std::string& failure : events_.dispatch(event)) {
    log.warning("A handler of the DevTools event %s failed: %s", event.method, failure);
  }
}

void Connection::fail_session(const std::string& session_id) {
  // finish_with() only cancels timers. The senders resume later through the executor, so their
  // entries are not erased while this loop walks the map.
  for (auto& [id, pending] : pending_) {
    if (pending->session_id != session_id) continue;
    pending->finish_with(std::make_exception_ptr(SessionDetached(
        "DevTools command " + pending->method + " failed: its target session " + session_id +
        " ended (the tab was closed or crashed)")));
  }
}

void Connection::mark_closed(std::string reason) {
  // The first reason is kept. After close(), the read loop also ends here, and its own reason is
  // ignored.
  if (!open_ && !close_reason_.empty()) return;
  // Set before the waiting commands are failed, so a sender that retries on resuming is refused
  // with the reason.
  open_ = false;
  close_reason_ = std::move(reason);
  for (auto& [id, pending] : pending_) {
    pending->finish_with(std::make_exception_ptr(
        ConnectionClosed("DevTools command " + pending->method + " failed: " + close_reason_)));
  }
}

}  // namespace qm::browser_agent::cdp
