/*
 * Keeps, per account id, a small JSON file in one folder listing the local media paths of the
 * pending imports, so that keep() and kept() work as a save-and-restore pair. keep() rewrites or
 * deletes the file from the current pending list. kept() reads the paths back, and moves aside a
 * file that does not parse as expected.
 */
#include "app/UnsubmittedImports.h"

#include "model/QVFilePending.h"
#include "model/QVMediaFile.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/Log.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace qv {

namespace {

constexpr char kMediaKey[] = "media";

}  // namespace

UnsubmittedImports::UnsubmittedImports(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path UnsubmittedImports::defaultFolder() { return applicationDataFolder() / "imports"; }

std::filesystem::path UnsubmittedImports::fileOf(const std::string& uid) const { return folder_ / (uid + ".json"); }

std::string UnsubmittedImports::keep(const std::string& uid, const std::vector<std::shared_ptr<QVFilePending>>& pending) const
{
    // Only entries that are not clips and whose first media file is a local file are written. A
    // list holding only clips or remote URLs writes nothing, so it removes the file.
    QJsonArray media;
    for (const auto& file : pending)
        if (file && !file->clip && !file->mediaFiles.empty() && file->mediaFiles.front() &&
            file->mediaFiles.front()->url.isLocalFile())
            media.append(file->mediaFiles.front()->url.toLocalFile());
    if (media.isEmpty()) {
        std::error_code error;
        std::filesystem::remove(fileOf(uid), error);
        // A file that is already absent is not an error: remove returns false without setting the
        // error code, so an emptied list with no file answers the empty string.
        return error ? error.message() : std::string();
    }
    const QByteArray data = QJsonDocument(QJsonObject{{kMediaKey, media}}).toJson(QJsonDocument::Compact);
    return replaceFile(fileOf(uid), std::string_view(data.constData(), static_cast<std::size_t>(data.size())));
}

QStringList UnsubmittedImports::kept(const std::string& uid) const
{
    std::error_code error;
    // Leftover temporaries from earlier replaceFile calls are cleared only when the folder exists;
    // a missing folder is not created here.
    if (std::filesystem::exists(folder_, error))
        removeStaleTemporariesIn(folder_);
    const std::filesystem::path file = fileOf(uid);
    const std::optional<std::string> data = readFile(file);
    if (!data)
        return {};
    QJsonParseError parse{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(*data), &parse);
    QStringList paths;
    const QJsonValue media = document.object().value(kMediaKey);
    for (const QJsonValue& path : media.toArray())
        if (path.isString() && !path.toString().isEmpty())
            paths << path.toString();
    // The paths are gathered before this check, but a parse error, or a "media" value that is not
    // an array, discards them all. An unreadable file already answered none above without being
    // moved.
    if (parse.error != QJsonParseError::NoError || !media.isArray()) {
        std::string notMoved;
        moveAside(file, ".corrupt", notMoved);
        logWarning("imports: the list kept at the last end cannot be read and is kept aside: " + file.string());
        return {};
    }
    return paths;
}

}  // namespace qv
