// The viewer above the right panel: the main player's picture at the media's aspect ratio, the
// selection player's picture over it while a selection plays, and the "unsupported codec"
// picture over both when the video cannot be shown. A file without video collapses it and the
// panel below moves up into its top margin. A tall picture is held to what leaves the panel
// below it room to be used, and shows narrower, centred on black.
#pragma once

#include "platform/media/Player.h"
#include "platform/media/VideoView.h"
#include "transcript-view/PlaybackSetUp.h"

#include <QImage>
#include <QLabel>
#include <QWidget>

namespace qv::transcript {

class ViewerView final : public QWidget {
public:
    // Space between the toolbar and the picture, in points; given up by a file without video.
    static constexpr int kTopMargin = 20;
    // Height, in pixels, the viewer leaves to the panel below it in the column they share; in a
    // column shorter than twice this, the viewer takes at most half.
    static constexpr int kPanelKeeps = 320;

    // `unsupportedCodec` is the picture shown over a video that cannot be shown.
    ViewerView(Player& mainPlayer, QImage unsupportedCodec, QWidget* parent = nullptr);

    // Sizes the viewer for a set-up's layout and shows or hides the codec picture.
    void applyLayout(const ViewerLayout& layout);
    // Shows `selection`'s picture over the main one, or hides it.
    void showSelectionPicture(Player* selection, bool shown);

    double aspectRatio() const { return aspectRatio_; }
    bool showsUnsupportedCodec() const { return !unsupportedCodec_->isHidden(); }
    // The pictures as shown, for the window and its tests.
    VideoView* picture() const { return picture_; }
    VideoView* selectionPicture() const { return selectionPicture_; }
    QLabel* unsupportedCodecPicture() const { return unsupportedCodec_; }

    // The first picture of the program's "unsupported codec" movie; a dark grey picture when
    // the movie cannot be read.
    static QImage unsupportedCodecImage();
    // The most the viewer may be high in a column `columnHeight` high.
    static int heightCap(int columnHeight);

    QSize sizeHint() const override;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    VideoView* picture_;
    VideoView* selectionPicture_;
    QLabel* unsupportedCodec_;
    double aspectRatio_ = PlaybackSetUp::kNoVideoAspectRatio;
    double topSpacer_ = -kTopMargin;
    // The height fit() chose; the column's layout gives less only when it has not that much.
    int wanted_ = 0;
};

}  // namespace qv::transcript
