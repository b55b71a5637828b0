/*
 * Builds an FCPXML document for the file open in the app delegate and writes it to a chosen path.
 * contentOfOpenFile gathers the format name from a picture description, the asset name and URL
 * from getFirstMediaFileURLFromCurrentFile, the asset's duration, a time origin from the start
 * timecode, and keyword and favorite ranges cut from the speaker ranges and words. It also
 * rebuilds the keywordCollection and keywordRanges members as a side effect. exportFileToURL
 * writes the text from buildDocument and returns an error message or nothing, marking the file
 * exported only after a successful write.
 */
#include "fcpx/QVExportFCPX.h"

#include "fcpx/FCPXFormat.h"
#include "fcpx/KeywordRanges.h"
#include "model/AppDelegate.h"
#include "model/ExportShell.h"
#include "model/MediaFilesMapping.h"
#include "platform/foundation/FileUtilities.h"
#include "platform/foundation/Preferences.h"
#include "platform/foundation/TextCompare.h"
#include "platform/media/Asset.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// The picture the format name is chosen by: the first video track's when the file has video;
// for sound alone a 720p picture at the timecode's rate, or none without a start timecode.
PictureDescription pictureOfFile(const QVFile& file)
{
    if (file.hasVideo) {
        if (file.asset)
            for (const qv::AssetTrack& track : file.asset->tracksWithMediaType(qv::MediaType::Video))
                if (track.video)
                    return pictureDescriptionOfVideo(*track.video);
        // A video file with no asset, or no video track carrying video data, gets an empty
        // description.
        return {};
    }
    if (!file.timecodeStart.isValid())
        return {};
    PictureDescription picture;
    picture.width = 1280;
    picture.height = 720;
    const qv::MediaTime& frame = file.timecodeFrameDuration;
    // A frame duration that is not a positive number has no rate; it names no known one.
    const float fps = frame.isValid() && frame.value > 0 ? float(frame.timescale) / float(frame.value) : 0.0f;
    // For example, a frame duration of value 1001 at timescale 30000 gives about 29.97 fps, which
    // convertFps turns into a rate code.
    picture.frameRateCode = convertFps(fps);
    return picture;
}

}  // namespace

QVExportFCPX::QVExportFCPX(AppDelegate& ad, const qv::Preferences& preferences, qv::ExportShell& shell)
    : ad(&ad), preferences_(preferences), shell_(shell)
{
}

FCPXDocumentContent QVExportFCPX::contentOfOpenFile()
{
    FCPXDocumentContent content;
    const std::shared_ptr<QVFile> file = ad->currentFile;
    // With no open file the content stays default and the keywordCollection and keywordRanges
    // members keep their previous values.
    if (!file)
        return content;
    const PictureDescription picture = pictureOfFile(*file);
    content.formatName = getVideoFormatNameForWidth(picture.width, picture.height, picture.frameRateCode, picture.isDV,
                                                    picture.isInterlaced, picture.isWidescreenSD);

    const QUrl media = getFirstMediaFileURLFromCurrentFile(*ad);
    // completeBaseName drops only the last suffix, so "take.2.mov" becomes "take.2".
    content.assetName = QFileInfo(media.fileName()).completeBaseName();
    content.assetSrc = media.toString(QUrl::FullyEncoded);
    // An asset duration that is not numeric leaves assetDuration at its default.
    if (file->asset && file->asset->duration().isNumeric())
        content.assetDuration = file->asset->duration();
    const qv::MediaTime origin = keywordTimeOrigin(file->timecodeStart);
    content.assetStart = origin;

    // Each speaker range runs to the next one's start; a range without a speaker says nothing.
    std::vector<KeywordSpeakerRange> ranges;
    const auto& speakerRanges = ad->speakerRanges.items();
    for (std::size_t i = 0; i < speakerRanges.size(); ++i) {
        const auto& range = speakerRanges[i];
        if (!range || !range->speaker)
            continue;
        // A skipped range still ends the one before it. For example, with starts 0, 500 and 900
        // where the range at 500 has no speaker, the ranges give 0–500 and 900–INT64_MAX, and
        // 500–900 has no keyword.
        const std::int64_t end = i + 1 < speakerRanges.size() && speakerRanges[i + 1] ? speakerRanges[i + 1]->start
                                                                                         : INT64_MAX;
        const QString& name = range->speaker->name;
        ranges.push_back({range->start, end, name.isEmpty() ? kUnknownSpeakerName : name});
    }
    // Without a stored preference, kKeywordTypeAuto is used.
    const QString keywordType = preferences_.stringForKey(kQVExportFCPXKeywordType).value_or(kKeywordTypeAuto);
    KeywordRanges cut = cutKeywordRanges(ranges, ad->words.items(), origin, keywordType);

    // Duplicate speaker names appear once in the collection, which is then sorted with
    // localizedStandardCompare.
    keywordCollection.clear();
    for (const QString& name : cut.speakerNames)
        if (!keywordCollection.contains(name))
            keywordCollection.append(name);
    std::sort(keywordCollection.begin(), keywordCollection.end(),
              [](const QString& a, const QString& b) { return qv::localizedStandardCompare(a, b) < 0; });
    // The member is copied before the result is moved into the content below; swapping these lines
    // would leave the member empty.
    keywordRanges = cut.keywordRanges;

    content.keywordRanges = std::move(cut.keywordRanges);
    content.favoriteRanges = std::move(cut.favoriteRanges);
    content.keywordCollection = keywordCollection;
    return content;
}

QString QVExportFCPX::buildDocument()
{
    return fcpxmlDocument(contentOfOpenFile());
}

std::optional<QString> QVExportFCPX::exportFileToURL(const QString& path)
{
    // The document is built before the folder check, so a failed export still refreshes the
    // keyword members.
    const QByteArray data = buildDocument().toUtf8();
    // The folder was chosen in the save panel: one gone since is not made again.
    if (const QFileInfo folder(QFileInfo(path).absolutePath()); !folder.isDir())
        return QStringLiteral("The folder %1 does not exist.").arg(folder.filePath());
    // replaceDocument reports success with an empty string.
    if (const std::string error = qv::replaceDocument(path.toStdString(), std::string_view(data.constData(), data.size()));
        !error.empty())
        return QString::fromStdString(error);
    shell_.changeFile(ad->currentFile, qv::kFileStatusExported, true);
    return std::nullopt;
}
