// libcurl is opened at run time, not linked: key print mode must start without the thirty-odd
// libraries that libcurl pulls in. Only the types and constants come from its header.
#include <curl/curl.h>
#include <dlfcn.h>

#include <mutex>
#include <string>

#include "common/failure.hpp"
#include "platform/http_transport.hpp"

namespace quorvanta {

namespace {

// The versioned name is the one the runtime package installs; the plain libcurl.so usually comes
// with the development package only.
constexpr const char* kLibraryName = "libcurl.so.4";

// The functions of libcurl this backend calls.
struct CurlApi {
    CURLcode (*global_init)(long flags) = nullptr;
    CURL* (*easy_init)() = nullptr;
    void (*easy_cleanup)(CURL* handle) = nullptr;
    // Variadic, so the compiler does not convert arguments to what the option expects. A numeric
    // option reads a long and needs 1L, not 1.
    CURLcode (*easy_setopt)(CURL* handle, CURLoption option, ...) = nullptr;
    CURLcode (*easy_perform)(CURL* handle) = nullptr;
    CURLcode (*easy_getinfo)(CURL* handle, CURLINFO info, ...) = nullptr;
    const char* (*easy_strerror)(CURLcode code) = nullptr;
    curl_slist* (*slist_append)(curl_slist* list, const char* text) = nullptr;
    void (*slist_free_all)(curl_slist* list) = nullptr;
};

// Loaded once per process and kept: unloading the TLS library under a running program is not
// safe.
struct LoadedCurl {
    CurlApi api;
    std::string error;  // empty when loaded
};

// Stores the symbol in a pointer of the type that the caller's field has. On failure the target
// keeps its value and error names the missing function.
template <typename Function>
bool Resolve(void* library, const char* name, Function& target, std::string& error) {
    void* symbol = dlsym(library, name);
    if (symbol == nullptr) {
        error = std::string("The HTTP library ") + kLibraryName + " has no function " + name + ".";
        return false;
    }
    target = reinterpret_cast<Function>(symbol);
    return true;
}

// The first caller does the loading while concurrent callers wait in call_once. A failure is kept
// as well: later calls return the same error and do not try again.
const LoadedCurl& LoadCurl() {
    static LoadedCurl loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        // RTLD_NOW resolves the library's functions at once, so an unusable libcurl shows up here
        // and not in the middle of a request. RTLD_LOCAL keeps its symbols from satisfying other
        // libraries' lookups.
        void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            const char* reason = dlerror();
            loaded.error = std::string("The HTTP library ") + kLibraryName +
                           " could not be loaded: " + (reason ? reason : "unknown reason") + ".";
            return;
        }
        CurlApi& api = loaded.api;
        std::string& error = loaded.error;
        // The chain stops at the first missing function, so error holds that one's name. Nothing
        // may be called through api before the chain has succeeded.
        if (!Resolve(library, "curl_global_init", api.global_init, error) ||
            !Resolve(library, "curl_easy_init", api.easy_init, error) ||
            !Resolve(library, "curl_easy_cleanup", api.easy_cleanup, error) ||
            !Resolve(library, "curl_easy_setopt", api.easy_setopt, error) ||
            !Resolve(library, "curl_easy_perform", api.easy_perform, error) ||
            !Resolve(library, "curl_easy_getinfo", api.easy_getinfo, error) ||
            !Resolve(library, "curl_easy_strerror", api.easy_strerror, error) ||
            !Resolve(library, "curl_slist_append", api.slist_append, error) ||
            !Resolve(library, "curl_slist_free_all", api.slist_free_all, error)) {
            return;
        }
        // Runs inside call_once, hence once and before any handle exists, as libcurl requires.
        CURLcode code = api.global_init(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK) {
            error = std::string("The HTTP library could not be initialised: ") +
                    api.easy_strerror(code) + ".";
        }
    });
    return loaded;
}

// What the callbacks collect during one transfer.
struct Transfer {
    HttpResponse response;
    std::size_t headBytes = 0;
    bool headTooLong = false;
    bool bodyTooLong = false;
    std::string framingError;  // why the head leaves the end of the body unknown
};

bool StartsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// "HTTP/1.1 404 Not Found": the phrase is what follows the code and one blank.
void ReadStatusLine(std::string_view line, HttpResponse& response) {
    // Drops what an earlier response of the same transfer left behind, such as the headers of a
    // 100 response that comes before the 200.
    response.Headers.clear();
    response.ReasonPhrase.clear();
    response.StatusCode = 0;
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) {
        return;
    }
    std::string_view rest = line.substr(space + 1);
    std::int32_t code = 0;
    std::size_t digits = 0;
    // Takes at most three digits: "404 Not Found" gives 4, 40, 404 and leaves " Not Found", from
    // which one blank is removed. Without digits the code stays 0.
    while (digits < rest.size() && digits < 3 && rest[digits] >= '0' && rest[digits] <= '9') {
        code = code * 10 + (rest[digits] - '0');
        ++digits;
    }
    response.StatusCode = code;
    rest.remove_prefix(digits);
    if (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    response.ReasonPhrase.assign(rest);
}

size_t OnHeader(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    std::size_t length = size * count;
    std::string_view line(data, length);
    // Each response (an interim 1xx one too) starts with its status line; only the last
    // response's head is kept and measured.
    if (StartsWith(line, "HTTP/")) {
        transfer.headBytes = 0;
    }
    transfer.headBytes += length;
    if (transfer.headBytes > kMaxResponseHeadBytes) {
        transfer.headTooLong = true;
        return 0;
    }
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") {
        line.remove_suffix(2);
    } else if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
    }
    if (StartsWith(line, "HTTP/")) {
        ReadStatusLine(line, transfer.response);
    } else if (line.empty()) {
        // End of the head. libcurl takes the last of several Content-Length values and only
        // the first of a comma list, so disagreeing ones are refused here, before the body.
        try {
            AnnouncedBodyLength(transfer.response);
        } catch (const RequestFailure& failure) {
            transfer.framingError = failure.what();
            return 0;
        }
    } else if ((line.front() == ' ' || line.front() == '\t') &&
               !transfer.response.Headers.empty()) {
        auto& value = transfer.response.Headers.back().Value;
        value += ' ';
        value += TrimHeaderBlanks(line);
    } else {
        std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            transfer.response.Headers.push_back(
                {std::string(line.substr(0, colon)),
                 std::string(TrimHeaderBlanks(line.substr(colon + 1)))});
        }
    }
    return length;
}

// Called repeatedly with pieces of the body, which are joined in arrival order.
size_t OnBody(char* data, size_t size, size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    std::size_t length = size * count;
    // The body never grows past the limit, so the subtraction cannot wrap, whereas adding length
    // to the size could. With 10 bytes of room left, a piece of 10 fits and one of 11 aborts.
    if (length > kMaxResponseBodyBytes - transfer.response.Body.size()) {
        transfer.bodyTooLong = true;
        return 0;
    }
    transfer.response.Body.append(data, length);
    return length;
}

class CurlTransport : public HttpTransport {
  public:
    CurlTransport() : loaded_(LoadCurl()) {
        if (!loaded_.error.empty()) {
            return;
        }
        handle_ = loaded_.api.easy_init();
        if (handle_ == nullptr) {
            return;
        }
        // The cookie engine, in memory only: cookies live as long as this handle.
        if (CURLcode refused = loaded_.api.easy_setopt(handle_, CURLOPT_COOKIEFILE, "");
            refused != CURLE_OK) {
            cookieError_ = "The HTTP library refused the option CURLOPT_COOKIEFILE: " +
                           Describe(loaded_.api, refused, nullptr);
        }
    }

    // The handle is null when loading or creation failed, and in the first case the cleanup
    // pointer may be null too.
    ~CurlTransport() override {
        if (handle_ != nullptr) {
            loaded_.api.easy_cleanup(handle_);
        }
    }

    // A copy would clean up the same handle a second time.
    CurlTransport(const CurlTransport&) = delete;
    CurlTransport& operator=(const CurlTransport&) = delete;

    HttpResponse Get(const HttpRequest& request) override {
        // A backend that cannot be set up is a fault of this client, not a breakdown of the
        // exchange: the key check must not report it as an unreachable service.
        if (!loaded_.error.empty()) {
            throw InvalidOperationFailure(loaded_.error);
        }
        if (handle_ == nullptr) {
            throw InvalidOperationFailure("The HTTP library could not create a request handle.");
        }
        if (!cookieError_.empty()) {
            throw InvalidOperationFailure(cookieError_);
        }
        const CurlApi& api = loaded_.api;

        auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
            request.Deadline - std::chrono::steady_clock::now());
        if (remaining.count() <= 0) {
            throw TimeoutFailure("The request did not complete before its deadline.");
        }

        // Removing curl's default Accept and Expect, and the Proxy-Connection it adds for a
        // proxy; it sends no User-Agent or Accept-Encoding unless asked to.
        curl_slist* headers = nullptr;
        HeaderListGuard guard{api, headers};
        for (const char* removed : {"Accept:", "Expect:", "Proxy-Connection:"}) {
            headers = Append(api, headers, removed);
        }
        for (const auto& header : request.Headers) {
            headers = Append(api, headers, header.Name + ": " + header.Value);
        }
        guard.list = headers;
        // A CONNECT to a proxy gets only this list (the headers kept apart, so the key never
        // reaches the proxy): curl's Proxy-Connection removed there too.
        curl_slist* proxyHeaders = nullptr;
        HeaderListGuard proxyGuard{api, proxyHeaders};
        proxyHeaders = Append(api, proxyHeaders, "Proxy-Connection:");
        proxyGuard.list = proxyHeaders;

        Transfer transfer;
        char errorBuffer[CURL_ERROR_SIZE] = {};
        std::string proxy = request.Proxy.Mode == ProxyChoice::Kind::Url ? request.Proxy.Url : "";

        CURL* h = handle_;
        // The handle outlives this call: it must not keep pointers into this frame.
        struct FrameOptionsReset {
            const CurlApi& api;
            CURL* handle;
            ~FrameOptionsReset() {
                api.easy_setopt(handle, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
                api.easy_setopt(handle, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
                api.easy_setopt(handle, CURLOPT_PROXYHEADER, static_cast<curl_slist*>(nullptr));
            }
        } reset{api, h};
        // An older libcurl may refuse an option; going on without it would quietly break a
        // rule (HTTP/1.1 only, checked certificates, the chosen proxy, the exact headers, the
        // body limit), so the request does not go out.
        auto set = [&]<typename Value>(CURLoption option, const char* name, Value value) {
            CURLcode refused = api.easy_setopt(h, option, value);
            if (refused != CURLE_OK) {
                throw InvalidOperationFailure(std::string("The HTTP library refused the option ") +
                                              name + ": " + Describe(api, refused, nullptr));
            }
        };
        set(CURLOPT_URL, "CURLOPT_URL", request.Url.c_str());
        set(CURLOPT_HTTPGET, "CURLOPT_HTTPGET", 1L);
        set(CURLOPT_HTTP_VERSION, "CURLOPT_HTTP_VERSION", static_cast<long>(CURL_HTTP_VERSION_1_1));
        set(CURLOPT_FOLLOWLOCATION, "CURLOPT_FOLLOWLOCATION", 0L);
        set(CURLOPT_HTTPHEADER, "CURLOPT_HTTPHEADER", headers);
        set(CURLOPT_HEADEROPT, "CURLOPT_HEADEROPT", static_cast<long>(CURLHEADER_SEPARATE));
        set(CURLOPT_PROXYHEADER, "CURLOPT_PROXYHEADER", proxyHeaders);
        set(CURLOPT_NOSIGNAL, "CURLOPT_NOSIGNAL", 1L);
        set(CURLOPT_TIMEOUT_MS, "CURLOPT_TIMEOUT_MS", static_cast<long>(remaining.count()));
        set(CURLOPT_SSL_VERIFYPEER, "CURLOPT_SSL_VERIFYPEER", 1L);
        set(CURLOPT_SSL_VERIFYHOST, "CURLOPT_SSL_VERIFYHOST", 2L);
        // The proxy was chosen by the caller; an empty text keeps curl from reading the
        // environment itself.
        set(CURLOPT_PROXY, "CURLOPT_PROXY", proxy.c_str());
        set(CURLOPT_NOPROXY, "CURLOPT_NOPROXY", "");
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, "CURLOPT_SUPPRESS_CONNECT_HEADERS", 1L);
        set(CURLOPT_MAXFILESIZE_LARGE, "CURLOPT_MAXFILESIZE_LARGE",
            static_cast<curl_off_t>(kMaxResponseBodyBytes));
        set(CURLOPT_HEADERFUNCTION, "CURLOPT_HEADERFUNCTION", &OnHeader);
        set(CURLOPT_HEADERDATA, "CURLOPT_HEADERDATA", &transfer);
        set(CURLOPT_WRITEFUNCTION, "CURLOPT_WRITEFUNCTION", &OnBody);
        set(CURLOPT_WRITEDATA, "CURLOPT_WRITEDATA", &transfer);
        set(CURLOPT_ERRORBUFFER, "CURLOPT_ERRORBUFFER", errorBuffer);

        CURLcode code = api.easy_perform(h);

        if (transfer.headTooLong) {
            throw RequestFailure("The response status line and headers exceed the limit of " +
                                 std::to_string(kMaxResponseHeadBytes) + " bytes.");
        }
        if (!transfer.framingError.empty()) {
            throw RequestFailure(transfer.framingError);
        }
        if (transfer.bodyTooLong || code == CURLE_FILESIZE_EXCEEDED) {
            throw RequestFailure("The response body exceeds the limit of " +
                                 std::to_string(kMaxResponseBodyBytes) + " bytes.");
        }
        if (code == CURLE_OPERATION_TIMEDOUT) {
            throw TimeoutFailure(Describe(api, code, errorBuffer));
        }
        if (code != CURLE_OK) {
            throw RequestFailure(Describe(api, code, errorBuffer));
        }
        long status = 0;
        api.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
        transfer.response.StatusCode = static_cast<std::int32_t>(status);
        return std::move(transfer.response);
    }

  private:
    // Frees the list when Get is left by return or by exception. curl does not copy the list, so
    // it has to live until the transfer is over.
    struct HeaderListGuard {
        const CurlApi& api;
        curl_slist* list;
        ~HeaderListGuard() {
            if (list != nullptr) {
                api.slist_free_all(list);
            }
        }
    };

    // Returns the list's head, which the caller must use from then on. On failure curl leaves the
    // old list intact, so it is freed here before the throw.
    static curl_slist* Append(const CurlApi& api, curl_slist* list, const std::string& text) {
        curl_slist* extended = api.slist_append(list, text.c_str());
        if (extended == nullptr) {
            if (list != nullptr) {
                api.slist_free_all(list);
            }
            throw RequestFailure("The HTTP library ran out of memory.");
        }
        return extended;
    }

    // Builds "general text: detail." and adds the full stop only if it is missing. The detail may
    // be null or empty, because curl does not fill the error buffer for every failure.
    static std::string Describe(const CurlApi& api, CURLcode code, const char* detail) {
        std::string message = api.easy_strerror(code);
        if (detail != nullptr && detail[0] != '\0') {
            message += ": ";
            message += detail;
        }
        if (message.empty() || message.back() != '.') {
            message += '.';
        }
        return message;
    }

    // Refers to the static object in LoadCurl, which all transports share.
    const LoadedCurl& loaded_;
    CURL* handle_ = nullptr;
    std::string cookieError_;  // empty when the cookie engine is on
};

}  // namespace

// Does not report a missing or unusable libcurl; the first Get on the result does.
std::unique_ptr<HttpTransport> CreateSystemHttpTransport() {
    return std::make_unique<CurlTransport>();
}

}  // namespace quorvanta
