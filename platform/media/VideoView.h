// A widget that shows the picture of a player at the player's time, fitted inside it with its
// aspect ratio kept, on black. It repaints when the player's time moves on to another picture
// or jumps, and asks the player for pictures no larger than it shows them.
#pragma once

#include "Player.h"

#include <QImage>
#include <QWidget>

#include <memory>

namespace qv {

class VideoView : public QWidget {
public:
    // How often the picture is brought up to the player's time. Defaults to 1/50 s.
    static constexpr double kRefreshSeconds = 1.0 / 50;

    explicit VideoView(QWidget* parent = nullptr);
    ~VideoView() override;

    // The player shown; none shows black. The player must outlive the view or be replaced first.
    void setPlayer(Player* player);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Tells the player's surface the size the pictures are shown at, in device pixels.
    void tellDisplaySize();
    // Repaints when the picture at the player's time is not the one painted last.
    void refresh();

    Player* player_ = nullptr;
    Player::ObserverToken observer_ = 0;
    // The picture painted last, and the image over its pixels.
    std::shared_ptr<const VideoFrame> painted_;
    QImage image_;
};

}  // namespace qv
