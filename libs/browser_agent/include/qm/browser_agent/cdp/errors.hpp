#pragma once
// How a DevTools command can fail. Every failure names the command, so a caller several layers up
// can still tell which call went wrong.

#include <stdexcept>
#include <string>

namespace qm::browser_agent::cdp {

class CdpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A DevTools endpoint that did not answer within the time limit. On the loopback interface that
// means a browser that is there but busy (a browser that is gone refuses at once), so callers
// deciding whether a browser is gone treat this apart from other failures.
class EndpointTimeout : public CdpError {
 public:
  using CdpError::CdpError;
};

// The browser answered the command with an error object.
class CommandError : public CdpError {
 public:
  CommandError(const std::string& method, int code, const std::string& message)
      : CdpError("DevTools command " + method + " failed: " + message + " (code " + std::to_string(code) + ")"),
        code_(code),
        browser_message_(message) {}
  [[nodiscard]] int code() const { return code_; }
  [[nodiscard]] const std::string& browser_message() const { return browser_message_; }

 private:
  int code_;
  std::string browser_message_;
};

// No answer arrived within the command's time limit. The connection stays usable; a late answer
// is dropped.
class CommandTimeout : public CdpError {
 public:
  using CdpError::CdpError;
};

// The connection to the browser is gone (the browser quit, crashed or was killed, or the
// connection was closed): every command waiting on it fails at once with this.
class ConnectionClosed : public CdpError {
 public:
  using CdpError::CdpError;
};

// The target session a command was sent to ended (its tab closed or crashed) before answering.
class SessionDetached : public CdpError {
 public:
  using CdpError::CdpError;
};

}  // namespace qm::browser_agent::cdp
