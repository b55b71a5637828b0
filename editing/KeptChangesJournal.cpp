#include "editing/KeptChangesJournal.h"

#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/Log.h"
#include "platform/rtdb/ValueJson.h"

#include <QByteArray>

#include <system_error>

namespace {

// One line per key: {"path":…,"key":…,"value":…}; a null value removes the key.
constexpr const char* kPath = "path";
constexpr const char* kKey = "key";
constexpr const char* kValue = "value";

}  // namespace

KeptChangesJournal::KeptChangesJournal(std::filesystem::path folder) : folder_(std::move(folder)) {}

std::filesystem::path KeptChangesJournal::defaultFolder() { return qv::applicationDataFolder() / "kept-changes"; }

std::filesystem::path KeptChangesJournal::fileOf(const std::string& uid) const
{
    // An account's identifier is the service's: kept to characters every file system takes.
    const QByteArray name = QByteArray::fromStdString(uid).toPercentEncoding();
    return folder_ / (name.toStdString() + ".jsonl");
}

std::string KeptChangesJournal::save(const std::string& uid, const std::vector<Entry>& entries) const
{
    const std::filesystem::path file = fileOf(uid);
    if (entries.empty()) {
        std::error_code error;
        std::filesystem::remove(file, error);
        return error ? error.message() : std::string();
    }
    std::string text;
    for (const Entry& entry : entries)
        for (const auto& [key, value] : entry.values) {
            std::vector<qv::DatabaseValue::Entry> line{{kPath, qv::DatabaseValue(entry.path)}, {kKey, qv::DatabaseValue(key)}};
            if (!value.isNull())
                line.emplace_back(kValue, value);
            qv::encodeValue(qv::DatabaseValue::map(std::move(line)), text);
            text += '\n';
        }
    return qv::replaceFile(file, text);
}

std::vector<KeptChangesJournal::Entry> KeptChangesJournal::load(const std::string& uid) const
{
    const std::filesystem::path file = fileOf(uid);
    std::error_code missing;
    if (!std::filesystem::exists(file, missing))
        return {};
    std::vector<Entry> entries;
    const std::optional<std::string> text = qv::readFile(file);
    bool damaged = !text;
    for (std::size_t start = 0; text && !damaged && start < text->size();) {
        std::size_t end = text->find('\n', start);
        if (end == std::string::npos)
            end = text->size();
        const std::optional<qv::DatabaseValue> line = qv::decodeValue(std::string_view(*text).substr(start, end - start));
        start = end + 1;
        if (!line || !line->child(kPath).isString() || !line->child(kKey).isString()) {
            damaged = true;
            break;
        }
        const std::string path = line->child(kPath).toString();
        if (entries.empty() || entries.back().path != path)
            entries.push_back({path, {}});
        entries.back().values.emplace_back(line->child(kKey).toString(), line->child(kValue));
    }
    if (!damaged)
        return entries;
    std::string error;
    const auto aside = qv::moveAside(file, ".damaged", error);
    qv::logError("kept transcript changes cannot be read and are set aside: " +
                 (aside ? aside->string() : file.string() + " (" + error + ")"));
    return {};
}
