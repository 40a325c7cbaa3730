/*
 * Assembles a whole localbase and runs it until a signal arrives or PostgreSQL ends; a second
 * entry point prints the variables a client needs. Everything in run_instance() is a local
 * variable, and later objects use earlier ones by reference, so the order of declaration is also
 * the order of dependence. If a step throws, destructors undo the earlier steps in reverse, with
 * the folder lock released last. Work on the io_context begins only with context.run(), after the
 * setup is complete.
 */
#include "instance.hpp"

#include <cstdio>
#include <iostream>
#include <memory>

#include "auth/auth_routes.hpp"
#include "auth/auth_service.hpp"
#include "data_folder_lock.hpp"
#include "functions/function_gateway.hpp"
#include "functions/function_workers.hpp"
#include "http/gateway.hpp"
#include "mailbox/mailbox_routes.hpp"
#include "model_proxy/model_proxy.hpp"
#include "postgres/cluster.hpp"
#include "postgres/connection.hpp"
#include "postgres/schema_scripts.hpp"
#include "qm/log.hpp"
#include "qm/net/server.hpp"
#include "realtime/realtime_hub.hpp"
#include "rest/rest_service.hpp"
#include "rest/schema_cache.hpp"
#include "settings.hpp"
#include "storage/storage_service.hpp"
#include "termination_signals.hpp"

namespace localbase {
namespace {

namespace net = qm::net;
using namespace std::chrono_literals;

const qm::log::Logger logger("localbase");

// The address the server functions use to call back: this machine, whatever the public URL says.
std::string local_url(const std::string& host, std::uint16_t port) {
  const bool any = host == "0.0.0.0" || host == "::" || host.empty();
  const bool ipv6 = !any && host.find(':') != std::string::npos;
  return "http://" + (any ? std::string("127.0.0.1") : ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

int run_instance(const CommandLine& line) {
  // Taken before the settings are read and before PostgreSQL is touched, and held until the
  // function returns, after the cluster has stopped.
  DataFolderLock lock(line.data_dir);
  Settings settings = load_or_create_settings(line.data_dir);
  // The command line wins over the stored settings for this run; nothing here writes the change
  // back.
  if (line.host) settings.host = *line.host;
  if (line.port) settings.port = *line.port;

  // There is no separate start call: the connections opened next need the server to accept them by
  // the time this constructor returns.
  PostgresCluster cluster({.data_dir = line.data_dir,
                           .bin_dir = line.postgres_bin,
                           .tcp_port = settings.postgres_tcp_port,
                           .superuser_password = settings.postgres_password,
                           .system_user = settings.postgres_system_user,
                           .durable = settings.postgres_durable});
  // This connection and `requests` are each shared by several services below. A handler that left
  // a transaction or a role behind on one would affect the next user of it.
  PgConnection admin(cluster.conninfo("postgres"));
  update_schema(admin, line.supabase_dir);
  // Requests run on a connection that can do nothing but become the caller's API role.
  PgConnection requests(cluster.conninfo("authenticator"));
  // Read after update_schema(), or the REST service would work from tables as they were before the
  // scripts ran.
  const SchemaCache schema = SchemaCache::load(admin);

  AuthConfig auth_config{.jwt_secret = settings.jwt_secret,
                         .jwt_expiry = settings.jwt_expiry,
                         .email_link_expiry = settings.email_link_expiry,
                         .email_confirmation = settings.email_confirmation,
                         .redirects = RedirectPolicy(settings.site_url, settings.redirect_urls)};
  AuthService auth(admin, auth_config);
  RestService rest(requests, schema, settings.jwt_secret);
  // No process starts here. The environment is still empty, because it holds the server's address,
  // which is not known until listen().
  FunctionWorkers workers({.deno = line.deno,
                           .functions_dir = line.supabase_dir / "functions",
                           .cache_dir = line.data_dir / "cache" / "deno",
                           .log_dir = line.data_dir / "logs" / "functions"});
  FunctionGateway functions(workers, settings.jwt_secret);
  storage::StorageService storage(requests, admin, settings.jwt_secret, line.data_dir / "storage");
  realtime::RealtimeHub realtime(cluster.conninfo("postgres"), settings.jwt_secret);

  auto application = std::make_shared<net::Application>();
  // Layers run in the order they are added: failures outermost, then cross-origin headers, then
  // the key check, then the mounted services.
  application->use(unexpected_failures());
  application->use(cross_origin());
  application->set_server_answer_headers(cross_origin_headers());
  application->use(api_key_check(settings.anon_key, settings.service_role_key));
  // rest.handle() and storage.handle() return finished responses, so these lambdas only wrap them
  // as coroutines and run them without suspending. functions.handle() is a coroutine already and
  // is passed on.
  application->use(mount("/rest/v1/", [&rest](net::Request& request, std::string_view resource)
                                          -> net::awaitable<net::Response> { co_return rest.handle(request, resource); }));
  application->use(mount("/functions/v1/", [&functions](net::Request& request, std::string_view route) {
    return functions.handle(request, route);
  }));
  application->use(mount("/storage/v1/", [&storage](net::Request& request, std::string_view route)
                                             -> net::awaitable<net::Response> { co_return storage.handle(request, route); }));
  add_auth_routes(application->router(), auth);
  realtime::add_realtime_routes(application->router(), realtime);
  add_mailbox_routes(application->router(), admin);

  net::asio::io_context context;
  net::Server server(context, {.host = settings.host, .port = settings.port}, application);
  // With port 0 the system chooses a free port while binding, so server.port() and the URLs built
  // from it are usable only after this call.
  server.listen();
  const std::string url = settings.url_for_port(server.port());
  auth_config.public_url = url;
  // A worker copies this list when it is launched, so it must be set before the first function
  // call; a worker already running would not see a change.
  workers.set_environment({"SUPABASE_URL=" + local_url(settings.host, server.port()),
                           "SUPABASE_ANON_KEY=" + settings.anon_key,
                           "SUPABASE_SERVICE_ROLE_KEY=" + settings.service_role_key});
  // The model proxy answers only this machine, on a port of its own.
  net::Server model_proxy(context, {.host = "127.0.0.1", .port = settings.model_proxy_port},
                          model_proxy::model_proxy_application(
                              {.anthropic_base_url = settings.anthropic_base_url,
                               .api_key = model_proxy::settings_or_environment_key(settings.anthropic_api_key)}));
  model_proxy.listen();
  // Both servers hold their ports before either starts, so if the model proxy cannot listen and
  // throws, no request has been taken yet.
  server.start();
  model_proxy.start();
  realtime.start(context.get_executor());

  int exit_code = 0;
  TerminationSignals signals(context);
  // Runs inside the context, from whichever watcher below fires first. Stopping the context makes
  // context.run() return, and the slower stops of child processes follow after it. Cancelling the
  // signals ends the wait of the other watcher when PostgreSQL was the cause.
  const auto shut_down = [&] {
    server.stop();
    model_proxy.stop();
    realtime.stop();
    signals.cancel();
    context.stop();
  };
  // The two watchers capture locals by reference, which holds because this function stays in
  // context.run() while they run.
  net::asio::co_spawn(
      context,
      [&]() -> net::awaitable<void> {
        const int signal = co_await signals.wait();
        logger.info("Stopping on signal %d", signal);
        shut_down();
      },
      [](std::exception_ptr) {});
  // Looks every 500 ms. A normal shutdown stops the cluster only after context.run() has returned,
  // when this loop no longer runs, so it is not reported as an unexpected end. Exit code 1 lets
  // whoever started localbase tell the two cases apart.
  net::asio::co_spawn(
      context,
      [&]() -> net::awaitable<void> {
        while (cluster.running()) co_await net::sleep_for(500ms);
        logger.error("PostgreSQL ended unexpectedly; see %s", cluster.log_file().string());
        exit_code = 1;
        shut_down();
      },
      [](std::exception_ptr) {});

  logger.info("Serving the hosted API at %s (data folder %s)", url, line.data_dir.string());
  std::cout << "localbase model proxy at http://127.0.0.1:" << model_proxy.port() << "\n";
  // Printed once the ports are bound, so a program waiting for this line can connect at once.
  // std::endl also flushes the line above, which matters when the output is a pipe.
  std::cout << "localbase ready at " << url << " (mailbox: " << url << "/_mailbox)" << std::endl;
  context.run();

  // Workers go first because they call back into the API, which needs the database. Their entries
  // are reset, so the destructor finds nothing left to stop.
  workers.stop_all();
  cluster.stop();
  return exit_code;
}

// Takes no folder lock, so it also works while another localbase is using the folder. Of the
// command line it reads only data_dir.
int print_environment(const CommandLine& line) {
  const Settings settings = load_or_create_settings(line.data_dir);
  // Either a fixed port or a public URL is enough. With neither, a printed URL would be wrong at
  // the next start, so nothing is printed at all.
  if (settings.port == 0 && settings.public_url.empty()) {
    throw std::runtime_error("the settings choose a free port at every start (\"port\": 0), so the URL is not known "
                             "in advance; set \"port\" or \"public_url\" in " +
                             settings_path(line.data_dir).string());
  }
  std::cout << "SUPABASE_URL=" << settings.url_for_port(settings.port) << "\n"
            << "SUPABASE_ANON_KEY=" << settings.anon_key << "\n"
            << "SUPABASE_JWT_SECRET=" << settings.jwt_secret << "\n";
  // Port 0 means there is no fixed address to give; this variable is then left out and the others
  // still stand.
  if (settings.model_proxy_port != 0) {
    std::cout << "RAILWAY_PROXY_URL=http://127.0.0.1:" << settings.model_proxy_port << "\n";
  }
  std::cout << std::flush;
  return 0;
}

}  // namespace localbase
