/*
 * Answers the four browser routes under /chrome and describes them for the API document.
 * add_chrome_routes binds each path to a handler coroutine, which calls the shared ChromeManager
 * and turns what it reports into JSON; nothing is kept here between requests. chrome_connect
 * checks its input in two stages before it starts a connect, first the form of the body and then
 * the profile's name, and answers 422 when either fails. The schemas in describe() are written by
 * hand, so a key changed in a handler has to be changed there too.
 */
#include "app/routers/chrome.hpp"

#include "app/routers/connect_body.hpp"
#include "app/services/profile_copy.hpp"
#include "qm/log.hpp"

namespace taskling {
namespace {

namespace net = qm::net;
using Json = ApiDescription::Json;

const qm::log::Logger log{"app.routers.chrome"};

// A missing value becomes JSON null instead of a left-out key, so the keys that the schemas list
// as required are present in each answer.
Json text_or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Profile names and error texts come from outside this program. With the library's default handler
// a single byte that is not valid UTF-8 would make dump() throw; with "replace" it becomes U+FFFD
// and the answer still goes out. The -1 means no line breaks or indentation.
net::Response json_answer(int status, const Json& body) {
  return net::Response::json(status, body.dump(-1, ' ', false, Json::error_handler_t::replace));
}

Json connection_mode_or_null(const std::optional<ConnectionMode>& mode) {
  return mode ? Json(std::string(connection_mode_name(*mode))) : Json(nullptr);
}

// The display name of a profile folder: its entry's name, else the folder name itself.
std::string profile_display_name(const ChromeManager& chrome_manager, const std::string& folder) {
  // For example, the folder "Profile 1" whose entry is named "Work" gives "Work"; without such an
  // entry the caller gets "Profile 1" back, so the result needs no null case.
  for (const BrowserProfile& entry : chrome_manager.list_profiles()) {
    if (entry.directory == folder) return entry.name;
  }
  return folder;
}

// An empty path stands for "no browser detected", so the caller needs no separate check before it
// passes the result on.
std::filesystem::path user_data_dir_of(const ChromeManager& chrome_manager) {
  const auto& browser = chrome_manager.browser_info();
  return browser ? browser->user_data_dir : std::filesystem::path();
}

// schema_ref("ChromeStatus") gives {"$ref": "#/components/schemas/ChromeStatus"}. The name must be
// one registered with add_schema, or the reference points at nothing.
Json schema_ref(std::string_view name) { return {{"$ref", "#/components/schemas/" + std::string(name)}}; }

// The media-type map that request bodies and responses share, holding a reference to the schema
// rather than a copy of it.
Json json_content(std::string_view schema) { return {{"application/json", {{"schema", schema_ref(schema)}}}}; }

// nullable("string") gives {"type": ["string", "null"]}: JSON Schema accepts a value that matches
// either name in the list.
Json nullable(std::string_view type) { return {{"type", {type, "null"}}}; }

// Registers the schemas first, then the operations that refer to them by name. Paths and methods
// repeat those in add_chrome_routes, and the two lists have to be changed together.
void describe(ApiDescription& api) {
  // All seven keys are required even though four of them can be null: chrome_status writes each
  // key on every call.
  api.add_schema("ChromeStatus",
                 {{"type", "object"},
                  {"properties",
                   {{"connected", {{"type", "boolean"}}},
                    {"profile", nullable("string")},
                    {"profile_name", nullable("string")},
                    {"browser_name", nullable("string")},
                    {"chrome_running", {{"type", "boolean"}}},
                    {"attachable", {{"type", "boolean"}}},
                    {"connection_mode", {{"enum", {"attached", "launched", nullptr}}}}}},
                  {"required",
                   {"connected", "profile", "profile_name", "browser_name", "chrome_running", "attachable",
                    "connection_mode"}}});
  api.add_schema("BrowserProfile", {{"type", "object"},
                                    {"properties",
                                     {{"directory", {{"type", "string"}}},
                                      {"name", {{"type", "string"}}},
                                      {"email", {{"type", "string"}}}}},
                                    {"required", {"directory", "name", "email"}}});
  api.add_schema("BrowserProfiles", {{"type", "object"},
                                     {"properties", {{"profiles", {{"type", "array"}, {"items", schema_ref("BrowserProfile")}}}}},
                                     {"required", {"profiles"}}});
  // Nothing is listed as required, and null is allowed for the body as a whole, because
  // parse_connect_body fills in the defaults for whatever is left out.
  api.add_schema("ConnectBody", {{"type", {"object", "null"}},
                                 {"properties",
                                  {{"profile", nullable("string")},
                                   {"mode", {{"enum", {"auto", "attach", "relaunch"}}, {"default", "auto"}}}}}});
  // Unlike in ChromeStatus, the mode has no null here, since this answer is built only after
  // connect() has returned without an exception.
  api.add_schema("ConnectResult", {{"type", "object"},
                                   {"properties",
                                    {{"status", {{"const", "connected"}}},
                                     {"profile", nullable("string")},
                                     {"connection_mode", {{"enum", {"attached", "launched"}}}}}},
                                   {"required", {"status", "profile", "connection_mode"}}});
  api.add_schema("DisconnectResult", {{"type", "object"},
                                      {"properties", {{"status", {{"const", "disconnected"}}}}},
                                      {"required", {"status"}}});
  // Shared by the 422 and 500 answers, so a client can read "detail" without looking at the status
  // first.
  api.add_schema("ErrorDetail", {{"type", "object"},
                                 {"properties", {{"detail", {{"type", "string"}}}}},
                                 {"required", {"detail"}}});

  api.add_operation("/chrome/status", "GET",
                    {{"tags", {"chrome"}},
                     {"summary", "Browser status"},
                     {"description", "The detected browser, whether it runs and can be attached to, and the current connection."},
                     {"operationId", "chrome_status"},
                     {"responses", {{"200", {{"description", "The browser's state"}, {"content", json_content("ChromeStatus")}}}}}});
  api.add_operation("/chrome/profiles", "GET",
                    {{"tags", {"chrome"}},
                     {"summary", "Browser profiles"},
                     {"description", "The profiles of the detected browser, in the order of its \"Local State\"."},
                     {"operationId", "chrome_profiles"},
                     {"responses", {{"200", {{"description", "The profiles"}, {"content", json_content("BrowserProfiles")}}}}}});
  api.add_operation(
      "/chrome/connect", "POST",
      {{"tags", {"chrome"}},
       {"summary", "Connect the browser"},
       {"description",
        "Attaches to the running browser or launches an isolated instance on a copy of the profile. No body means "
        "the default profile in mode \"auto\"."},
       {"operationId", "chrome_connect"},
       {"requestBody", {{"required", false}, {"content", json_content("ConnectBody")}}},
       {"responses",
        {{"200", {{"description", "Connected"}, {"content", json_content("ConnectResult")}}},
         {"422", {{"description", "The body does not fit ConnectBody, or its profile is not one folder of the browser's"}, {"content", json_content("ErrorDetail")}}},
         {"500", {{"description", "The connect failed; \"detail\" says why"}, {"content", json_content("ErrorDetail")}}}}}});
  api.add_operation("/chrome/disconnect", "POST",
                    {{"tags", {"chrome"}},
                     {"summary", "Disconnect the browser"},
                     {"description", "Leaves an attached browser running; ends a launched instance and removes its profile copy."},
                     {"operationId", "chrome_disconnect"},
                     {"responses",
                      {{"200", {{"description", "Disconnected"}, {"content", json_content("DisconnectResult")}}}}}});
}

}  // namespace

// The values are gathered across several waits, so they are not one snapshot: the browser may exit
// between the first check and the last, which can give "chrome_running" true beside "connected"
// false.
net::awaitable<net::Response> chrome_status(ChromeManager& chrome_manager) {
  // Comes before the reads below, so that they work from the refreshed browser details.
  chrome_manager.refresh_browser_info();
  const std::optional<std::string> browser_name = chrome_manager.browser_name();
  const bool running = co_await chrome_manager.is_browser_running();
  // The running check above is the one attaching needs too; it is not repeated.
  const bool attachable = running && (co_await chrome_manager.find_existing_endpoint()).has_value();
  // The liveness check may reset the manager, so the connection fields are read after it.
  const bool connected = co_await chrome_manager.is_connected();
  // Without a profile no name is looked up, and both keys become null together.
  const std::optional<std::string> profile = chrome_manager.profile();
  const std::optional<std::string> profile_name =
      profile ? std::optional<std::string>(profile_display_name(chrome_manager, *profile)) : std::nullopt;
  Json body = Json::object();
  body["connected"] = connected;
  body["profile"] = text_or_null(profile);
  body["profile_name"] = text_or_null(profile_name);
  body["browser_name"] = text_or_null(browser_name);
  body["chrome_running"] = running;
  body["attachable"] = attachable;
  body["connection_mode"] = connection_mode_or_null(chrome_manager.connection_mode());
  co_return json_answer(200, body);
}

net::awaitable<net::Response> chrome_profiles(ChromeManager& chrome_manager) {
  // Starts as an array, not as a default JSON value, so that a browser without profiles gives
  // {"profiles": []} rather than null.
  Json profiles = Json::array();
  for (const BrowserProfile& entry : chrome_manager.list_profiles()) {
    profiles.push_back({{"directory", entry.directory}, {"name", entry.name}, {"email", entry.email}});
  }
  co_return json_answer(200, {{"profiles", profiles}});
}

// The request is held by reference across the wait for connect(), so the caller must keep it alive
// until the coroutine has finished.
net::awaitable<net::Response> chrome_connect(ChromeManager& chrome_manager, const net::Request& request) {
  const auto parsed = parse_connect_body(request.body);
  if (const auto* invalid = std::get_if<ConnectBodyError>(&parsed)) {
    co_return json_answer(422, {{"detail", invalid->description}});
  }
  const ConnectBody& body = std::get<ConnectBody>(parsed);
  // A body without a profile skips this check and leaves the choice to the manager. The refused
  // name is quoted through the JSON library, which escapes quotes, backslashes and control
  // characters: a\b is shown as "a\\b".
  if (body.profile && !names_one_profile_folder(*body.profile, user_data_dir_of(chrome_manager))) {
    co_return json_answer(422, {{"detail", "\"profile\" must name one folder directly inside the browser's user-data "
                                           "folder, such as \"Default\" or \"Profile 1\", not " +
                                               Json(*body.profile).dump(-1, ' ', false, Json::error_handler_t::replace)}});
  }
  // Holds a copy of the message, because the text behind what() may go when the handler ends,
  // while the log line and the answer are made after it.
  std::optional<std::string> failure;
  try {
    co_await chrome_manager.connect(body.profile, body.mode);
  } catch (const std::exception& error) {
    failure = error.what();
  }
  if (failure) {
    log.error("Chrome connect failed: %s", *failure);
    co_return json_answer(500, {{"detail", *failure}});
  }
  // The profile is read back from the manager and not from the body, which may have named none.
  co_return json_answer(200, {{"status", "connected"},
                              {"profile", text_or_null(chrome_manager.profile())},
                              {"connection_mode", connection_mode_or_null(chrome_manager.connection_mode())}});
}

net::awaitable<net::Response> chrome_disconnect(ChromeManager& chrome_manager) {
  co_await chrome_manager.disconnect();
  co_return json_answer(200, {{"status", "disconnected"}});
}

// The lambdas are not coroutines themselves: each passes the manager on by reference and returns
// the handler's awaitable. The manager must therefore outlive the router and any request still
// being answered.
void add_chrome_routes(net::Router& router, ApiDescription& api, ChromeManager& chrome_manager) {
  router.add("GET", "/chrome/status", [&chrome_manager](net::Request&) { return chrome_status(chrome_manager); });
  router.add("GET", "/chrome/profiles", [&chrome_manager](net::Request&) { return chrome_profiles(chrome_manager); });
  router.add("POST", "/chrome/connect",
             [&chrome_manager](net::Request& request) { return chrome_connect(chrome_manager, request); });
  router.add("POST", "/chrome/disconnect", [&chrome_manager](net::Request&) { return chrome_disconnect(chrome_manager); });
  describe(api);
}

}  // namespace taskling
