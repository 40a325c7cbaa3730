/*
 * The request path shared by the model adapters: post JSON, insist on a 2xx status and a JSON
 * object, and hand that object back. Failures found here become runtime_errors that start with the
 * service's name, while those of the fetch itself pass through unchanged.
 */
#include "app/llm/model_call.hpp"

#include <stdexcept>

#include "qm/net/client.hpp"

namespace taskling {

// Starts with a newline because callers append it to existing prompt text; the schema is indented
// by two spaces.
std::string schema_instruction(const qm::browser_agent::OutputType& output_type) {
  return "\n<json_schema>\n" + output_type.schema().dump(2) + "\n</json_schema>\n" +
         "Respond ONLY with valid JSON matching the schema above.";
}

qm::net::awaitable<nlohmann::ordered_json> post_model_request(std::string_view service, std::string url,
                                                             qm::net::Headers headers,
                                                             const nlohmann::ordered_json& body,
                                                             std::chrono::milliseconds time_limit,
                                                             std::stop_token stop) {
  headers.set("content-type", "application/json");
  // The replace handler in the dump swaps bytes that are not valid UTF-8 for U+FFFD. The default
  // handler would throw, and one bad byte in page text would fail the whole call.
  qm::net::ClientRequest request{
      .method = "POST",
      .url = std::move(url),
      .headers = std::move(headers),
      .body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace),
      .timeout = time_limit,
      .stop = std::move(stop),
  };
  // Built before the co_await: GCC 12 mis-compiles braced initialisers inside one.
  const qm::net::ClientResponse response = co_await qm::net::fetch(std::move(request));
  if (response.status < 200 || response.status > 299) {
    // The start of the answer usually says why (overload, bad request); it never holds our key.
    throw std::runtime_error(std::string(service) + " answered with status " + std::to_string(response.status) + ": " +
                             response.body.substr(0, 300));
  }
  nlohmann::ordered_json answer;
  try {
    answer = nlohmann::ordered_json::parse(response.body);
  } catch (const nlohmann::ordered_json::parse_error& error) {
    throw std::runtime_error(std::string(service) + " answered with something other than JSON: " + error.what());
  }
  // Valid JSON can also be an array or a bare string; refusing those here lets callers look up
  // members directly.
  if (!answer.is_object()) throw std::runtime_error(std::string(service) + " answered with JSON that is not an object");
  co_return answer;
}

// Never fails over a missing or non-numeric count: it gives 0, so odd usage data cannot spoil a
// good reply.
std::int64_t token_count(const nlohmann::ordered_json& usage, std::string_view name) {
  const auto found = usage.find(std::string(name));
  return found != usage.end() && found->is_number() ? found->get<std::int64_t>() : 0;
}

}  // namespace taskling
