/*
 * A list widget for the pending rows that draws its own drop line and hands drag, drop, Delete and
 * resize events to the Callbacks it is given, leaving every decision to them. Drag entry and
 * movement ask validateDrop, passing the row that dropRowAt computes, and store that row through
 * showDropIndicator so paintEvent can draw it; a drop passes the mime data and row to acceptDrop.
 * startDrag sorts the selected rows, asks rowDragBegan for the data to carry and calls
 * rowDragEnded once the drag returns. With no callbacks set, drags are ignored and keys behave as
 * in QListWidget.
 */
#include "intake/QVFilesPendingTableView.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>

#include <algorithm>

QVFilesPendingTableView::QVFilesPendingTableView(QWidget* parent) : QListWidget(parent)
{
    setObjectName(QStringLiteral("pendingTableView"));
    setAcceptDrops(true);
    setDragEnabled(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setUniformItemSizes(true);
}

// The upper half of a row drops above it and the lower half below it. For example, with 40 px
// rows, row 1 spans 40–79 and its centre is 59, so y=50 gives 1 and y=70 gives 2. A point on no
// row, such as below the last row, gives -1.
int QVFilesPendingTableView::dropRowAt(const QPoint& position) const
{
    const QModelIndex index = indexAt(position);
    if (!index.isValid())
        return -1;
    const QRect rect = visualRect(index);
    return position.y() < rect.center().y() ? index.row() : index.row() + 1;
}

void QVFilesPendingTableView::dragEnterEvent(QDragEnterEvent* event)
{
    // Entering runs the same test and indicator as moving, so the first frame of a drag already
    // shows where it would land.
    dragMoveEvent(event);
}

void QVFilesPendingTableView::dragMoveEvent(QDragMoveEvent* event)
{
    if (callbacks_.validateDrop && event->mimeData()
        && callbacks_.validateDrop(*event->mimeData(), dropRowAt(event->position().toPoint()))) {
        // Rows of this table move; files from elsewhere are copied in.
        event->setDropAction(event->source() == this ? Qt::MoveAction : Qt::CopyAction);
        event->accept();
        // No line is asked for on an empty list; paintEvent would skip it anyway.
        showDropIndicator(count() > 0 ? std::optional<int>(dropRowAt(event->position().toPoint())) : std::nullopt);
    } else {
        // A refused position clears the line, so a stale mark is not left drawn.
        event->ignore();
        showDropIndicator(std::nullopt);
    }
}

void QVFilesPendingTableView::showDropIndicator(std::optional<int> row)
{
    // Repaints only when the row changes, since a move event arrives for every mouse step.
    if (row == dropIndicatorRow_)
        return;
    dropIndicatorRow_ = row;
    viewport()->update();
}

void QVFilesPendingTableView::paintEvent(QPaintEvent* event)
{
    QListWidget::paintEvent(event);
    if (!dropIndicatorRow_ || count() == 0)
        return;
    const int row = *dropIndicatorRow_;
    // Row -1, or one past the end, is drawn at the bottom edge of the last row; any other row at
    // its top edge. With 3 rows, row 3 and -1 both use row 2's bottom.
    const QRect rect = visualRect(model()->index(row < 0 || row >= count() ? count() - 1 : row, 0));
    const int y = row < 0 || row >= count() ? rect.bottom() : rect.top();
    QPainter painter(viewport());
    // A 3 px band around y, clamped at 0 so the line above the first row is not cut off.
    painter.fillRect(QRect(0, std::max(0, y - 1), viewport()->width(), 3), palette().color(QPalette::Highlight));
}

void QVFilesPendingTableView::resizeEvent(QResizeEvent* event)
{
    // Called for the viewport's resizes, which the scroll area hands to its own handler.
    QListWidget::resizeEvent(event);
    if (callbacks_.viewportResized)
        callbacks_.viewportResized();
}

void QVFilesPendingTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    // The line is cleared before the controller is told the drag left.
    showDropIndicator(std::nullopt);
    if (callbacks_.draggingExited)
        callbacks_.draggingExited();
    event->accept();
}

void QVFilesPendingTableView::dropEvent(QDropEvent* event)
{
    if (!callbacks_.acceptDrop || !event->mimeData()) {
        event->ignore();
        return;
    }
    showDropIndicator(std::nullopt);
    // The row is taken before acceptDrop runs, so it matches the position the line last marked.
    const int row = dropRowAt(event->position().toPoint());
    event->setDropAction(event->source() == this ? Qt::MoveAction : Qt::CopyAction);
    event->accept();
    callbacks_.acceptDrop(*event->mimeData(), row);
}

void QVFilesPendingTableView::startDrag(Qt::DropActions)
{
    QList<int> rows;
    // selectedIndexes comes in selection order, so the rows are sorted to meet the ascending
    // contract of rowDragBegan.
    for (const QModelIndex& index : selectedIndexes())
        rows << index.row();
    if (rows.isEmpty() || !callbacks_.rowDragBegan)
        return;
    std::sort(rows.begin(), rows.end());
    QMimeData* data = callbacks_.rowDragBegan(rows);
    // A null result from the controller cancels the drag before it starts.
    if (!data)
        return;
    auto* drag = new QDrag(this);
    drag->setMimeData(data);
    // exec blocks until the drag ends, so a drop back onto this view has already been handled when
    // rowDragEnded runs.
    drag->exec(Qt::MoveAction);
    showDropIndicator(std::nullopt);
    if (callbacks_.rowDragEnded)
        callbacks_.rowDragEnded();
}

void QVFilesPendingTableView::keyPressEvent(QKeyEvent* event)
{
    // Keys typed into a row's name field never get here: the field takes them first.
    const bool deleteKey = event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace;
    // Delete and Backspace act only with a selection and a handler; otherwise the key goes to
    // QListWidget.
    if (deleteKey && !selectedItems().isEmpty() && callbacks_.deleteSelectedRows) {
        callbacks_.deleteSelectedRows();
        event->accept();
        return;
    }
    QListWidget::keyPressEvent(event);
}
