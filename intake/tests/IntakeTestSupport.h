// What the intake's tests share: waits on the real event loop (the network and the service's
// replies arrive there), and pending files of test media.
#pragma once

#include "fcpx/FCPXClipReader.h"
#include "intake/PendingFileFactory.h"
#include "model/QVAudioChannel.h"
#include "model/QVAudioTrack.h"
#include "model/QVFilePending.h"
#include "model/QVMediaFile.h"
#include "platform/foundation/tests/EventLoopWait.h"
#include "platform/media/tests/TestMedia.h"

#include <memory>
#include <string>

namespace intake_test {

using qv::test::waitFor;

// The pending file of test media `name` (see TestMedia.h), or of the file at `path`.
inline std::shared_ptr<QVFilePending> pendingFileAt(const QString& path)
{
    return createPendingFileFromURL(QUrl::fromLocalFile(path), {false, "en-US"});
}
inline std::shared_ptr<QVFilePending> pendingTestMedia(const std::string& name)
{
    return pendingFileAt(QString::fromStdString(qv::test::testMedia(name)));
}

// Makes `file` a large library clip: a multi-angle clip of as many components as the program
// accepts, each a camera file of 64 mono tracks named as a recorder names them, with long paths
// and the editor's names and identities, as the library reader fills them in.
inline void makeLargestLibraryClip(QVFilePending& file)
{
    file.fileType = 3;
    file.fcpxClipName = "Day 12 - Interview with the harbour master, all angles";
    file.fcpxEventName = "Documentary 2026 - Harbour - Day 12";
    file.fcpxUID = "8D1E4C2B9A7F4E3D8C6B5A4F3E2D1C0B";
    file.mediaFiles.clear();
    for (std::size_t i = 0; i < kMaximumClipComponents; ++i) {
        auto media = std::make_shared<QVMediaFile>();
        const QString number = QString::number(i).rightJustified(3, '0');
        media->filePath = "/home/mia/Projects/Documentary 2026/Footage/Day 12/Harbour/Camera " + number
            + "/A" + number + "_C017_0612XY_001.mov";
        media->url = QUrl::fromLocalFile(media->filePath);
        media->fcpxMulticamAngleName = "Angle " + number + " - Wide from the quay";
        media->fcpxMulticamAngleUID = "5C4B3A2F1E0D9C8B7A6F5E4D3C2B1" + number;
        media->duration = qv::MediaTime(3'600'000, 1000);
        media->sourceDuration = media->duration;
        media->hasVideo = true;
        media->showVideo = i == 0;
        for (int t = 0; t < 64; ++t) {
            auto track = std::make_shared<QVAudioTrack>();
            auto channel = std::make_shared<QVAudioChannel>();
            channel->enabled = t < 8;
            channel->iXMLName = "Lavalier " + QString::number(t + 1) + " - Sennheiser EW 112P G4 (wireless)";
            channel->parentAudioTrack = track;
            track->audioChannels.push_back(std::move(channel));
            media->audioTracks.push_back(std::move(track));
        }
        file.mediaFiles.push_back(std::move(media));
    }
}

}  // namespace intake_test
