// Steps whose implementation has not landed in this build yet; each fails clearly.
#include "common/failure.hpp"
#include "setup/service_client.hpp"
#include "toolconfig/opencode_writer.hpp"

namespace quorvanta {

std::unique_ptr<ServiceClient> CreateServiceClient(const std::string&, const std::string&) {
    throw InvalidOperationFailure("This build has no service client yet.");
}

void ConfigureOpenCodeAsync(const std::string&, const std::string&, const ModelList&) {
    throw InvalidOperationFailure("This build cannot configure OpenCode yet.");
}

}  // namespace quorvanta
