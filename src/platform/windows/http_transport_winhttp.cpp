#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "platform/http_transport.hpp"
#include "platform/windows/win_text.hpp"

namespace quorvanta {

namespace {

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    int length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                        length);
    return wide;
}

std::string Narrow(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), narrow.data(),
                        length, nullptr, nullptr);
    return narrow;
}

// winhttp.dll is loaded when the first transport is created, not at the program's start, so
// that key print mode never pays for it (and for the networking DLLs it brings along). Loaded
// once per process and kept.
struct WinHttpApi {
    HMODULE Module = nullptr;
    decltype(&::WinHttpOpen) Open = nullptr;
    decltype(&::WinHttpCloseHandle) CloseHandle = nullptr;
    decltype(&::WinHttpConnect) Connect = nullptr;
    decltype(&::WinHttpOpenRequest) OpenRequest = nullptr;
    decltype(&::WinHttpSetOption) SetOption = nullptr;
    decltype(&::WinHttpSetTimeouts) SetTimeouts = nullptr;
    decltype(&::WinHttpSetStatusCallback) SetStatusCallback = nullptr;
    decltype(&::WinHttpSendRequest) SendRequest = nullptr;
    decltype(&::WinHttpReceiveResponse) ReceiveResponse = nullptr;
    decltype(&::WinHttpQueryHeaders) QueryHeaders = nullptr;
    decltype(&::WinHttpQueryDataAvailable) QueryDataAvailable = nullptr;
    decltype(&::WinHttpReadData) ReadData = nullptr;
    decltype(&::WinHttpCrackUrl) CrackUrl = nullptr;
    decltype(&::WinHttpGetIEProxyConfigForCurrentUser) GetIEProxyConfigForCurrentUser = nullptr;
};

struct LoadedWinHttp {
    WinHttpApi Api;
    std::string Error;  // empty when loaded
};

const WinHttpApi* loadedApi = nullptr;

// The system's text for an error code, from the given module's message table (or the
// system's when the module is null), without the trailing line break; empty when it has none.
std::string SystemText(HMODULE module, DWORD error) {
    wchar_t* buffer = nullptr;
    DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    if (module != nullptr) {
        flags |= FORMAT_MESSAGE_FROM_HMODULE;
    }
    DWORD length =
        FormatMessageW(flags, module, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length != 0 && buffer != nullptr) {
        text = Narrow(std::wstring_view(buffer, length));
    }
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

template <typename Function>
bool Resolve(HMODULE module, const char* name, Function& target, std::string& error) {
    FARPROC symbol = GetProcAddress(module, name);
    if (symbol == nullptr) {
        error = std::string("The HTTP library winhttp.dll has no function ") + name + ".";
        return false;
    }
    // Through the generic function pointer type, which converts to any other without a warning.
    target = reinterpret_cast<Function>(reinterpret_cast<void (*)()>(symbol));
    return true;
}

const LoadedWinHttp& LoadWinHttp() {
    static LoadedWinHttp loaded;
    static std::once_flag once;
    std::call_once(once, [] {
        HMODULE module = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module == nullptr) {
            loaded.Error = "The HTTP library winhttp.dll could not be loaded: " +
                           win::SystemMessage(GetLastError());
            return;
        }
        WinHttpApi& api = loaded.Api;
        std::string& error = loaded.Error;
        api.Module = module;
        if (!Resolve(module, "WinHttpOpen", api.Open, error) ||
            !Resolve(module, "WinHttpCloseHandle", api.CloseHandle, error) ||
            !Resolve(module, "WinHttpConnect", api.Connect, error) ||
            !Resolve(module, "WinHttpOpenRequest", api.OpenRequest, error) ||
            !Resolve(module, "WinHttpSetOption", api.SetOption, error) ||
            !Resolve(module, "WinHttpSetTimeouts", api.SetTimeouts, error) ||
            !Resolve(module, "WinHttpSetStatusCallback", api.SetStatusCallback, error) ||
            !Resolve(module, "WinHttpSendRequest", api.SendRequest, error) ||
            !Resolve(module, "WinHttpReceiveResponse", api.ReceiveResponse, error) ||
            !Resolve(module, "WinHttpQueryHeaders", api.QueryHeaders, error) ||
            !Resolve(module, "WinHttpQueryDataAvailable", api.QueryDataAvailable, error) ||
            !Resolve(module, "WinHttpReadData", api.ReadData, error) ||
            !Resolve(module, "WinHttpCrackUrl", api.CrackUrl, error) ||
            !Resolve(module, "WinHttpGetIEProxyConfigForCurrentUser",
                     api.GetIEProxyConfigForCurrentUser, error)) {
            return;
        }
        loadedApi = &api;
    });
    return loaded;
}

// The system's text for a WinHTTP error, which lives in winhttp.dll's message table.
std::string DescribeError(DWORD error) {
    std::string text = SystemText(loadedApi != nullptr ? loadedApi->Module : nullptr, error);
    if (text.empty()) {
        return "WinHTTP error " + std::to_string(error) + ".";
    }
    return text + " (WinHTTP error " + std::to_string(error) + ")";
}

[[noreturn]] void FailWith(DWORD error) {
    if (error == ERROR_WINHTTP_TIMEOUT) {
        throw TimeoutFailure(DescribeError(error));
    }
    throw RequestFailure(DescribeError(error));
}

[[noreturn]] void FailWithLastError() {
    FailWith(GetLastError());
}

class Handle {
  public:
    explicit Handle(HINTERNET handle = nullptr) : handle_(handle) {}
    ~Handle() {
        if (handle_ != nullptr) {
            loadedApi->CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return handle_; }

  private:
    HINTERNET handle_;
};

// Milliseconds left until the deadline, rounded up so that no wait ends before it; fails
// once it has passed.
DWORD RemainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
    auto remaining =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
        FailWith(ERROR_WINHTTP_TIMEOUT);
    }
    return static_cast<DWORD>(std::min<long long>(remaining.count(), 0x7FFFFFFF));
}

// What the status callback hands back for one request. WinHTTP calls it on its own threads:
// each step ends in one completion or one error, and the closing notice is the last call.
struct Exchange {
    HANDLE Done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE Closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD Error = 0;
    DWORD Bytes = 0;
    std::vector<char> Buffer = std::vector<char>(64 * 1024);

    Exchange() = default;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    ~Exchange() {
        for (HANDLE event : {Done, Closed}) {
            if (event != nullptr) {
                CloseHandle(event);
            }
        }
    }
};

void CALLBACK OnStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    auto* exchange = reinterpret_cast<Exchange*>(context);
    if (exchange == nullptr) {
        return;
    }
    switch (status) {
        case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
            SetEvent(exchange->Done);
            break;
        case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
            exchange->Bytes = *static_cast<DWORD*>(info);
            SetEvent(exchange->Done);
            break;
        case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
            exchange->Bytes = length;
            SetEvent(exchange->Done);
            break;
        case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
            exchange->Error = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
            SetEvent(exchange->Done);
            break;
        case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
            SetEvent(exchange->Closed);
            break;
        default:
            break;
    }
}

// A request handle in asynchronous mode, so that each step can be waited for no longer than
// the deadline allows: WinHTTP's own time-outs bound each wait for data rather than the
// exchange, and closing the handle does not end a blocked synchronous call everywhere.
// Closing the handle cancels what is under way; the exchange state is freed only after the
// closing notice (and never when a step was cut off), so that no late callback touches freed
// memory.
class AsyncRequest {
  public:
    AsyncRequest() = default;
    AsyncRequest(const AsyncRequest&) = delete;
    AsyncRequest& operator=(const AsyncRequest&) = delete;

    ~AsyncRequest() {
        if (handle_ == nullptr) {
            return;
        }
        if (pending_) {
            // A step is still under way (the deadline passed), and Wine sends the closing
            // notice only once that step ends, however long the server takes. So stop the
            // callbacks and leave the state, and the buffer a read may still fill, to WinHTTP.
            loadedApi->SetStatusCallback(handle_, nullptr, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS,
                                         0);
            loadedApi->CloseHandle(handle_);
            static_cast<void>(exchange_.release());
            return;
        }
        loadedApi->CloseHandle(handle_);
        if (watched_ && WaitForSingleObject(exchange_->Closed, 10000) != WAIT_OBJECT_0) {
            static_cast<void>(exchange_.release());
        }
    }

    void Open(HINTERNET connection, const std::wstring& target, bool secure) {
        if (exchange_->Done == nullptr || exchange_->Closed == nullptr) {
            FailWithLastError();
        }
        // No accept types: no Accept header. Escaping is off because the URL is already in
        // its sent form.
        handle_ =
            loadedApi->OpenRequest(connection, L"GET", target.c_str(), nullptr, WINHTTP_NO_REFERER,
                                   WINHTTP_DEFAULT_ACCEPT_TYPES,
                                   WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                       (secure ? WINHTTP_FLAG_SECURE : 0));
        if (handle_ == nullptr) {
            FailWithLastError();
        }
        DWORD_PTR context = Context();
        if (!loadedApi->SetOption(handle_, WINHTTP_OPTION_CONTEXT_VALUE, &context,
                                  sizeof(context))) {
            FailWithLastError();
        }
        if (loadedApi->SetStatusCallback(
                handle_, OnStatus,
                WINHTTP_CALLBACK_FLAG_ALL_COMPLETIONS | WINHTTP_CALLBACK_FLAG_HANDLES,
                0) == WINHTTP_INVALID_STATUS_CALLBACK) {
            FailWithLastError();
        }
        watched_ = true;
    }

    // Waits for the step just started (started is its call's result) until the deadline.
    void Await(BOOL started, std::chrono::steady_clock::time_point deadline) {
        if (!started) {
            FailWithLastError();
        }
        pending_ = true;
        DWORD wait = WaitForSingleObject(exchange_->Done, RemainingMilliseconds(deadline));
        if (wait == WAIT_TIMEOUT) {
            FailWith(ERROR_WINHTTP_TIMEOUT);
        }
        if (wait != WAIT_OBJECT_0) {
            FailWithLastError();
        }
        pending_ = false;
        if (exchange_->Error != 0) {
            FailWith(exchange_->Error);
        }
    }

    HINTERNET get() const { return handle_; }
    DWORD_PTR Context() const { return reinterpret_cast<DWORD_PTR>(exchange_.get()); }
    Exchange& State() { return *exchange_; }

  private:
    std::unique_ptr<Exchange> exchange_ = std::make_unique<Exchange>();
    HINTERNET handle_ = nullptr;
    bool watched_ = false;
    bool pending_ = false;
};

// "http://user@proxy.example:8080" -> "proxy.example:8080", the form WinHTTP takes.
std::wstring ProxyServer(const std::string& url) {
    std::string_view text(url);
    if (auto scheme = text.find("://"); scheme != std::string_view::npos) {
        text.remove_prefix(scheme + 3);
    }
    text = text.substr(0, text.find('/'));
    if (auto at = text.rfind('@'); at != std::string_view::npos) {
        text.remove_prefix(at + 1);
    }
    return Widen(text);
}

class WinHttpTransport : public HttpTransport {
  public:
    WinHttpTransport() {
        const LoadedWinHttp& loaded = LoadWinHttp();
        if (!loaded.Error.empty()) {
            loadError_ = loaded.Error;
            return;
        }
        api_ = &loaded.Api;
        ReadUserProxySettings();
    }

    ~WinHttpTransport() override {
        for (auto& [key, session] : sessions_) {
            api_->CloseHandle(session);
        }
    }

    WinHttpTransport(const WinHttpTransport&) = delete;
    WinHttpTransport& operator=(const WinHttpTransport&) = delete;

    HttpResponse Get(const HttpRequest& request) override {
        if (api_ == nullptr) {
            // The client cannot work at all: not a failure to reach the service.
            throw InvalidOperationFailure(loadError_);
        }
        std::wstring url = Widen(request.Url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof(parts);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        if (!api_->CrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
            FailWithLastError();
        }
        std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
        target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (target.empty()) {
            target = L"/";
        }
        bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

        int remaining = static_cast<int>(RemainingMilliseconds(request.Deadline));
        HINTERNET session = SessionFor(request.Proxy);
        Handle connection(api_->Connect(session, host.c_str(), parts.nPort, 0));
        if (connection.get() == nullptr) {
            FailWithLastError();
        }
        AsyncRequest handle;
        handle.Open(connection.get(), target, secure);
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        if (!api_->SetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy,
                             sizeof(policy))) {
            FailWithLastError();
        }
        // WinHTTP's own limits no shorter than what is left, so that the deadline decides.
        if (!api_->SetTimeouts(handle.get(), remaining, remaining, remaining, remaining)) {
            FailWithLastError();
        }

        std::wstring headers;
        for (const auto& header : request.Headers) {
            // The client lets only ASCII through, so widening byte by byte is exact.
            for (char c : header.Name + ": " + header.Value + "\r\n") {
                headers += static_cast<wchar_t>(static_cast<unsigned char>(c));
            }
        }
        handle.Await(
            api_->SendRequest(handle.get(),
                              headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                              headers.empty() ? 0 : static_cast<DWORD>(-1L),
                              WINHTTP_NO_REQUEST_DATA, 0, 0, handle.Context()),
            request.Deadline);
        handle.Await(api_->ReceiveResponse(handle.get(), nullptr), request.Deadline);

        HttpResponse response;
        ReadHead(handle.get(), response);
        // WinHTTP takes repeated or listed Content-Length values as it finds them, and ends a
        // body at the first empty read even when the connection closed before all of it came.
        std::optional<std::uint64_t> announced = AnnouncedBodyLength(response);
        ReadBody(handle, request.Deadline, response);
        if (announced && response.Body.size() < *announced) {
            throw RequestFailure("Transferred a partial file: transfer closed with " +
                                 std::to_string(*announced - response.Body.size()) +
                                 " bytes remaining to read.");
        }
        return response;
    }

  private:
    // The user's Internet settings, for requests that follow the system's choice. A fixed
    // proxy with its bypass list is honoured; automatic detection and scripts are not.
    void ReadUserProxySettings() {
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
        if (!api_->GetIEProxyConfigForCurrentUser(&config)) {
            return;
        }
        if (config.lpszProxy != nullptr && config.lpszProxy[0] != L'\0') {
            systemProxy_ = config.lpszProxy;
            if (config.lpszProxyBypass != nullptr) {
                systemBypass_ = config.lpszProxyBypass;
            }
        }
        for (wchar_t* text : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass}) {
            if (text != nullptr) {
                GlobalFree(text);
            }
        }
    }

    // One session per proxy setting, opened when first needed and kept, since the proxy can
    // only be relied on when given at opening (Wine ignores it as an option). A null agent
    // sends no User-Agent header. A session holds cookies and pooled connections for the
    // transport's lifetime; as the proxy follows from the URL's scheme and host, the requests
    // to one host meet the cookies it set.
    HINTERNET SessionFor(const ProxyChoice& choice) {
        std::wstring server;
        std::wstring bypass;
        switch (choice.Mode) {
            case ProxyChoice::Kind::Direct:
                break;
            case ProxyChoice::Kind::Url:
                server = ProxyServer(choice.Url);
                break;
            case ProxyChoice::Kind::System:
                server = systemProxy_;
                bypass = systemBypass_;
                break;
        }
        std::wstring key = server + L"\n" + bypass;
        if (auto found = sessions_.find(key); found != sessions_.end()) {
            return found->second;
        }
        HINTERNET session =
            server.empty()
                ? api_->Open(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC)
                : api_->Open(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.c_str(),
                             bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(),
                             WINHTTP_FLAG_ASYNC);
        if (session == nullptr) {
            FailWithLastError();
        }
        sessions_.emplace(std::move(key), session);
        return session;
    }

    static std::wstring QueryText(HINTERNET handle, DWORD query) {
        DWORD size = 0;
        if (loadedApi->QueryHeaders(handle, query, WINHTTP_HEADER_NAME_BY_INDEX,
                                    WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX)) {
            // Nothing to copy without a buffer: the value is empty.
            return {};
        }
        DWORD error = GetLastError();
        if (error == ERROR_WINHTTP_HEADER_NOT_FOUND) {
            return {};
        }
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            FailWith(error);
        }
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        if (!loadedApi->QueryHeaders(handle, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(),
                                     &size, WINHTTP_NO_HEADER_INDEX)) {
            FailWithLastError();
        }
        text.resize(size / sizeof(wchar_t));
        return text;
    }

    static void ReadHead(HINTERNET handle, HttpResponse& response) {
        std::wstring raw = QueryText(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF);
        std::string head = Narrow(raw);
        if (head.size() > kMaxResponseHeadBytes) {
            throw RequestFailure("The response status line and headers exceed the limit of " +
                                 std::to_string(kMaxResponseHeadBytes) + " bytes.");
        }
        DWORD status = 0;
        DWORD size = sizeof(status);
        if (!loadedApi->QueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                     WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                                     WINHTTP_NO_HEADER_INDEX)) {
            FailWithLastError();
        }
        response.StatusCode = static_cast<std::int32_t>(status);
        response.ReasonPhrase = Narrow(QueryText(handle, WINHTTP_QUERY_STATUS_TEXT));

        // The lines after the status line; a line that starts with a blank continues the last.
        std::wstring_view rest(raw);
        bool first = true;
        while (!rest.empty()) {
            std::size_t end = rest.find(L"\r\n");
            std::wstring_view line = rest.substr(0, end);
            rest = end == std::wstring_view::npos ? std::wstring_view() : rest.substr(end + 2);
            if (first) {
                first = false;
                continue;
            }
            if (line.empty()) {
                continue;
            }
            if ((line.front() == L' ' || line.front() == L'\t') && !response.Headers.empty()) {
                std::string& value = response.Headers.back().Value;
                value += ' ';
                value += Narrow(TrimHeaderBlanks(line));
                continue;
            }
            std::size_t colon = line.find(L':');
            if (colon != std::wstring_view::npos) {
                response.Headers.push_back({Narrow(line.substr(0, colon)),
                                            Narrow(TrimHeaderBlanks(line.substr(colon + 1)))});
            }
        }
    }

    static void ReadBody(AsyncRequest& handle, std::chrono::steady_clock::time_point deadline,
                         HttpResponse& response) {
        Exchange& state = handle.State();
        for (;;) {
            handle.Await(loadedApi->QueryDataAvailable(handle.get(), nullptr), deadline);
            if (state.Bytes == 0) {
                return;
            }
            DWORD wanted = std::min<DWORD>(state.Bytes, static_cast<DWORD>(state.Buffer.size()));
            handle.Await(loadedApi->ReadData(handle.get(), state.Buffer.data(), wanted, nullptr),
                         deadline);
            DWORD read = state.Bytes;
            if (read == 0) {
                return;
            }
            if (read > kMaxResponseBodyBytes - response.Body.size()) {
                throw RequestFailure("The response body exceeds the limit of " +
                                     std::to_string(kMaxResponseBodyBytes) + " bytes.");
            }
            response.Body.append(state.Buffer.data(), read);
        }
    }

    const WinHttpApi* api_ = nullptr;
    std::string loadError_;
    std::map<std::wstring, HINTERNET> sessions_;
    std::wstring systemProxy_;
    std::wstring systemBypass_;
};

}  // namespace

std::unique_ptr<HttpTransport> CreateSystemHttpTransport() {
    return std::make_unique<WinHttpTransport>();
}

}  // namespace quorvanta
