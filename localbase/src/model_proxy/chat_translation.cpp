/*
 * Rewrites chat-completions JSON as Messages API JSON and turns replies and errors back.
 * messages_request_from_chat walks the messages once, putting system texts on one side and user
 * and assistant turns on the other, then carries over the tools, sampling settings and stop
 * strings. The helpers each convert one piece, and those that can reject it mostly receive its
 * path, so the InvalidChatRequest they throw says where the trouble is. Replies are read more
 * leniently: a missing id, model or token count gets a default. No state is kept between calls.
 */
#include "model_proxy/chat_translation.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "qm/bounded_json.hpp"
#include "qm/net/http.hpp"

namespace localbase::model_proxy {
namespace {

using nlohmann::json;

// Anthropic requires a reply limit; callers of the chat dialect may leave it out.
constexpr int default_max_tokens = 4096;

// Being noreturn, it lets the checks below read as plain guards: code after a failed check is not
// reached. refuse("model", "is required") throws with the text "model: is required".
[[noreturn]] void refuse(const std::string& where, const std::string& what) {
  throw InvalidChatRequest(where + ": " + what);
}

// at("messages", 2) gives "messages[2]"; adding ".content" and calling it again with 0 gives
// "messages[2].content[0]".
std::string at(const std::string& where, std::size_t index) { return where + "[" + std::to_string(index) + "]"; }

// Text of a message that may be a string, null, or a list of text parts (system and tool messages).
std::string plain_text(const json& content, const std::string& where) {
  // Null counts as empty text, so a tool message without output is accepted. List parts are joined
  // with nothing between them: "ab" and "cd" give "abcd".
  if (content.is_null()) return {};
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) refuse(where, "must be a string or a list of text parts");
  std::string text;
  for (std::size_t i = 0; i < content.size(); ++i) {
    const json& part = content[i];
    if (!part.is_object() || part.value("type", "") != "text" || !part.contains("text") || !part["text"].is_string()) {
      refuse(at(where, i), "only text parts are allowed here");
    }
    text += part["text"].get<std::string>();
  }
  return text;
}

// "data:image/png;base64,AAAA" → a base64 image block; http(s) links → a URL image block.
json image_block(const json& part, const std::string& where) {
  // The address may be given directly as a string or inside an object as image_url.url; both forms
  // end up in url.
  const json* image = part.contains("image_url") ? &part["image_url"] : nullptr;
  std::string url;
  if (image && image->is_string()) url = image->get<std::string>();
  else if (image && image->is_object() && image->contains("url") && (*image)["url"].is_string()) url = (*image)["url"];
  else refuse(where, "an image_url part needs image_url.url");

  if (url.starts_with("data:")) {
    const auto comma = url.find(',');
    if (comma == std::string::npos) refuse(where, "the data URI has no ',' before its data");
    // For "data:image/png;base64,AAAA" the comma is at 21, so the header is the 16 characters from
    // 5, "image/png;base64". The media type ends at the first ';', giving "image/png", and the
    // data starts at 22. Further parameters between the two are dropped. The header is a view into
    // url, which must stay unchanged while it is used.
    const std::string_view header = std::string_view(url).substr(5, comma - 5);
    if (!header.ends_with(";base64")) refuse(where, "only base64 data URIs are supported");
    const std::string_view media_type = header.substr(0, header.find(';'));
    // "data:;base64,AAAA" ends up here, since nothing stands before its first ';'.
    if (media_type.empty()) refuse(where, "the data URI names no media type");
    return {{"type", "image"},
            {"source", {{"type", "base64"}, {"media_type", media_type}, {"data", url.substr(comma + 1)}}}};
  }
  if (url.starts_with("https://") || url.starts_with("http://")) {
    return {{"type", "image"}, {"source", {{"type", "url"}, {"url", url}}}};
  }
  refuse(where, "the image URL must be a data URI or an http(s) link");
}

void add_text(json& blocks, const std::string& text) {
  // The Messages API refuses empty text blocks; an empty text says nothing anyway.
  if (!text.empty()) blocks.push_back({{"type", "text"}, {"text", text}});
}

// Builds the block list for user messages and, through assistant_blocks, for the content of
// assistant messages. The list may come back empty, for instance for an empty string; the caller
// must handle that, because it is not an error here.
json user_blocks(const json& content, const std::string& where) {
  json blocks = json::array();
  if (content.is_string()) {
    add_text(blocks, content.get<std::string>());
    return blocks;
  }
  if (!content.is_array()) refuse(where, "must be a string or a list of content parts");
  for (std::size_t i = 0; i < content.size(); ++i) {
    const json& part = content[i];
    const std::string part_where = at(where, i);
    // A part that is not an object gets an empty type and so reaches the refusal, which then names
    // no type. A "text" part without a string in "text" is refused there too.
    const std::string type = part.is_object() ? part.value("type", "") : "";
    if (type == "text" && part.contains("text") && part["text"].is_string()) {
      add_text(blocks, part["text"].get<std::string>());
    } else if (type == "image_url") {
      blocks.push_back(image_block(part, part_where));
    } else {
      refuse(part_where, "unsupported content part" + (type.empty() ? std::string() : " \"" + type + "\""));
    }
  }
  return blocks;
}

// The chat dialect carries arguments as JSON text, while tool_use wants an object: the text
// {"a":1} becomes the object itself. Missing, null and blank arguments all stand for a call
// without arguments and give {}. An argument that is already an object passes through as it is.
json tool_arguments(const json& function, const std::string& where) {
  if (!function.contains("arguments") || function["arguments"].is_null()) return json::object();
  const json& arguments = function["arguments"];
  if (arguments.is_object()) return arguments;
  if (!arguments.is_string()) refuse(where, "must be a JSON text");
  const std::string& text = arguments.get_ref<const std::string&>();
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return json::object();
  json parsed;
  try {
    parsed = qm::bounded_json::parse(text);
  } catch (const qm::bounded_json::ReadError& error) {
    refuse(where, std::string("is not valid JSON (") + error.what() + ")");
  }
  // Valid JSON of another shape, such as [1] or 3, parses but cannot serve as a tool's input.
  if (!parsed.is_object()) refuse(where, "must be a JSON object");
  return parsed;
}

json assistant_blocks(const json& message, const std::string& where) {
  // A message that just calls tools often has null or no content, which user_blocks would refuse
  // or could not read. The empty string put in its place yields no block. Text blocks come first
  // in the result and the tool calls follow in their given order.
  json blocks = user_blocks(message.contains("content") && !message["content"].is_null() ? message["content"] : json(""),
                            where + ".content");
  if (!message.contains("tool_calls") || message["tool_calls"].is_null()) return blocks;
  const json& calls = message["tool_calls"];
  if (!calls.is_array()) refuse(where + ".tool_calls", "must be a list");
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string call_where = at(where + ".tool_calls", i);
    const json& call = calls[i];
    if (!call.is_object() || !call.contains("id") || !call["id"].is_string()) refuse(call_where, "needs an id");
    if (!call.contains("function") || !call["function"].is_object() || !call["function"].contains("name") ||
        !call["function"]["name"].is_string()) {
      refuse(call_where, "needs function.name");
    }
    blocks.push_back({{"type", "tool_use"},
                      {"id", call["id"]},
                      {"name", call["function"]["name"]},
                      {"input", tool_arguments(call["function"], call_where + ".function.arguments")}});
  }
  return blocks;
}

// The id is copied unchanged, so it matches the one assistant_blocks wrote into the tool_use block
// this result answers. Missing or null content becomes an empty string.
json tool_result_block(const json& message, const std::string& where) {
  if (!message.contains("tool_call_id") || !message["tool_call_id"].is_string()) {
    refuse(where, "a tool message needs tool_call_id");
  }
  return {{"type", "tool_result"},
          {"tool_use_id", message["tool_call_id"]},
          {"content", plain_text(message.value("content", json()), where + ".content")}};
}

json tool_definition(const json& tool, const std::string& where) {
  // The order of these tests matters: each looks inside a value only after an earlier one has
  // shown that it exists and is an object.
  if (!tool.is_object() || tool.value("type", "") != "function" || !tool.contains("function") ||
      !tool["function"].is_object() || !tool["function"].contains("name") || !tool["function"]["name"].is_string()) {
    refuse(where, "must be {\"type\": \"function\", \"function\": {\"name\": ...}}");
  }
  const json& function = tool["function"];
  json definition = {{"name", function["name"]}};
  if (function.contains("description") && function["description"].is_string()) {
    definition["description"] = function["description"];
  }
  // input_schema is set in both cases, since the Messages API requires it. A function without
  // parameters gets an object schema with no properties.
  definition["input_schema"] = function.contains("parameters") && function["parameters"].is_object()
                                   ? function["parameters"]
                                   : json{{"type", "object"}, {"properties", json::object()}};
  return definition;
}

// "required" means that some tool must be called, which the Messages API names "any"; one
// particular function becomes "tool" with its name. A string other than the three modes leaves the
// first branch and meets the refusal at the end.
json tool_choice(const json& choice) {
  if (choice.is_string()) {
    const std::string mode = choice;
    if (mode == "auto") return {{"type", "auto"}};
    if (mode == "none") return {{"type", "none"}};
    if (mode == "required") return {{"type", "any"}};
  } else if (choice.is_object() && choice.contains("function") && choice["function"].is_object() &&
             choice["function"].contains("name") && choice["function"]["name"].is_string()) {
    return {{"type", "tool"}, {"name", choice["function"]["name"]}};
  }
  refuse("tool_choice", "must be \"auto\", \"none\", \"required\" or {\"type\": \"function\", \"function\": {\"name\": ...}}");
}

// The first of the two keys that holds a value decides, and null counts as absent: {"max_tokens":
// null, "max_completion_tokens": 500} gives 500. With neither set, the default applies. Zero and
// negative numbers are refused, not replaced by the default.
int max_tokens(const json& chat) {
  for (const char* key : {"max_tokens", "max_completion_tokens"}) {
    if (!chat.contains(key) || chat[key].is_null()) continue;
    if (!chat[key].is_number_integer() || chat[key].get<std::int64_t>() <= 0) refuse(key, "must be a positive integer");
    return chat[key].get<int>();
  }
  return default_max_tokens;
}

// One message of the request being built; append keeps neighbouring turns from having the same
// role.
struct Turn {
  std::string role;
  json blocks;
};

}  // namespace

json messages_request_from_chat(const json& chat) {
  if (!chat.is_object()) throw InvalidChatRequest("the request body must be a JSON object");
  if (!chat.contains("model") || !chat["model"].is_string() || chat["model"].get<std::string>().empty()) {
    refuse("model", "is required");
  }
  if (chat.contains("stream") && chat["stream"] == true) refuse("stream", "streaming replies are not supported");
  if (!chat.contains("messages") || !chat["messages"].is_array()) refuse("messages", "must be a list");

  std::vector<std::string> system_texts;
  std::vector<Turn> turns;
  // Empty block lists are dropped before the roles are compared, so an empty assistant message
  // between two user messages lets those two merge. An assistant turn with two tool calls,
  // followed by two tool messages, gives one assistant turn and one user turn holding both
  // tool_result blocks.
  const auto append = [&turns](const std::string& role, json blocks) {
    if (blocks.empty()) return;
    if (!turns.empty() && turns.back().role == role) {
      for (auto& block : blocks) turns.back().blocks.push_back(std::move(block));
    } else {
      turns.push_back({role, std::move(blocks)});
    }
  };

  const json& messages = chat["messages"];
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::string where = at("messages", i);
    const json& message = messages[i];
    if (!message.is_object() || !message.contains("role") || !message["role"].is_string()) {
      refuse(where, "needs a role");
    }
    const std::string role = message["role"];
    // These texts leave the sequence of turns wherever they stand in it, so a system message
    // between two user messages does not keep those from merging.
    if (role == "system" || role == "developer") {
      const std::string text = plain_text(message.value("content", json()), where + ".content");
      if (!text.empty()) system_texts.push_back(text);
    } else if (role == "user") {
      // Missing content is read as an empty string and adds no turn, but an explicit null is kept
      // by value() and refused in user_blocks.
      append("user", user_blocks(message.value("content", json("")), where + ".content"));
    } else if (role == "assistant") {
      append("assistant", assistant_blocks(message, where));
    } else if (role == "tool") {
      append("user", json::array({tool_result_block(message, where)}));
    } else {
      refuse(where + ".role", "unknown role \"" + role + "\"");
    }
  }

  json request = {{"model", chat["model"]}, {"max_tokens", max_tokens(chat)}};
  if (!system_texts.empty()) {
    std::string system;
    // A blank line goes before each text except the first: "A" and "B" become "A\n\nB".
    for (const auto& text : system_texts) system += (system.empty() ? "" : "\n\n") + text;
    request["system"] = system;
  }
  request["messages"] = json::array();
  for (auto& turn : turns) request["messages"].push_back({{"role", turn.role}, {"content", std::move(turn.blocks)}});

  if (chat.contains("tools") && !chat["tools"].is_null()) {
    if (!chat["tools"].is_array()) refuse("tools", "must be a list");
    json tools = json::array();
    for (std::size_t i = 0; i < chat["tools"].size(); ++i) {
      tools.push_back(tool_definition(chat["tools"][i], at("tools", i)));
    }
    // An empty list is left out, so the request looks the same as one that never mentioned tools.
    if (!tools.empty()) request["tools"] = std::move(tools);
  }
  if (chat.contains("tool_choice") && !chat["tool_choice"].is_null()) {
    request["tool_choice"] = tool_choice(chat["tool_choice"]);
  }
  for (const char* key : {"temperature", "top_p"}) {
    if (!chat.contains(key) || chat[key].is_null()) continue;
    if (!chat[key].is_number()) refuse(key, "must be a number");
    request[key] = chat[key];
  }
  if (chat.contains("stop") && !chat["stop"].is_null()) {
    const json& stop = chat["stop"];
    // stop_sequences is a list, so a single string is wrapped into one. all_of is true for an
    // empty list, which is therefore passed on as it is.
    if (stop.is_string()) request["stop_sequences"] = json::array({stop});
    else if (stop.is_array() && std::all_of(stop.begin(), stop.end(), [](const json& s) { return s.is_string(); }))
      request["stop_sequences"] = stop;
    else refuse("stop", "must be a string or a list of strings");
  }
  return request;
}

namespace {

// Gives JSON null when the reply has no stop reason, and "stop" for a reason not listed here, so a
// new one does not make the reply fail.
json finish_reason(const json& stop_reason) {
  if (!stop_reason.is_string()) return nullptr;
  const std::string reason = stop_reason;
  if (reason == "tool_use") return "tool_calls";
  if (reason == "max_tokens" || reason == "model_context_window_exceeded") return "length";
  if (reason == "refusal") return "content_filter";
  return "stop";  // end_turn, stop_sequence, pause_turn
}

// Missing, null and non-integer counters count as 0, which lets the caller add them up without
// checking each.
std::int64_t count(const json& usage, const char* key) {
  return usage.contains(key) && usage[key].is_number_integer() ? usage[key].get<std::int64_t>() : 0;
}

}  // namespace

json chat_reply_from_messages(const json& message, std::int64_t created) {
  if (!message.is_object() || !message.contains("content") || !message["content"].is_array()) {
    throw std::runtime_error("the reply has no content list, so it is not a Messages API reply");
  }
  std::string text;
  // Tells a reply with an empty text block, whose content is "", from one with no text block at
  // all, whose content is null.
  bool has_text = false;
  json tool_calls = json::array();
  for (const json& block : message["content"]) {
    const std::string type = block.is_object() ? block.value("type", "") : "";
    if (type == "text" && block.contains("text") && block["text"].is_string()) {
      text += block["text"].get<std::string>();
      has_text = true;
    } else if (type == "tool_use") {
      // The reverse of tool_arguments: the input object is written out as JSON text, because the
      // chat dialect carries arguments as a string. Blocks of types other than text and tool_use
      // are skipped.
      tool_calls.push_back({{"id", block.value("id", "")},
                            {"type", "function"},
                            {"function",
                             {{"name", block.value("name", "")},
                              {"arguments", block.contains("input") ? block["input"].dump() : std::string("{}")}}}});
    }
  }
  json reply_message = {{"role", "assistant"}, {"content", has_text ? json(text) : json(nullptr)}};
  // The member is added just when there are calls, so a plain text reply carries no empty
  // tool_calls list.
  if (!tool_calls.empty()) reply_message["tool_calls"] = std::move(tool_calls);

  json reply = {{"id", message.value("id", "")},
                {"object", "chat.completion"},
                {"created", created},
                {"model", message.value("model", "")},
                {"choices", json::array({{{"index", 0},
                                          {"message", std::move(reply_message)},
                                          {"finish_reason", finish_reason(message.value("stop_reason", json()))}}})}};
  if (message.contains("usage") && message["usage"].is_object()) {
    const json& usage = message["usage"];
    // The chat dialect counts cached prompt tokens as prompt tokens.
    const std::int64_t prompt = count(usage, "input_tokens") + count(usage, "cache_creation_input_tokens") +
                                count(usage, "cache_read_input_tokens");
    // With 10 input tokens, 200 read from the cache, none written to it and 30 output tokens, the
    // usage is 210 prompt, 30 completion and 240 in total.
    const std::int64_t completion = count(usage, "output_tokens");
    reply["usage"] = {{"prompt_tokens", prompt}, {"completion_tokens", completion}, {"total_tokens", prompt + completion}};
  }
  return reply;
}

json chat_error(std::string_view message, std::string_view type) {
  return {{"error", {{"message", message}, {"type", type}, {"code", nullptr}}}};
}

json chat_error_from_upstream(int status, std::string_view body) {
  json parsed;
  try {
    parsed = qm::bounded_json::parse(body);
  } catch (const qm::bounded_json::ReadError&) {
    // Not the API's error document: the status and the text describe the failure below.
  }
  // After a failed parse the value is still null, so this test fails and the plain description
  // below is used. JSON without an error object takes the same way.
  if (parsed.is_object() && parsed.contains("error") && parsed["error"].is_object()) {
    const json& error = parsed["error"];
    // An error object without a string message is written out whole, so its details still reach
    // the caller.
    const std::string message = error.contains("message") && error["message"].is_string()
                                    ? error["message"].get<std::string>()
                                    : error.dump();
    return chat_error(message, error.contains("type") && error["type"].is_string()
                                   ? error["type"].get<std::string>()
                                   : std::string("upstream_error"));
  }
  // The reason phrase and the body are each added if not empty, so an upstream that sent no body
  // leaves no dangling colon.
  std::string message = "the Anthropic API answered " + std::to_string(status);
  const std::string_view reason = qm::net::reason_phrase(status);
  if (!reason.empty()) message += " " + std::string(reason);
  if (!body.empty()) message += ": " + std::string(body.substr(0, 2000));
  return chat_error(message, "upstream_error");
}

}  // namespace localbase::model_proxy
