// The transcript's speaker-range controls in place: the strip of three buttons floats left of
// the text column beside the line of the word under the playhead and follows it as the
// transcript scrolls, and fades out while the media plays; behind the rows of the speaker ranges
// runs the light grey band of the text column.
#pragma once

#include <QObject>
#include <QPointer>

class AppDelegate;
class QGraphicsOpacityEffect;
class QPropertyAnimation;

namespace qv {
class ViewTable;
}
namespace qv::speakers {
class SpeakerRangeControlsView;
class SpeakersController;
}  // namespace qv::speakers

namespace qv::shell {

class SpeakerRangeStrip : public QObject {
public:
    // The table owns the strip; `ad` and the table must outlive this object.
    SpeakerRangeStrip(AppDelegate& ad, ViewTable& table, speakers::SpeakersController& speakers);

    speakers::SpeakerRangeControlsView& controls() const { return *controls_; }
    // Fades the strip out when playback starts and back in when it stops.
    void showPlaying(bool playing);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Puts the strip beside the current word's line, or hides it while that line is not in view.
    void place();
    void paintBand();

    AppDelegate& ad_;
    ViewTable& table_;
    QPointer<QWidget> viewport_;
    speakers::SpeakerRangeControlsView* controls_;
    QGraphicsOpacityEffect* opacity_;
    QPropertyAnimation* fade_;
};

}  // namespace qv::shell
