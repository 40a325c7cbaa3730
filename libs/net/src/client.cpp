#include "qm/net/client.hpp"

#include <cstdint>
#include <limits>
#include <type_traits>

#include "connect.hpp"

namespace qm::net {
namespace {

http::request<http::string_body> build_request(const ClientRequest& request, const Url& url) {
  http::request<http::string_body> message;
  const auto verb = http::string_to_verb(request.method);
  if (verb == http::verb::unknown) {
    message.method_string(request.method);
  } else {
    message.method(verb);
  }
  message.target(url.target);
  message.version(11);
  message.set(http::field::host, url.authority());
  // A caller that names its own client (some services answer browsers only) replaces ours.
  if (!request.headers.contains("user-agent")) message.set(http::field::user_agent, "quillomark");
  for (const auto& [name, value] : request.headers.fields()) message.insert(name, value);
  message.body() = request.body;
  message.keep_alive(false);
  if (!request.body.empty() || verb == http::verb::post || verb == http::verb::put || verb == http::verb::patch) {
    message.prepare_payload();
  }
  return message;
}

ClientResponse to_response(http::response<http::string_body>&& message) {
  ClientResponse response;
  response.status = static_cast<int>(message.result_int());
  for (const auto& field : message) {
    response.headers.add(std::string(field.name_string()), std::string(field.value()));
  }
  response.body = std::move(message.body());
  return response;
}

template <class Stream>
awaitable<ClientResponse> exchange(Stream& stream, const ClientRequest& request, const Url& url,
                                   std::chrono::steady_clock::time_point deadline) {
  auto message = build_request(request, url);
  beast::get_lowest_layer(stream).expires_at(deadline);
  beast::error_code error;
  co_await http::async_write(stream, message, asio::redirect_error(use_awaitable, error));
  if (error) throw_http_error(error, request.url, "sending the request", request.timeout);

  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // No limit, said as the largest one: Boost 1.74's parser checks a Content-Length with
  // `length > limit`, and boost::optional orders an empty one below every number, so an empty
  // limit refused responses with a body ("body limit exceeded").
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  parser.header_limit(256 * 1024);
  if (message.method() == http::verb::head) parser.skip(true);
  co_await http::async_read(stream, buffer, parser, asio::redirect_error(use_awaitable, error));
  if (error) throw_http_error(error, request.url, "reading the response", request.timeout);
  co_return to_response(parser.release());
}

[[noreturn]] void throw_stopped(const ClientRequest& request) {
  throw HttpError(HttpError::Kind::stopped, "Request to " + request.url + " was stopped");
}

void stop_point(const ClientRequest& request) {
  if (request.stop.stop_requested()) throw_stopped(request);
}

// Closing the stream ends whatever waits on it; the stop points between the stages catch a stop
// that came while nothing waited on the stream (name resolution), since a connect reopens it.
template <class Stream>
awaitable<ClientResponse> connect_and_exchange(Stream& stream, const ClientRequest& request, const Url& url,
                                               std::chrono::steady_clock::time_point deadline) {
  const std::stop_callback close_on_stop(request.stop, [&stream] { beast::get_lowest_layer(stream).close(); });
  co_await connect_tcp(beast::get_lowest_layer(stream), url, deadline, request.url);
  stop_point(request);
  if constexpr (!std::is_same_v<Stream, beast::tcp_stream>) {
    co_await handshake_tls(stream, url, deadline, request.url);
    stop_point(request);
  }
  co_return co_await exchange(stream, request, url, deadline);
}

awaitable<ClientResponse> fetch_from(const ClientRequest& request, const Url& url) {
  const auto deadline = std::chrono::steady_clock::now() + request.timeout;
  const auto executor = co_await asio::this_coro::executor;

  if (!url.secure()) {
    beast::tcp_stream stream(executor);
    auto response = co_await connect_and_exchange(stream, request, url, deadline);
    beast::error_code ignored;
    stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    co_return response;
  }

  beast::ssl_stream<beast::tcp_stream> stream(executor, client_tls_context());
  auto response = co_await connect_and_exchange(stream, request, url, deadline);
  // Many servers end TLS without a close_notify; the answer is already complete, so no wait here.
  beast::get_lowest_layer(stream).close();
  co_return response;
}

}  // namespace

awaitable<ClientResponse> fetch(ClientRequest request) {
  Url url;
  try {
    url = parse_url(request.url);
  } catch (const std::invalid_argument& error) {
    throw HttpError(HttpError::Kind::invalid_url, error.what());
  }
  if (url.scheme != "http" && url.scheme != "https") {
    throw HttpError(HttpError::Kind::invalid_url, "Invalid URL '" + request.url + "': expected http or https");
  }
  stop_point(request);
  try {
    co_return co_await fetch_from(request, url);
  } catch (const std::exception&) {
    // A stage cut short by the stop fails in its own words (aborted, bad descriptor): the stop is
    // what the caller needs to hear.
    if (!request.stop.stop_requested()) throw;
  }
  throw_stopped(request);
}

}  // namespace qm::net
