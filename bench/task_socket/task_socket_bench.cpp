// The task socket's two costs that users feel:
//  1. step frames carrying 300 KB screenshots from the service to a client: frames per second;
//  2. run_task to the first step frame of a browser run whose model answers at once: median
//     milliseconds, split into where the time goes.
//   task_socket_bench <build folder>      (QM_BENCH_RUNS first-step runs, default 15)
//
// Part 1 runs the production framing (StepRecord to frame text) and the production WebSocket
// server and client in this process, server and client on threads of their own as they are in
// different processes in the product. Part 2 runs the real taskling attached to a real headless
// Chromium; the model is a loopback server in this process that answers at once and notes when
// each request arrived.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <filesystem>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/routers/task_frames.hpp"
#include "qm/net/server.hpp"
#include "qm/testing/child_process.hpp"
#include "qm/testing/headless_chromium.hpp"
#include "qm/testing/raw_http.hpp"
#include "qm/testing/run_loop.hpp"
#include "qm/testing/temp_dir.hpp"
#include "token_factory.hpp"

namespace {

namespace net = qm::net;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// Adding 0.5 rounds to the nearest rank: 15 values at 0.9 give 12.6 + 0.5 = 13.1, so element 13,
// and at 0.5 they give element 7. Needs at least one value.
double percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1) + 0.5)];
}

// Base64 text of `bytes` random bytes: a screenshot does not compress, nor does this.
std::string screenshot_of(std::size_t bytes) {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 random(42);
  // Base64 turns each started group of 3 bytes into 4 characters: 307200 bytes give 102400 groups
  // and 409600 characters. The fixed seed above makes the text the same in every run.
  std::string text((bytes + 2) / 3 * 4, 'A');
  // The remainder by 64 keeps the index on the 64 letters and off the array's closing null
  // character.
  for (char& c : text) c = alphabet[random() % 64];
  return text;
}

// A server on its own thread, as taskling runs in its own process.
class ServerThread {
 public:
  // Listening and starting happen on the calling thread before the loop's thread exists, so
  // nothing else touches server_ during the set-up.
  explicit ServerThread(std::shared_ptr<net::Application> app) : server_(context_, {}, std::move(app)) {
    server_.listen();
    server_.start();
    thread_ = std::thread([this] { context_.run(); });
  }
  ~ServerThread() {
    // The stop is posted so that it runs on the loop's own thread and not beside its handlers.
    // context_.stop() then makes run() return even with work pending, and the join must finish
    // before the members are destroyed.
    net::asio::post(context_, [this] { server_.stop(); context_.stop(); });
    thread_.join();
  }
  [[nodiscard]] int port() const { return server_.port(); }

 private:
  net::asio::io_context context_;
  // Declared after context_, which it is constructed with, so it is also destroyed before it.
  net::Server server_;
  std::thread thread_;
};

void bench_step_frames() {
  constexpr int frames = 300;
  taskling::StepRecord step;
  step.step_number = 7;
  step.action = "Click element 12";
  step.thought = taskling::StepThought{"The form is filled in; now submit it.", "Success", "Filled name and email",
                                       "Submit the form"};
  step.url = "https://example.test/signup";
  step.screenshot_b64 = screenshot_of(300 * 1024);
  step.timestamp = 1741076127.25;

  // The service's own cost per frame: building and serialising it.
  const auto framing_start = Clock::now();
  std::size_t frame_bytes = 0;
  // The size of the last frame is kept for the KB and MB/s figures. Later frames differ from it
  // only by the digits of their step number.
  for (int i = 0; i < frames; ++i) frame_bytes = taskling::frame_text(taskling::step_frame(step)).size();
  const double framing_ms = ms_between(framing_start, Clock::now()) / frames;

  auto app = std::make_shared<net::Application>();
  // step is captured by reference and changed on the server's thread. That works because this
  // thread leaves it alone once the server runs, and server, declared later, joins its thread
  // before step goes away.
  app->router().add_websocket("/ws", [&step](const net::Request&, net::WebSocket socket) -> net::awaitable<void> {
    // No frame is sent until the client's first message, which it sends after starting its clock,
    // so no frame escapes the measurement.
    if (!co_await socket.read()) co_return;  // the client's start
    for (int i = 0; i < frames; ++i) {
      step.step_number = i + 1;
      co_await socket.send_text(taskling::frame_text(taskling::step_frame(step)));
    }
    // Closing is what ends the client's read loop, which has no frame count of its own.
    co_await socket.close();
  });
  ServerThread server(app);

  net::asio::io_context client_context;
  net::WebSocket client =
      qm::testing::run_loop(client_context, net::connect_websocket("ws://127.0.0.1:" + std::to_string(server.port()) + "/ws"));
  int received = 0;
  const auto started = Clock::now();
  // The lambda is a temporary, but it lives until the end of the full expression. run_loop
  // finishes the coroutine within it, so the captures stay valid.
  qm::testing::run_loop(client_context, [&]() -> net::awaitable<void> {
    co_await client.send_text("{\"type\":\"run_task\",\"task\":\"x\"}");
    while (auto message = co_await client.read()) {
      // The client reads every frame as JSON, as the interface does.
      const json frame = json::parse(message->data);
      if (frame.at("type") == "step") ++received;
    }
  }());
  const double seconds = ms_between(started, Clock::now()) / 1000.0;
  // The rates use the number of step frames that really arrived, not the 300 intended. A KB here
  // is 1024 bytes and an MB is a million.
  std::printf("step frames with a 300 KB screenshot (frame %.0f KB) to a client that parses them: %d frames in %.2f s = "
              "%.0f frames/s, %.0f MB/s\n",
              static_cast<double>(frame_bytes) / 1024.0, received, seconds, received / seconds,
              static_cast<double>(frame_bytes) * received / seconds / 1e6);
  std::printf("  of which building and serialising one frame in the service: %.2f ms\n", framing_ms);
}

// The wall-clock time of a taskling log line ("2026-12-15 08:51:25,241 [..."), local time.
std::optional<std::chrono::system_clock::time_point> logged_at(const std::string& line) {
  std::tm fields{};
  int millis = 0;
  // All seven numbers must be read, or the line counts as having no time. %d reads decimal, so a
  // leading zero as in "08" does no harm.
  if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d,%d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday,
                  &fields.tm_hour, &fields.tm_min, &fields.tm_sec, &millis) != 7) {
    return std::nullopt;
  }
  // std::tm counts years from 1900 and months from 0: 2026-12 becomes 126 and 11.
  fields.tm_year -= 1900;
  fields.tm_mon -= 1;
  // A negative value lets mktime work out whether daylight saving time applied, which the log line
  // does not say.
  fields.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&fields)) + std::chrono::milliseconds(millis);
}

// The `number`-th (from 0) line of taskling's standard error that contains `text`, read as far as
// needed.
std::optional<std::string> nth_logged_line(qm::testing::ChildProcess& process, std::string_view text,
                                           std::size_t number) {
  // At most 100 tries of up to 50 ms each, so about 5 seconds before giving up. Each try counts
  // again from the first line.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::size_t seen = 0;
    for (const std::string& line : process.lines(qm::testing::Stream::err)) {
      // seen goes up only on lines that contain the text, because && skips the second half
      // otherwise. For number 1 the first match compares 0 with 1 and the second match is
      // returned.
      if (line.find(text) != std::string::npos && seen++ == number) return line;
    }
    // The awaited byte is not expected in the log. The call serves to go on taking in output for
    // up to 50 ms before the lines are searched again.
    process.wait_for_line(qm::testing::Stream::err, "\x01", std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// The model: answers every agent step at once with "done", noting each request's arrival.
class InstantModel {
 public:
  InstantModel() {
    auto app = std::make_shared<net::Application>();
    app->router().add("POST", "/v1/chat/completions", [this](net::Request&) -> net::awaitable<net::Response> {
      {
        // The handler runs on the server's thread while last_arrival() is called from the
        // benchmark's, so both take the lock. It is released before the reply is built.
        std::lock_guard lock(mutex_);
        arrivals_.push_back(Clock::now());
      }
      // The extra braces around "done" make action an array holding one object. The whole step
      // then travels as JSON text inside the reply's content string.
      const json step = {{"thinking", "Nothing to do"}, {"evaluation_previous_goal", ""}, {"memory", ""},
                         {"next_goal", "Finish"}, {"action", {{{"done", {{"text", "Done."}, {"success", true}}}}}}};
      const json reply = {{"choices", {{{"message", {{"role", "assistant"}, {"content", step.dump()}}}, {"finish_reason", "stop"}}}}};
      co_return net::Response::json(200, reply.dump());
    });
    server_ = std::make_unique<ServerThread>(app);
  }
  [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }
  // Call it only after a request has arrived, as the list must not be empty. Since the first
  // answer is already "done", the newest arrival after a run is taken as that run's request.
  [[nodiscard]] Clock::time_point last_arrival() {
    std::lock_guard lock(mutex_);
    return arrivals_.back();
  }

 private:
  std::mutex mutex_;
  std::vector<Clock::time_point> arrivals_;
  // Declared last and so destroyed first: its thread is joined while the mutex and the list that
  // the handler uses still exist.
  std::unique_ptr<ServerThread> server_;
};

int bench_first_step(const std::string& build_folder) {
  const char* runs_setting = std::getenv("QM_BENCH_RUNS");
  // atoi gives 0 for text that is not a number, and max raises that and negative values to 1, so
  // the lists below are never empty.
  const int runs = runs_setting ? std::max(1, std::atoi(runs_setting)) : 15;
  constexpr std::string_view secret = "bench-secret";

  qm::testing::TempDir config_home;
  // Chromium's data folder lies at "chromium" under the folder that taskling gets as
  // XDG_CONFIG_HOME, the usual place for it on Linux.
  qm::testing::HeadlessChromium browser({.user_data_dir = config_home.path() / "chromium",
                                         .urls = {"data:text/html,<title>Users tab</title><p>mine</p>"}});
  InstantModel model;
  qm::testing::TempDir resources;
  qm::testing::Environment environment = qm::testing::Environment::current();
  // Values inherited from the caller's shell would otherwise reach taskling and could change what
  // is measured.
  for (const char* name : {"HOST", "CHROME_PROFILE", "QUILLOMARK_PARENT_PID", "ANTHROPIC_API_KEY"}) environment.unset(name);
  const int port = qm::testing::free_tcp_port();
  environment.set("TASKLING_RESOURCE_DIR", resources.path().string())
      .set("WEBSOCKET_PORT", std::to_string(port))
      .set("SUPABASE_JWT_SECRET", std::string(secret))
      .set("RAILWAY_PROXY_URL", model.url())
      .set("XDG_CONFIG_HOME", config_home.path().string());
  qm::testing::ChildProcess taskling({build_folder + "/backend/taskling"}, environment);
  if (!taskling.wait_for_line(qm::testing::Stream::err, "Application startup complete")) {
    std::fprintf(stderr, "taskling did not get ready:\n%s", taskling.transcript().c_str());
    return 1;
  }
  const std::string token = taskling::testing::valid_token(secret);
  const auto attached = qm::testing::http_request(port, "POST", "/chrome/connect",
                                                  {"Authorization: Bearer " + token, "Content-Type: application/json"},
                                                  R"({"mode":"attach"})");
  if (!attached || attached->status != 200) {
    std::fprintf(stderr, "taskling did not attach to the browser:\n%s", taskling.transcript().c_str());
    return 1;
  }

  net::asio::io_context context;
  net::WebSocket socket = qm::testing::run_loop(
      context, net::connect_websocket("ws://127.0.0.1:" + std::to_string(port) + "/ws?token=" + token));
  std::vector<double> total, before_model, after_model, preparing;
  // Makes runs + 1 passes over one connection, the first as a warm-up. The pass number also
  // selects the matching "Agent started" line, so each pass must start one agent.
  for (int run = 0; run <= runs; ++run) {
    const auto sent = Clock::now();
    // The wall clock is read as well because taskling's log carries wall-clock times, which cannot
    // be compared with the steady clock.
    const auto sent_wall = std::chrono::system_clock::now();
    // The default value stands for "no step yet". It makes only the first step frame count and
    // shows afterwards whether one came.
    Clock::time_point stepped;
    qm::testing::run_loop(context, [&]() -> net::awaitable<void> {
      co_await socket.send_text(R"({"type":"run_task","task":"Say done","force_browser":true})");
      while (auto message = co_await socket.read()) {
        const json frame = json::parse(message->data);
        if (frame.at("type") == "step" && stepped == Clock::time_point{}) stepped = Clock::now();
        // Reading on to the run's last frame keeps leftovers out of the next pass, which would
        // take an old step for its own.
        if (frame.at("type") == "done" || frame.at("type") == "error") co_return;
      }
    }());
    if (stepped == Clock::time_point{}) {
      std::fprintf(stderr, "the run sent no step:\n%s", taskling.transcript().c_str());
      return 1;
    }
    const auto agent_started = nth_logged_line(taskling, "Agent started", static_cast<std::size_t>(run));
    const auto agent_started_at = agent_started ? logged_at(*agent_started) : std::nullopt;
    if (!agent_started_at) {
      std::fprintf(stderr, "taskling logged no agent start for run %d:\n%s", run, taskling.transcript().c_str());
      return 1;
    }
    // The skip comes before the first push, so the four lists stay equally long and an index means
    // the same run in each.
    if (run == 0) continue;  // the first run warms the browser's caches
    preparing.push_back(std::chrono::duration<double, std::milli>(*agent_started_at - sent_wall).count());
    const auto modelled = model.last_arrival();
    // The two parts add up to the total within a run: sent at 0, model asked at 80 and step at 95
    // give 95 = 80 + 15.
    total.push_back(ms_between(sent, stepped));
    before_model.push_back(ms_between(sent, modelled));
    after_model.push_back(ms_between(modelled, stepped));
  }
  std::printf("run_task to the first step frame, model answering at once, %d runs: median %.1f ms (p90 %.1f ms)\n",
              runs, percentile(total, 0.5), percentile(total, 0.9));
  std::printf("  run_task to the model's request: median %.1f ms, of which\n", percentile(before_model, 0.5));
  std::printf("    run_task to the agent's start (socket, routing, browser check, agent tab, tab-switch override, "
              "adapter, agent; from taskling's log, to the millisecond): median %.0f ms\n",
              percentile(preparing, 0.5));
  std::vector<double> reading;
  // Subtracted run by run before the median is taken: 80 ms to the request less 30 ms of preparing
  // leaves 50 ms. Medians of the parts need not add up to the median of the whole.
  for (std::size_t i = 0; i < before_model.size(); ++i) reading.push_back(before_model[i] - preparing[i]);
  std::printf("    agent's start to the model's request (page state and screenshot of the background tab, prompt): "
              "median %.0f ms\n",
              percentile(reading, 0.5));
  std::printf("  model's request to the step frame at the client (model call on loopback, done action, page marks, "
              "step record, frame): median %.1f ms\n",
              percentile(after_model, 0.5));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: task_socket_bench <build folder>\n");
    return 2;
  }
  // Its server thread is joined before it returns, so part 1 puts no load on the timings of part
  // 2.
  bench_step_frames();
  return bench_first_step(argv[1]);
}
