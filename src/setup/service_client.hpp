#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "common/models.hpp"

namespace quorvanta {

class Environment;
class HttpTransport;

// The run's HTTP client: base address = endpoint + "/", bearer key on every request it
// sends itself. Destroying it disposes its connections and cookies.
class ServiceClient {
  public:
    virtual ~ServiceClient() = default;

    // GET "v1/check": true for 2xx. Request failures and other statuses are logged here and
    // give false; a time-out, an unsupported scheme or an unusable backend passes to the caller.
    virtual bool ValidateKeyAsync() = 0;

    // GET "v1/models": the list in body order (empty for null, {} or "data": null).
    virtual ModelList GetModelsAsync() = 0;
};

// Fails with AddressFailure when endpoint + "/" is no absolute URL.
std::unique_ptr<ServiceClient> CreateServiceClient(const std::string& endpoint,
                                                   const std::string& key);

// The same client over the given transport, with the given time-out for each whole exchange
// (redirects included) and proxy variables read from env, which must outlive the client.
std::unique_ptr<ServiceClient> CreateServiceClient(const std::string& endpoint,
                                                   const std::string& key,
                                                   std::unique_ptr<HttpTransport> transport,
                                                   std::chrono::milliseconds timeout,
                                                   const Environment& env);

inline bool ValidateKeyAsync(ServiceClient& client) {
    return client.ValidateKeyAsync();
}
inline ModelList GetModelsAsync(ServiceClient& client) {
    return client.GetModelsAsync();
}

}  // namespace quorvanta
