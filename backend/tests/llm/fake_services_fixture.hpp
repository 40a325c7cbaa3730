#pragma once
// Tests of the outside calls: a real fake-services process, its address in the environment
// variables the code reads, and a loop to run the calls on.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "qm/fakes/fake_services_client.hpp"
#include "qm/net/client.hpp"
#include "qm/testing/run_loop.hpp"

namespace taskling::testing {

// Sets environment variables for one test and puts the old values back afterwards.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

  void set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
  }

 private:
  void remember(const std::string& name) {
    if (saved_.contains(name)) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

class FakeServicesTest : public ::testing::Test {
 protected:
  FakeServicesTest() {
    // Nothing may reach a real service, whatever the machine's environment holds.
    environment_.set("ANTHROPIC_BASE_URL", fakes_.base_url());
    environment_.set("TAVILY_BASE_URL", fakes_.base_url());
    environment_.set("DUCKDUCKGO_BASE_URL", fakes_.base_url());
    environment_.unset("ANTHROPIC_API_KEY");
    environment_.unset("TAVILY_API_KEY");
  }

  template <class T>
  T run(qm::net::awaitable<T> task) {
    return qm::testing::run_loop(context_, std::move(task));
  }

  qm::fakes::FakeServicesProcess fakes_;
  ScopedEnvironment environment_;
  qm::net::asio::io_context context_;
};

}  // namespace taskling::testing
