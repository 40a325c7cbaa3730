/*
 * Serves the API description as JSON and a documentation page that renders it. Both responses are
 * built once, when the routes are added, and every request gets a copy. The page is put together
 * from an HTML template and a script, and its security policy carries the hash of that script.
 */
#include "app/routers/docs.hpp"

#include <openssl/evp.h>

#include <stdexcept>
#include <string>

#include "docs_page.hpp"
#include "docs_script.hpp"
#include "qm/net/base64.hpp"

namespace taskling {
namespace {

namespace net = qm::net;

// Wraps a finished response as a coroutine, the form the router's handlers return. Taking it by
// value leaves the stored one unchanged.
net::awaitable<net::Response> answer(net::Response response) { co_return response; }

// The page's script sits inline (every further path would need a token), and the content
// security policy admits exactly that script by its hash.
std::string script_hash(std::string_view script) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(script.data(), script.size(), digest, &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("cannot hash the documentation page's script");
  }
  // The digest is raw bytes that may include zeros, so its length is passed along: 32 bytes for
  // SHA-256, which become 44 base64 characters.
  return "sha256-" + net::encode_base64(std::string_view(reinterpret_cast<const char*>(digest), size));
}

net::Response docs_page() {
  constexpr std::string_view placeholder = "/* docs_script */";
  std::string page(docs_page_html);
  const auto at = page.find(placeholder);
  if (at == std::string::npos) throw std::logic_error("docs.html lacks its script placeholder");
  // Browsers hash everything between the script tags, so the placeholder must be the element's
  // whole content; one extra space would stop the script from running.
  page.replace(at, placeholder.size(), docs_script_js);
  net::Response response = net::Response::text(200, std::move(page), "text/html; charset=utf-8");
  response.headers.set("Content-Security-Policy", "default-src 'none'; script-src '" + script_hash(docs_script_js) +
                                                      "'; style-src 'unsafe-inline'; connect-src 'self'; "
                                                      "base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  response.headers.set("X-Content-Type-Options", "nosniff");
  return response;
}

}  // namespace

void add_docs_routes(net::Router& router, const ApiDescription& api) {
  net::Response description = net::Response::json(200, api.document().dump());
  router.add("GET", "/openapi.json", [description](net::Request&) { return answer(description); });
  // docs_page() runs here, so a template without its placeholder fails at registration and not at
  // the first request.
  router.add("GET", "/docs", [page = docs_page()](net::Request&) { return answer(page); });
}

}  // namespace taskling
