#include "qm/browser_agent/agent/chat_model.hpp"

namespace qm::browser_agent {

OutputType::OutputType(nlohmann::ordered_json schema, Reader reader)
    : schema_(std::move(schema)), reader_(std::move(reader)) {}

std::any OutputType::parse(std::string_view json_text) const {
  nlohmann::ordered_json json;
  try {
    json = nlohmann::ordered_json::parse(json_text);
  } catch (const nlohmann::ordered_json::parse_error& error) {
    // The position only: the library's message quotes the text it read, and a reply can repeat
    // what the user typed into a secret field, which must not reach a log line.
    throw OutputMismatch("the model's reply is not valid JSON (it breaks off at byte " + std::to_string(error.byte) +
                         ")");
  }
  try {
    return reader_(json);
  } catch (const nlohmann::ordered_json::exception& error) {
    // A reader that used the library's own conversions; its message names the expected type.
    throw OutputMismatch(std::string("the model's reply does not fit the expected structure: ") + error.what());
  }
}

}  // namespace qm::browser_agent
