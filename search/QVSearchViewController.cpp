/*
 * Builds and drives the search panel: a speaker filter pop-up on a coloured tag, a search field,
 * and a results table that trades places with a message label. Typing reruns TranscriptSearch over
 * the transcript's words and speaker ranges, replaces `searchResults_`, and reloads the table on a
 * later turn of the main dispatcher. Choosing a row seeks the player to that result and plays it,
 * or selects the found words when the player cannot get there. During playback,
 * highlightCurrentWordAtTime marks the row and word being heard and scrolls that row into view.
 * Deferred work checks a weak pointer to `alive_`, so it does nothing once the controller is gone.
 */
#include "search/QVSearchViewController.h"

#include "model/EditingServices.h"
#include "model/SpeakerServices.h"
#include "model/ViewServices.h"
#include "platform/ui/ReadingDirection.h"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

namespace qv::search {

namespace {

// The tag colour when no speaker is filtered, or when the filtered speaker's colour name gives no
// valid colour.
const QColor kHeaderGrey(128, 128, 128);
constexpr int kAnySpeakerTag = 0;
constexpr int kSpeakerTag = -1;
// Menu items carry their tag under this role; the separator has none, so its tag reads as 0, the
// same as Any Speaker.
constexpr int kTagRole = Qt::UserRole + 1;
constexpr int kScrollMilliseconds = 400;

// The coloured tag behind the speaker filter, rounded on its left corners.
class SpeakerNameBackground final : public QWidget {
public:
    using QWidget::QWidget;
    QColor color = kHeaderGrey;

protected:
    // `color` is a public field: changedSpeakerPopUpButton sets it and then calls update() to
    // repaint.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(QVTableViewSearch::leftRoundedTag(rect()), color);
    }
};

// Runs `began` when the field gets the keyboard.
class BeginEditingFilter final : public QObject {
public:
    // The filter is parented to the field it watches, so it is deleted along with that field.
    BeginEditingFilter(QObject* parent, std::function<void()> began) : QObject(parent), began_(std::move(began)) {}
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::FocusIn)
            began_();
        // Returning false lets the focus event still reach the field.
        return false;
    }

private:
    std::function<void()> began_;
};

}  // namespace

QVSearchViewController::QVSearchViewController(AppDelegate& ad, Dispatcher& main, Services services)
    : ad_(ad), main_(main), services_(std::move(services)), view_(new QWidget)
{
    view_->setObjectName(QStringLiteral("searchPanel"));
    auto* column = new QVBoxLayout(view_);
    column->setContentsMargins(8, 10, 8, 8);
    column->setSpacing(6);

    auto* header = new QHBoxLayout();
    header->setSpacing(6);
    speakerNameBackground_ = new SpeakerNameBackground(view_);
    speakerNameBackground_->setObjectName(QStringLiteral("speakerNameBackground"));
    speakerNameBackground_->setFixedSize(110, 24);
    auto* tag = new QHBoxLayout(speakerNameBackground_);
    tag->setContentsMargins(2, 0, 0, 0);
    speakerPopUpButton_ = new QComboBox(speakerNameBackground_);
    speakerPopUpButton_->setObjectName(QStringLiteral("speakerPopUpButton"));
    speakerPopUpButton_->setFrame(false);
    speakerPopUpButton_->setStyleSheet(QStringLiteral("QComboBox { background: transparent; color: white; }"));
    tag->addWidget(speakerPopUpButton_);
    header->addWidget(speakerNameBackground_);
    searchField_ = new QLineEdit(view_);
    searchField_->setObjectName(QStringLiteral("searchField"));
    searchField_->setPlaceholderText(QStringLiteral("Search"));
    searchField_->setClearButtonEnabled(true);
    header->addWidget(searchField_, 1);
    column->addLayout(header);

    QVTableViewSearch::Source source;
    // Both cell sources read `searchResults_` whenever the table asks, so a row index past the end
    // just yields an empty cell.
    source.rowCount = [this] { return static_cast<int>(searchResults_.size()); };
    source.speakerCell = [this](int row) {
        QVTableViewSearch::SpeakerCell cell;
        if (row < 0 || row >= static_cast<int>(searchResults_.size()))
            return cell;
        const auto& speaker = searchResults_[static_cast<std::size_t>(row)].speaker;
        // A missing speaker or an empty name shows as Unknown Speaker. A colour name that gives an
        // invalid colour falls back to `speakerColorUnknown`.
        cell.name = speaker && !speaker->name.isEmpty() ? speaker->name : QStringLiteral("Unknown Speaker");
        cell.color = speaker && ad_.speakerServices ? ad_.speakerServices->colorForColorName(speaker->color) : QColor();
        if (!cell.color.isValid())
            cell.color = ad_.speakerColorUnknown;
        return cell;
    };
    source.wordsCell = [this](int row) { return wordsCellForRow(row); };
    tableView_ = new QVTableViewSearch(std::move(source), view_);
    // A row change can fire both of these for one click; playResultAtRow's request counter makes
    // sure only the latest call finishes.
    tableView_->setReselected([this](int row) { playResultAtRow(row); });
    tableView_->setSelectionChanged([this](int row) { playResultAtRow(row); });
    column->addWidget(tableView_, 1);

    noResultsDisplay_ = new QWidget(view_);
    noResultsDisplay_->setObjectName(QStringLiteral("noResultsDisplay"));
    auto* message = new QVBoxLayout(noResultsDisplay_);
    noResultsMessage_ = new QLabel(QString::fromLatin1(kNoSearchResultsMessage), noResultsDisplay_);
    noResultsMessage_->setObjectName(QStringLiteral("noResultsMessage"));
    noResultsMessage_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    noResultsMessage_->setStyleSheet(QStringLiteral("color: #a0a0a0;"));
    message->addWidget(noResultsMessage_);
    message->addStretch(1);
    column->addWidget(noResultsDisplay_, 1);
    // Until the first search, the message is shown and the table is hidden.
    setNoResultsVisible(true);

    scrollAnimation_ = new QVariantAnimation(view_);
    scrollAnimation_->setDuration(kScrollMilliseconds);
    scrollAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
    // Each step of the animation sets the scroll bar directly, so the animation always starts from
    // wherever the bar stands.
    QObject::connect(scrollAnimation_, &QVariantAnimation::valueChanged, view_,
                     [this](const QVariant& value) { tableView_->verticalScrollBar()->setValue(value.toInt()); });

    // The search runs again as the user types; Return goes on to the first result.
    QObject::connect(searchField_, &QLineEdit::textChanged, view_, [this] { searchForString(); });
    QObject::connect(searchField_, &QLineEdit::returnPressed, view_, [this] { returnPressed(); });
    // When the field takes focus, any word selection in the transcript is cleared first.
    searchField_->installEventFilter(new BeginEditingFilter(searchField_, [this] {
        if (ad_.editingServices)
            ad_.editingServices->clearSelection();
    }));
    QObject::connect(speakerPopUpButton_, &QComboBox::activated, view_, [this](int index) { changedSpeakerPopUpButton(index); });
    buildSpeakerMenu();
}

QVSearchViewController::~QVSearchViewController()
{
    // Only clears the delegate's pointer if it still points at this controller.
    if (ad_.searchServices == this)
        ad_.searchServices = nullptr;
    // The widgets call back into this controller: they go with it, wherever they are shown.
    delete view_.data();
}

QColor QVSearchViewController::speakerHeaderColor() const
{
    // This cast holds because the constructor always creates this widget as a
    // SpeakerNameBackground.
    return static_cast<SpeakerNameBackground*>(speakerNameBackground_)->color;
}

void QVSearchViewController::searchForString()
{
    // TranscriptSearch is told whether the field has the keyboard, i.e. whether the user is
    // typing. Its outcome can leave the message visibility alone, which is why `noResultsVisible`
    // is optional.
    const bool typing = searchField_->hasFocus();
    SearchOutcome outcome = search_.search(searchField_->text(), typing, ad_.words, ad_.speakerRanges, filteredSpeaker_);
    searchResults_ = std::move(outcome.results);
    // Old row indices mean nothing for the new results, so the playback row and the plain rows are
    // reset.
    currentRow_ = -1;
    plainRows_.clear();
    showMessage(outcome.message);
    if (outcome.noResultsVisible)
        setNoResultsVisible(*outcome.noResultsVisible);
    if (outcome.resetFocus && services_.resetFocus)
        services_.resetFocus();
    // The table reloads on a later turn; the weak pointer skips the reload if the controller has
    // been destroyed by then.
    main_.async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (!alive.expired())
            tableView_->reloadData();
    });
}

void QVSearchViewController::transcriptChanged()
{
    // The rows stay where they are, and so do the selection and the scroll: the user keeps
    // their place in the list while it shows the words as they now read.
    for (QVSearchResult& result : searchResults_)
        TranscriptSearch::refresh(result, ad_.words, ad_.speakerRanges);
    // Each row is reloaded in place rather than through a full reload.
    for (int row = 0; row < static_cast<int>(searchResults_.size()); ++row)
        tableView_->reloadRow(row);
}

void QVSearchViewController::clearSearchField()
{
    // Blocking signals keeps clearing the field from firing textChanged and so starting a new
    // search.
    const QSignalBlocker blocker(searchField_);
    searchField_->clear();
}

void QVSearchViewController::setSearchFieldEnabled(bool enabled) { searchField_->setEnabled(enabled); }

void QVSearchViewController::showMessage(const QString& message) { noResultsMessage_->setText(message); }

void QVSearchViewController::setNoResultsVisible(bool visible)
{
    noResultsDisplay_->setVisible(visible);
    tableView_->setVisible(!visible);
}

void QVSearchViewController::buildSpeakerMenu()
{
    // No pop-up signal fires while the items are rebuilt.
    const QSignalBlocker blocker(speakerPopUpButton_);
    speakerPopUpButton_->clear();
    menuSpeakers_.clear();
    speakerPopUpButton_->addItem(QStringLiteral("Any Speaker"));
    speakerPopUpButton_->setItemData(0, kAnySpeakerTag, kTagRole);
    speakerPopUpButton_->insertSeparator(1);
    // Two null entries stand for Any Speaker and the separator, so combo indices match this
    // vector. For example, the first listed speaker is item 2 and `menuSpeakers_[2]`.
    menuSpeakers_.resize(2);
    if (ad_.speakerServices) {
        for (const auto& speaker : ad_.speakerServices->speakersList()) {
            speakerPopUpButton_->addItem(speaker->name);
            speakerPopUpButton_->setItemData(speakerPopUpButton_->count() - 1, kSpeakerTag, kTagRole);
            menuSpeakers_.push_back(speaker);
        }
    }
    // The filter stays as it was; the pop-up shows it while its speaker is still listed.
    const auto shown = std::find(menuSpeakers_.begin(), menuSpeakers_.end(), filteredSpeaker_);
    // A null filter would match the null entry at index 0, so the null check picks Any Speaker
    // explicitly. The header colour is left unchanged here.
    speakerPopUpButton_->setCurrentIndex(filteredSpeaker_ && shown != menuSpeakers_.end()
                                             ? static_cast<int>(shown - menuSpeakers_.begin())
                                             : 0);
}

void QVSearchViewController::changedSpeakerPopUpButton(int index)
{
    auto* background = static_cast<SpeakerNameBackground*>(speakerNameBackground_);
    // Any Speaker, the separator (which has no tag) and out-of-range indices all clear the filter.
    if (index >= 0 && index < static_cast<int>(menuSpeakers_.size()) && speakerPopUpButton_->itemData(index, kTagRole).toInt() != kAnySpeakerTag) {
        filteredSpeaker_ = menuSpeakers_[static_cast<std::size_t>(index)];
        const QColor color = ad_.speakerServices && filteredSpeaker_ ? ad_.speakerServices->colorForColorName(filteredSpeaker_->color) : QColor();
        background->color = color.isValid() ? color : kHeaderGrey;
    } else {
        filteredSpeaker_ = nullptr;
        background->color = kHeaderGrey;
    }
    background->update();
    // The search reruns with the new filter.
    searchForString();
}

void QVSearchViewController::clearSelectedRow()
{
    // With the selection model's signals blocked, clearing the selection does not trigger
    // playResultAtRow.
    const QSignalBlocker blocker(tableView_->selectionModel());
    tableView_->clearSelectedRow();
    tableView_->viewport()->update();
}

void QVSearchViewController::playResultAtRow(int row)
{
    if (row < 0 || row >= static_cast<int>(searchResults_.size()) || !ad_.viewServices)
        return;
    const QVSearchResult& result = searchResults_[static_cast<std::size_t>(row)];
    const std::int64_t t = result.startTime;
    std::shared_ptr<QVWord> firstFound;
    std::shared_ptr<QVWord> lastFound;
    // `words` is in transcript order, so these end up as the earliest and latest found words in
    // the window.
    for (const auto& word : result.words)
        if (result.hasFoundWord(word.get())) {
            firstFound = firstFound ? firstFound : word;
            lastFound = word;
        }
    ad_.viewServices->stopPlayback();
    // Each call takes a new number; a seek completion that finds a newer number returns without
    // doing anything.
    const std::uint64_t request = ++resultRequests_;
    // A player with nothing ready to play (media missing and not measured, say) may never finish
    // a seek: the hit is selected at once.
    if (!ad_.isReadyToPlay) {
        isLocatingToSearchResult_ = false;
        selectFoundWords(firstFound, lastFound);
        return;
    }
    isLocatingToSearchResult_ = true;
    ad_.viewServices->seekToMilliseconds(t, [this, t, firstFound, lastFound, request, alive = std::weak_ptr<bool>(alive_)](bool) {
        // A click after this one (a click that changes the row starts its result twice) has
        // its own seek under way, or has selected its hit: that one finishes the job.
        if (alive.expired() || request != resultRequests_)
            return;
        // The time is stored as t milliseconds on a timescale of 1000; e.g. t = 4800 gives 4.8 s.
        ad_.playbackStartTime = MediaTime(t, 1000);
        if (services_.stopSelectionPlayback)
            services_.stopSelectionPlayback();
        isLocatingToSearchResult_ = false;
        // A player that could not go there (its media shorter than the transcript) would
        // highlight and play from where it stands, far from the hit: the hit is selected instead.
        if (services_.playerMilliseconds && services_.playerMilliseconds() != t) {
            selectFoundWords(firstFound, lastFound);
            return;
        }
        // The result plays from its own start, not from a hit selected by an earlier click.
        ad_.selectionWordStart = nullptr;
        ad_.selectionWordEnd = nullptr;
        if (services_.highlightWordAtTime)
            services_.highlightWordAtTime(t);
        if (ad_.viewServices)
            ad_.viewServices->playPauseToggleScrollToGrid(false);
    });
}

void QVSearchViewController::selectFoundWords(const std::shared_ptr<QVWord>& first, const std::shared_ptr<QVWord>& last)
{
    // A selection lies within one speaker range.
    if (!first || !last || first->speakerRange != last->speakerRange || !ad_.viewServices)
        return;
    ad_.currentWord = first;
    const auto index = ad_.words.indexOf(first);
    // If the word is not in the transcript's list, the index is set to -1.
    ad_.currentWordIndex = index ? static_cast<std::int64_t>(*index) : -1;
    ad_.selectionWordStart = first;
    ad_.selectionWordEnd = last;
    ad_.viewServices->highlightFromWord(first, last, true);
}

QVTableViewSearch::WordsCell QVSearchViewController::wordsCellForRow(int row) const
{
    QVTableViewSearch::WordsCell cell;
    if (row < 0 || row >= static_cast<int>(searchResults_.size()))
        return cell;
    const QVSearchResult& result = searchResults_[static_cast<std::size_t>(row)];
    cell.text = result.abstract;
    cell.bold = result.boldRanges;
    cell.direction = directionOfLanguage(ad_.currentFile ? ad_.currentFile->language : QString());
    // A row that playback has left shows only its bold ranges, with no dimming or current-word
    // colour.
    if (plainRows_.count(row))
        return cell;
    for (std::size_t i = 0; i < result.words.size() && i < result.wordRanges.size(); ++i)
        if (result.words[i]->status == 0)
            cell.colors.push_back({result.wordRanges[i], ad_.dimmedTextColor});
    // Only the row playback last marked gets the current colour, and only on entries that are the
    // very same record as `currentWord_`.
    if (row == currentRow_ && currentWord_) {
        for (std::size_t i = 0; i < result.words.size() && i < result.wordRanges.size(); ++i)
            if (result.words[i] == currentWord_)
                cell.colors.push_back({result.wordRanges[i], currentColor_});
    }
    return cell;
}

void QVSearchViewController::highlightCurrentWordAtTime(std::int64_t t)
{
    if (searchResults_.empty())
        return;
    int row = -1;
    for (std::size_t i = 0; i < searchResults_.size(); ++i) {
        // The interval is half-open: with t = 6200, a result spanning 4800–6200 is not chosen, and
        // the first row that does contain t wins.
        if (searchResults_[i].startTime <= t && t < searchResults_[i].endTime) {
            row = static_cast<int>(i);
            break;
        }
    }
    if (currentRow_ >= 0) {
        // The row being left is reloaded as a plain row before the new row is marked.
        plainRows_.insert(currentRow_);
        tableView_->reloadRow(currentRow_);
        currentRow_ = -1;
    }
    if (row < 0)
        return;
    currentRow_ = row;
    plainRows_.erase(row);
    const QVSearchResult& result = searchResults_[static_cast<std::size_t>(row)];
    const auto heard = std::find_if(result.words.begin(), result.words.end(),
                                    [t](const auto& word) { return word->start <= t && t < word->end; });
    // If no word spans t, e.g. t falls in a gap between words, `currentWord_` keeps its previous
    // value and the colour is brand at half alpha.
    if (heard != result.words.end()) {
        currentWord_ = *heard;
        currentColor_ = ad_.brandColor;
    } else {
        currentColor_ = ad_.brandColor;
        currentColor_.setAlphaF(0.5f);
    }
    tableView_->reloadRow(row);
    scrollToRow(row);
}

// Keeps the result being heard in view: a row above the top, or near the bottom, is scrolled
// to with an animation; while the user scrubs, the row is put in the middle at once.
void QVSearchViewController::scrollToRow(int row)
{
    constexpr int pitch = QVTableViewSearch::kRowPitch;
    // Row tops are computed from a fixed pitch, so every row is assumed to be exactly `kRowPitch`
    // high.
    const double rowTop = double(row) * pitch;
    const double visibleTop = tableView_->verticalScrollBar()->value();
    const double height = tableView_->height();
    if (ad_.isScrubbingMedia) {
        scrollAnimation_->stop();
        // Stops any running animation and jumps at once, so the row's top sits 10 above the middle
        // of the view.
        tableView_->verticalScrollBar()->setValue(int(rowTop - std::round(height * 0.5) - 10));
        return;
    }
    const double d = rowTop - visibleTop;
    // A row above the top, or in the first slot, is scrolled so that one row's pitch shows above
    // it. Comparing with the current target stops each call from restarting the same animation.
    if (d < pitch) {
        if (scrollTargetY_ != rowTop - pitch)
            animateScrollTo(rowTop - pitch);
        return;
    }
    // With a pitch of 20 and a height of 400, limit = 20·20 − 60 = 340. A row at rowTop 600 with
    // the view at 0 gives d = 600, so the view scrolls to 260.
    const double limit = std::floor(height / pitch) * pitch - 3 * pitch;
    if (d > limit && scrollTargetY_ != rowTop - limit)
        animateScrollTo(rowTop - limit);
}

void QVSearchViewController::animateScrollTo(double y)
{
    scrollAnimation_->stop();
    // Recorded so that scrollToRow can tell when a row already has its scroll under way.
    scrollTargetY_ = y;
    scrollAnimation_->setStartValue(tableView_->verticalScrollBar()->value());
    scrollAnimation_->setEndValue(int(y));
    scrollAnimation_->start();
}

void QVSearchViewController::performFindPanelAction(int tag)
{
    if (tag == kFindTag) {
        searchField_->setFocus(Qt::ShortcutFocusReason);
        return;
    }
    if (tag != kFindNextTag && tag != kFindPreviousTag)
        return;
    // Stepping to next or previous is based on the row currently selected. validateFindPanelAction
    // is what keeps these menu items disabled when there is no row to go to.
    const int row = tableView_->selectedRow() + (tag == kFindNextTag ? 1 : -1);
    // The selection and focus change happen on a later turn, and only while the controller is
    // still alive.
    main_.async([this, row, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        tableView_->selectRow(row);
        tableView_->setFocus(Qt::OtherFocusReason);
    });
}

bool QVSearchViewController::validateFindPanelAction(int tag) const
{
    const int selected = tableView_->selectedRow();
    const int count = static_cast<int>(searchResults_.size());
    if (tag == kFindNextTag)
        return count > 0 && selected >= 0 && selected < count - 1;
    if (tag == kFindPreviousTag)
        return count > 0 && selected > 0;
    return true;
}

void QVSearchViewController::returnPressed()
{
    main_.async([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired())
            return;
        // Return selects the first result and gives the table the keyboard, on a later turn.
        tableView_->selectRow(0);
        tableView_->setFocus(Qt::OtherFocusReason);
    });
}

}  // namespace qv::search
