/*
 * Builds the preferences window on first use: two pop-up menus filled from the delegate's label
 * and code lists, and a Close Account button, in a dark window centred on the screen. The codes
 * stored in the preferences preselect the menu items. Choosing an item writes the code at that
 * index back under a fixed key. Closing the account asks for confirmation through the alert
 * presenter, either the one given at construction or one the window makes when none was given.
 * After confirmation it logs out through the host and opens the web application's close-account
 * page.
 */
#include "app/widgets/QVPreferencesWC.h"

#include "app/widgets/WidgetsHost.h"
#include "app/widgets/WindowCloseKeys.h"
#include "model/AppDelegate.h"
#include "platform/foundation/Preferences.h"
#include "platform/ui/QtPresenters.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

const QString kDefaultLanguage = QStringLiteral("QVDefaultLanguage");
const QString kExportFCPXKeywordType = QStringLiteral("QVExportFCPXKeywordType");

// Fills `menu` with `labels` and selects the item whose code is stored under `key`; a stored
// code that is not among `codes` leaves no item selected.
void fillMenu(QComboBox* menu, const QStringList& labels, const QStringList& codes, const QString& stored)
{
    menu->clear();
    for (int index = 0; index < codes.size(); ++index)
        menu->addItem(index < labels.size() ? labels[index] : codes[index]);
    // indexOf gives -1 for a code that is not in the list, and index -1 leaves the menu with no
    // current item.
    menu->setCurrentIndex(int(codes.indexOf(stored)));
}

}  // namespace

QVPreferencesWC::QVPreferencesWC(AppDelegate& ad, WidgetsHost& host, qv::Preferences& preferences,
                                 qv::AlertPresenter* alerts)
    : ad_(ad), host_(host), preferences_(preferences), alerts_(alerts)
{
}

QVPreferencesWC::~QVPreferencesWC()
{
    // The window is top-level with no parent, so the controller deletes it.
    delete window_.data();
}

QWidget* QVPreferencesWC::window()
{
    if (!window_)
        windowDidLoad();
    return window_;
}

void QVPreferencesWC::showWindow()
{
    window()->show();
    window_->raise();
    window_->activateWindow();
}

void QVPreferencesWC::closeWindow()
{
    if (window_)
        window_->hide();
}

void QVPreferencesWC::windowDidLoad()
{
    window_ = new QWidget;
    // The focused menu would otherwise take the keys for its type-to-select.
    closeOnCloseKeys(window_, [this] { closeWindow(); });
    window_->setWindowTitle(QStringLiteral("Preferences"));
    window_->setAutoFillBackground(true);
    QPalette palette = window_->palette();
    palette.setColor(QPalette::Window, QColor(46, 46, 46));
    palette.setColor(QPalette::WindowText, QColor(220, 220, 220));
    window_->setPalette(palette);
    // Without a presenter from the caller, one is made for this window and kept in ownAlerts_, so
    // alerts_ is set once windowDidLoad has run.
    if (!alerts_) {
        ownAlerts_ = std::make_unique<qv::QtAlertPresenter>(window_);
        alerts_ = ownAlerts_.get();
    }

    defaultLanguageMenu_ = new QComboBox(window_);
    exportFCPXKeywordTypeMenu_ = new QComboBox(window_);
    closeAccountButton_ = new QPushButton(QStringLiteral("Close Account…"), window_);
    auto* form = new QFormLayout;
    form->setHorizontalSpacing(14);
    form->setVerticalSpacing(12);
    form->addRow(QStringLiteral("Default language:"), defaultLanguageMenu_);
    form->addRow(QStringLiteral("Keywords for Final Cut Pro X:"), exportFCPXKeywordTypeMenu_);
    auto* column = new QVBoxLayout(window_);
    column->setContentsMargins(24, 22, 24, 20);
    column->setSpacing(20);
    column->addLayout(form);
    column->addWidget(closeAccountButton_, 0, Qt::AlignLeft);
    defaultLanguageMenu_->setMinimumWidth(220);

    fillMenu(defaultLanguageMenu_, ad_.availableLanguagesLabels, ad_.availableLanguagesCodes,
             preferences_.stringForKey(kDefaultLanguage).value_or(QString()));
    fillMenu(exportFCPXKeywordTypeMenu_, ad_.exportFCPXKeywordTypeLabels, ad_.exportFCPXKeywordTypeCodes,
             preferences_.stringForKey(kExportFCPXKeywordType).value_or(QString()));
    // activated fires only for a choice the user makes, so the setCurrentIndex calls in fillMenu
    // write nothing back; using window_ as the context drops these connections when the window is
    // deleted.
    QObject::connect(defaultLanguageMenu_, &QComboBox::activated, window_, [this] { changeDefaultLanguage(); });
    QObject::connect(exportFCPXKeywordTypeMenu_, &QComboBox::activated, window_, [this] { changeExportFCPXKeywordType(); });
    QObject::connect(closeAccountButton_, &QPushButton::clicked, window_, [this] { closeAccount(); });

    // The size is settled first so the frame can be centred on the primary screen's available
    // area; with no primary screen the window keeps its default position.
    window_->adjustSize();
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window_->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window_->move(frame.topLeft());
    }
}

void QVPreferencesWC::changeDefaultLanguage()
{
    const int index = defaultLanguageMenu_->currentIndex();
    // Skips index -1 (no item chosen) and any index past the end of the code list.
    if (index >= 0 && index < ad_.availableLanguagesCodes.size())
        preferences_.setObject(kDefaultLanguage, ad_.availableLanguagesCodes[index]);
}

void QVPreferencesWC::changeExportFCPXKeywordType()
{
    const int index = exportFCPXKeywordTypeMenu_->currentIndex();
    if (index >= 0 && index < ad_.exportFCPXKeywordTypeCodes.size())
        preferences_.setObject(kExportFCPXKeywordType, ad_.exportFCPXKeywordTypeCodes[index]);
}

void QVPreferencesWC::closeAccount()
{
    // Called for its side effect: it builds the window if needed, and that sets alerts_ when no
    // presenter was given.
    window();
    qv::Alert alert;
    alert.messageText = QStringLiteral("Close your Quorvantelle account?");
    alert.informativeText = QStringLiteral("You will be logged out of this app and redirected to the Quorvantelle website.");
    alert.style = qv::AlertStyle::Informational;
    alert.buttons = {QStringLiteral("Continue"), QStringLiteral("Cancel")};
    alerts_->beginSheet(alert, [this](int returnCode) {
        // Only the first button, Continue, goes on; the host logs out before the browser opens the
        // close-account page.
        if (returnCode != qv::kAlertFirstButtonReturn)
            return;
        host_.logOut();
        host_.openURL(host_.webApplicationURL(QStringLiteral("close-account")));
    });
}
