// Steps whose implementation has not landed in this build yet; each fails clearly.
#include "common/failure.hpp"
#include "setup/service_client.hpp"

namespace quorvanta {

std::unique_ptr<ServiceClient> CreateServiceClient(const std::string&, const std::string&) {
    throw InvalidOperationFailure("This build has no service client yet.");
}

}  // namespace quorvanta
