#include "app/shell/OnboardingPage.h"

#include <QEvent>
#include <QMainWindow>
#include <QTextBrowser>

namespace qv::shell {
namespace {

// The strip at the bottom of the covered pages that the page leaves uncovered, pixels.
constexpr int kUncoveredBottom = 31;

// Keeps the page over the pages of its window as they change size or move (down, below the
// banner that says the service cannot be reached, while that shows).
class Follower final : public QObject {
public:
    Follower(QWidget* covered, QWidget* page) : QObject(page), covered_(covered), page_(page)
    {
        covered->installEventFilter(this);
        place();
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == covered_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
            place();
        return QObject::eventFilter(watched, event);
    }

private:
    void place()
    {
        const QRect area(covered_->mapTo(page_->parentWidget(), QPoint(0, 0)), covered_->size());
        page_->setGeometry(area.x(), area.y(), area.width(), std::max(0, area.height() - kUncoveredBottom));
    }

    QWidget* covered_;
    QWidget* page_;
};

}  // namespace

OnboardingPage::OnboardingPage(QMainWindow& window, QWidget* covered, std::function<void(const QString&)> notification)
    : view_(new QTextBrowser(&window))
{
    view_->setObjectName(QStringLiteral("onboardingWebView"));
    view_->setFrameShape(QFrame::NoFrame);
    view_->setOpenLinks(false);
    QPalette palette = view_->palette();
    palette.setColor(QPalette::Base, QColor(38, 38, 38));
    palette.setColor(QPalette::Text, QColor(220, 220, 220));
    view_->setPalette(palette);
    new Follower(covered, view_);
    QObject::connect(view_, &QTextBrowser::anchorClicked, view_, [notification](const QUrl& url) {
        if (url.scheme() == QLatin1String("notification") && notification)
            notification(url.path());
    });
    view_->setSource(QUrl(QStringLiteral("qrc:/onboarding-slides/index.html")));
    view_->raise();
    view_->show();
    if (notification)
        notification(QStringLiteral("pageLoaded"));
}

OnboardingPage::~OnboardingPage()
{
    // Its own link may be what closes it: the view goes once that link's signal has returned.
    if (view_) {
        view_->hide();
        view_->deleteLater();
    }
}

}  // namespace qv::shell
