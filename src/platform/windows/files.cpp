/*
 * File operations over the Win32 API, taking UTF-8 paths and widening them for each system call.
 * Failures are thrown as IoFailure with the path and the system's text where there is one;
 * FileExists is the exception and answers false. The functions keep no state between calls except
 * the looked-up CoCreateGuid pointer. Folders are created from the outermost missing one inwards,
 * and sizes the system reports are asked for again until the result fits.
 */
#include "platform/files.hpp"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/failure.hpp"
#include "platform/windows/system_library.hpp"
#include "platform/windows/win_text.hpp"

namespace quorvanta::files {

namespace {

std::wstring Wide(const std::string& utf8) {
    return win::ToWide(utf8);
}

std::string Narrow(const wchar_t* wide, std::size_t length) {
    return win::FromWide(std::wstring_view(wide, length));
}

using win::SystemMessage;

// Takes the error code as an argument so that callers can save it before other system calls
// overwrite it. The action is followed by the quoted path, so "Could not copy 'a' to" with path b
// reads "Could not copy 'a' to 'b': ...".
[[noreturn]] void ThrowError(const std::string& action, const std::string& path, DWORD error) {
    throw IoFailure(action + " '" + path + "': " + SystemMessage(error));
}

// Owns a file handle and closes it when an exception leaves the scope. It may hold
// INVALID_HANDLE_VALUE, so the creator must check Get() before use.
class Handle {
  public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }
    // Closing by hand lets the caller see a failure, which the destructor would swallow. The
    // handle is marked invalid even when closing fails, so it is not closed twice.
    bool Close() {
        const BOOL ok = CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return ok != FALSE;
    }

  private:
    HANDLE handle_;
};

// A path that is missing or whose attributes cannot be read also gives false.
bool IsDirectory(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsSeparator(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// Creates the folder after its parent; a root or a share needs no creation.
void CreateChain(const std::wstring& folder) {
    if (folder.empty() || IsDirectory(folder)) {
        return;
    }
    // Trailing separators are passed over first, so that "a\b\" has the parent "a" and not "a\b".
    std::size_t end = folder.size();
    while (end > 0 && IsSeparator(folder[end - 1])) {
        --end;
    }
    std::size_t parentEnd = end;
    while (parentEnd > 0 && !IsSeparator(folder[parentEnd - 1])) {
        --parentEnd;
    }
    // Drops the separators after the parent's name but keeps the one behind a drive colon, since
    // "C:" alone means the current folder of that drive. "C:\a\b" gives "C:\a", and that gives
    // "C:\".
    while (parentEnd > 1 && IsSeparator(folder[parentEnd - 1]) &&
           !(parentEnd >= 2 && folder[parentEnd - 2] == L':')) {
        --parentEnd;
    }
    const std::wstring parent = folder.substr(0, parentEnd);
    // Recursing only into a strictly shorter path guarantees that the recursion ends.
    if (!parent.empty() && parent.size() < folder.size()) {
        CreateChain(parent);
    }
    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        // Another process may have created the folder since the check above, which is fine. A file
        // of the same name also reports ERROR_ALREADY_EXISTS and must still fail.
        if (error != ERROR_ALREADY_EXISTS || !IsDirectory(folder)) {
            ThrowError("Could not create the folder", Narrow(folder.data(), folder.size()), error);
        }
    }
}

void WriteAll(HANDLE handle, std::string_view bytes, const std::string& path) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // WriteFile takes a 32-bit count, so large data goes out in chunks of at most 1 GiB: 2.5
        // GiB takes at least three writes.
        const DWORD chunk =
            static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, chunk, &written, nullptr)) {
            ThrowError("Could not write", path, GetLastError());
        }
        done += written;
    }
}

}  // namespace

// A folder gives false, and so does a path whose attributes cannot be read, whatever the reason.
bool FileExists(const std::string& path) {
    if (path.empty()) {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void CreateDirectoryChain(const std::string& folder) {
    if (folder.empty()) {
        throw IoFailure("Could not create the folder: the path is empty.");
    }
    CreateChain(Wide(folder));
}

// The last two parameters are unnamed and have no effect here. CREATE_ALWAYS empties a file that
// already exists at the path.
void WriteNewFile(const std::string& path, std::string_view bytes, bool, const std::string&) {
    Handle file(CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        ThrowError("Could not create", path, GetLastError());
    }
    WriteAll(file.Get(), bytes, path);
    // Closes explicitly so that an error reported only at closing still reaches the caller.
    if (!file.Close()) {
        ThrowError("Could not write", path, GetLastError());
    }
}

void CopyFileReplacing(const std::string& from, const std::string& to) {
    // With no flags set, an existing target is overwritten.
    if (!CopyFileExW(Wide(from).c_str(), Wide(to).c_str(), nullptr, nullptr, nullptr, 0)) {
        ThrowError("Could not copy '" + from + "' to", to, GetLastError());
    }
}

void MoveFileReplacing(const std::string& from, const std::string& to) {
    // COPY_ALLOWED lets a move to another volume work as a copy followed by a delete, so such a
    // move is not a single step.
    if (!MoveFileExW(Wide(from).c_str(), Wide(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED)) {
        ThrowError("Could not move '" + from + "' to", to, GetLastError());
    }
}

void EncryptFileForUser(const std::string& path) {
    const std::string full = GetFullPath(path);
    const std::wstring wideFull = Wide(full);
    if (EncryptFileW(wideFull.c_str())) {
        return;
    }
    // Saved at once because the volume queries below overwrite the last error. When the volume
    // does support encryption, this first error is the one reported.
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED) {
        // Access is also denied where the volume cannot encrypt at all; say so then.
        std::vector<wchar_t> root(wideFull.size() + 2);
        if (!GetVolumePathNameW(wideFull.c_str(), root.data(), static_cast<DWORD>(root.size()))) {
            ThrowError("Could not find the volume of", full, GetLastError());
        }
        DWORD flags = 0;
        if (!GetVolumeInformationW(root.data(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0)) {
            ThrowError("Could not read the properties of the volume",
                       Narrow(root.data(), wcslen(root.data())), GetLastError());
        }
        if ((flags & FILE_SUPPORTS_ENCRYPTION) == 0) {
            throw IoFailure("Could not encrypt '" + full +
                            "': file encryption is not supported on its volume.");
        }
    }
    ThrowError("Could not encrypt", full, error);
}

std::string GetFullPath(const std::string& path) {
    const std::wstring wide = Wide(path);
    // With no buffer the call returns the size needed, terminator included; with a large enough
    // one it returns the length without it. "C:\a.txt" gives 9 and then 8.
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    for (;;) {
        if (size == 0) {
            ThrowError("Could not find the full path of", path, GetLastError());
        }
        std::vector<wchar_t> buffer(size);
        const DWORD length = GetFullPathNameW(wide.c_str(), size, buffer.data(), nullptr);
        if (length == 0) {
            ThrowError("Could not find the full path of", path, GetLastError());
        }
        if (length < size) {
            return Narrow(buffer.data(), length);
        }
        // The result can outgrow the buffer when the current folder changes between the calls, so
        // try again with the new size.
        size = length;
    }
}

std::string NewGuidHex() {
    using CreateGuid = HRESULT(WINAPI*)(GUID*);
    // Looked up on the first call and kept, so a missing function stays missing for the life of
    // the process.
    static const auto createGuid = win::SystemFunctionAs<CreateGuid>(L"ole32.dll", "CoCreateGuid");
    if (createGuid == nullptr) {
        throw IoFailure("Could not create a GUID: CoCreateGuid is not available.");
    }
    GUID guid{};
    const HRESULT result = createGuid(&guid);
    if (FAILED(result)) {
        throw IoFailure("Could not create a GUID: " + SystemMessage(static_cast<DWORD>(result)));
    }
    char hex[33];
    // Zero padding fixes the widths at 8 + 4 + 4 + 16 = 32 lower-case digits without dashes; a
    // Data2 of 0x2A prints as 002a. The 33rd place holds the terminator.
    std::snprintf(hex, sizeof hex, "%08lx%04x%04x%02x%02x%02x%02x%02x%02x%02x%02x",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return std::string(hex, 32);
}

std::string ReadAllBytes(const std::string& path) {
    // Sharing only reads makes the open fail while another process has the file open for writing.
    HANDLE file = CreateFileW(win::ToWide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw IoFailure("Could not open '" + path + "': " + win::SystemMessage(GetLastError()));
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD count = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &count, nullptr)) {
            // Taken before CloseHandle, which may change the last error.
            DWORD error = GetLastError();
            CloseHandle(file);
            throw IoFailure("Could not read '" + path + "': " + win::SystemMessage(error));
        }
        // A successful read of zero bytes is the end of the file, so an empty file gives an empty
        // string.
        if (count == 0)
            break;
        bytes.append(buffer, count);
    }
    CloseHandle(file);
    return bytes;
}

}  // namespace quorvanta::files
