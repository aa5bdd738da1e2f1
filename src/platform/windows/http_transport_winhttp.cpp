#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "common/failure.hpp"
#include "platform/http_transport.hpp"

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

// The system's text for a WinHTTP error, which lives in winhttp.dll's message table.
std::string DescribeError(DWORD error) {
    wchar_t* buffer = nullptr;
    DWORD flags =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE module = GetModuleHandleW(L"winhttp.dll");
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
            WinHttpCloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HINTERNET get() const { return handle_; }

  private:
    HINTERNET handle_;
};

// Milliseconds left until the deadline, at least 1; fails once it has passed.
int RemainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (remaining.count() <= 0) {
        FailWith(ERROR_WINHTTP_TIMEOUT);
    }
    return static_cast<int>(std::min<long long>(remaining.count(), 0x7FFFFFFF));
}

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

std::wstring_view TrimBlanks(std::wstring_view text) {
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) {
        text.remove_suffix(1);
    }
    return text;
}

class WinHttpTransport : public HttpTransport {
  public:
    WinHttpTransport() { ReadUserProxySettings(); }

    ~WinHttpTransport() override {
        for (auto& [key, session] : sessions_) {
            WinHttpCloseHandle(session);
        }
    }

    WinHttpTransport(const WinHttpTransport&) = delete;
    WinHttpTransport& operator=(const WinHttpTransport&) = delete;

    HttpResponse Get(const HttpRequest& request) override {
        std::wstring url = Widen(request.Url);
        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof(parts);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
            FailWithLastError();
        }
        std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring target(parts.lpszUrlPath, parts.dwUrlPathLength);
        target.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (target.empty()) {
            target = L"/";
        }
        bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

        int remaining = RemainingMilliseconds(request.Deadline);
        HINTERNET session = SessionFor(request.Proxy);
        Handle connection(WinHttpConnect(session, host.c_str(), parts.nPort, 0));
        if (connection.get() == nullptr) {
            FailWithLastError();
        }
        // No accept types: no Accept header. Escaping is off because the URL is already in
        // its sent form.
        Handle handle(WinHttpOpenRequest(connection.get(), L"GET", target.c_str(), nullptr,
                                         WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                         WINHTTP_FLAG_ESCAPE_DISABLE |
                                             WINHTTP_FLAG_ESCAPE_DISABLE_QUERY |
                                             (secure ? WINHTTP_FLAG_SECURE : 0)));
        if (handle.get() == nullptr) {
            FailWithLastError();
        }
        DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
        if (!WinHttpSetOption(handle.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy,
                              sizeof(policy))) {
            FailWithLastError();
        }
        if (!WinHttpSetTimeouts(handle.get(), remaining, remaining, remaining, remaining)) {
            FailWithLastError();
        }
        SetReceiveTimeout(handle.get(), request.Deadline);

        std::wstring headers;
        for (const auto& header : request.Headers) {
            // The client lets only ASCII through, so widening byte by byte is exact.
            for (char c : header.Name + ": " + header.Value + "\r\n") {
                headers += static_cast<wchar_t>(static_cast<unsigned char>(c));
            }
        }
        if (!WinHttpSendRequest(
                handle.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
            FailWithLastError();
        }
        SetReceiveTimeout(handle.get(), request.Deadline);
        if (!WinHttpReceiveResponse(handle.get(), nullptr)) {
            FailWithLastError();
        }

        HttpResponse response;
        ReadHead(handle.get(), response);
        ReadBody(handle.get(), request.Deadline, response);
        return response;
    }

  private:
    // The user's Internet settings, for requests that follow the system's choice. A fixed
    // proxy with its bypass list is honoured; automatic detection and scripts are not.
    void ReadUserProxySettings() {
        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
        if (!WinHttpGetIEProxyConfigForCurrentUser(&config)) {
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
                ? WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0)
                : WinHttpOpen(nullptr, WINHTTP_ACCESS_TYPE_NAMED_PROXY, server.c_str(),
                              bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : bypass.c_str(), 0);
        if (session == nullptr) {
            FailWithLastError();
        }
        sessions_.emplace(std::move(key), session);
        return session;
    }

    static void SetReceiveTimeout(HINTERNET handle,
                                  std::chrono::steady_clock::time_point deadline) {
        DWORD remaining = static_cast<DWORD>(RemainingMilliseconds(deadline));
        if (!WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_TIMEOUT, &remaining,
                              sizeof(remaining)) ||
            !WinHttpSetOption(handle, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &remaining,
                              sizeof(remaining))) {
            FailWithLastError();
        }
    }

    static std::wstring QueryText(HINTERNET handle, DWORD query) {
        DWORD size = 0;
        WinHttpQueryHeaders(handle, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                            &size, WINHTTP_NO_HEADER_INDEX);
        DWORD error = GetLastError();
        if (error == ERROR_WINHTTP_HEADER_NOT_FOUND) {
            return {};
        }
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            FailWith(error);
        }
        std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(handle, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                                 WINHTTP_NO_HEADER_INDEX)) {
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
        if (!WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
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
                value += Narrow(TrimBlanks(line));
                continue;
            }
            std::size_t colon = line.find(L':');
            if (colon != std::wstring_view::npos) {
                response.Headers.push_back(
                    {Narrow(line.substr(0, colon)), Narrow(TrimBlanks(line.substr(colon + 1)))});
            }
        }
    }

    static void ReadBody(HINTERNET handle, std::chrono::steady_clock::time_point deadline,
                         HttpResponse& response) {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            SetReceiveTimeout(handle, deadline);
            DWORD read = 0;
            if (!WinHttpReadData(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &read)) {
                FailWithLastError();
            }
            if (read == 0) {
                return;
            }
            if (read > kMaxResponseBodyBytes - response.Body.size()) {
                throw RequestFailure("The response body exceeds the limit of " +
                                     std::to_string(kMaxResponseBodyBytes) + " bytes.");
            }
            response.Body.append(buffer.data(), read);
        }
    }

    std::map<std::wstring, HINTERNET> sessions_;
    std::wstring systemProxy_;
    std::wstring systemBypass_;
};

}  // namespace

std::unique_ptr<HttpTransport> CreateSystemHttpTransport() {
    return std::make_unique<WinHttpTransport>();
}

}  // namespace quorvanta
