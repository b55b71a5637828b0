/*
 * Builds and drives one row of the files list: a fixed-width thumbnail column, a name field that
 * reports how an edit ended, duration and details labels, a status pop-up, two busy bars and a
 * restore button. The row paints its own background. An event filter turns clicks on the thumbnail
 * and labels into the onClicked and onDoubleClicked callbacks. setBackgroundStyle and
 * updateTextFieldAppearance keep the text colours in step with the selection and the file's
 * status. showThumbnail redraws the picture whenever the image, its ratio or its opacity changes.
 */
#include "app/widgets/QVTableCellViewFile.h"

#include "model/QVFile.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// Height of the thumbnail, pixels; its width follows the aspect ratio.
constexpr int kThumbnailHeight = 54;
// Ratio of the placeholder picture and of thumbnails without a usable one.
constexpr double kPlaceholderRatio = 16.0 / 9.0;
// Every row's thumbnail column is this wide, pixels (54 at 16:9), so that the names line up
// whatever the pictures' shapes: a narrower picture is centred in it.
const int kThumbnailColumnWidth = int(std::lround(kThumbnailHeight * kPlaceholderRatio));
const QColor kSelectionColor(0, 99, 225);
// Above this width-to-height ratio a thumbnail is shown at 16:9.
constexpr double kWidestThumbnailRatio = 1.76777778;

QColor withAlpha(QColor color, double alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

void setTextColor(QWidget* widget, const QColor& color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QImage placeholderImage()
{
    // 160 by 90 is 16:9, the ratio showThumbnail uses for the placeholder, so it fills the whole
    // column without distortion.
    QImage image(160, 90, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(200, 200, 200));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(150, 150, 150));
    const QPointF triangle[] = {{68, 28}, {68, 62}, {98, 45}};
    painter.drawPolygon(triangle, 3);
    return image;
}

QProgressBar* busyIndicator(QWidget* parent)
{
    auto* indicator = new QProgressBar(parent);
    // A range of 0 to 0 makes QProgressBar show an indeterminate busy animation; the bar starts
    // hidden until the files list shows it.
    indicator->setRange(0, 0);
    indicator->setTextVisible(false);
    indicator->setFixedSize(60, 6);
    indicator->hide();
    return indicator;
}

}  // namespace

QVFileNameField::QVFileNameField(QWidget* parent) : QLineEdit(parent)
{
    setFrame(false);
    // Transparent, so the row's painted background, white or selection blue, shows through behind
    // the name.
    setStyleSheet("QLineEdit { background: transparent; }");
}

void QVFileNameField::beginEditing()
{
    // A second begin during an edit keeps the first original text, so Escape restores the text
    // from before the whole edit.
    if (editing_)
        return;
    editing_ = true;
    original_ = text();
}

void QVFileNameField::endEditing(TextMovement movement)
{
    // An edit is reported once: the focus-out that follows Return or Escape finds editing_ already
    // false.
    if (!editing_)
        return;
    editing_ = false;
    if (movement == kCancel)
        setText(original_);
    if (onEndEditing)
        onEndEditing(movement);
}

void QVFileNameField::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    if (!isReadOnly())
        beginEditing();
}

void QVFileNameField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    endEditing(kOther);
}

void QVFileNameField::keyPressEvent(QKeyEvent* event)
{
    // Escape and Return are taken only during an edit; each ends the edit first and then drops the
    // focus, so the focus-out that follows reports nothing more.
    if (event->key() == Qt::Key_Escape && editing_) {
        endEditing(kCancel);
        clearFocus();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && editing_) {
        endEditing(kReturn);
        clearFocus();
        return;
    }
    // Any other key starts an edit on an editable field before QLineEdit applies the key, so
    // original_ holds the text from before that key.
    if (!isReadOnly())
        beginEditing();
    QLineEdit::keyPressEvent(event);
}

QVTableCellViewFile::QVTableCellViewFile(QWidget* parent)
    : QWidget(parent), imageView_(new QLabel(this)), textField_(new QVFileNameField(this)),
      durationDisplay_(new QLabel(this)), detailsDisplay_(new QLabel(this)), fileStatusPopup_(new QComboBox(this)),
      progressIndicator_(busyIndicator(this)), progressIndicatorProcessing_(busyIndicator(this)),
      restoreButton_(new QPushButton(QStringLiteral("Restore"), this))
{
    setAutoFillBackground(false);
    // Every row's thumbnail label has the same width, 96 pixels (54 × 16/9, rounded), so the texts
    // after it start at the same x in every row.
    imageView_->setFixedSize(kThumbnailColumnWidth, kThumbnailHeight);

    QFont nameFont = textField_->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() + 1);
    nameFont.setBold(true);
    textField_->setFont(nameFont);
    QFont smallFont = durationDisplay_->font();
    smallFont.setPointSizeF(smallFont.pointSizeF() - 1);
    durationDisplay_->setFont(smallFont);
    detailsDisplay_->setFont(smallFont);

    fileStatusPopup_->setFixedWidth(120);
    restoreButton_->setFixedWidth(80);
    restoreButton_->hide();

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addStretch();
    texts->addWidget(textField_);
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    line->addWidget(durationDisplay_);
    line->addWidget(detailsDisplay_, 1);
    texts->addLayout(line);
    texts->addStretch();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 6, 14, 6);
    row->setSpacing(12);
    row->addWidget(imageView_);
    row->addLayout(texts, 1);
    row->addWidget(progressIndicator_);
    row->addWidget(progressIndicatorProcessing_);
    row->addWidget(fileStatusPopup_);
    row->addWidget(restoreButton_);

    // Filtering these children lets eventFilter turn presses on them into clicks on the row.
    for (QWidget* part : std::initializer_list<QWidget*>{textField_, imageView_, durationDisplay_, detailsDisplay_})
        part->installEventFilter(this);
    setPlaceholderThumbnail();
    updateTextFieldAppearance(kAppearanceNormal);
}

bool QVTableCellViewFile::eventFilter(QObject* watched, QEvent* event)
{
    const bool onName = watched == textField_;
    // A press on the thumbnail or a label always reports a click. A press on the name reports one
    // only while the row is not emphasized, and is then consumed so QLineEdit does not handle it.
    // On an emphasized row the press reaches the field and editing can begin.
    if (event->type() == QEvent::MouseButtonPress && (!onName || !emphasized_)) {
        if (onClicked)
            onClicked(this);
        return onName;
    }
    // A double click on the name is left to the field; anywhere else it goes to onDoubleClicked
    // and is consumed.
    if (event->type() == QEvent::MouseButtonDblClick && !onName) {
        if (onDoubleClicked)
            onDoubleClicked(this);
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void QVTableCellViewFile::setBackgroundStyle(bool emphasized)
{
    emphasized_ = emphasized;
    if (emphasized)
        updateTextFieldAppearance(kAppearanceSelected);
    else
        updateTextFieldAppearance(file_ && file_->status > 29 ? kAppearanceNormal : kAppearanceProcessing);
    update();
}

void QVTableCellViewFile::updateTextFieldAppearance(int type)
{
    QColor details;
    double detailsAlpha = 0;
    double nameAlpha = 0;
    QColor name;
    switch (type) {
    case kAppearanceProcessing:
        details = QColor(142, 142, 147);
        detailsAlpha = 0.5;
        nameAlpha = 0.5;
        name = QColor(26, 26, 26);
        break;
    case kAppearanceSelected:
        details = QColor::fromRgbF(0.9f, 0.9f, 0.9f);
        detailsAlpha = 0.8;
        nameAlpha = 1.0;
        name = Qt::white;
        break;
    case kAppearanceNormal:
        details = QColor::fromRgbF(0.25f, 0.25f, 0.25f);
        detailsAlpha = 0.8;
        nameAlpha = 1.0;
        name = QColor(26, 26, 26);
        break;
    default:
        // An unknown type returns before textAppearance_ changes, so textAppearance() still
        // reports the last appearance applied.
        return;
    }
    textAppearance_ = type;
    setTextColor(durationDisplay_, withAlpha(details, detailsAlpha));
    setTextColor(detailsDisplay_, withAlpha(details, detailsAlpha));
    setTextColor(textField_, withAlpha(name, nameAlpha));
}

void QVTableCellViewFile::prepareForReuse()
{
    // A name edit still in progress is reported through onEndEditing with kOther, just as a
    // focus-out would report it.
    textField_->endEditing(QVFileNameField::kOther);
    progressIndicator_->hide();
    fileStatusPopup_->clear();
}

double QVTableCellViewFile::aspectRatioForThumbnail(const QImage& image)
{
    // A zero-height image, a null QImage among them, would divide by zero, so it gets 16:9.
    if (image.height() == 0)
        return kPlaceholderRatio;
    const double ratio = double(image.width()) / double(image.height());
    // Example: 400×300 gives 1.333 and is kept; 239×100 gives 2.39, above the limit, and becomes
    // 16:9.
    return ratio > kWidestThumbnailRatio ? kPlaceholderRatio : ratio;
}

void QVTableCellViewFile::setThumbnail(const QImage& image, double aspectRatio)
{
    thumbnail_ = image;
    aspectRatio_ = aspectRatio;
    showThumbnail();
}

void QVTableCellViewFile::setPlaceholderThumbnail()
{
    static const QImage placeholder = placeholderImage();
    thumbnail_ = placeholder;
    // With no ratio, showThumbnail draws at 16:9, the full column width.
    aspectRatio_.reset();
    showThumbnail();
}

void QVTableCellViewFile::setThumbnailAlpha(double alpha)
{
    thumbnailAlpha_ = alpha;
    showThumbnail();
}

void QVTableCellViewFile::showThumbnail()
{
    // The pixmap always has the full column size, and width is how wide the picture is drawn,
    // never more than the column. Example: a ratio of 4/3 gives lround(54 × 1.333) = 72, drawn
    // from x = (96 − 72) / 2 = 12. The placeholder's 16:9 gives 96, drawn from x = 0.
    const QSize size(kThumbnailColumnWidth, kThumbnailHeight);
    const int width = std::min(kThumbnailColumnWidth,
                               int(std::lround(kThumbnailHeight * aspectRatio_.value_or(kPlaceholderRatio))));
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setOpacity(thumbnailAlpha_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect((size.width() - width) / 2, 0, width, kThumbnailHeight), thumbnail_);
    painter.end();
    imageView_->setPixmap(pixmap);
}

void QVTableCellViewFile::setName(const QString& name)
{
    textField_->setText(name);
    // A cursor at 0 shows the start of a name that is too long for the field.
    textField_->setCursorPosition(0);
    updateNameToolTip();
}

void QVTableCellViewFile::updateNameToolTip()
{
    const QString name = textField_->text();
    // The 4-pixel allowance comes off the contents width before the text's advance is compared
    // with it; the tool tip is empty when the name fits.
    const int available = textField_->contentsRect().width() - 4;
    const bool fits = textField_->fontMetrics().horizontalAdvance(name) <= available;
    textField_->setToolTip(fits ? QString() : name);
}

void QVTableCellViewFile::setForbiddenCursor(bool forbidden)
{
    forbiddenCursor_ = forbidden;
    if (forbidden)
        setCursor(Qt::ForbiddenCursor);
    else
        unsetCursor();
}

void QVTableCellViewFile::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The constructor turns autoFillBackground off because this paints the whole row: selection
    // blue or white, then a one-pixel grey line along the bottom edge.
    painter.fillRect(rect(), emphasized_ ? kSelectionColor : QColor(Qt::white));
    painter.fillRect(QRect(0, height() - 1, width(), 1), QColor(225, 225, 225));
}

void QVTableCellViewFile::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width can make the name fit or overflow, so the tool tip is worked out again.
    updateNameToolTip();
}

void QVTableCellViewFile::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (onClicked)
        onClicked(this);
}

void QVTableCellViewFile::mouseDoubleClickEvent(QMouseEvent* event)
{
    QWidget::mouseDoubleClickEvent(event);
    if (onDoubleClicked)
        onDoubleClicked(this);
}
