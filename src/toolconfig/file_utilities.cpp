#include "toolconfig/file_utilities.hpp"

#include "common/failure.hpp"
#include "platform/files.hpp"
#include "text/utf.hpp"
#include "text/utf16_units.hpp"
#include "toolconfig/json_text.hpp"
#include "toolconfig/paths.hpp"

namespace quorvanta {

namespace {

// The copy goes to a new temporary file beside the target and is then moved over the backup,
// so that an older backup that is a link, a second name of the target or read-only is
// replaced, never written through. Its name is as long as the write's own temporary file's,
// so that a target whose temporary file fits has a backup that fits too.
void BackUp(const std::string& path) {
    const std::string backup = path + ".bak";
    const std::string temporary = path + ".tmp-" + files::NewGuidHex();
    try {
        files::CopyFileToNew(path, temporary);
        files::ReplaceBackup(temporary, backup);
    } catch (...) {
        files::RemoveFileQuietly(temporary);
        throw;
    }
}

}  // namespace

void AtomicWriteAsync(const std::string& path, std::string_view content, bool encrypt) {
    const std::string folder = FolderPart(path);
    if (folder.empty()) {
        throw IoFailure("Could not write '" + path + "': the path has no folder part.");
    }
    files::CreateDirectoryChain(folder);

    const std::string temporary = path + ".tmp-" + files::NewGuidHex();
    files::WriteNewFile(temporary, WellFormedUtf8(content), encrypt, path);

    try {
        if (files::FileExists(path)) {
            BackUp(path);
        }
        files::MoveFileReplacing(temporary, path);
    } catch (...) {
        // The temporary file may hold a key, and it never became the target.
        files::RemoveFileQuietly(temporary);
        throw;
    }
}

JsonObject ReadJsonObjectAsync(const std::string& path) {
    if (!files::FileExists(path)) {
        return JsonObject();
    }
    JsonValue value = ParseJsonText(text::DecodeTextWithBom(files::ReadAllBytes(path)));
    if (!value.IsObject()) {
        throw InvalidOperationFailure(path + " must contain a JSON object.");
    }
    return std::move(value.AsObject());
}

}  // namespace quorvanta
