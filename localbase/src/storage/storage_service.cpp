/*
 * Answers storage requests: uploads, signed links and downloads through such links. handle() picks
 * the operation from route and method and turns a StorageError thrown anywhere below it into the
 * response. Upload and signing check the bearer token, then touch storage.objects in a transaction
 * on requests_ after act_as has taken on the caller's identity; a signed download checks the
 * link's token instead and reads through admin_. The row holds an object's metadata and files_ its
 * bytes, tied together by the row's id. An upload therefore receives the bytes, commits the row,
 * and only then keeps the bytes under that id.
 */
#include "storage/storage_service.hpp"

#include <cctype>
#include <chrono>
#include <set>
#include <nlohmann/json.hpp>

#include "api_caller.hpp"
#include "http/request_parts.hpp"
#include "qm/bounded_json.hpp"
#include "qm/log.hpp"
#include "secrets.hpp"
#include "storage/multipart.hpp"
#include "storage/object_key.hpp"
#include "storage/signed_links.hpp"
#include "storage/storage_error.hpp"

namespace localbase::storage {
namespace {

using nlohmann::json;
using qm::net::Request;
using qm::net::Response;

const qm::log::Logger logger("localbase.storage");

// Used by sign_many for missing and hidden objects alike, so that the reply does not tell the
// caller which of the two it was.
constexpr std::string_view not_visible = "Either the object does not exist or you do not have access to it";

std::string lower(std::string_view text) {
  std::string out(text);
  // The inner cast is needed because tolower is undefined for negative values other than EOF, and
  // a plain char above 127 may be negative.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Strips spaces only, not tabs. The result is a view into the given text and must not outlive it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

// "<bucket>/<name>" of a route, both checked.
std::pair<std::string, std::string> object_of(std::string_view path) {
  // Only the first slash separates: "a/b/c" gives bucket "a" and name "b/c". Without a slash the
  // whole path is the bucket and the name goes to its check empty.
  const std::size_t slash = path.find('/');
  std::string bucket(path.substr(0, slash));
  std::string name(slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1));
  if (const auto fault = bucket_id_fault(bucket)) throw StorageError::invalid_request(*fault);
  if (const auto fault = object_name_fault(name)) throw StorageError::invalid_key(name, *fault);
  return {std::move(bucket), std::move(name)};
}

ApiCaller caller_of(const Request& request, const std::string& secret) {
  const auto token = bearer_token(request);
  if (!token) throw StorageError::invalid_jwt("no access token: send \"Authorization: Bearer <token>\"");
  auto check = check_access_token(*token, secret, std::chrono::system_clock::now());
  // Expiry has its own fixed text; for other refusals the checker's reason is passed on.
  if (!check.caller) throw StorageError::invalid_jwt(check.expired ? "jwt expired" : check.reason);
  return std::move(*check.caller);
}

json json_body(const Request& request) {
  json body;
  try {
    body = qm::bounded_json::parse(request.body);
  } catch (const qm::bounded_json::ReadError& error) {
    throw StorageError::invalid_request(std::string("the body must be a JSON object: ") + error.what());
  }
  // Valid JSON such as [1] or null gets this far. Callers look members up by key and rely on
  // having an object.
  if (!body.is_object()) throw StorageError::invalid_request("the body must be a JSON object");
  return body;
}

// The range is tested before the fraction is cut off: 90.7 gives 90, while 0.5 is refused instead
// of becoming 0. The result is thus at least 1.
std::int64_t expires_in(const json& body) {
  const auto found = body.find("expiresIn");
  if (found == body.end() || !found->is_number() || found->get<double>() < 1) {
    throw StorageError::invalid_request("body must have a positive \"expiresIn\" (seconds)");
  }
  return static_cast<std::int64_t>(found->get<double>());
}

struct Upload {
  // Refers to data held elsewhere, for a raw upload the request's body, so an Upload must not
  // outlive its request.
  std::string_view bytes;
  std::string content_type;
  std::string cache_control;
};

// A form upload (a file part, as browsers and the client send a Blob) or the raw bytes.
Upload read_upload(const Request& request) {
  const std::string content_type(request.headers.get("Content-Type").value_or(""));
  const auto boundary = form_boundary(content_type);
  // Without a form boundary the body itself is the object, and the request's own headers describe
  // it.
  if (!boundary) {
    return {.bytes = request.body,
            .content_type = content_type.empty() ? "application/octet-stream" : content_type,
            .cache_control = std::string(request.headers.get("Cache-Control").value_or("no-cache"))};
  }
  std::vector<FormPart> parts;
  try {
    parts = parse_form_data(request.body, *boundary);
  } catch (const std::invalid_argument& error) {
    throw StorageError::invalid_request(std::string("the upload form is malformed: ") + error.what());
  }
  const FormPart* file = nullptr;
  // Used when the form has no cacheControl part, giving "max-age=3600"; a part holding "60" gives
  // "max-age=60" instead.
  std::string cache_seconds = "3600";
  for (const auto& part : parts) {
    // The first part with a filename or an empty name is the file. Later parts count only if they
    // are named cacheControl, of which the last one wins; others are ignored.
    if (!file && (part.filename || part.name.empty())) file = &part;
    else if (part.name == "cacheControl") cache_seconds = std::string(part.data);
  }
  if (!file) throw StorageError::invalid_request("the upload form holds no file");
  return {.bytes = file->data,
          .content_type = file->content_type.empty() ? "application/octet-stream" : file->content_type,
          .cache_control = "max-age=" + cache_seconds};
}

struct Bucket {
  // Empty when the bucket sets no limit.
  std::optional<std::int64_t> size_limit;
  json allowed_types;  // null: any
};

Bucket find_bucket(PgConnection& admin, const std::string& id) {
  // SQL turns the type array into JSON text, so no parser for PostgreSQL's array syntax is needed
  // here. A null column gives no value and so no restriction.
  const auto found = admin.exec(
      "select file_size_limit::text as size_limit, to_json(allowed_mime_types)::text as allowed_types "
      "from storage.buckets where id = $1",
      {id});
  if (found.empty()) throw StorageError::bucket_not_found();
  const auto limit = found.get(0, "size_limit");
  const auto types = found.get(0, "allowed_types");
  return {.size_limit = limit ? std::optional(std::stoll(*limit)) : std::nullopt,
          .allowed_types = types ? qm::bounded_json::parse(*types) : json()};
}

bool type_allowed(const json& allowed, const std::string& content_type) {
  // A null list allows every type, whereas an empty array runs through the loop and allows none.
  if (!allowed.is_array()) return true;
  // Parameters are cut off before comparing: "Text/Plain; charset=utf-8" becomes "text/plain".
  // Without a semicolon find() gives npos and the whole text is kept.
  const std::string type = lower(trimmed(std::string_view(content_type).substr(0, content_type.find(';'))));
  for (const auto& entry : allowed) {
    if (!entry.is_string()) continue;
    const std::string pattern = lower(entry.get<std::string>());
    if (pattern == type) return true;
    if (pattern.ends_with("/*") && type.starts_with(pattern.substr(0, pattern.size() - 1))) return true;
  }
  return false;
}

// Database refusals the caller caused, in the file service's words; others are our own failure.
[[noreturn]] void rethrow_refusal(const PgFailure& failure) {
  // 42501 is insufficient_privilege, which PostgreSQL also reports when a row-level security
  // policy rejects a new row.
  if (failure.sqlstate() == "42501") throw StorageError::denied(failure.message());
  // 23505 is unique_violation, as when a plain create meets an existing bucket and name.
  if (failure.sqlstate() == "23505") throw StorageError::duplicate();
  // handle() catches only StorageError, so this one passes through it to its caller.
  throw failure;
}

}  // namespace

// Both connections are kept by reference and must outlive the service.
StorageService::StorageService(PgConnection& requests, PgConnection& admin, std::string jwt_secret,
                               std::filesystem::path objects_folder)
    : requests_(requests), admin_(admin), jwt_secret_(std::move(jwt_secret)), files_(std::move(objects_folder)) {}

Response StorageService::handle(const Request& request, std::string_view route) {
  try {
    // Must be tested before "object/", which matches these routes too. A PUT to object/sign/a/b
    // thus ends in the 404 below and is not taken for an object in a bucket called "sign".
    if (route.starts_with("object/sign/")) {
      const std::string_view target = route.substr(std::string_view("object/sign/").size());
      // "pics" asks for links to a list of objects, "pics/a.png" concerns that one object.
      const bool one = target.find('/') != std::string_view::npos;
      if (request.method == "POST" && !one) {
        if (const auto fault = bucket_id_fault(target)) throw StorageError::invalid_request(*fault);
        return sign_many(request, std::string(target));
      }
      if (one && (request.method == "POST" || request.method == "GET")) {
        const auto [bucket, name] = object_of(target);
        return request.method == "POST" ? sign_one(request, bucket, name) : serve_signed(request, bucket, name);
      }
    } else if (route.starts_with("object/") && (request.method == "POST" || request.method == "PUT")) {
      const auto [bucket, name] = object_of(route.substr(std::string_view("object/").size()));
      // Matters for POST only; a PUT replaces whatever this header says.
      const bool upsert = qm::net::iequals(request.headers.get("x-upsert").value_or("false"), "true");
      return upload(request, bucket, name,
                    request.method == "PUT" ? Write::replace : upsert ? Write::create_or_replace : Write::create);
    }
    // Also reached when the path is known but the method does not fit it.
    throw StorageError(404, "not_found", "Route " + request.method + ":/storage/v1/" + std::string(route) + " not found");
  } catch (const StorageError& error) {
    return error.response();
  }
}

Response StorageService::upload(const Request& request, const std::string& bucket_id, const std::string& name,
                                Write write) {
  const ApiCaller caller = caller_of(request, jwt_secret_);
  const Upload upload = read_upload(request);
  const Bucket bucket = find_bucket(admin_, bucket_id);
  // An object of exactly the limit passes. The cast keeps the comparison signed on both sides.
  if (bucket.size_limit && static_cast<std::int64_t>(upload.bytes.size()) > *bucket.size_limit) {
    throw StorageError(413, "EntityTooLarge", "The object exceeded the maximum allowed size");
  }
  if (!type_allowed(bucket.allowed_types, upload.content_type)) {
    throw StorageError(415, "InvalidMimeType", "mime type " + upload.content_type + " is not supported");
  }

  // Done before the transaction, so that a failure to take in the bytes leaves no row behind.
  auto incoming = files_.receive(upload.bytes);
  const auto sub = caller.claims.find("sub");
  const std::string owner = sub != caller.claims.end() && sub->is_string() ? sub->get<std::string>() : "";
  const PgParam owner_id = owner.empty() ? PgParam() : PgParam(owner);
  // The SQL casts this value to uuid, which would fail for a subject of another shape. Such a
  // subject is recorded in owner_id alone.
  const PgParam owner_uuid = uuid_shaped(owner) ? PgParam(owner) : PgParam();
  // serve_signed reads mimetype and cacheControl back from here to set the download's headers.
  const std::string metadata = json{{"mimetype", upload.content_type},
                                    {"size", upload.bytes.size()},
                                    {"contentLength", upload.bytes.size()},
                                    {"cacheControl", upload.cache_control}}
                                   .dump();
  // The id for a new row. The two replacing writes overwrite it with the id the database returns.
  std::string id = random_uuid();
  try {
    Transaction transaction(requests_);
    // Has to precede the statements below, so that they run with the caller's rights and not those
    // of the connection.
    act_as(requests_, caller);
    const std::vector<PgParam> values = {id, bucket_id, name, owner_uuid, owner_id, metadata};  // for inserts
    switch (write) {
      case Write::create:
        requests_.exec(
            "insert into storage.objects (id, bucket_id, name, owner, owner_id, metadata) "
            "values ($1::uuid, $2, $3, $4::uuid, $5, $6::jsonb)",
            values);
        break;
      case Write::create_or_replace:
        // Replacing keeps the object's id, and with it the file the bytes go to.
        id = requests_
                 .exec("insert into storage.objects (id, bucket_id, name, owner, owner_id, metadata) "
                       "values ($1::uuid, $2, $3, $4::uuid, $5, $6::jsonb) "
                       "on conflict (bucket_id, name) do update set owner = excluded.owner, "
                       "owner_id = excluded.owner_id, metadata = excluded.metadata, updated_at = now(), "
                       "last_accessed_at = now() returning id::text as id",
                       values)
                 .scalar();
        break;
      case Write::replace: {
        // The parameters are numbered anew: $1 is the bucket here but the id in the inserts, so
        // their value list cannot be shared.
        const auto replaced = requests_.exec(
            "update storage.objects set owner = $3::uuid, owner_id = $4, metadata = $5::jsonb, updated_at = now(), "
            "last_accessed_at = now() where bucket_id = $1 and name = $2 returning id::text as id",
            {bucket_id, name, owner_uuid, owner_id, metadata});
        // No row comes back when the name is missing or when row rules hide it from the caller.
        // The throw also skips the commit.
        if (replaced.empty()) throw StorageError::object_not_found();
        id = replaced.scalar();
        break;
      }
    }
    transaction.commit();
  } catch (const PgFailure& failure) {
    rethrow_refusal(failure);
  }
  // Must follow the commit: a refused write throws before this point and leaves an existing
  // object's bytes alone. On replacement id is that of the old row, so the new bytes go where the
  // old ones were.
  files_.keep(incoming, id);
  logger.info("Stored %s/%s (%zu bytes, %s)", bucket_id, name, upload.bytes.size(), upload.content_type);
  return Response::json(200, json{{"Id", id}, {"Key", bucket_id + "/" + name}}.dump());
}

Response StorageService::sign_one(const Request& request, const std::string& bucket, const std::string& name) {
  const ApiCaller caller = caller_of(request, jwt_secret_);
  const std::int64_t seconds = expires_in(json_body(request));
  Transaction transaction(requests_, true);
  act_as(requests_, caller);
  try {
    // Runs as the caller, so an object that the row rules hide gives no row and is answered like a
    // missing one.
    if (requests_.exec("select 1 from storage.objects where bucket_id = $1 and name = $2", {bucket, name}).empty()) {
      throw StorageError::object_not_found();
    }
  } catch (const PgFailure& failure) {
    rethrow_refusal(failure);
  }
  return Response::json(
      200, json{{"signedURL", signed_link(bucket, name, seconds, jwt_secret_, std::chrono::system_clock::now())}}.dump());
}

// Answers with one entry per requested path, in the order asked and with duplicates kept. A path
// without a visible object gets an error in its own entry while the reply stays 200; an entry that
// is no text refuses the whole request.
Response StorageService::sign_many(const Request& request, const std::string& bucket) {
  const ApiCaller caller = caller_of(request, jwt_secret_);
  const json body = json_body(request);
  const std::int64_t seconds = expires_in(body);
  // contains() has to come first: body is const, and operator[] on a const json is undefined for a
  // missing key.
  if (!body.contains("paths") || !body["paths"].is_array()) {
    throw StorageError::invalid_request("body must have \"paths\", a list of object names");
  }
  json names = json::array();
  for (const auto& path : body["paths"]) {
    if (!path.is_string()) throw StorageError::invalid_request("every entry of \"paths\" must be a text");
    // Faulty names stay out of the query but not out of the reply: they never become visible and
    // so get the error entry below.
    if (!object_name_fault(path.get<std::string>())) names.push_back(path);
  }

  std::set<std::string> visible;
  Transaction transaction(requests_, true);
  act_as(requests_, caller);
  try {
    // One query serves the whole list; the names travel as a single JSON array that SQL unfolds
    // into rows.
    const auto found = requests_.exec(
        "select name from storage.objects where bucket_id = $1 and name in (select jsonb_array_elements_text($2::jsonb))",
        {bucket, names.dump()});
    for (int row = 0; row < found.rows(); ++row) visible.insert(*found.get(row, "name"));
  } catch (const PgFailure& failure) {
    rethrow_refusal(failure);
  }

  // Taken once, so that all links of one reply count their lifetime from the same moment.
  const auto now = std::chrono::system_clock::now();
  json links = json::array();
  for (const auto& path : body["paths"]) {
    const std::string name = path;
    if (visible.contains(name)) {
      links.push_back({{"path", name}, {"signedURL", signed_link(bucket, name, seconds, jwt_secret_, now)}, {"error", nullptr}});
    } else {
      links.push_back({{"path", name}, {"signedURL", nullptr}, {"error", not_visible}});
    }
  }
  return Response::json(200, links.dump());
}

Response StorageService::serve_signed(const Request& request, const std::string& bucket, const std::string& name) {
  const auto token = query_value(request, "token");
  if (!token) throw StorageError::invalid_request("the link has no token");
  // Has to stay ahead of the query, which runs on admin_ and involves no caller's rights.
  check_link_token(*token, bucket, name, jwt_secret_, std::chrono::system_clock::now());

  const auto found = admin_.exec(
      "select id::text as id, metadata ->> 'mimetype' as mimetype, metadata ->> 'cacheControl' as cache_control "
      "from storage.objects where bucket_id = $1 and name = $2",
      {bucket, name});
  if (found.empty()) throw StorageError::object_not_found();
  auto bytes = files_.read(*found.get(0, "id"));
  // Row and bytes are stored in separate steps, so one can be there without the other. The log
  // tells this case apart; the client sees an ordinary missing object.
  if (!bytes) {
    logger.warning("%s/%s has a row but no stored bytes", bucket, name);
    throw StorageError::object_not_found();
  }
  Response response;
  response.status = 200;
  response.body = std::move(*bytes);
  response.headers.set("Content-Type", found.get(0, "mimetype").value_or("application/octet-stream"));
  response.headers.set("Cache-Control", found.get(0, "cache_control").value_or("no-cache"));
  // Objects are whatever users uploaded, served from the API's own origin: never let a browser
  // run them as a page of that origin.
  response.headers.set("X-Content-Type-Options", "nosniff");
  // A bare sandbox gives the document an opaque origin and turns scripts off; default-src 'none'
  // keeps it from loading anything.
  response.headers.set("Content-Security-Policy", "default-src 'none'; sandbox");
  return response;
}

}  // namespace localbase::storage
