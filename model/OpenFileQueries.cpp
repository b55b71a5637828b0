/*
 * Formats times for display using the open file's timecode settings, and answers small questions
 * about the open file and why editing is off. Each function reads ad.currentFile when present.
 * With no file open, they fall back to plain clock text or default timecode parameters.
 */
#include "model/OpenFileQueries.h"

#include "model/AppDelegate.h"
#include "model/TimeUtilities.h"
#include "platform/foundation/LocalizedString.h"

namespace {

TimecodeParameters timecodeOf(const QVTimecodeFields& file)
{
    return {file.timecodeStart, file.timecodeFrameDuration, file.timecodeFrameQuanta, file.timecodeIsDropFrame};
}

TimecodeParameters openFileTimecode(const AppDelegate& ad)
{
    // With no open file the parameters are default-constructed, and timecodeFromCMTime still
    // formats with them.
    return ad.currentFile ? timecodeOf(*ad.currentFile) : TimecodeParameters{};
}

}  // namespace

bool languageIs(const AppDelegate& ad, const QString& code)
{
    // This is false with no open file, so languageIsNot is then true for every code.
    return ad.currentFile && ad.currentFile->language == code;
}

bool languageIsNot(const AppDelegate& ad, const QString& code)
{
    return !languageIs(ad, code);
}

QString timeAsHMSTextFromCMTimeUseTimecode(const AppDelegate& ad, const qv::MediaTime& time, bool useTimecode)
{
    // An invalid time shows the placeholder whatever useTimecode says.
    if (!time.isValid())
        return QStringLiteral("--:--:--");
    if (useTimecode)
        return timecodeClockText(time, openFileTimecode(ad));
    return clockTextFromCMTime(time);
}

QString getTimeAsHMSText(const AppDelegate& ad, const qv::MediaTime& time)
{
    // Timecode is used only when the open file has a valid timecode start; otherwise plain clock
    // text is shown.
    const bool useTimecode = ad.currentFile && ad.currentFile->timecodeStart.isValid();
    return timeAsHMSTextFromCMTimeUseTimecode(ad, time, useTimecode);
}

QString timeAsHMSTextFromCMTimeForFilePending(const std::shared_ptr<QVFilePending>& pending, const qv::MediaTime& time)
{
    // A null pending file, or one without a valid timecode start, gets plain clock text. Unlike
    // the open-file path, an invalid time is not replaced by the placeholder here.
    if (pending && pending->timecodeStart.isValid())
        return timecodeClockText(time, timecodeOf(*pending));
    return clockTextFromCMTime(time);
}

QString timecodeFromCMTime(const AppDelegate& ad, const qv::MediaTime& time)
{
    return timecodeText(time, openFileTimecode(ad), /*useSemiColons=*/true);
}

QString viewingOnlyReason(const AppDelegate& ad)
{
    // The checks run in this order, so the editing message wins over a full service. The
    // no-connection message is the fallback when neither holds, whatever isConnected says.
    if (ad.isConnected && ad.currentMode == 2 && !ad.hasFullAccess)
        return qv::localizedString("Another user is editing this file.\nTranscripts can be viewed but not edited.");
    if (ad.serviceIsFull)
        return qv::localizedString("The service is full at the moment and reconnects by itself.\n"
                                   "Transcripts can be viewed but not edited until then.");
    return qv::localizedString("No internet connection was found.\nTranscripts can be viewed but not edited.");
}
