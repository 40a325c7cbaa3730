#include "app/llm/image_aware_llm.hpp"

#include <gtest/gtest.h>

#include "../log_capture.hpp"
#include "app/llm/proxied_llm.hpp"
#include "fake_services_fixture.hpp"

namespace taskling {
namespace {

namespace agent = qm::browser_agent;
using nlohmann::json;
using qm::fakes::Reply;

const std::string png_bytes("\x89PNG\r\n\x1a\n\0\0", 10);
constexpr const char* png_base64 = "iVBORw0KGgoAAA==";
const std::string jpeg_bytes("\xff\xd8\xff\xe0", 4);
constexpr const char* jpeg_base64 = "/9j/4A==";

class ImageDownloadTest : public testing::FakeServicesTest {
 protected:
  json reference(const std::string& file, const std::string& name) {
    return {{"url", fakes_.base_url() + "/images/" + file}, {"name", name}};
  }
};

TEST_F(ImageDownloadTest, AFailedImageIsLeftOutAndTheOthersKeepTheirOrder) {
  fakes_.script("images", {.headers = {{"content-type", "image/png"}}, .body = png_bytes, .path = "/images/a.png"});
  fakes_.script("images", {.status = 404, .body = "gone", .path = "/images/b.png"});
  fakes_.script("images", {.headers = {{"content-type", "image/jpeg"}}, .body = jpeg_bytes, .path = "/images/c.jpg"});
  testing::LogCapture log;

  json references = {reference("a.png", "first"), reference("b.png", "second"), reference("c.jpg", "third")};
  references[2]["kept"] = 42;
  const json images = run(download_images(references));

  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0]["name"], "first");
  EXPECT_EQ(images[0]["data_uri"], std::string("data:image/png;base64,") + png_base64);
  EXPECT_EQ(images[1]["name"], "third");
  EXPECT_EQ(images[1]["data_uri"], std::string("data:image/jpeg;base64,") + jpeg_base64);
  EXPECT_EQ(images[1]["kept"], 42);
  EXPECT_EQ(log.count_containing("WARNING: Failed to download image second: "), 1);
  EXPECT_EQ(log.count_containing("Downloaded image first (10 bytes)"), 1);
  EXPECT_EQ(fakes_.requests("images").size(), 3u);
}

TEST_F(ImageDownloadTest, MediaTypeIsTheContentTypeWithoutParametersOrPngWhenMissing) {
  struct Case {
    std::optional<std::string> content_type;
    std::string prefix;
  };
  const Case cases[] = {
      {"image/jpeg; charset=binary", "data:image/jpeg;base64,"},
      {"image/webp;q=1;x=2", "data:image/webp;base64,"},
      {std::nullopt, "data:image/png;base64,"},
  };
  for (const Case& c : cases) {
    Reply reply{.body = jpeg_bytes};
    if (c.content_type) reply.headers = {{"content-type", *c.content_type}};
    fakes_.script("images", reply);
    const json images = run(download_images({reference("x", "x")}));
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0]["data_uri"], c.prefix + jpeg_base64) << c.content_type.value_or("(none)");
  }
}

TEST_F(ImageDownloadTest, UnusableReferencesAreSkippedWithoutFailing) {
  testing::LogCapture log;
  const json images = run(download_images({json{{"name", "no url"}}, json{{"url", "not a url"}},
                                           json{{"url", fakes_.base_url() + "/images/unscripted"}}}));
  EXPECT_TRUE(images.empty());
  EXPECT_EQ(log.count_containing("Failed to download image no url: "), 1);
  EXPECT_EQ(log.count_containing("Failed to download image image: "), 2);  // unnamed ones are "image"
}

class ImageAwareLLMTest : public testing::FakeServicesTest {
 protected:
  void SetUp() override {
    fakes_.script("proxy", {.headers = {{"content-type", "application/json"}},
                            .body = R"({"choices": [{"message": {"content": "ok"}}]})",
                            .times = 0});
  }
  std::unique_ptr<agent::ChatModel> proxy() { return std::make_unique<ProxiedLLM>(fakes_.base_url()); }
  void invoke(agent::ChatModel& model, std::vector<agent::ChatMessage> messages) {
    (void)run(model.invoke(std::move(messages)));
  }
  json sent_messages(std::size_t call) { return fakes_.requests("proxy").at(call).json()["messages"]; }

  const json images_ = {{{"name", "a"}, {"data_uri", "data:image/png;base64,AAAA"}},
                        {{"name", "empty"}, {"data_uri", ""}},
                        {{"name", "b"}, {"data_uri", "data:image/jpeg;base64,BBBB"}}};
};

json image_part(const std::string& url) {
  return {{"type", "image_url"}, {"image_url", {{"url", url}, {"detail", "auto"}}}};
}

TEST_F(ImageAwareLLMTest, ImagesJoinTheFirstUserMessageOfTheFirstCallOnly) {
  ImageAwareLLM model(proxy(), images_);
  EXPECT_EQ(model.provider(), "anthropic-proxy");
  EXPECT_EQ(model.model_name(), "claude-sonnet-4-6");

  invoke(model, {agent::SystemMessage{"s"}, agent::UserMessage{"task"}, agent::UserMessage{"more"}});
  invoke(model, {agent::SystemMessage{"s"}, agent::UserMessage{"task"}});

  const json expected_first = {
      {{"role", "system"}, {"content", "s"}},
      {{"role", "user"},
       {"content",
        {{{"type", "text"}, {"text", "task"}}, image_part("data:image/png;base64,AAAA"),
         image_part("data:image/jpeg;base64,BBBB")}}},
      {{"role", "user"}, {"content", "more"}}};
  EXPECT_EQ(sent_messages(0), expected_first);
  const json expected_second = {{{"role", "system"}, {"content", "s"}}, {{"role", "user"}, {"content", "task"}}};
  EXPECT_EQ(sent_messages(1), expected_second);
}

TEST_F(ImageAwareLLMTest, ExistingPartsAreKeptBeforeTheImages) {
  ImageAwareLLM model(proxy(), images_);
  invoke(model, {agent::UserMessage{std::vector<agent::ContentPart>{agent::TextPart{"one"}, agent::TextPart{"two"}}}});
  const json content = sent_messages(0)[0]["content"];
  ASSERT_EQ(content.size(), 4u);
  EXPECT_EQ(content[1], (json{{"type", "text"}, {"text", "two"}}));
  EXPECT_EQ(content[2], image_part("data:image/png;base64,AAAA"));
}

TEST_F(ImageAwareLLMTest, NothingChangesWithoutImagesOrWithoutAUserMessage) {
  ImageAwareLLM without_images(proxy(), json::array());
  invoke(without_images, {agent::UserMessage{"task"}});
  EXPECT_EQ(sent_messages(0), (json{{{"role", "user"}, {"content", "task"}}}));

  // A first call with no user message still uses up the one injection.
  ImageAwareLLM with_images(proxy(), images_);
  invoke(with_images, {agent::SystemMessage{"s"}});
  invoke(with_images, {agent::UserMessage{"task"}});
  EXPECT_EQ(sent_messages(1), (json{{{"role", "system"}, {"content", "s"}}}));
  EXPECT_EQ(sent_messages(2), (json{{{"role", "user"}, {"content", "task"}}}));
}

}  // namespace
}  // namespace taskling
