/*
 * A widget that keeps a BlockTextLayout in step with its TextViewModel. ensureLayout redoes the
 * layout only when the validity flag, the width or the model's revision says so. Where the model
 * recorded a TextChange, the layout gets that change, so it can reshape only the affected blocks.
 * User edits go through the model's insertText, and repaintChange then repaints the band the
 * layout reports as changed plus the caret's old and new lines. The selection is anchor_ plus a
 * moving caret, which moveCaret turns into a model range. Owner hooks see mouse and key events
 * before the view acts on them.
 */
#include "platform/ui/TextView.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace qv {

namespace {

// The place one whole character (as a reader sees it: an emoji with its skin tone, a family
// joined into one, a letter with its marks) before `position` of `text` (`step` -1) or after it
// (1); `position` itself at either end.
qsizetype wholeCharacterFrom(const QString& text, qsizetype position, int step)
{
    // QTextBoundaryFinder answers -1 when there is no boundary in that direction, which happens at
    // either end of the text; that maps back to `position`. In "a👍🏽b" a step forward from 1 gives
    // 5, because the thumb and its skin tone are two UTF-16 units each.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text);
    characters.setPosition(position);
    const qsizetype next = step < 0 ? characters.toPreviousBoundary() : characters.toNextBoundary();
    return next < 0 ? position : next;
}

}  // namespace

// Mouse tracking lets mouseMoveEvent reach the moved hook with no button down. Enabling input
// methods is what delivers commits to inputMethodEvent.
TextView::TextView(QWidget* parent) : QWidget(parent), font_(QWidget::font())
{
    setMouseTracking(true);
    setFocusPolicy(Qt::ClickFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
}

void TextView::setDefaultFont(const QFont& font)
{
    font_ = font;
    invalidateLayout();
}

void TextView::setLineSpacing(double points)
{
    lineSpacing_ = points;
    invalidateLayout();
}

void TextView::setLineHeight(double points)
{
    lineHeight_ = points;
    invalidateLayout();
}

void TextView::setTextDirection(Qt::LayoutDirection direction)
{
    // An unchanged direction costs no relayout and no repaint.
    if (direction == direction_)
        return;
    direction_ = direction;
    invalidateLayout();
}

// Clearing the flag makes the next ensureLayout redo the layout even when width and revision are
// unchanged.
void TextView::invalidateLayout()
{
    layoutValid_ = false;
    update();
}

QList<QTextLayout::FormatRange> TextView::formats() const
{
    QList<QTextLayout::FormatRange> formats;
    auto add = [&formats](qsizetype start, qsizetype length, const QTextCharFormat& format) {
        QTextLayout::FormatRange range;
        range.start = static_cast<int>(start);
        range.length = static_cast<int>(length);
        range.format = format;
        formats.append(range);
    };
    for (const AttributeRun& run : model_.attributeRuns()) {
        QTextCharFormat format;
        if (run.attributes.font)
            format.setFont(*run.attributes.font);
        if (run.attributes.foreground)
            format.setForeground(*run.attributes.foreground);
        // A run whose only attribute is a background adds no range here; paintEvent fills
        // backgrounds itself.
        if (format.propertyCount() > 0)
            add(run.range.location, run.range.length, format);
    }
    for (const ColorRun& run : model_.temporaryForegroundRuns()) {
        QTextCharFormat format;
        format.setForeground(run.color);
        add(run.range.location, run.range.length, format);
    }
    const TextRange selection = model_.selectedRange();
    // The selected foreground applies only to a selectable view with a non-empty selection and a
    // colour set. The default QColor is invalid, so by default selected text keeps its own colour.
    // A selection change bumps the model's revision, so the layout is redone with this range.
    if (model_.isSelectable() && selection.length > 0 && selectedForeground_.isValid()) {
        QTextCharFormat format;
        format.setForeground(selectedForeground_);
        add(selection.location, selection.length, format);
    }
    return formats;
}

void TextView::ensureLayout(double width)
{
    // Three things decide whether to lay out again: the flag, the width and the model revision.
    // When the model still holds a recorded change, the layout is updated incrementally from it. A
    // change the model gave up recording arrives as nullopt, and the whole text is laid out.
    if (layoutValid_ && width == layoutWidth_ && model_.revision() == layoutRevision_)
        return;
    // The layout is told what the model's edits changed rather than comparing the whole text.
    if (const std::optional<TextChange> change = model_.takeTextChange())
        layout_.update(model_.string(), {change->location, change->removed, change->inserted}, formats(), font_, width,
                       lineSpacing_, lineHeight_, direction_);
    else
        layout_.update(model_.string(), formats(), font_, width, lineSpacing_, lineHeight_, direction_);
    layoutWidth_ = width;
    layoutRevision_ = model_.revision();
    layoutValid_ = true;
}

QRectF TextView::caretLine() const
{
    // A stale layout gives an empty rectangle, which repaintChange reads as "repaint the whole
    // view".
    if (!layoutValid_ || layoutWidth_ != width() || layoutRevision_ != model_.revision())
        return {};
    // The clamp keeps a selection that lies past the text's end from asking the layout for a
    // position outside it.
    const qsizetype position = std::clamp<qsizetype>(model_.selectedRange().location, 0, model_.length());
    // The line, not the caret's own place: that would shape the glyphs of its block to find.
    const QRectF line = layout_.lineRect(position);
    return line.isNull() ? QRectF() : QRectF(0, line.y(), width(), std::max(line.height(), caretHeight_));
}

void TextView::repaintChange(const QRectF& caretBefore)
{
    // The layout must be current before changedBand and the new caretLine are read.
    ensureLayout(width());
    if (caretBefore.isNull()) {
        update();
        return;
    }
    // The band is empty (top not below bottom) when no line changed shape, and then only the two
    // caret lines are repainted.
    const auto [top, bottom] = layout_.changedBand();
    QRectF changed = caretBefore.united(caretLine());
    if (top < bottom)
        changed = changed.united(QRectF(0, top, width(), bottom - top));
    // Antialiased glyphs and the reshaped backgrounds reach a few points past their lines.
    constexpr double kMargin = 8;
    // A changed band of (0, 20, 300 × 16) grows to (-8, 12, 316 × 32) before being rounded out to
    // whole pixels.
    update(changed.adjusted(-kMargin, -kMargin, kMargin, kMargin).toAlignedRect());
}

double TextView::usedHeight(double width)
{
    // A negative width means the view's own width. Any other width lays out at that width, so the
    // next paint at the view's width lays out again.
    ensureLayout(width < 0 ? this->width() : width);
    return layout_.height();
}

qsizetype TextView::characterIndexForPoint(const QPointF& point)
{
    ensureLayout(width());
    return layout_.characterIndexForPoint(point);
}

std::vector<QRectF> TextView::lineRectsForRange(TextRange range)
{
    // Ranges outside the text, and empty ones, give no rectangles without laying anything out.
    // boundingRectForRange then answers a null rectangle.
    if (range.location < 0 || range.length <= 0 || range.location + range.length > model_.length())
        return {};
    ensureLayout(width());
    return layout_.lineRectsForRange(range.location, range.location + range.length);
}

QRectF TextView::boundingRectForRange(TextRange range)
{
    QRectF bounds;
    for (const QRectF& rect : lineRectsForRange(range))
        bounds = bounds.isNull() ? rect : bounds.united(rect);
    return bounds;
}

QString TextView::cleanPastedText(const QString& text)
{
    // The expressions are compiled once. Example: " a\n\nb \t c\n" becomes " a b \t c ", then "a b
    // \t c" after trimming, then "a b c".
    static const QRegularExpression lineFeeds("\n+");
    static const QRegularExpression whitespace("\\s+");
    // A line break stands between two words: it becomes a blank, never nothing, so that the
    // words on either side stay apart.
    QString cleaned = text;
    cleaned.replace(lineFeeds, QStringLiteral(" "));
    return cleaned.trimmed().replace(whitespace, " ");
}

bool TextView::paste(const QString& text)
{
    const QString cleaned = cleanPastedText(text);
    // Text that is only whitespace cleans to nothing and never reaches the model.
    if (cleaned.isEmpty())
        return false;
    // The caret line is taken before the edit so that its old place is repainted too.
    const QRectF caretBefore = caretLine();
    const bool changed = model_.insertText(cleaned);
    if (changed)
        repaintChange(caretBefore);
    return changed;
}

void TextView::copy() const
{
    const TextRange selection = model_.selectedRange();
    // Copying reads only the model's string, so it also works when the view is not editable.
    if (selection.length > 0)
        QGuiApplication::clipboard()->setText(model_.string().mid(selection.location, selection.length));
}

bool TextView::cut()
{
    const TextRange selection = model_.selectedRange();
    if (!model_.isEditable() || selection.length <= 0)
        return false;
    copy();
    const QRectF caretBefore = caretLine();
    // An empty replacement deletes the selection. The model's shouldChangeText hook may still
    // refuse it.
    const bool changed = model_.insertText(QString(), selection);
    if (changed)
        repaintChange(caretBefore);
    // The anchor moves to where the cut left the caret, so a later shift-click extends from there.
    anchor_ = model_.selectedRange().location;
    return changed;
}

void TextView::selectAll()
{
    model_.selectAll();
    // With the anchor at the selection's start, a shift-click extends from the start.
    anchor_ = model_.selectedRange().location;
    update();
}

void TextView::paintEvent(QPaintEvent* event)
{
    ensureLayout(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // Backgrounds are filled first, then the selection highlight, then the glyphs on top of both.
    // Each run's per-line rectangles may be reshaped by backgroundShaper_ before filling.
    for (const AttributeRun& run : model_.attributeRuns()) {
        if (!run.attributes.background)
            continue;
        std::vector<QRectF> rects = lineRectsForRange(run.range);
        if (backgroundShaper_)
            rects = backgroundShaper_(rects, *run.attributes.background);
        for (const QRectF& rect : rects)
            painter.fillRect(rect, *run.attributes.background);
    }
    const TextRange selection = model_.selectedRange();
    const bool showsSelection = model_.isSelectable() && selection.length > 0;
    if (showsSelection) {
        for (const QRectF& rect : lineRectsForRange(selection))
            painter.fillRect(rect, palette().color(QPalette::Highlight));
    }

    painter.setPen(foreground_);
    // Only the lines in the damaged part are drawn: a long text's others are not shaped.
    layout_.draw(&painter, QRectF(event->rect()));

    // The caret is drawn only for an editable, focused view with an empty selection.
    if (model_.isEditable() && selection.length == 0 && hasFocus()) {
        const qsizetype position = std::clamp<qsizetype>(selection.location, 0, model_.length());
        // The caret's x is clamped to width() - 1, so a caret that lies exactly on the right edge
        // is still visible.
        const QRectF caret = layout_.caretRect(position);
        // The start of a right-to-left line is the view's right edge: its caret is drawn just
        // inside it.
        if (!caret.isNull())
            painter.fillRect(QRectF(std::min(caret.x(), width() - 1.0), caret.y(), 1, caretHeight_ > 0 ? caretHeight_ : caret.height()),
                             foreground_);
    }
}

void TextView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // This forces a relayout on the next paint even when the new width happens to equal the old
    // one.
    layoutValid_ = false;
}

void TextView::moveCaret(qsizetype index, bool extend)
{
    // Without `extend` the anchor jumps to the caret. The range always runs from the smaller end:
    // anchor 10 and caret 4 give {4, 6}. The model's willChangeSelection hook may still change it.
    index = std::clamp<qsizetype>(index, 0, model_.length());
    if (!extend)
        anchor_ = index;
    model_.setSelectedRange({std::min(anchor_, index), std::abs(index - anchor_)});
    update();
}

void TextView::mousePressEvent(QMouseEvent* event)
{
    // The hook runs first but cannot stop the view's own caret move.
    if (mouseDown_)
        mouseDown_(event->position());
    if (model_.isSelectable())
        moveCaret(characterIndexForPoint(event->position()), event->modifiers() & Qt::ShiftModifier);
}

void TextView::mouseMoveEvent(QMouseEvent* event)
{
    // With no left button down, the move is a hover and goes only to the moved hook. A drag goes
    // to the dragged hook and extends the selection.
    if (!(event->buttons() & Qt::LeftButton)) {
        if (mouseMoved_)
            mouseMoved_(event->position());
        return;
    }
    if (mouseDragged_)
        mouseDragged_(event->position());
    if (model_.isSelectable())
        moveCaret(characterIndexForPoint(event->position()), true);
}

void TextView::mouseDoubleClickEvent(QMouseEvent*)
{
    // The second press of a double click has been handled as a press already; the release after
    // it is the one that counts two.
    doubleClicked_ = true;
}

void TextView::mouseReleaseEvent(QMouseEvent* event)
{
    // The count is 2 when a double-click event came before this release, or when the platform
    // flagged it as one. The flag is reset on every release, so the next single click counts 1.
    const int clickCount = doubleClicked_ || event->flags().testFlag(Qt::MouseEventCreatedDoubleClick) ? 2 : 1;
    doubleClicked_ = false;
    if (mouseUp_)
        mouseUp_(event->position(), clickCount);
}

void TextView::keyPressEvent(QKeyEvent* event)
{
    // A key hook that answers true consumes the key completely.
    if (keyHook_ && keyHook_(event))
        return;
    // On a view that is not editable, QWidget's default handling ignores the key, so it propagates
    // to the parent.
    if (!model_.isEditable()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const TextRange selection = model_.selectedRange();
    // A typed character, a deletion or a paste repaints what it changed; anything else, a
    // refused change included, the whole view.
    const QRectF caretBefore = caretLine();
    bool changed = false;
    bool pasted = false;
    if (event->matches(QKeySequence::Paste)) {
        // paste repaints what it changed. `pasted` keeps the end of this method from also
        // repainting everything; a refused paste leaves it false and gets a full update.
        pasted = paste(QGuiApplication::clipboard()->text());
    } else if (event->matches(QKeySequence::SelectAll)) {
        selectAll();
    } else if (event->key() == Qt::Key_Backspace || event->key() == Qt::Key_Delete) {
        // A whole character goes: half of one would leave a broken emoji or a lone mark.
        TextRange range = selection;
        // With no selection, the range becomes one whole character before the caret (Backspace) or
        // after it (Delete). At an end the finder returns the caret itself, and the fallback
        // one-unit range lies outside the text there: {-1, 1} at 0, or {length, 1} at the end. The
        // model then rejects it.
        if (range.length == 0) {
            const bool back = event->key() == Qt::Key_Backspace;
            const qsizetype other = wholeCharacterFrom(model_.string(), range.location, back ? -1 : 1);
            if (other == range.location)
                range = back ? TextRange{range.location - 1, 1} : TextRange{range.location, 1};
            else
                range = {std::min(other, range.location), std::abs(other - range.location)};
        }
        // The model's refusal hook applies here too; `changed` stays false if it refuses.
        changed = model_.insertText(QString(), range);
    } else if (event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) {
        // The caret steps over whole characters, never into one.
        const int step = event->key() == Qt::Key_Left ? -1 : 1;
        // Right with a selection collapses to the selection's end. Otherwise the caret steps one
        // whole character from the selection's start.
        const bool toSelectionEnd = selection.length > 0 && step > 0;
        moveCaret(toSelectionEnd ? selection.location + selection.length
                                 : wholeCharacterFrom(model_.string(), selection.location, step),
                  false);
    } else if (!event->text().isEmpty() && event->text().at(0).isPrint()) {
        changed = model_.insertText(event->text());
    } else {
        QWidget::keyPressEvent(event);
        return;
    }
    // The anchor follows the caret after every key handled here, so the next shift-extend starts
    // at the caret.
    anchor_ = model_.selectedRange().location;
    if (changed)
        repaintChange(caretBefore);
    else if (!pasted)
        update();
}

void TextView::inputMethodEvent(QInputMethodEvent* event)
{
    const QRectF caretBefore = caretLine();
    // Only committed strings are inserted; preedit text is not shown. The event is accepted either
    // way.
    if (model_.isEditable() && !event->commitString().isEmpty() && model_.insertText(event->commitString()))
        repaintChange(caretBefore);
    event->accept();
}

}  // namespace qv
