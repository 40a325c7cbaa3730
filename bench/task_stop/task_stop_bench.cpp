// How quickly a browser run stops while the model holds its answer for 60 seconds, against the
// real taskling attached to a real headless Chromium (the user's browser), the model scripted in
// fake-services:
//  1. "kill" to the end of the run: the "killed" frame, the agent's tab closed and the connection
//     free for its next task (median of QM_BENCH_RUNS runs, default 15; goal under 500 ms);
//  2. SIGTERM to the end of the process, the agent's tab closed (median of 5; goal under 3 s).
//   task_stop_bench [build folder]   (the taskling of this benchmark's own build is measured)

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "qm/fakes/fake_services_client.hpp"
#include "qm/testing/headless_chromium.hpp"
#include "qm/testing/raw_http.hpp"
#include "qm/testing/temp_dir.hpp"
#include "task_socket_client.hpp"
#include "taskling_fixture.hpp"
#include "token_factory.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr std::string_view secret = "task-stop-bench-secret";
constexpr int sigterm_runs = 5;

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The user's browser, the scripted model and a taskling attached to the browser.
class Stage {
 public:
  Stage()
      : browser_({.user_data_dir = config_home_.path() / "chromium",
                  .urls = {"data:text/html,<title>Users tab</title><p>mine</p>"}}),
        tabs_at_rest_(tab_count()) {}

  std::unique_ptr<taskling::testing::Taskling> start_taskling() {
    auto taskling = taskling::testing::Taskling::start_ready({{},
                                                              {{"SUPABASE_JWT_SECRET", std::string(secret)},
                                                               {"RAILWAY_PROXY_URL", fakes_.base_url()},
                                                               {"ANTHROPIC_API_KEY", ""},
                                                               {"XDG_CONFIG_HOME", config_home_.path().string()}}});
    const auto attached = qm::testing::http_request(
        taskling->port(), "POST", "/chrome/connect",
        {"Authorization: Bearer " + taskling::testing::valid_token(secret), "Content-Type: application/json"},
        R"({"mode":"attach"})");
    if (!attached || attached->status != 200) {
      throw std::runtime_error("taskling did not attach to the browser:\n" + taskling->process().transcript());
    }
    return taskling;
  }

  static taskling::testing::TaskSocketClient connect(const taskling::testing::Taskling& taskling) {
    return {taskling.port(), "/ws?token=" + taskling::testing::valid_token(secret)};
  }

  // Starts a browser run whose first model call is held for 60 s, and returns once that call has
  // reached the model: the agent's tab is open and the run waits.
  void start_held_run(taskling::testing::TaskSocketClient& client) {
    const json step = {{"thinking", "Hmm"}, {"evaluation_previous_goal", ""}, {"memory", ""}, {"next_goal", "Think"},
                       {"action", {{{"wait", {{"seconds", 0}}}}}}};
    qm::fakes::Reply held = qm::fakes::Reply::json(
        {{"choices", {{{"message", {{"role", "assistant"}, {"content", step.dump()}}}, {"finish_reason", "stop"}}}}});
    held.delay = 60s;
    fakes_.script("proxy", held);
    client.send({{"type", "run_task"}, {"task", "Think for a minute"}, {"force_browser", true}});
    ++model_calls_;
    const auto limit = Clock::now() + 30s;
    while (fakes_.requests("proxy").size() < model_calls_) {
      if (Clock::now() > limit) throw std::runtime_error("the run never asked the model");
      std::this_thread::sleep_for(5ms);
    }
    if (tab_count() != tabs_at_rest_ + 1) throw std::runtime_error("the agent's tab is not open");
  }

  void wait_for_agent_tab_closed() const {
    const auto limit = Clock::now() + 10s;
    while (tab_count() != tabs_at_rest_) {
      if (Clock::now() > limit) throw std::runtime_error("the agent's tab was never closed");
      std::this_thread::sleep_for(2ms);
    }
  }

 private:
  [[nodiscard]] std::size_t tab_count() const {
    const auto listed = qm::testing::http_request(browser_.port(), "GET", "/json/list");
    if (!listed || listed->status != 200) throw std::runtime_error("the browser does not list its tabs");
    const json targets = json::parse(listed->body);
    return static_cast<std::size_t>(
        std::count_if(targets.begin(), targets.end(), [](const json& target) { return target.value("type", "") == "page"; }));
  }

  qm::testing::TempDir config_home_;
  qm::fakes::FakeServicesProcess fakes_;
  qm::testing::HeadlessChromium browser_;
  std::size_t tabs_at_rest_;
  std::size_t model_calls_ = 0;
};

void bench_kill(Stage& stage, int runs) {
  const auto taskling = stage.start_taskling();
  auto client = Stage::connect(*taskling);
  std::vector<double> killed_ms, ended_ms;
  for (int run = 0; run <= runs; ++run) {
    stage.start_held_run(client);
    const auto sent = Clock::now();
    client.send({{"type", "kill"}});
    Clock::time_point killed{};
    while (true) {
      const json frame = client.frame();
      if (frame.at("type") == "killed") killed = Clock::now();
      if (frame.at("type") == "error") throw std::runtime_error("the run failed: " + frame.dump());
      if (frame.at("type") == "done") break;
    }
    // The run closes its tab before "done", and the next run_task, sent at once, must be taken;
    // the browser lists the tab a moment longer.
    stage.wait_for_agent_tab_closed();
    const auto ended = Clock::now();
    if (killed == Clock::time_point{}) throw std::runtime_error("no \"killed\" frame");
    if (run == 0) continue;  // the first run warms the browser's caches
    killed_ms.push_back(ms_between(sent, killed));
    ended_ms.push_back(ms_between(sent, ended));
  }
  std::printf("\"kill\" while the model holds its answer for 60 s, %d runs:\n", runs);
  std::printf("  to the \"killed\" frame: median %.1f ms\n", median(killed_ms));
  std::printf("  to the run's end (agent tab closed, \"done\", connection free): median %.1f ms, max %.1f ms "
              "(goal: under 500 ms)\n",
              median(ended_ms), *std::max_element(ended_ms.begin(), ended_ms.end()));
}

void bench_sigterm(Stage& stage) {
  std::vector<double> gone_ms;
  for (int run = 0; run < sigterm_runs; ++run) {
    const auto taskling = stage.start_taskling();
    auto client = Stage::connect(*taskling);
    stage.start_held_run(client);
    const auto sent = Clock::now();
    taskling->process().send_signal(SIGTERM);
    if (!taskling->process().wait_for_exit(30s)) throw std::runtime_error("taskling did not end after SIGTERM");
    stage.wait_for_agent_tab_closed();
    gone_ms.push_back(ms_between(sent, Clock::now()));
  }
  std::printf("SIGTERM during a run while the model holds its answer, %d runs: process gone with the agent's tab "
              "closed: median %.0f ms, max %.0f ms (goal: under 3000 ms)\n",
              sigterm_runs, median(gone_ms), *std::max_element(gone_ms.begin(), gone_ms.end()));
}

}  // namespace

int main() {
  const char* runs_setting = std::getenv("QM_BENCH_RUNS");
  const int runs = runs_setting ? std::max(1, std::atoi(runs_setting)) : 15;
  try {
    Stage stage;
    bench_kill(stage, runs);
    bench_sigterm(stage);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "task_stop_bench: %s\n", failure.what());
    return 1;
  }
  return 0;
}
