/*
 * Assembles the HTTP application and runs it until a termination signal. serve binds the port,
 * does the start work and only then starts the server, so a port in use is reported before the
 * start work begins. One io_context carries the server and shut_down_on_signal, which stops the
 * server, awaits the stop work and stops the context; that makes run() return and serve end with
 * 0.
 */
#include "app/main.hpp"

#include <unistd.h>

#include <csignal>
#include <exception>

#include "app/lifespan.hpp"
#include "app/middleware/auth.hpp"
#include "app/middleware/cors.hpp"
#include "app/middleware/json_body.hpp"
#include "app/openapi.hpp"
#include "app/routers/agent.hpp"
#include "app/routers/chrome.hpp"
#include "app/routers/docs.hpp"
#include "app/routers/health.hpp"
#include "app/termination_signals.hpp"
#include "qm/log.hpp"

namespace taskling {
namespace {

namespace net = qm::net;

const qm::log::Logger log{"app.main"};

constexpr std::string_view api_version = "0.1.0";
constexpr std::size_t body_limit = 1024 * 1024;  // request bodies are small JSON objects

net::awaitable<void> shut_down_on_signal(net::asio::io_context& context, TerminationSignals& signals,
                                         net::Server& server, Lifespan& lifespan) {
  const int number = co_await signals.wait();
  log.info("Shutting down (%s)", number == SIGINT ? "SIGINT" : "SIGTERM");
  server.stop();
  co_await lifespan.shutdown();
  log.info("Application shutdown complete.");
  // A task still waiting on the model or the browser must not keep the process alive.
  context.stop();
}

}  // namespace

// The cross-origin layer goes in ahead of authentication: a browser's preflight carries no
// Authorization header and would otherwise get a 401. The authentication layer keeps pointers to
// the config and to this router, so the config must outlive the application.
std::shared_ptr<net::Application> create_app(const Dependencies& dependencies) {
  auto app = std::make_shared<net::Application>();
  app->use(allow_any_origin);
  app->set_server_answer_headers(any_origin_headers());
  app->use(JWTAuthMiddleware(dependencies.config, app->router()));
  app->use(require_json_body);

  ApiDescription api{std::string(application_title), std::string(api_version)};
  add_health_routes(app->router(), api, dependencies.chrome_manager);
  add_chrome_routes(app->router(), api, dependencies.chrome_manager);
  add_agent_routes(app->router(), api, dependencies.config, dependencies.chrome_manager, dependencies.runs);
  // The docs come last so that they describe every route.
  add_docs_routes(app->router(), api);
  return app;
}

int serve(const Config& config) {
  log.info("Started server process [%d]", static_cast<int>(::getpid()));
  // Checked before the cast to 16 bits below, which would wrap: 65616 would silently become port
  // 80.
  if (config.port < 1 || config.port > 65535) {
    log.error("Cannot serve on port %lld: WEBSOCKET_PORT must be between 1 and 65535",
              static_cast<long long>(config.port));
    return 1;
  }
  ChromeManager chrome_manager([] { return detect_default_browser(); }, config.chrome_profile);
  RunRegistry runs;
  // Declared before the context and the server so that it outlives them: the authentication layer
  // points to its config.
  const Dependencies dependencies{config, chrome_manager, runs};

  net::asio::io_context context;
  TerminationSignals signals(context);
  net::ServerOptions options;
  options.host = config.host;
  options.port = static_cast<std::uint16_t>(config.port);
  options.body_limit = body_limit;
  net::Server server(context, options, create_app(dependencies));
  try {
    server.listen();
  } catch (const std::exception& failure) {
    log.error("Cannot serve on %s:%lld: %s", config.host, static_cast<long long>(config.port), failure.what());
    return 1;
  }

  Lifespan lifespan(context, config, chrome_manager, runs);
  log.info("Waiting for application startup.");
  try {
    // Only a StartupError becomes status 3; another exception leaves serve.
    lifespan.startup();
  } catch (const StartupError& failure) {
    log.error("Application startup failed: %s", failure.what());
    return 3;
  }
  server.start();
  log.info("Application startup complete.");
  log.info("Serving on http://%s:%d (press CTRL+C to quit)", config.host, static_cast<int>(server.port()));

  // An exception in the coroutine is thrown again from the completion handler, so it comes out of
  // context.run() and ends in status 1.
  net::asio::co_spawn(context, shut_down_on_signal(context, signals, server, lifespan),
                      [](std::exception_ptr failure) {
                        if (failure) std::rethrow_exception(failure);
                      });
  try {
    context.run();
  } catch (const std::exception& failure) {
    log.error("The service stopped on an unexpected error: %s", failure.what());
    return 1;
  }
  return 0;
}

}  // namespace taskling
