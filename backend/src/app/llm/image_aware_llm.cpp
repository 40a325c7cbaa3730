/*
 * Fetches reference images and slips them into a run's first model call. download_images turns
 * each reference into a data URI; ImageAwareLLM wraps another chat model, adds those URIs as image
 * parts to the first user message once, and passes every call on to the wrapped model. One wrapper
 * therefore belongs to one run: its flag is never reset.
 */
#include "app/llm/image_aware_llm.hpp"

#include <string>

#include "qm/log.hpp"
#include "qm/net/base64.hpp"
#include "qm/net/client.hpp"

namespace taskling {

namespace agent = qm::browser_agent;

namespace {

const qm::log::Logger log{"app.llm.image_aware_llm"};

// The fallback covers a member that is missing or is not a string; find never throws for that,
// unlike a typed lookup.
std::string text_member(const nlohmann::json& object, const char* name, std::string fallback) {
  const auto found = object.find(name);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::move(fallback);
}

struct Download {
  std::string data_uri;
  std::size_t size = 0;  // of the body, in bytes
};

qm::net::awaitable<Download> download(std::string url, std::chrono::milliseconds time_limit, std::stop_token stop) {
  qm::net::ClientRequest request{.url = std::move(url), .timeout = time_limit, .stop = std::move(stop)};
  const qm::net::ClientResponse response = co_await qm::net::fetch(std::move(request));
  // An error page must not end up encoded as an image, so any status outside 200 to 299 becomes an
  // exception, which download_images logs.
  if (response.status < 200 || response.status > 299) {
    throw std::runtime_error("the image host answered with status " + std::to_string(response.status));
  }
  const std::string_view content_type = response.headers.get("content-type").value_or("image/png");
  // Drops parameters: "image/jpeg; q=1" gives "image/jpeg". Without a semicolon the whole text is
  // kept.
  const std::string_view media_type = content_type.substr(0, content_type.find(';'));
  co_return Download{"data:" + std::string(media_type) + ";base64," + qm::net::encode_base64(response.body), response.body.size()};
}

}  // namespace

qm::net::awaitable<nlohmann::json> download_images(nlohmann::json references, std::chrono::milliseconds time_limit,
                                                  std::stop_token stop) {
  nlohmann::json downloaded = nlohmann::json::array();
  if (!references.is_array()) co_return downloaded;
  for (nlohmann::json& reference : references) {
    // A stop during a download surfaces in that download; this check keeps the next one from
    // starting. What has arrived so far is still returned.
    if (stop.stop_requested()) break;
    if (!reference.is_object()) continue;
    const std::string name = text_member(reference, "name", "image");
    try {
      // A missing url becomes an empty one, and its failure is handled like that of any other
      // download.
      Download image = co_await download(text_member(reference, "url", ""), time_limit, stop);
      log.info("Downloaded image %s (%zu bytes)", name, image.size);
      reference["data_uri"] = std::move(image.data_uri);
      // The reference moves out of the array whole, so its other members stay beside data_uri.
      downloaded.push_back(std::move(reference));
    } catch (const std::exception& error) {
      log.warning("Failed to download image %s: %s", name, error.what());
    }
  }
  co_return downloaded;
}

ImageAwareLLM::ImageAwareLLM(std::unique_ptr<agent::ChatModel> inner, nlohmann::json images)
    : inner_(std::move(inner)), images_(std::move(images)) {}

qm::net::awaitable<agent::ChatReply> ImageAwareLLM::invoke_model(std::vector<agent::ChatMessage> messages,
                                                                 const agent::OutputType* output_type) {
  if (!injected_ && images_.is_array() && !images_.empty()) {
    // The message list is this call's own copy, so adding the images here leaves the caller's
    // history without them.
    const auto first_user = std::ranges::find_if(
        messages, [](const agent::ChatMessage& message) { return std::holds_alternative<agent::UserMessage>(message); });
    if (first_user != messages.end()) {
      auto& content = std::get<agent::UserMessage>(*first_user).content;
      std::vector<agent::ContentPart> parts;
      if (const auto* text = std::get_if<std::string>(&content)) {
        // Plain text has to become a part before images can stand beside it; it stays ahead of
        // them.
        parts.push_back(agent::TextPart{*text});
      } else {
        parts = std::get<std::vector<agent::ContentPart>>(content);
      }
      for (const nlohmann::json& image : images_) {
        const std::string data_uri = image.is_object() ? text_member(image, "data_uri", "") : "";
        // Entries without a usable data URI are passed over, not sent as empty images.
        if (!data_uri.empty()) parts.push_back(agent::ImagePart{data_uri, "auto"});
      }
      content = std::move(parts);
    }
    // Set after the first call with images to show, even if it had no user message, and before the
    // wrapped model is asked, so the outcome of that call does not matter.
    injected_ = true;
  }
  co_return co_await inner_->invoke(std::move(messages), output_type);
}

}  // namespace taskling
