#pragma once
// The process-wide objects that routes and start/stop work share: one of each per process,
// created before serving and outliving the event loop.

#include "app/config.hpp"
#include "app/services/chrome_manager.hpp"
#include "app/services/run_registry.hpp"

namespace taskling {

struct Dependencies {
  const Config& config;
  ChromeManager& chrome_manager;
  RunRegistry& runs;
};

}  // namespace taskling
