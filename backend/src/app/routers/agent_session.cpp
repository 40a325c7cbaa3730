#include "app/routers/agent_session.hpp"

#include <exception>
#include <string_view>
#include <system_error>

#include "app/routers/agent.hpp"
#include "app/routers/task_frames.hpp"
#include "app/services/task_error.hpp"
#include "app/services/text_util.hpp"
#include "qm/bounded_json.hpp"
#include "qm/log.hpp"

namespace taskling {
namespace {

namespace net = qm::net;
using Json = nlohmann::ordered_json;

const qm::log::Logger log{"app.routers.agent"};

std::string type_text(const Json& message) {
  if (!message.is_object() || !message.contains("type")) return "null";
  const Json& type = message.at("type");
  return type.is_string() ? type.get<std::string>() : type.dump();
}

// A client that goes without a close frame (a closed tab, a killed process) has disconnected as
// much as one that says goodbye. The end of the stream is Asio's "misc" error, compared by category
// name so that no Asio header is needed here.
bool peer_went_away(const std::error_code& code) {
  if (code.category().name() == std::string_view("asio.misc") && code.value() == 2) return true;
  return code == std::errc::connection_reset || code == std::errc::connection_aborted || code == std::errc::broken_pipe;
}

}  // namespace

AgentSession::AgentSession(net::WebSocket socket, const Config& config, ChromeManager& chrome_manager)
    : socket_(std::move(socket)),
      runner_(chrome_manager, config.railway_proxy_url),
      orchestrator_(runner_, config.railway_proxy_url) {}

net::awaitable<void> AgentSession::serve() {
  // The runner lives as long as this session, and this session as long as the socket is served.
  runner_.set_input_callback([this](const InputRequest& request) { return send(frame_of("input_needed", to_json(request))); });
  bool failed = false;
  try {
    while (std::optional<net::WebSocketMessage> message = co_await socket_.read()) {
      co_await handle_frame(message->data);
    }
    log.info("WebSocket client disconnected");
  } catch (const std::system_error& failure) {
    if (peer_went_away(failure.code())) {
      log.info("WebSocket client disconnected");
    } else {
      log.error("WebSocket error: %s", failure.what());
      failed = true;
    }
  } catch (const std::exception& failure) {
    log.error("WebSocket error: %s", failure.what());
    failed = true;
  }
  if (failed) co_await socket_.close(1011, "Internal error");
  co_await end_active_run();
}

net::awaitable<void> AgentSession::handle_frame(const std::string& text) {
  Json message;
  bool readable = true;
  try {
    message = qm::bounded_json::parse<Json>(text);
  } catch (const qm::bounded_json::ReadError&) {
    readable = false;  // answered below: no co_await inside a handler
  }
  if (!readable) {
    // The frame may hold typed secrets: it is never echoed or logged.
    co_await send_error("Invalid JSON");
    co_return;
  }
  const std::string type = type_text(message);
  if (type == "run_task") {
    co_await start_run(message);
  } else if (type == "add_instruction") {
    std::string instruction = member_as_text(message, "text");
    if (!instruction.empty()) runner_.add_instruction(std::move(instruction));
  } else if (type == "input_response") {
    runner_.provide_input(message.contains("response") ? message.at("response") : Json(""));
  } else if (type == "kill") {
    std::optional<std::string> failure;
    try {
      run_stop_.request_stop();
      runner_.cancel();
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (failure) {
      co_await send_error("Kill failed: " + *failure);
    } else {
      Json killed = {{"type", "killed"}};
      co_await send(std::move(killed));
    }
  } else {
    co_await send_error("Unknown message type: " + type);
  }
}

net::awaitable<void> AgentSession::start_run(const Json& message) {
  const auto task = message.find("task");
  if (task == message.end() || !task->is_string() || task->get_ref<const std::string&>().empty()) {
    co_await send_error("Missing 'task' field");
    co_return;
  }
  if (run_active_) {
    co_await send_error("A task is already running");
    co_return;
  }
  run_active_ = true;
  // The executor, the run and its completion handler are named before co_spawn: GCC 12 destroys a
  // capturing lambda twice when it shares an expression with co_await.
  const auto executor = co_await net::asio::this_coro::executor;
  run_ended_ = std::make_shared<WakeSignal>(executor);
  run_stop_ = std::stop_source();
  net::awaitable<void> run = run_in_background(task->get<std::string>(), message.value("images", Json(nullptr)),
                                               is_truthy(message.value("force_browser", Json(nullptr))),
                                               is_truthy(message.value("require_approval", Json(nullptr))),
                                               run_stop_.get_token());
  auto on_run_end = [self = shared_from_this(), ended = run_ended_](const std::exception_ptr&) {
    // run_in_background catches everything it can meet.
    self->run_active_ = false;
    ended->raise();
  };
  net::asio::co_spawn(executor, std::move(run), std::move(on_run_end));
}

net::awaitable<void> AgentSession::run_in_background(std::string task, Json images, bool force_browser,
                                                     bool require_approval, std::stop_token stop) {
  std::optional<std::string> error_message;
  try {
    // Callbacks as named std::function objects, never converted inside the co_await expression
    // (GCC 12 destroys such temporaries twice).
    StepCallback send_step = [this](const StepRecord& step) { return send(step_frame(step)); };
    ThinkingCallback send_thinking = [this](std::string text) {
      Json thinking = {{"type", "thinking"}, {"text", std::move(text)}};
      return send(std::move(thinking));
    };
    RunResult result = co_await orchestrator_.run(std::move(task), std::move(send_step), std::move(send_thinking),
                                                  std::move(images), force_browser, require_approval, std::move(stop));
    Json steps = Json::array();
    for (const StepRecord& step : result.steps) steps.push_back(to_json(step));
    Json done = {{"type", "done"},
                       {"result", std::move(result.result)},
                       {"steps", std::move(steps)},
                       {"completed", result.completed}};
    co_await send(std::move(done));
    co_return;
  } catch (const RunAborted&) {
    co_return;  // the connection has gone: nothing is sent
  } catch (const TaskError& failure) {
    error_message = failure.what();
  } catch (const std::exception& failure) {
    log.error("Task execution failed\n%s", failure.what());
    error_message = "Task failed";
  }
  co_await send_error(std::move(*error_message));
}

net::awaitable<void> AgentSession::end_active_run() {
  if (!run_active_) co_return;
  orchestrator_.abort();
  runner_.abort();
  run_stop_.request_stop();
  const std::shared_ptr<WakeSignal> ended = run_ended_;
  co_await ended->wait();
}

net::awaitable<void> AgentSession::send(Json frame) {
  if (!socket_.is_open()) co_return;
  try {
    co_await socket_.send_text(frame_text(frame));
  } catch (const std::exception& failure) {
    // The receive loop notices the broken connection and ends the session; the frame is lost.
    log.debug("Dropped a %s frame: %s", type_text(frame), failure.what());
  }
}

net::awaitable<void> AgentSession::send_error(std::string message) {
  Json error = {{"type", "error"}, {"message", std::move(message)}};
  co_await send(std::move(error));
}

}  // namespace taskling
