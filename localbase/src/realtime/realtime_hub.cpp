/*
 * Carries committed row changes from PostgreSQL to the subscribed WebSocket sessions.
 * follow_changes waits for notifications, fetches the entries they name and passes them to
 * deliver_all, which delivers each and then deletes them from the log. deliver narrows the
 * audience step by step: matching bindings, then filters, then each subscriber's right to see the
 * row. serve runs beside this, one coroutine per socket, and the two meet in sessions_. Queries
 * use the shared connection db_, while listening has a connection of its own.
 */
#include "realtime/realtime_hub.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "http/request_parts.hpp"
#include "qm/log.hpp"
#include "realtime/change_listener.hpp"

namespace localbase::realtime {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const qm::log::Logger logger("localbase.realtime");

// Installing also empties the log, so following starts without entries from an earlier run.
PublishedTables capture_and_load(PgConnection& db) {
  ChangeLog::install(db);
  return PublishedTables::load(db);
}

// The event's "data", serialised once for every channel that gets it.
std::string change_data(const PublishedTable& table, const Change& change) {
  std::string data = "{\"schema\":" + json(change.schema).dump() + ",\"table\":" + json(change.table).dump() +
                     ",\"commit_timestamp\":" + json(change.commit_timestamp).dump() + ",\"type\":" +
                     json(change.kind).dump() + ",\"columns\":" + table.columns_json;
  // The rows are already JSON text and go in unparsed. A missing side is left out altogether: an
  // insert has no old_record, a delete no record.
  if (change.record) data.append(",\"record\":").append(*change.record);
  if (change.old_record) data.append(",\"old_record\":").append(*change.old_record);
  return data + ",\"errors\":null}";
}

// A channel that wants the change, before its subscriber's rules are asked.
struct Interest {
  // These pointers reach into sessions_ and are meant only for the duration of one deliver call.
  RealtimeSession* session;
  const Channel* channel;
  std::vector<std::int64_t> ids;
};

}  // namespace

RealtimeHub::RealtimeHub(const std::string& superuser_conninfo, std::string jwt_secret)
    : conninfo_(superuser_conninfo),
      db_(superuser_conninfo),
      tables_(capture_and_load(db_)),
      audience_(db_),
      log_(db_),
      context_{.tables = tables_, .audience = audience_, .jwt_secret = std::move(jwt_secret)} {}

void RealtimeHub::start(qm::net::asio::any_io_executor executor) {
  running_ = true;
  // Nobody awaits this coroutine, so the handler is the only place where an exception escaping it
  // can be logged.
  qm::net::asio::co_spawn(executor, follow_changes(), [](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      logger.error("The change stream stopped: %s", error.what());
    }
  });
}

void RealtimeHub::stop() {
  // The flag must change before the cancel: the woken loop tests it, and finding it still true
  // would make it connect again.
  running_ = false;
  if (watch_) watch_->cancel();
}

qm::net::awaitable<void> RealtimeHub::follow_changes() {
  const auto executor = co_await qm::net::asio::this_coro::executor;
  while (running_) {
    try {
      // Listening starts before the log is read, so a change committed in between cannot slip
      // through. One that shows up both ways is delivered once, because its entry has been deleted
      // by the time its notification is fetched.
      ChangeListener listener(conninfo_, change_channel);
      SocketWatch watch(executor, listener.socket());
      watch_ = &watch;
      // What was committed while nobody listened (nothing, the first time).
      deliver_all(log_.after(last_delivered_));
      while (running_) {
        co_await watch.readable();
        std::vector<std::int64_t> ids;
        for (const auto& payload : listener.take_notifications()) {
          // The inner try confines a payload that is not a number, or is out of range, to itself;
          // the other ids of the batch still go out.
          try {
            ids.push_back(std::stoll(payload));
          } catch (const std::exception&) {
            logger.warning("Ignoring a change notification that names no entry: %s", payload);
          }
        }
        if (!ids.empty()) deliver_all(log_.fetch(ids));
      }
    } catch (const std::exception& error) {
      if (running_) logger.warning("The change stream lost PostgreSQL (%s); listening again in a second", error.what());
    }
    // The watch was a local of the block above and is gone, so stop() must no longer reach it
    // through this pointer.
    watch_ = nullptr;
    // The pause stands outside the handler because C++ does not allow co_await inside a catch
    // block.
    if (running_) co_await qm::net::sleep_for(1s);
  }
}

void RealtimeHub::deliver_all(const std::vector<Change>& changes) {
  if (changes.empty()) return;
  std::vector<std::int64_t> delivered;
  for (const auto& change : changes) {
    try {
      deliver(change);
    } catch (const PgFailure& failure) {
      logger.error("Cannot deliver change %lld of %s.%s: %s", static_cast<long long>(change.id), change.schema,
                   change.table, failure.message());
    }
    // A change that failed in PostgreSQL counts as done too: it is logged, not retried, and does
    // not hold up those after it.
    delivered.push_back(change.id);
    // Ids can arrive out of order, and the maximum keeps the mark from moving back. After a
    // reconnect, reading resumes above it.
    last_delivered_ = std::max(last_delivered_, change.id);
  }
  log_.forget(delivered);
}

void RealtimeHub::deliver(const Change& change) {
  const auto* table = tables_.find(change.schema, change.table);
  if (!table) return;
  const auto now = std::chrono::system_clock::now();

  // Which channels have bindings for this table and kind, and every filter condition among them,
  // each asked once.
  std::vector<Interest> interests;
  std::vector<const Binding*> bindings;  // parallel to the ids of all interests, in order
  std::vector<const FilterCondition*> conditions;
  for (const auto& session : sessions_) {
    // Expired channels go before this session's channels are walked, so they get no change and no
    // pointer is taken to a channel about to be closed.
    session->close_expired_channels(now);
    for (const auto& [topic, channel] : session->channels()) {
      Interest interest{.session = session.get(), .channel = &channel};
      for (const auto& binding : channel.bindings) {
        if (!binding.covers(change.schema, change.table, change.kind)) continue;
        interest.ids.push_back(binding.id);
        bindings.push_back(&binding);
        for (const auto& condition : binding.conditions) {
          // Conditions are compared by value: if two subscribers both filter on id=eq.5,
          // PostgreSQL evaluates it once.
          const bool known = std::any_of(conditions.begin(), conditions.end(),
                                         [&](const FilterCondition* seen) { return *seen == condition; });
          if (!known) conditions.push_back(&condition);
        }
      }
      if (!interest.ids.empty()) interests.push_back(std::move(interest));
    }
  }
  // With nobody interested, the change costs no query.
  if (interests.empty()) return;

  // Needed even when there are no conditions, because the row's key comes from here.
  const RowFacts facts = audience_.examine(*table, change.row(), conditions);
  const auto met = [&](const FilterCondition& condition) {
    // The search always succeeds, since every condition of a gathered binding was entered in the
    // list above.
    const auto found = std::find_if(conditions.begin(), conditions.end(),
                                    [&](const FilterCondition* seen) { return *seen == condition; });
    return facts.conditions_met[static_cast<std::size_t>(found - conditions.begin())];
  };

  // Keep the ids whose filters hold, then ask each distinct subscriber once whether they may see it.
  std::vector<std::string> claims;
  std::vector<const ApiCaller*> callers;
  std::vector<std::size_t> caller_of(interests.size());
  std::size_t binding_index = 0;
  for (std::size_t i = 0; i < interests.size(); ++i) {
    auto& interest = interests[i];
    std::vector<std::int64_t> kept;
    for (const auto id : interest.ids) {
      // The index advances for every id, kept or not, to stay in step with bindings: interests
      // with ids [1,2] and [3] read entries 0, 1 and 2.
      const Binding& binding = *bindings[binding_index++];
      // A binding without conditions passes, as all_of is true for an empty range.
      if (std::all_of(binding.conditions.begin(), binding.conditions.end(), met)) kept.push_back(id);
    }
    interest.ids = std::move(kept);
    if (interest.ids.empty()) continue;
    const std::string caller_claims = interest.channel->caller.claims.dump();
    const auto known = std::find(claims.begin(), claims.end(), caller_claims);
    // For new claims the search ends at end(), so this equals the size, the slot filled just
    // below. Claims A, B, A give the indexes 0, 1, 0 and only two callers to ask.
    caller_of[i] = static_cast<std::size_t>(known - claims.begin());
    if (known == claims.end()) {
      claims.push_back(caller_claims);
      callers.push_back(&interest.channel->caller);
    }
  }
  if (callers.empty()) return;

  const std::vector<bool> visible = audience_.visible_to(*table, change, facts.key, callers);
  const std::string data = change_data(*table, change);
  for (std::size_t i = 0; i < interests.size(); ++i) {
    const auto& interest = interests[i];
    // The test for ids comes first: an interest that lost all of them never had its caller_of
    // entry set.
    if (!interest.ids.empty() && visible[caller_of[i]]) interest.session->deliver(*interest.channel, interest.ids, data);
  }
}

qm::net::awaitable<void> RealtimeHub::serve(const qm::net::Request& upgrade, qm::net::WebSocket socket) {
  const auto version = protocol_version(query_value(upgrade, "vsn").value_or(""));
  auto key = api_key(upgrade);
  if (!version) {
    co_await socket.close(1003, "unsupported protocol version; use vsn=1.0.0 or vsn=2.0.0");
    co_return;
  }
  const auto executor = co_await qm::net::asio::this_coro::executor;
  auto session = std::make_shared<RealtimeSession>(socket, *version, std::move(key), context_, executor);
  // Registered before the first read, so the session is already among those deliver walks when a
  // message adds a subscription.
  sessions_.insert(session);
  try {
    while (auto message = co_await socket.read()) {
      if (message->binary) continue;  // broadcast pushes: not carried by this server
      // A message that fails is logged and the socket stays open; only a failing read ends the
      // loop.
      try {
        session->receive(message->data);
      } catch (const std::exception& error) {
        logger.error("A change-stream message failed: %s", error.what());
      }
    }
  } catch (const std::exception& error) {
    logger.debug("A change-stream socket broke: %s", error.what());
  }
  // Reached after a normal close and after a broken socket alike, because the handler above
  // swallows the error. From here on, deliver no longer finds the session.
  sessions_.erase(session);
}

void add_realtime_routes(qm::net::Router& router, RealtimeHub& hub) {
  // The route keeps a reference to the hub, which must therefore outlive the router's use of it.
  router.add_websocket("/realtime/v1/websocket", [&hub](const qm::net::Request& upgrade, qm::net::WebSocket socket) {
    return hub.serve(upgrade, std::move(socket));
  });
}

}  // namespace localbase::realtime
