/*
 * Serves the files of the test pages folder from a background thread that runs its own event loop.
 * One middleware answers every request: it maps the path to a file, reads it afresh, fills in the
 * origin placeholders and picks the content type from the extension. The constructor listens
 * before it starts the thread, so the port is known once it returns. The destructor stops the loop
 * and joins the thread before the shared state goes.
 */
#include "qm/testing/page_server.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "qm/net/server.hpp"

namespace qm::testing {

namespace {

std::string content_type(const std::filesystem::path& path) {
  const auto extension = path.extension().string();
  if (extension == ".html") return "text/html; charset=utf-8";
  if (extension == ".js") return "text/javascript; charset=utf-8";
  if (extension == ".css") return "text/css; charset=utf-8";
  if (extension == ".png") return "image/png";
  return "application/octet-stream";
}

void replace_all(std::string& text, std::string_view from, const std::string& to) {
  // The search resumes after the inserted text, so a replacement that contains the placeholder
  // cannot loop forever.
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

struct PageServer::Impl {
  // Declared first and so destroyed last, since the server is built on it.
  net::asio::io_context context;
  std::unique_ptr<net::Server> server;
  std::thread thread;
};

PageServer::PageServer() : impl_(std::make_unique<Impl>()) {
  auto application = std::make_shared<net::Application>();
  const std::filesystem::path root = QM_TEST_PAGES_DIR;
  Impl* impl = impl_.get();
  // Every path is a file of the site folder; the router would need one route per page.
  application->use([root, impl](net::Request& request, const net::Next&) -> net::awaitable<net::Response> {
    const std::string name = net::percent_decode(request.path, false);
    const std::filesystem::path relative = std::filesystem::path(name).relative_path().lexically_normal();
    // Normalising resolves the dots before the check: "/a/../b.html" becomes "b.html" and is
    // served, "/a/../../x" becomes "../x" and gets 404. "/" leaves an empty path, so there is no
    // index page.
    if (relative.empty() || relative.string().starts_with("..")) co_return net::Response::text(404, "not found");
    const auto file = root / relative;
    std::ifstream in(file, std::ios::binary);
    if (!in) co_return net::Response::text(404, "not found");
    std::ostringstream body;
    body << in.rdbuf();
    std::string text = body.str();
    // Read at request time, because the server does not exist yet when this lambda is created.
    const std::string port = std::to_string(impl->server->port());
    replace_all(text, "{{OTHER_ORIGIN}}", "http://localhost:" + port);
    replace_all(text, "{{ORIGIN}}", "http://127.0.0.1:" + port);
    co_return net::Response::text(200, std::move(text), content_type(file));
  });
  impl_->server = std::make_unique<net::Server>(impl_->context, net::ServerOptions{}, application);
  // A failure to listen throws here, while no thread is running that would have to be joined.
  impl_->server->listen();
  impl_->server->start();
  impl_->thread = std::thread([impl] { impl->context.run(); });
}

PageServer::~PageServer() {
  impl_->context.stop();
  // The join must come before impl_ is destroyed: the handler uses it through a raw pointer, and
  // destroying a joinable std::thread terminates the program.
  impl_->thread.join();
}

std::uint16_t PageServer::port() const { return impl_->server->port(); }

std::string PageServer::url(std::string_view page) const {
  return "http://127.0.0.1:" + std::to_string(port()) + "/" + std::string(page);
}

std::string PageServer::other_origin_url(std::string_view page) const {
  return "http://localhost:" + std::to_string(port()) + "/" + std::string(page);
}

}  // namespace qm::testing
