/*
 * Answers the page's update commands by validating arguments on the calling thread and doing the
 * slow work on detached threads. A check asks the configured feeds in turn and registers the offer
 * it finds as an Update resource, whose rid the page passes back to download or install. The
 * Update carries state between those calls: a busy flag that admits one worker at a time, and the
 * archive bytes that passed signature verification. Installation takes its bytes only from there,
 * so a download has to succeed first, in the same call or an earlier one.
 */
#include "plugins/updater/updater_plugin.hpp"

#include "app/app_context.hpp"
#include "plugins/updater/http_get.hpp"
#include "plugins/updater/update_feed.hpp"
#include "plugins/updater/update_installer.hpp"

#include <qm/log.hpp>

#include <mutex>
#include <span>
#include <stdexcept>
#include <thread>

namespace rookwise_lib {
namespace {

using nlohmann::json;

const qm::log::Logger kLog("quillomark.updater");

constexpr std::size_t kMaxFeedBytes = 1 << 20;
constexpr long kFeedTimeLimitSeconds = 30;
constexpr std::size_t kMaxArchiveBytes = std::size_t{512} << 20;
// Progress events are batched so a large download does not flood the page.
constexpr std::size_t kProgressBatchBytes = 256 << 10;

// An update found by a check, as the page holds it by its rid.
class Update final : public Resource {
 public:
  explicit Update(updater::UpdateOffer offer) : offer_(std::move(offer)) {}
  // Returned without the lock because the offer does not change after construction.
  const updater::UpdateOffer& offer() const { return offer_; }

  // One download or installation at a time per update.
  bool try_begin() {
    std::lock_guard lock(mutex_);
    // exchange returns the previous value: an idle update gives false, so the caller gets true and
    // owns the flag; a busy one stays busy and the caller gets false.
    return !std::exchange(busy_, true);
  }
  // Has to follow every successful try_begin, on failure too, or the update refuses all further
  // work.
  void end() {
    std::lock_guard lock(mutex_);
    busy_ = false;
  }
  void keep_verified(std::vector<std::uint8_t> bytes) {
    std::lock_guard lock(mutex_);
    verified_ = std::move(bytes);
  }
  // Returns a copy made under the lock, so the caller can work on it without holding the mutex.
  // Empty means that no download has been kept.
  std::vector<std::uint8_t> verified() {
    std::lock_guard lock(mutex_);
    return verified_;
  }

 private:
  updater::UpdateOffer offer_;
  std::mutex mutex_;
  bool busy_ = false;
  std::vector<std::uint8_t> verified_;  // downloaded and signature-checked
};

std::string user_agent(const AppContext& context) {
  return context.identity.package_name + "/" + context.identity.version_text;
}

// Emits Started, Progress and Finished on the channel, or nothing when the channel is empty.
// Finished follows the signature check, so a page that sees it knows the bytes were accepted; a
// failure throws before it.
std::vector<std::uint8_t> download_verified(const updater::UpdateOffer& offer, const updater::MinisignPublicKey& key,
                                            const std::string& agent, PluginHost& host, const std::string& channel) {
  std::size_t unreported = 0;
  updater::HttpGetOptions options{
      .user_agent = agent,
      .max_body_bytes = kMaxArchiveBytes,
      .time_limit_seconds = 0,
      .on_start = [&](std::optional<std::uint64_t> length) {
        if (channel.empty()) return;
        host.emit(channel, {{"event", "Started"}, {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
      },
      .on_chunk = [&](std::size_t bytes) {
        // With chunks of 100 KiB, the first two only add up to 200 KiB; the third reaches 300 KiB,
        // which is reported as one event before counting restarts at zero.
        unreported += bytes;
        if (channel.empty() || unreported < kProgressBatchBytes) return;
        host.emit(channel, {{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
        unreported = 0;
      },
  };
  const auto response = updater::http_get(offer.url, options);
  if (response.status < 200 || response.status > 299) {
    throw std::runtime_error("the update server answered HTTP " + std::to_string(response.status) + " for " + offer.url);
  }
  // Reports the remainder below one batch, so that the chunk lengths add up to all bytes counted.
  if (!channel.empty() && unreported > 0) host.emit(channel, {{"event", "Progress"}, {"data", {{"chunkLength", unreported}}}});
  std::vector<std::uint8_t> bytes(response.body.begin(), response.body.end());
  // Nothing is kept, let alone installed, unless the signature verifies.
  updater::verify_minisign(bytes, offer.signature, key);
  if (!channel.empty()) host.emit(channel, {{"event", "Finished"}});
  return bytes;
}

}  // namespace

// A missing "updater" section or a malformed setting throws here, before any command is
// registered. The handlers capture this, so the plug-in has to outlive the dispatcher's use of
// them.
void UpdaterPlugin::initialize(PluginHost& host, Dispatcher& dispatcher) {
  host_ = &host;
  settings_ = updater::UpdaterSettings::from_config(host.context().plugin_config.at("updater"));
  dispatcher.add_command("plugin:updater|check", [this](const Invocation& call) { check(call); });
  dispatcher.add_command("plugin:updater|download",
                         [this](const Invocation& call) { download_and_or_install(call, true, false); });
  dispatcher.add_command("plugin:updater|install",
                         [this](const Invocation& call) { download_and_or_install(call, false, true); });
  dispatcher.add_command("plugin:updater|download_and_install",
                         [this](const Invocation& call) { download_and_or_install(call, true, true); });
}

// A missing feed throws to the caller; later outcomes go through respond. The worker gets copies
// of the settings and identity instead of this, but still uses the host pointer, so the host has
// to outlive the detached thread.
void UpdaterPlugin::check(const Invocation& invocation) {
  if (settings_.endpoints.empty()) throw std::runtime_error("This build has no update feed configured");
  std::thread([host = host_, endpoints = settings_.endpoints, agent = user_agent(host_->context()),
               current = host_->context().identity.version, current_text = host_->context().identity.version_text,
               respond = invocation.respond] {
    // Holds the error of the endpoint tried last, which is the one the page receives if none gives
    // an answer. Earlier errors appear only in the log.
    std::string failure;
    for (const std::string& endpoint : endpoints) {
      try {
        const auto response = updater::http_get(
            endpoint, {.user_agent = agent, .max_body_bytes = kMaxFeedBytes, .time_limit_seconds = kFeedTimeLimitSeconds});
        // HTTP 204 means no content, taken as "no update": it settles the check, and the remaining
        // endpoints are not asked.
        if (response.status == 204) {
          respond.resolve(nullptr);
          return;
        }
        if (response.status < 200 || response.status > 299) {
          throw std::runtime_error("the update feed " + endpoint + " answered HTTP " + std::to_string(response.status));
        }
        json feed;
        try {
          feed = json::parse(response.body);
        } catch (const json::parse_error& error) {
          throw std::runtime_error("the update feed " + endpoint + " is not JSON: " + error.what());
        }
        // An exception from here moves on to the next endpoint, whereas an empty result ends the
        // search with a null answer.
        auto offer = updater::select_update(feed, updater::current_target(), current);
        if (!offer) {
          respond.resolve(nullptr);
          return;
        }
        // The Update is created and registered inside the posted task, so the worker itself never
        // touches the resource table.
        host->post([host, offer = std::move(*offer), current_text, respond] {
          json answer{{"currentVersion", current_text}, {"version", offer.version}, {"date", offer.pub_date},
                      {"body", offer.notes}, {"rawJson", offer.raw}};
          answer["rid"] = host->resources().add(std::make_shared<Update>(offer));
          respond.resolve(std::move(answer));
        });
        return;
      } catch (const std::exception& error) {
        kLog.warning("update check failed: %s", error.what());
        failure = error.what();
      }
    }
    respond.reject(failure);
  }).detach();
}

// The checks up to try_begin throw straight to the caller. Past that point the worker owns the
// busy flag and reports its outcome through respond.
void UpdaterPlugin::download_and_or_install(const Invocation& invocation, bool download, bool install) {
  const auto rid = invocation.args.find("rid");
  // Negative numbers, fractions and strings are refused here, before the value is converted to a
  // resource id.
  if (rid == invocation.args.end() || !rid->is_number_unsigned()) {
    throw std::runtime_error("the updater needs \"rid\", the update that check answered");
  }
  auto update = host_->resources().get<Update>(rid->get<std::uint32_t>());
  // This check is what allows the worker to dereference the key. A plain install needs no key,
  // because it uses bytes that an earlier download verified.
  if (download && !settings_.public_key) {
    throw std::runtime_error("This build has no update-signing key, so updates cannot be verified and are not installed");
  }
  // Stays empty when the page passes no usable "onEvent", which turns progress events off.
  std::string channel;
  if (const auto on_event = invocation.args.find("onEvent"); on_event != invocation.args.end() && on_event->is_string()) {
    channel = on_event->get<std::string>();
  }
  // Comes after the other checks, so that a call they refuse does not leave the update marked
  // busy.
  if (!update->try_begin()) throw std::runtime_error("this update is already being downloaded or installed");
  std::thread([host = host_, update, key = settings_.public_key, channel, download, install,
               agent = user_agent(host_->context()), executable = host_->context().executable_path,
               package = host_->context().identity.package_name, respond = invocation.respond] {
    try {
      // Bytes are replaced only once the new download has verified; a failed download leaves those
      // kept earlier in place.
      if (download) update->keep_verified(download_verified(update->offer(), *key, agent, *host, channel));
      if (install) {
        const auto bytes = update->verified();
        if (bytes.empty()) throw std::runtime_error("download the update before installing it");
        updater::install_update_archive(bytes, executable, package);
        kLog.info("installed version %s over %s", update->offer().version, executable.string());
      }
      // The flag is released before the answer, so a page that starts the next step as soon as it
      // hears back is not refused as busy.
      update->end();
      respond.resolve(nullptr);
    } catch (const std::exception& error) {
      update->end();
      kLog.warning("update failed: %s", error.what());
      respond.reject(error.what());
    }
  }).detach();
}

}  // namespace rookwise_lib
