#include "toolconfig/file_utilities.hpp"

#include "common/failure.hpp"
#include "platform/files.hpp"
#include "text/utf.hpp"
#include "text/utf16_units.hpp"
#include "toolconfig/json_text.hpp"
#include "toolconfig/paths.hpp"

namespace quorvanta {

void AtomicWriteAsync(const std::string& path, std::string_view content, bool encrypt) {
    const std::string folder = FolderPart(path);
    if (folder.empty()) {
        throw IoFailure("Could not write '" + path + "': the path has no folder part.");
    }
    files::CreateDirectoryChain(folder);

    const std::string temporary = path + ".tmp-" + files::NewGuidHex();
    files::WriteNewFile(temporary, WellFormedUtf8(content), encrypt, path);

    if (files::FileExists(path)) {
        files::CopyFileReplacing(path, path + ".bak");
    }
    files::MoveFileReplacing(temporary, path);
    if (encrypt) {
        files::EncryptFileForUser(path);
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
