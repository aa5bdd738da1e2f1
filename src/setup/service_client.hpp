#pragma once

#include <memory>
#include <string>

#include "setup/models.hpp"

namespace quorvanta {

// The run's HTTP client: base address = endpoint + "/", bearer key on every request it
// sends itself. Destroying it disposes its connections and cookies.
class ServiceClient {
  public:
    virtual ~ServiceClient() = default;

    // GET "v1/check": true for 2xx. Request failures and other statuses are logged here and
    // give false; a time-out or an unsupported scheme passes to the caller.
    virtual bool ValidateKeyAsync() = 0;

    // GET "v1/models": the list in body order (empty for null, {} or "data": null).
    virtual ModelList GetModelsAsync() = 0;
};

// Fails with AddressFailure when endpoint + "/" is no absolute URL.
std::unique_ptr<ServiceClient> CreateServiceClient(const std::string& endpoint,
                                                   const std::string& key);

inline bool ValidateKeyAsync(ServiceClient& client) {
    return client.ValidateKeyAsync();
}
inline ModelList GetModelsAsync(ServiceClient& client) {
    return client.GetModelsAsync();
}

}  // namespace quorvanta
