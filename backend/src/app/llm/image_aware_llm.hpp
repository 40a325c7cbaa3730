#pragma once
// Reference images for a run: downloaded once, then shown to the model in the first user message
// of the run's first call only, so that later steps do not pay for them again.

#include <chrono>
#include <memory>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "qm/browser_agent/agent/chat_model.hpp"

namespace taskling {

inline constexpr std::chrono::milliseconds image_download_time_limit = std::chrono::seconds(30);

// Takes an array of {url, name, ...} and returns those that arrived, in order, each with a
// `data_uri` added ("data:<media type>;base64,<body>"). One after another, each under the time
// limit; a failed one is logged and left out. A stop requested on `stop` ends the download in
// flight and skips the rest. Never throws.
[[nodiscard]] qm::net::awaitable<nlohmann::json> download_images(
    nlohmann::json references, std::chrono::milliseconds time_limit = image_download_time_limit,
    std::stop_token stop = {});

class ImageAwareLLM final : public qm::browser_agent::ChatModel {
 public:
  // `images` as download_images returns them.
  ImageAwareLLM(std::unique_ptr<qm::browser_agent::ChatModel> inner, nlohmann::json images);

  [[nodiscard]] std::string_view provider() const override { return inner_->provider(); }
  [[nodiscard]] std::string_view model() const override { return inner_->model(); }

 protected:
  qm::net::awaitable<qm::browser_agent::ChatReply> invoke_model(std::vector<qm::browser_agent::ChatMessage> messages,
                                                                const qm::browser_agent::OutputType* output_type) override;

 private:
  std::unique_ptr<qm::browser_agent::ChatModel> inner_;
  nlohmann::json images_;
  bool injected_ = false;
};

}  // namespace taskling
