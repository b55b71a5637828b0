/*
 * Builds the main window's widgets and routes their clicks and menu items through named actions.
 * Every button or menu item carries an action name and a tag; a click calls callbacks_.perform
 * with them, and a menu item or shortcut is first checked with callbacks_.validate. tabView_ holds
 * three pages behind a hidden tab bar (log in, files, transcript) under a problem banner; the
 * transcript page has a toolbar above a splitter of speakers, transcript and right panel. Other
 * objects supply the page contents through the set methods and learn of resizes, closing and
 * scrolling through callbacks_. setActions throws when a wired button has no handler.
 */
#include "app/shell/MainWindow.h"

#include "app/shell/LogoView.h"
#include "app/shell/ShortcutValidation.h"
#include "app/shell/ToolbarLayout.h"
#include "platform/foundation/LocalizedString.h"
#include "speakers/SpeakerRowGeometry.h"
#include "transcript-view/NavigationButtonImages.h"

#include <algorithm>
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>
#include <stdexcept>

namespace qv::shell {

namespace {

// Stored on each menu QAction so that validateItem can recover its action name and tag from the
// item alone.
const char* const kActionProperty = "qvAction";
const char* const kTagProperty = "qvTag";

const QColor kTranscriptToolbarColor(160, 160, 160);

void paintBackground(QWidget* widget, const QColor& color)
{
    // Without autoFillBackground the palette's Window colour is not painted behind the widget.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
}

QLabel* toolbarLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: rgb(220, 220, 220);"));
    return label;
}

// The tag of a right-hand panel's tab and of its segment.
constexpr char kRightPanelTagProperty[] = "rightPanelTag";
// The right panel's width until the user moves its edge: wide enough for a search result's
// abstract to be read whole beside its speaker, as far as the window leaves the transcript area
// the width its rows need.
constexpr int kRightPanelWidth = 380;
// The right panel's width where the window leaves it room, and the least it takes in the
// narrowest window, pixels.
constexpr int kRightPanelUsualLeastWidth = 240;
// The right panel's minimum width in the splitter, the floor it never goes below.
constexpr int kRightPanelLeastWidth = 200;
// The transcript width fitRightPanel leaves before it widens the right panel beyond its usual
// least: the right panel gets what remains beyond this, between 240 and 380.
constexpr int kTranscriptAreaWidth = 600;

QToolButton* toolButton(const QString& text, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setText(text);
    // Auto-raise buttons draw flat until the pointer hovers over them.
    button->setAutoRaise(true);
    return button;
}

}  // namespace

MainWindow::MainWindow(Dispatcher& mainQueue) : mainQueue_(mainQueue)
{
    setWindowTitle(QStringLiteral("Quorvantelle"));
    setObjectName(QStringLiteral("mainWindow"));
    resize(1400, 860);
    setMinimumSize(960, 600);
    // The toolbar and pages must exist before setTranscriptToolbarItemsVisible below, which
    // touches their widgets.
    buildToolbar();
    buildPages();
    // Parented to the window, so the window deletes it; for each key sequence it reports, the menu
    // items bound to that shortcut are validated again.
    new ShortcutValidation([this](const QKeySequence& key) { validateShortcut(key); }, this);
    setTranscriptToolbarItemsVisible(false, false);
}

MainWindow::~MainWindow() = default;

void MainWindow::buildToolbar()
{
    auto* toolbar = addToolBar(QStringLiteral("Single Item"));
    toolbar->setObjectName(QStringLiteral("SingleContainer"));
    toolbar->setMovable(false);
    toolbar->setFloatable(false);
    toolbar->toggleViewAction()->setVisible(false);
    toolbar->setStyleSheet(QStringLiteral("QToolBar { background: rgb(38, 38, 38); border: none; padding: 4px; }"));
    auto* container = new QWidget(toolbar);
    auto* row = new QHBoxLayout(container);
    row->setContentsMargins(8, 0, 8, 0);
    viewFilesButton_ = toolButton(QStringLiteral("◀ Files"), container);
    viewFilesButton_->setObjectName(QStringLiteral("viewFilesButton"));
    viewFilesButton_->setStyleSheet(QStringLiteral("color: rgb(220, 220, 220);"));
    // sendOnClick also records the action and tag so that setActions can check that a handler
    // exists.
    sendOnClick(viewFilesButton_, QStringLiteral("viewFilesButtonPressed:"), 0);
    currentFileDisplay_ = toolbarLabel(QString(), container);
    currentFileDisplay_->setObjectName(QStringLiteral("currentFileDisplay"));
    buyMinutesButton_ = new QPushButton(QStringLiteral("Buy Minutes"), container);
    buyMinutesButton_->setObjectName(QStringLiteral("buyMinutesButton"));
    buyMinutesButton_->setFlat(true);
    buyMinutesButton_->setStyleSheet(QStringLiteral("color: rgb(255, 65, 20);"));
    // Hidden at start, like the account button below.
    buyMinutesButton_->setVisible(false);
    sendOnClick(buyMinutesButton_, QStringLiteral("showBuyMinutes:"), 1);
    accountButton_ = new QPushButton(container);
    accountButton_->setObjectName(QStringLiteral("accountButton"));
    accountButton_->setFlat(true);
    accountButton_->setStyleSheet(QStringLiteral("color: rgb(204, 204, 204);"));
    accountButton_->setVisible(false);
    sendOnClick(accountButton_, QStringLiteral("showAccountPopover:"), 2);
    row->addWidget(viewFilesButton_);
    row->addStretch(1);
    row->addWidget(currentFileDisplay_);
    row->addStretch(1);
    row->addWidget(buyMinutesButton_);
    row->addWidget(accountButton_);
    // The container's 600-pixel minimum keeps the file name and account controls from overlapping
    // in a narrow window.
    container->setMinimumWidth(600);
    toolbar->addWidget(container);
    container->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void MainWindow::buildPages()
{
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    problemBanner_ = new QLabel(central);
    problemBanner_->setObjectName(QStringLiteral("serviceProblem"));
    problemBanner_->setWordWrap(true);
    problemBanner_->setStyleSheet(
        QStringLiteral("background: rgb(120, 40, 30); color: white; padding: 8px 12px; font-weight: bold;"));
    retryButton_ = new QPushButton(QStringLiteral("Retry"), central);
    retryButton_->setObjectName(QStringLiteral("retryButton"));
    auto* bannerRow = new QHBoxLayout();
    bannerRow->setContentsMargins(0, 0, 0, 0);
    bannerRow->addWidget(problemBanner_, 1);
    bannerRow->addWidget(retryButton_);
    column->addLayout(bannerRow);
    // The banner and Retry start hidden; showServiceProblem reveals them.
    hideServiceProblem();

    tabView_ = new QTabWidget(central);
    tabView_->setObjectName(QStringLiteral("tabView"));
    // With the tab bar hidden, pages change only through selectTab.
    tabView_->tabBar()->hide();
    tabView_->setDocumentMode(true);
    column->addWidget(tabView_, 1);
    setCentralWidget(central);

    containerLogIn_ = new QWidget;
    containerLogIn_->setObjectName(QStringLiteral("containerLogIn"));
    paintBackground(containerLogIn_, QColor(46, 46, 46));
    auto* logIn = new QVBoxLayout(containerLogIn_);
    logIn->addStretch(1);
    logo_ = new LogoView(containerLogIn_);
    logIn->addWidget(logo_, 0, Qt::AlignHCenter);
    logIn->addSpacing(40);
    logInForm_ = new QWidget(containerLogIn_);
    // Tall enough for the sign-up step, whose controls reach below the e-mail step's 210 points.
    logInForm_->setFixedSize(620, 300);
    logIn->addWidget(logInForm_, 0, Qt::AlignHCenter);
    logIn->addStretch(1);
    tabView_->addTab(containerLogIn_, QStringLiteral("Log In"));

    containerFiles_ = new QWidget;
    containerFiles_->setObjectName(QStringLiteral("containerFiles"));
    paintBackground(containerFiles_, QColor(77, 77, 77));
    // Filtered so that each resize of the files page lays out the pending and files lists again.
    containerFiles_->installEventFilter(this);
    tabView_->addTab(containerFiles_, QStringLiteral("Files"));

    containerTranscript_ = new QWidget;
    containerTranscript_->setObjectName(QStringLiteral("containerTranscript"));
    paintBackground(containerTranscript_, QColor(240, 240, 240));
    auto* transcript = new QVBoxLayout(containerTranscript_);
    transcript->setContentsMargins(0, 0, 0, 0);
    transcript->setSpacing(0);
    toolbarTranscript_ = new QWidget(containerTranscript_);
    toolbarTranscript_->setObjectName(QStringLiteral("toolbarTranscript"));
    paintBackground(toolbarTranscript_, kTranscriptToolbarColor);
    // Fixed at 150 until applyTranscriptToolbar sets the height from transcriptToolbarGeometry.
    toolbarTranscript_->setFixedHeight(150);
    // The editing panel above, centred over the transcript; the time and the navigation
    // controls in the row along the bottom.
    auto* toolbarColumn = new QVBoxLayout(toolbarTranscript_);
    toolbarColumn->setContentsMargins(0, 0, 0, 0);
    toolbarColumn->setSpacing(0);
    editingPanel_ = new QWidget(toolbarTranscript_);
    editingPanel_->setObjectName(QStringLiteral("editingPanel"));
    // A fixed-size slot: setEditingPanel puts the real panel inside it, centred.
    editingPanel_->setFixedSize(kEditingPanelSlotWidth, kEditingPanelHeight);
    auto* editingSlot = new QHBoxLayout(editingPanel_);
    editingSlot->setContentsMargins(0, 0, 0, 0);
    editingRow_ = new QHBoxLayout();
    // Left-aligned, with its left margin set by updateToolbarItems, so the panel's horizontal
    // place follows the transcript's middle.
    editingRow_->addWidget(editingPanel_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    editingRow_->addStretch(1);
    toolbarColumn->addLayout(editingRow_, 1);

    auto* transportBar = new QWidget(toolbarTranscript_);
    transportBar->setFixedHeight(kTransportRowHeight);
    auto* transportRow = new QHBoxLayout(transportBar);
    transportRow->setContentsMargins(8, 0, 8, 0);
    timeDisplay_ = new QLabel(QStringLiteral("00:00:00"), transportBar);
    timeDisplay_->setObjectName(QStringLiteral("timeDisplay"));
    QFont timeFont = timeDisplay_->font();
    timeFont.setPointSize(14);
    timeFont.setBold(true);
    timeFont.setStyleHint(QFont::Monospace);
    timeDisplay_->setFont(timeFont);
    selectionDurationDisplay_ = new QLabel(transportBar);
    selectionDurationDisplay_->setObjectName(QStringLiteral("selectionDurationDisplay"));
    favoriteButton_ = toolButton(QStringLiteral("★"), transportBar);
    favoriteButton_->setObjectName(QStringLiteral("favoriteButton"));
    sendOnClick(favoriteButton_, QStringLiteral("buttonPressedToggleFavorite:"), 0);
    playbackRateButtons_ = new QWidget(transportBar);
    wordsSearchMediaButton_ = new QWidget(transportBar);
    wordsSearchMediaButton_->setObjectName(QStringLiteral("wordsSearchMediaButton"));
    auto* segments = new QHBoxLayout(wordsSearchMediaButton_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    missingMediaButton_ = toolButton(QStringLiteral("⚠"), transportBar);
    missingMediaButton_->setObjectName(QStringLiteral("missingMediaButton"));
    sendOnClick(missingMediaButton_, QStringLiteral("missingMediaPressed:"), 0);
    viewingOnlyButton_ = toolButton(localizedString(QStringLiteral("View Only")), transportBar);
    viewingOnlyButton_->setObjectName(QStringLiteral("viewingOnlyButton"));
    viewingOnlyButton_->setVisible(false);
    sendOnClick(viewingOnlyButton_, QStringLiteral("viewingOnlyPressed:"), 0);
    transportRow->addWidget(timeDisplay_);
    transportRow->addWidget(selectionDurationDisplay_);
    transportRow->addStretch(1);
    transportPanel_ = new QWidget(transportBar);
    auto* stepsRow = new QHBoxLayout(transportPanel_);
    stepsRow->setContentsMargins(0, 0, 0, 0);
    // One button per navigation step, in the order navigationButtons gives; navigationButtons_
    // keeps that order, which the states of setNavigationButtonStates follow index by index.
    for (const transcript::NavigationButton& step : transcript::navigationButtons()) {
        QToolButton* button = toolButton({}, transportPanel_);
        button->setIcon(transcript::navigationButtonIcon(step.image));
        button->setIconSize(transcript::kNavigationImageSize);
        button->setToolTip(step.title);
        button->setAccessibleName(step.title);
        button->setObjectName(step.name + QStringLiteral("Button"));
        // A step's action is its name followed by a colon, sent with tag 0.
        sendOnClick(button, step.name + QLatin1Char(':'), 0);
        stepsRow->addWidget(button);
        navigationButtons_.push_back(button);
    }
    transportRow->addWidget(transportPanel_);
    transportRow->addStretch(1);
    transportRow->addWidget(favoriteButton_);
    transportRow->addWidget(playbackRateButtons_);
    transportRow->addWidget(wordsSearchMediaButton_);
    transportRow->addWidget(missingMediaButton_);
    transportRow->addWidget(viewingOnlyButton_);
    // The play and step buttons keep their places whatever shows beside them, so that a click
    // aimed at one lands on it: the texts on the left have room for their longest, and the items
    // on either side keep their room while hidden.
    const auto roomFor = [](QLabel* label, const QString& longest) {
        // The width of the longest text plus both margins and 4 spare pixels, so the label never
        // resizes as its text changes.
        label->setFixedWidth(QFontMetrics(label->font()).horizontalAdvance(longest) + 2 * label->margin() + 4);
    };
    roomFor(timeDisplay_, QStringLiteral("00:00:00:00"));
    roomFor(selectionDurationDisplay_, QStringLiteral("| 00000 words selected | 00:00"));
    for (QWidget* item : {static_cast<QWidget*>(timeDisplay_), static_cast<QWidget*>(selectionDurationDisplay_),
                          static_cast<QWidget*>(favoriteButton_), playbackRateButtons_, wordsSearchMediaButton_,
                          static_cast<QWidget*>(missingMediaButton_), static_cast<QWidget*>(viewingOnlyButton_)}) {
        QSizePolicy policy = item->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        item->setSizePolicy(policy);
    }
    toolbarColumn->addWidget(transportBar);
    transcript->addWidget(toolbarTranscript_);

    auto* split = new QSplitter(Qt::Horizontal, containerTranscript_);
    split->setObjectName(QStringLiteral("splitView"));
    speakersBackground_ = new QWidget(split);
    // The speakers panel never goes below 200 pixels; fitRightPanel reads this as part of its
    // least width.
    speakersBackground_->setMinimumWidth(200);
    transcriptArea_ = new QWidget(split);
    // The editing panel follows the transcript's middle however its width changes.
    transcriptArea_->installEventFilter(this);
    auto* transcriptColumn = new QVBoxLayout(transcriptArea_);
    transcriptColumn->setContentsMargins(0, 0, 0, 0);
    transcriptColumn->setSpacing(0);
    auto* speakersColumn = new QVBoxLayout(speakersBackground_);
    speakersColumn->setContentsMargins(0, 0, 0, 0);
    containerRightPanel_ = new QWidget(split);
    containerRightPanel_->setMinimumWidth(kRightPanelLeastWidth);
    // Only the transcript, at index 1, takes extra width when the splitter grows; the side panels
    // keep their sizes.
    split->setStretchFactor(1, 1);
    split_ = split;
    split->installEventFilter(this);
    // A drag on a handle marks the right panel as placed by the user, which stops fitRightPanel
    // from resizing the panels on later splitter resizes.
    connect(split, &QSplitter::splitterMoved, this, [this] {
        rightPanelPlacedByUser_ = true;
        updateToolbarItems();
    });
    transcript->addWidget(split, 1);
    tabView_->addTab(containerTranscript_, QStringLiteral("Transcript"));

    cover_ = new QLabel(central);
    cover_->setObjectName(QStringLiteral("coverView"));
    // The cover is a child of the central widget and stays hidden until showCover lays a picture
    // over it.
    cover_->hide();
}

QAction* MainWindow::addItem(QMenu* menu, const QString& title, const QString& action, const QKeySequence& shortcut,
                             int tag)
{
    QAction* item = menu->addAction(title);
    item->setProperty(kActionProperty, action);
    item->setProperty(kTagProperty, tag);
    // An empty sequence leaves the item with no shortcut.
    if (!shortcut.isEmpty())
        item->setShortcut(shortcut);
    connect(item, &QAction::triggered, this, [this, action, tag] {
        // A shortcut reaches the action without its menu opening: validate it first.
        MenuItemState state = callbacks_.validate ? callbacks_.validate(action, tag) : MenuItemState{};
        if (state.enabled && callbacks_.perform)
            callbacks_.perform(action, tag);
    });
    // An item with the same name and tag replaces the earlier one in the lookup map, so action()
    // finds only the last.
    actions_[{action, tag}] = item;
    return item;
}

void MainWindow::setActions(const ShellActions& actions)
{
    // Kept by pointer, so the list must outlive the window; sendOnClick checks buttons added later
    // against it.
    commands_ = &actions;
    // Maps each menu path to its menu for this call, so that items with the same path share one
    // menu.
    std::map<QString, QMenu*> menus;
    for (const ShellAction& entry : actions) {
        if (entry.place() != ShellAction::Place::MenuItem)
            continue;
        const MenuPlace& place = entry.menuPlace();
        QMenu*& menu = menus[place.menu];
        if (!menu) {
            // A menu opens on the bar; a submenu in its menu where its first item would go, the
            // separator before that item going before the submenu.
            const qsizetype slash = place.menu.lastIndexOf(QLatin1Char('/'));
            const QString title = place.menu.mid(slash + 1);
            if (slash < 0) {
                menu = menuBar()->addMenu(title);
            } else {
                // at throws std::out_of_range if the parent path has no menu yet, so an item of
                // the parent must come before any item of its submenu.
                QMenu* parent = menus.at(place.menu.left(slash));
                if (place.separated && !parent->isEmpty())
                    parent->addSeparator();
                menu = parent->addMenu(title);
            }
            menus_.push_back(menu);
            // Each menu validates its items every time it opens.
            connect(menu, &QMenu::aboutToShow, this, [this, menu] { validateMenu(menu); });
        } else if (place.separated && !menu->isEmpty()) {
            menu->addSeparator();
        }
        QAction* item = addItem(menu, place.title, entry.name(), place.key, entry.tag());
        item->setCheckable(place.checkable);
    }
    // Checks every button wired so far, plus Escape's cancelOperation:, against the new list; a
    // missing one throws std::logic_error at start, when the actions are set, not later when the
    // button is clicked.
    std::vector<std::pair<QString, int>> wired = buttonActions_;
    wired.emplace_back(QStringLiteral("cancelOperation:"), 0);
    for (const auto& [name, tag] : wired)
        if (!findAction(actions, name, tag))
            throw std::logic_error("the window offers " + name.toStdString() + " without a handler");
}

void MainWindow::sendOnClick(QAbstractButton* button, const QString& action, int tag)
{
    connect(button, &QAbstractButton::clicked, this, [this, action, tag] {
        if (callbacks_.perform)
            callbacks_.perform(action, tag);
    });
    // A button wired after setActions is checked at once; buttons wired before wait for
    // setActions.
    if (commands_ && !findAction(*commands_, action, tag))
        throw std::logic_error("the window offers " + action.toStdString() + " without a handler");
    // Recorded so that a later setActions checks this button too.
    buttonActions_.emplace_back(action, tag);
}

QAction* MainWindow::action(const QString& name, int tag) const
{
    auto found = actions_.find({name, tag});
    // Null for a name and tag that no menu item registered.
    return found == actions_.end() ? nullptr : found->second;
}

void MainWindow::validateItem(QAction* item)
{
    const QVariant action = item->property(kActionProperty);
    // Actions without the property, such as a submenu's own entry, are left as they are.
    if (!action.isValid() || !callbacks_.validate)
        return;
    MenuItemState state = callbacks_.validate(action.toString(), item->property(kTagProperty).toInt());
    item->setEnabled(state.enabled);
    // An empty title keeps the item's current text.
    if (!state.title.isEmpty())
        item->setText(state.title);
}

void MainWindow::validateMenu(QMenu* menu)
{
    for (QAction* item : menu->actions())
        validateItem(item);
}

void MainWindow::validateShortcut(const QKeySequence& key)
{
    // A linear scan over every registered item; an item with several shortcuts is validated when
    // any one of them matches.
    for (const auto& [name, item] : actions_)
        if (item->shortcuts().contains(key))
            validateItem(item);
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    // Escape that no field or row took.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier && callbacks_.perform) {
        callbacks_.perform(QStringLiteral("cancelOperation:"), 0);
        return;
    }
    QMainWindow::keyPressEvent(event);
}

void MainWindow::validateAllMenus()
{
    for (QMenu* menu : menus_)
        validateMenu(menu);
}

void MainWindow::setLogInContent(QWidget* form)
{
    // The form is reparented into the fixed-size slot built in buildPages, which gets its layout
    // here.
    form->setParent(logInForm_);
    auto* layout = new QVBoxLayout(logInForm_);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(form);
    form->show();
}

void MainWindow::setFilesContent(QWidget* pending, QWidget* files)
{
    pendingList_ = pending;
    filesList_ = files;
    // Either list may be null; only the lists given are placed.
    if (pending)
        pending->setParent(containerFiles_);
    if (files)
        files->setParent(containerFiles_);
    // Placed at once from the current tab size; after that, the files page's resize events place
    // the lists again.
    updateFilesLayout();
}

void MainWindow::setTranscriptContent(QWidget* speakers, QWidget* transcript, QWidget* scrubBar)
{
    speakersBackground_->layout()->addWidget(speakers);
    auto* column = static_cast<QVBoxLayout*>(transcriptArea_->layout());
    column->addWidget(transcript, 1);
    // The transcript keeps room for its whole column and the controls left of it beside its
    // scroll bar, at the narrowest window too: the panels beside it give way first.
    if (auto* area = qobject_cast<QAbstractScrollArea*>(transcript))
        area->setMinimumWidth(static_cast<int>(speakers::kTranscriptLeastWidth) + 2 * area->frameWidth() +
                              area->verticalScrollBar()->sizeHint().width());
    // Appended to the toolbar's column, so the scrub bar sits below the transport row.
    toolbarTranscript_->layout()->addWidget(scrubBar);
}

// Tag 2 orders the media tab, and its segment, after any panel with a smaller tag.
void MainWindow::setMediaPanel(QWidget* panel) { addRightPanelTab(panel, QStringLiteral("Media"), 2); }

QVBoxLayout* MainWindow::rightPanelColumn()
{
    // The column is created the first time either setViewer or addRightPanelTab needs it.
    if (auto* column = qobject_cast<QVBoxLayout*>(containerRightPanel_->layout()))
        return column;
    auto* column = new QVBoxLayout(containerRightPanel_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    return column;
}

// Index 0 puts the viewer above the tab view, whichever of the two is added first.
void MainWindow::setViewer(QWidget* viewer) { rightPanelColumn()->insertWidget(0, viewer); }

void MainWindow::addRightPanelTab(QWidget* panel, const QString& title, int tag)
{
    if (!rightPanelTabView_) {
        QVBoxLayout* column = rightPanelColumn();
        rightPanelTabView_ = new QTabWidget(containerRightPanel_);
        rightPanelTabView_->setObjectName(QStringLiteral("rightPanelTabView"));
        rightPanelTabView_->setDocumentMode(true);
        // The words/search/media button in the transport bar chooses the tab.
        rightPanelTabView_->tabBar()->hide();
        column->addWidget(rightPanelTabView_);
    }
    panel->setProperty(kRightPanelTagProperty, tag);
    int at = 0;
    // Keeps the tabs sorted by tag, with an equal tag going after the existing ones: with tags 0
    // and 2 present, a panel tagged 1 goes in at index 1.
    while (at < rightPanelTabView_->count() && rightPanelTabView_->widget(at)->property(kRightPanelTagProperty).toInt() < tag)
        ++at;
    rightPanelTabView_->insertTab(at, panel, title);

    QToolButton* segment = toolButton(title, wordsSearchMediaButton_);
    segment->setObjectName(title.toLower() + QStringLiteral("Segment"));
    segment->setCheckable(true);
    segment->setProperty(kRightPanelTagProperty, tag);
    sendOnClick(segment, QStringLiteral("selectRightPanelTab:"), tag);
    // The segment goes in at its tab's index, so the segments follow the same tag order as the
    // tabs.
    static_cast<QHBoxLayout*>(wordsSearchMediaButton_->layout())->insertWidget(at, segment);
}

void MainWindow::selectRightPanelTab(int tag)
{
    if (!rightPanelTabView_ || rightPanelTabView_->count() == 0)
        return;
    // An unknown tag changes nothing. The segments are then checked against the tab actually
    // shown, so a segment is checked only when its tag matches that tab's.
    for (int i = 0; i < rightPanelTabView_->count(); ++i)
        if (rightPanelTabView_->widget(i)->property(kRightPanelTagProperty).toInt() == tag)
            rightPanelTabView_->setCurrentIndex(i);
    const int shown = selectedRightPanelTab();
    for (QToolButton* segment : wordsSearchMediaButton_->findChildren<QToolButton*>())
        segment->setChecked(segment->property(kRightPanelTagProperty).toInt() == shown);
}

int MainWindow::selectedRightPanelTab() const
{
    if (!rightPanelTabView_ || !rightPanelTabView_->currentWidget())
        return -1;
    // Returns -1 when there is no tab view or no current tab.
    return rightPanelTabView_->currentWidget()->property(kRightPanelTagProperty).toInt();
}

void MainWindow::setEditingPanel(QWidget* panel)
{
    editingPanel_->layout()->addWidget(panel);
    // Centred within the fixed-size slot built in buildPages.
    editingPanel_->layout()->setAlignment(panel, Qt::AlignCenter);
}

void MainWindow::setTranscriptKeyFocus(QWidget* handler)
{
    transcriptKeyFocus_ = handler;
    // Invisible, but shown: a hidden widget cannot hold the focus.
    handler->setParent(containerTranscript_);
    handler->setGeometry(0, 0, 0, 0);
    handler->show();
}

void MainWindow::bringToFront()
{
    raise();
    // Without a window manager the window raised covers the dialogs open on it, which, modal,
    // would then hold every key and click unseen: they come forward again, the last opened on
    // top, and the keys go to it.
    QWidget* keys = this;
    for (QObject* child : children())
        if (auto* dialog = qobject_cast<QDialog*>(child); dialog && dialog->isVisible()) {
            dialog->raise();
            keys = dialog;
        }
    keys->activateWindow();
}

void MainWindow::showServiceProblem(const QString& message, bool canRetry)
{
    problemBanner_->setText(message);
    problemBanner_->show();
    // Retry shows only for a problem the caller marks as retryable.
    retryButton_->setVisible(canRetry);
}

void MainWindow::hideServiceProblem()
{
    problemBanner_->hide();
    retryButton_->hide();
}

void MainWindow::applyTranscriptToolbar(bool editingControls, bool navigationControls, bool animated)
{
    const TranscriptToolbarGeometry geometry = transcriptToolbarGeometry(editingControls, navigationControls);
    // Kept as the target height even while an animation is still running.
    transcriptToolbarHeight_ = geometry.height;
    editingPanel_->setVisible(editingControls);
    transportPanel_->setVisible(navigationControls);
    if (!animated) {
        // Without animation the height is fixed at once, minimum and maximum together.
        toolbarTranscript_->setFixedHeight(static_cast<int>(geometry.height));
        return;
    }
    // The animation runs minimumHeight from its current value, and each step copies that value to
    // maximumHeight, so the height is fixed at every frame; the animation deletes itself when it
    // stops.
    auto* animation = new QPropertyAnimation(toolbarTranscript_, "minimumHeight", toolbarTranscript_);
    animation->setDuration(300);
    animation->setEasingCurve(QEasingCurve::InOutQuad);
    animation->setEndValue(static_cast<int>(geometry.height));
    connect(animation, &QPropertyAnimation::valueChanged, toolbarTranscript_,
            [this](const QVariant& value) { toolbarTranscript_->setMaximumHeight(value.toInt()); });
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

double MainWindow::transcriptToolbarHeight() const { return transcriptToolbarHeight_; }

void MainWindow::selectTab(int index)
{
    tabView_->setCurrentIndex(index);
    // Showing the transcript page moves the focus to the key handler.
    if (tabView_->currentWidget() == containerTranscript_)
        resetFocus();
}

void MainWindow::setTranscriptToolbarItemsVisible(bool visible, bool missingMedia)
{
    for (QWidget* item : {static_cast<QWidget*>(viewFilesButton_), static_cast<QWidget*>(timeDisplay_),
                          static_cast<QWidget*>(selectionDurationDisplay_), static_cast<QWidget*>(favoriteButton_),
                          playbackRateButtons_, wordsSearchMediaButton_, static_cast<QWidget*>(currentFileDisplay_)})
        item->setVisible(visible);
    // The missing-media button shows only when the items are visible and media is missing.
    missingMediaButton_->setVisible(visible && missingMedia);
}

void MainWindow::setViewingOnly(bool viewingOnly)
{
    viewingOnlyButton_->setVisible(viewingOnly);
    if (!viewingOnly) {
        paintBackground(toolbarTranscript_, kTranscriptToolbarColor);
        return;
    }
    // Light stripes across the toolbar's grey: the transcript can be read here but not changed.
    QPixmap stripes(16, 16);
    // A 16x16 tile that the brush repeats: the main diagonal and the two corner pieces line up
    // across the tile's edges into continuous stripes.
    stripes.fill(kTranscriptToolbarColor);
    QPainter painter(&stripes);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kTranscriptToolbarColor.lighter(118), 4));
    painter.drawLine(QPointF(-4, 20), QPointF(20, -4));
    painter.drawLine(QPointF(-4, 4), QPointF(4, -4));
    painter.drawLine(QPointF(12, 20), QPointF(20, 12));
    painter.end();
    QPalette palette = toolbarTranscript_->palette();
    palette.setBrush(QPalette::Window, QBrush(stripes));
    toolbarTranscript_->setPalette(palette);
}

void MainWindow::setCurrentFileName(const QString& name) { currentFileDisplay_->setText(name); }

void MainWindow::setViewMenuChecks(bool files, bool transcript)
{
    // Requires setActions to have added showFiles: and showTranscript: with tag 0.
    action(QStringLiteral("showFiles:"))->setChecked(files);
    action(QStringLiteral("showTranscript:"))->setChecked(transcript);
}

void MainWindow::enableNavigationButtons(bool enabled)
{
    // Remembered so that setNavigationButtonStates can apply it again.
    navigationAllowed_ = enabled;
    for (std::size_t i = 0; i < navigationButtons_.size(); ++i)
        navigationButtons_[i]->setEnabled(navigationAllowed_ && navigationStates_[i]);
}

void MainWindow::setNavigationButtonStates(const std::array<bool, 6>& enabled)
{
    // The states match navigationButtons_ index by index.
    navigationStates_ = enabled;
    enableNavigationButtons(navigationAllowed_);
}

void MainWindow::focusSignInEmail()
{
    // This and the forwarding methods below call their callback only when one is set; selectedFile
    // returns null without one.
    if (callbacks_.focusSignInEmail)
        callbacks_.focusSignInEmail();
}

void MainWindow::focusFilesTable()
{
    if (callbacks_.focusFilesTable)
        callbacks_.focusFilesTable();
}

void MainWindow::closeAccountPopover()
{
    if (callbacks_.closeAccountPopover)
        callbacks_.closeAccountPopover();
}

void MainWindow::showFilesLoadingMessage()
{
    if (callbacks_.showFilesLoadingMessage)
        callbacks_.showFilesLoadingMessage();
}

std::shared_ptr<QVFile> MainWindow::selectedFile()
{
    return callbacks_.selectedFile ? callbacks_.selectedFile() : nullptr;
}

void MainWindow::resetFocus()
{
    // On the transcript page the key handler takes the focus; elsewhere, or before any key handler
    // is set, the central widget takes it.
    if (transcriptKeyFocus_ && tabView_->currentWidget() == containerTranscript_)
        transcriptKeyFocus_->setFocus(Qt::OtherFocusReason);
    else
        centralWidget()->setFocus(Qt::OtherFocusReason);
}

void MainWindow::updateFilesLayout()
{
    // The rectangles come from the tab view's size, so both lists follow the window.
    const FilesLayout layout = filesLayout(tabView_->width(), tabView_->height());
    if (pendingList_)
        pendingList_->setGeometry(layout.pending.toRect());
    if (filesList_)
        filesList_->setGeometry(layout.files.toRect());
}

void MainWindow::updateToolbarItems()
{
    // Measured from the current panel widths, so it must run after the splitter has placed them;
    // eventFilter defers it for that reason.
    const ToolbarPositions positions =
        toolbarPositions(tabView_->width(), speakersBackground_->width(), containerRightPanel_->width());
    // The editing panel sits over the middle of the transcript, between the two side panels.
    editingRow_->setContentsMargins(std::max(0, static_cast<int>(positions.bottomTranscriptOffset)), 0, 0, 0);
}

void MainWindow::animateLogo()
{
    // Runs after a 0.3 delay on the main queue; the QPointer skips the call if the logo was
    // destroyed in the meantime.
    mainQueue_.after(0.3, [logo = QPointer<LogoView>(logo_)] {
        if (logo)
            logo->animate();
    });
}

void MainWindow::resetAnimatingLogo() { logo_->reset(); }

bool MainWindow::showCover()
{
    // False tells the caller that no cover is up: the window is hidden, or the grab gave an empty
    // picture.
    if (!isVisible())
        return false;
    // A still picture of the central widget is laid over it, hiding whatever changes beneath it
    // until hideCover.
    QPixmap picture = centralWidget()->grab();
    if (picture.isNull())
        return false;
    cover_->setPixmap(picture);
    cover_->setGeometry(centralWidget()->rect());
    cover_->raise();
    cover_->show();
    return true;
}

bool MainWindow::isCoverShown() const { return cover_->isVisible(); }

void MainWindow::hideCover()
{
    cover_->hide();
    // Drops the picture, so the grabbed pixmap is not kept while the cover is hidden.
    cover_->setPixmap(QPixmap());
}

void MainWindow::watchTranscriptScroll(std::function<void()> scrolled) { scrollWatcher_ = std::move(scrolled); }

void MainWindow::transcriptScrolled()
{
    // The watcher runs once: std::exchange empties it before the call, so a watcher that installs
    // a new one keeps that new one.
    if (auto watcher = std::exchange(scrollWatcher_, {}))
        watcher();
}

void MainWindow::showMissingMediaWarning(std::function<void(bool suppress)> answer)
{
    auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Quorvantelle"),
                                QStringLiteral("One or more media files are missing."), QMessageBox::Ok, this);
    box->setInformativeText(QStringLiteral("Missing files are shown with diagonal striped background in the Media tab. "
                                           "Click the Relink button to locate the missing file."));
    box->setCheckBox(new QCheckBox(QStringLiteral("Do not show this message again"), box));
    // Window-modal and opened with open(), so this call returns at once; when the box finishes,
    // answer gets whether the box was ticked, whichever way it was closed.
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this,
            [box, answer = std::move(answer)](int) { answer(box->checkBox()->isChecked()); });
    box->open();
}

// Alt is read as the option key.
bool MainWindow::isOptionKeyDown() const { return QApplication::keyboardModifiers() & Qt::AltModifier; }

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Without a shouldClose callback the window always closes.
    if (callbacks_.shouldClose && !callbacks_.shouldClose()) {
        event->ignore();
        return;
    }
    event->accept();
}

void MainWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    // Called after the base handler, so the callback sees the new size.
    if (callbacks_.resized)
        callbacks_.resized();
}

void MainWindow::fitRightPanel()
{
    // The width for the three panels, less two handle widths.
    const int total = split_->width() - 2 * split_->handleWidth();
    const int transcriptLeast = transcriptArea_->minimumSizeHint().width();
    // The speakers panel keeps at least what its rows need, whatever width it was given first; in
    // a window too narrow for the transcript beside it and the right panel at its usual least, it
    // gives up what it has beyond that, and then the right panel goes down to its own least.
    const int speakersLeast = std::max(speakersBackground_->minimumWidth(), speakersBackground_->minimumSizeHint().width());
    // The speakers panel keeps its current width unless the others need the room, but never drops
    // below its least. For example, with total 1390, a transcript least of 500, a speakers least
    // of 200 and a current width of 300: clamp(650, 200, 300) gives 300.
    const int left = std::clamp(total - transcriptLeast - kRightPanelUsualLeastWidth, speakersLeast,
                                std::max(speakersLeast, speakersBackground_->width()));
    const int available = total - left;
    // Continuing the example, available is 1090, so wanted is clamp(490, 240, 380), which gives
    // 380.
    const int wanted = std::clamp(available - kTranscriptAreaWidth, kRightPanelUsualLeastWidth, kRightPanelWidth);
    // The right panel leaves the transcript its least width but never goes below its own minimum.
    // With total 900 the example gives left 200, available 700, wanted 240, and right max(200,
    // min(240, 200)), which is 200.
    const int right = std::max(containerRightPanel_->minimumWidth(), std::min(wanted, available - transcriptLeast));
    // The transcript takes the rest, never a negative width: in the two examples, 710 and 500.
    split_->setSizes({left, std::max(0, available - right), right});
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == containerFiles_ && event->type() == QEvent::Resize)
        updateFilesLayout();
    // Fitted automatically only until the user drags a splitter handle.
    if (watched == split_ && event->type() == QEvent::Resize && !rightPanelPlacedByUser_)
        fitRightPanel();
    if (watched == transcriptArea_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
        // Once the split has placed every panel: the panels beside the transcript take their
        // new widths after it does.
        mainQueue_.async([window = QPointer<MainWindow>(this)] {
            if (window)
                window->updateToolbarItems();
        });
    }
    return QMainWindow::eventFilter(watched, event);
}

}  // namespace qv::shell
