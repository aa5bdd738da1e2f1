#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/models.hpp"
#include "platform/console.hpp"
#include "platform/environment.hpp"
#include "setup/logger.hpp"
#include "setup/service_client.hpp"

namespace quorvanta {

// What the setup flow talks to; the process uses the real ones, tests pass fakes.
struct SetupServices {
    Console* console = nullptr;
    std::function<std::unique_ptr<Logger>()> createLogger;
    std::function<std::unique_ptr<ServiceClient>(const std::string& endpoint,
                                                 const std::string& key)>
        createServiceClient;
    std::function<void(const std::string& endpoint, const std::string& key,
                       const ModelList& models)>
        configureOpenCode;
    std::function<void(const std::string& endpoint, const std::string& key, const ModelList& models,
                       const QuorvantaModel& chosen)>
        configureCodex;
};

// The built-in service endpoint, set at build time.
inline constexpr const char* kDefaultEndpoint = QUORVANTA_DEFAULT_ENDPOINT;

SetupServices SystemSetupServices();

// The whole run: key print mode or the interactive setup. Yields the exit code (0 or 1);
// a failure outside the flow's own handling leaves it.
int Main(const std::vector<std::string>& arguments, const SetupServices& services);

}  // namespace quorvanta
