/*
 * Adds one GET route that shows the stored mails to loopback callers. The handler checks the
 * caller first, fetches the mails as JSON text through mailbox_json, then either sends that text
 * unchanged or parses it for mailbox_page. What the page takes from a mail goes through
 * escape_html on its way in.
 */
#include "mailbox/mailbox_routes.hpp"

#include <nlohmann/json.hpp>

#include "http/request_parts.hpp"
#include "mailbox/mailbox.hpp"
#include "qm/bounded_json.hpp"

namespace localbase {
namespace {

using qm::net::Request;
using qm::net::Response;

// Looks at each input character once, so the '&' of an entity it has just written is not escaped
// again: "<b>" becomes "&lt;b&gt;". Quotes are covered because the link also goes inside an href
// attribute.
std::string escape_html(std::string_view text) {
  std::string escaped;
  for (char c : text) {
    switch (c) {
      case '&': escaped += "&amp;"; break;
      case '<': escaped += "&lt;"; break;
      case '>': escaped += "&gt;"; break;
      case '"': escaped += "&quot;"; break;
      case '\'': escaped += "&#39;"; break;
      default: escaped += c;
    }
  }
  return escaped;
}

std::string mailbox_page(const nlohmann::json& mails) {
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\"><title>localbase mailbox</title>"
      "<style>body{font-family:system-ui,sans-serif;margin:2rem;max-width:60rem}"
      "article{border-bottom:1px solid #ddd;padding:1rem 0}small{color:#666}a{word-break:break-all}</style>"
      "</head><body><h1>Mailbox</h1><p>E-mails localbase would have sent, newest first.</p>";
  if (mails.empty()) page += "<p>No e-mails yet.</p>";
  for (const auto& mail : mails) {
    // Shows the text up to its first newline, which is the template's sentence; link and code get
    // their own elements. Without a newline find returns npos and the whole text stays.
    page += "<article><h2>" + escape_html(mail["subject"].get<std::string>()) + "</h2><small>to " +
            escape_html(mail["to"].get<std::string>()) + " at " + escape_html(mail["sent_at"].get<std::string>()) +
            "</small><p>" + escape_html(mail["text"].get<std::string>().substr(0, mail["text"].get<std::string>().find('\n'))) +
            "</p><p><a href=\"" + escape_html(mail["link"].get<std::string>()) + "\">" +
            escape_html(mail["link"].get<std::string>()) + "</a></p><p>Code: <code>" +
            escape_html(mail["code"].is_string() ? mail["code"].get<std::string>() : "") + "</code></p></article>";
  }
  return page + "</body></html>";
}

}  // namespace

void add_mailbox_routes(qm::net::Router& router, PgConnection& db) {
  // The handler keeps this pointer, so the connection must outlive the router.
  PgConnection* mailbox_db = &db;
  router.add("GET", "/_mailbox", [mailbox_db](Request& request) -> qm::net::awaitable<Response> {
    if (!from_loopback(request)) {
      co_return Response::json(403, R"({"message":"The mailbox is only open to this machine"})");
    }
    const std::string mails = mailbox_json(*mailbox_db, query_value(request, "to"));
    const auto accept = request.headers.get("Accept");
    // Either condition is enough, and Accept is searched as a substring: "text/html,
    // application/json" also gives JSON.
    const bool as_json = query_value(request, "format") == "json" ||
                         (accept && accept->find("application/json") != std::string_view::npos);
    if (as_json) co_return Response::json(200, mails);
    co_return Response::text(200, mailbox_page(qm::bounded_json::parse(mails)), "text/html; charset=utf-8");
  });
}

}  // namespace localbase
