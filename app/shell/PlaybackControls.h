// The transcript toolbar's playback controls: the play/pause button between the step buttons,
// the rate buttons (1x, 1.5x, 2x) showing the stored rate, and the flash of a pressed step
// button. They drive the transcript's transport and follow what it reports. Main thread only.
#pragma once

#include <QIcon>
#include <QString>

#include <array>
#include <cstdint>

class QToolButton;

namespace qv::transcript {
class TranscriptTransport;
}

namespace qv::shell {

class MainWindow;

class PlaybackControls {
public:
    // The rates offered, in percent, in the buttons' order.
    static constexpr std::array<std::int64_t, 3> kRates{100, 150, 200};

    // Places the controls in `window`'s transport row; both must outlive this object.
    PlaybackControls(MainWindow& window, transcript::TranscriptTransport& transport);

    void showPlaying(bool playing);
    void enablePlay(bool enabled);
    // Checks the button of `percent`; none for a rate not offered.
    void showRate(std::int64_t percent);
    // Shows step button `stem`'s "on" image, or its image at rest.
    void flashNavigationButton(const QString& stem, bool on);

    QToolButton* playPauseButton() const { return playPause_; }
    QToolButton* rateButton(std::size_t index) const { return rates_[index]; }

    // The play button's images, drawn: a triangle to play, two bars to pause, on a dark disc.
    static QIcon playPauseIcon(bool playing);

private:
    MainWindow& window_;
    QToolButton* playPause_ = nullptr;
    std::array<QToolButton*, kRates.size()> rates_{};
};

}  // namespace qv::shell
