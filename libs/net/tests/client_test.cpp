/*
 * Exercises the HTTP client against real peers on the loopback interface. Most tests start the
 * project's own server on a free port and run client and server on the same io_context, so both
 * make progress only while a test runs that context. The HTTPS test instead starts an openssl
 * process with a certificate made on the spot. Together they cover plain exchanges, large bodies,
 * the kinds of error a failed call reports, stopping a call, and certificate checks.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stop_token>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>

#include "loop.hpp"
#include "qm/net/client.hpp"
#include "qm/net/server.hpp"

namespace qm::net {
namespace {

using testing::run;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    application_->router().add("GET", "/slow", [](Request&) -> awaitable<Response> {
      // Far longer than the 300 ms limit of the time-out case, so that case can't be answered in
      // time.
      co_await sleep_for(std::chrono::seconds(3));
      co_return Response::text(200, "late");
    });
    application_->router().add("GET", "/big", [](Request&) -> awaitable<Response> {
      co_return Response::text(200, std::string(12 * 1024 * 1024, 'x'));
    });
    application_->router().add("PUT", "/echo", [](Request& request) -> awaitable<Response> {
      auto response = Response::text(201, request.body);
      // Sends the received content type back, so a test can see that its request header arrived.
      response.headers.set("X-Seen-Type", std::string(request.headers.get("content-type").value_or("")));
      co_return response;
    });
    // Port 0 lets the system choose a free port, which url() then asks the server for.
    server_ = std::make_unique<Server>(context_, ServerOptions{.port = 0}, application_);
    server_->listen();
    server_->start();
  }
  std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(server_->port()) + std::string(path);
  }

  // Declared first and so destroyed last: the server refers to this context and closes its sockets
  // on destruction.
  asio::io_context context_;
  std::shared_ptr<Application> application_ = std::make_shared<Application>();
  std::unique_ptr<Server> server_;
};

TEST_F(ClientTest, SendsMethodHeadersAndBodyAndReadsAnyStatus) {
  const auto response = run(context_, fetch({.method = "PUT",
                                             .url = url("/echo"),
                                             .headers = {{"Content-Type", "application/json"}},
                                             .body = R"({"a":1})"}));
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, R"({"a":1})");
  EXPECT_EQ(response.headers.get("x-seen-type"), "application/json");
  // An error status such as 404 is an ordinary response and does not throw.
  EXPECT_EQ(run(context_, fetch({.url = url("/nothing")})).status, 404);
}

TEST_F(ClientTest, ReadsBodiesLargerThanAnyDefaultLimit) {
  // 12 MiB exceeds the 8 MiB that Beast's parser allows a response body by default, so this passes
  // only if the client raises that limit.
  EXPECT_EQ(run(context_, fetch({.url = url("/big")})).body.size(), 12u * 1024 * 1024);
}

TEST_F(ClientTest, FailuresOfTheCallItselfAreHttpErrorsOfTheirKind) {
  struct Case {
    std::string name;
    ClientRequest request;
    HttpError::Kind kind;
  };
  // A port that was just free: nothing listens there.
  asio::ip::tcp::acceptor probe(context_, {asio::ip::make_address("127.0.0.1"), 0});
  // The port has to be read before closing, since a closed acceptor has no local endpoint.
  const auto closed_port = probe.local_endpoint().port();
  probe.close();
  const std::vector<Case> cases = {
      {"time limit", {.url = url("/slow"), .timeout = std::chrono::milliseconds(300)}, HttpError::Kind::timeout},
      {"refused", {.url = "http://127.0.0.1:" + std::to_string(closed_port) + "/"}, HttpError::Kind::connect},
      {"bad url", {.url = "not a url"}, HttpError::Kind::invalid_url},
      {"ws url", {.url = "ws://127.0.0.1/"}, HttpError::Kind::invalid_url},
  };
  for (const auto& c : cases) {
    try {
      run(context_, fetch(c.request));
      // Reached only if the call returned normally, which is a failure in these cases.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const HttpError& error) {
      EXPECT_EQ(error.kind(), c.kind) << c.name << ": " << error.what();
    }
  }
}

TEST_F(ClientTest, AStopEndsTheCallWhereverItWaitsAndSaysSo) {
  int arrivals = 0;
  application_->router().add("GET", "/held", [&arrivals](Request&) -> awaitable<Response> {
    // Counted before the wait, so a request that is stopped while held still shows as having
    // arrived.
    ++arrivals;
    co_await sleep_for(std::chrono::seconds(60));
    co_return Response::text(200, "too late");
  });
  struct Case {
    std::string name;
    std::optional<std::chrono::milliseconds> stop_after;  // none: stopped before the call
    int arrivals;
  };
  const std::vector<Case> cases = {
      {"stopped before the call: nothing is sent", std::nullopt, 0},
      {"stopped while the answer is held back", std::chrono::milliseconds(200), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    arrivals = 0;
    std::stop_source stop;
    if (c.stop_after) {
      // Runs beside the fetch on the same context and requests the stop after 200 ms, when the
      // request is already waiting in the handler.
      asio::co_spawn(
          context_,
          [&stop, after = *c.stop_after]() -> awaitable<void> {
            co_await sleep_for(after);
            stop.request_stop();
          },
          asio::detached);
    } else {
      // The token is already stopped when the call begins, so the handler must not be reached and
      // the count stays 0.
      stop.request_stop();
    }
    // Without the stop the call would end only at its 30-second time limit, as a time-out.
    try {
      run(context_, fetch({.url = url("/held"), .stop = stop.get_token()}));
      ADD_FAILURE() << "no error";
    } catch (const HttpError& error) {
      // The kind tells a deliberate stop from a time-out, which would also end the call early.
      EXPECT_EQ(error.kind(), HttpError::Kind::stopped) << error.what();
      EXPECT_EQ(std::string(error.what()), "Request to " + url("/held") + " was stopped");
    }
    EXPECT_EQ(arrivals, c.arrivals);
  }
}

// A real TLS peer: `openssl s_server -www` with a certificate made for "localhost".
class TlsPeer {
 public:
  TlsPeer() {
    // The process id in the name keeps test processes that run at the same time apart.
    dir_ = std::filesystem::temp_directory_path() / ("qm-tls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    const std::string make_cert = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                                  "-addext subjectAltName=DNS:localhost -keyout '" + (dir_ / "key.pem").string() +
                                  "' -out '" + (dir_ / "cert.pem").string() + "' 2>/dev/null";
    if (std::system(make_cert.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
    asio::io_context context;
    // Binding to port 0 finds a free port for s_server, which gets the number on its command line.
    // The probe is closed so that the child can bind it.
    asio::ip::tcp::acceptor probe(context, {asio::ip::make_address("127.0.0.1"), 0});
    port_ = probe.local_endpoint().port();
    probe.close();
    pid_ = ::fork();
    // The child replaces itself with openssl. If that fails it leaves through _exit, so it does
    // not run the parent's test code or exit handlers.
    if (pid_ == 0) {
      const std::string cert = (dir_ / "cert.pem").string(), key = (dir_ / "key.pem").string();
      const std::string accept = "127.0.0.1:" + std::to_string(port_);
      ::execlp("openssl", "openssl", "s_server", "-quiet", "-www", "-accept", accept.c_str(), "-cert", cert.c_str(),
               "-key", key.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~TlsPeer() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // The child has been waited for by now, so it no longer uses the certificate files.
    std::filesystem::remove_all(dir_);
  }
  [[nodiscard]] std::uint16_t port() const { return port_; }
  [[nodiscard]] std::string cert() const { return (dir_ / "cert.pem").string(); }

 private:
  std::filesystem::path dir_;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

TEST(HttpsClient, VerifiesTheCertificateAndTheHostName) {
  TlsPeer peer;
  // The client's trust store is read once per process, so the test certificate is trusted here.
  ::setenv("SSL_CERT_FILE", peer.cert().c_str(), 1);
  asio::io_context context;
  const std::string base = ":" + std::to_string(peer.port()) + "/";
  ClientResponse response;
  // 50 attempts with 100 ms between them give the server about five seconds to come up.
  for (int attempt = 0; attempt < 50; ++attempt) {  // s_server needs a moment to listen
    try {
      response = run(context, fetch({.url = "https://localhost" + base}));
      break;
    } catch (const HttpError& error) {
      // Only a failed connection means the server is not listening yet; a TLS error, for example,
      // is a real result and fails the test.
      if (error.kind() != HttpError::Kind::connect) throw;
      run(context, sleep_for(std::chrono::milliseconds(100)));
    }
  }
  EXPECT_EQ(response.status, 200);
  // Same server, but the name asked for is not on its certificate.
  try {
    // The certificate names only "localhost". It is trusted, so the refusal here comes from the
    // host name check.
    run(context, fetch({.url = "https://127.0.0.1" + base}));
    ADD_FAILURE() << "a certificate for another name was accepted";
  } catch (const HttpError& error) {
    EXPECT_EQ(error.kind(), HttpError::Kind::tls) << error.what();
  }
}

}  // namespace
}  // namespace qm::net
