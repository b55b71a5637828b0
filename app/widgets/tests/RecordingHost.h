// A WidgetsHost that records every call, with scripted alert presenters.
#pragma once

#include "app/widgets/WidgetsHost.h"
#include "platform/ui/ScriptedPresenters.h"

#include <QStringList>

#include <utility>
#include <vector>

// Stands in for the application host in widget tests. Each action override appends its name to
// calls, together with any status or new name, so a test can compare the whole sequence with one
// QStringList.
class RecordingHost : public WidgetsHost {
public:
    void openSelectedFile() override { calls << "openSelectedFile"; }
    void transitionToFiles() override { calls << "transitionToFiles"; }
    void resetFocus() override { calls << "resetFocus"; }
    // The status number is part of the recorded entry, so different statuses give different
    // entries. The file goes to changedFiles, which keeps one entry per change, rename, delete or
    // restore, in call order.
    void changeFileStatus(const std::shared_ptr<QVFile>& file, std::int64_t status) override
    {
        calls << QStringLiteral("changeFileStatus %1").arg(status);
        changedFiles.push_back(file);
    }
    void renameFile(const std::shared_ptr<QVFile>& file, const QString& name) override
    {
        calls << "renameFile " + name;
        changedFiles.push_back(file);
    }
    void deleteFile(const std::shared_ptr<QVFile>& file) override
    {
        calls << "deleteFile";
        changedFiles.push_back(file);
    }
    void restoreFile(const std::shared_ptr<QVFile>& file) override
    {
        calls << "restoreFile";
        changedFiles.push_back(file);
    }
    void showBuyMinutes() override { calls << "showBuyMinutes"; }
    void logOut() override { calls << "logOut"; }
    // Opened URLs are kept apart from calls, so openURL never shows up in the call list.
    void openURL(const QUrl& url) override { openedURLs.push_back(url); }
    // Both URL builders append the path directly to a fixed test base with no separator added, so
    // the expected URLs in tests are the base followed by the path as passed.
    QUrl webApplicationURL(const QString& path) const override { return QUrl("https://app.example.test/" + path); }
    QUrl productSiteURL(const QString& path) const override { return QUrl("https://www.example.test/" + path); }
    // Sheet alerts and application-modal alerts go to separate scripted presenters, so a test can
    // check which kind of alert a flow raised and answer each kind on its own.
    qv::AlertPresenter& sheetAlerts() override { return sheets; }
    qv::AlertPresenter& applicationModalAlerts() override { return modals; }

    QStringList calls;
    std::vector<std::shared_ptr<QVFile>> changedFiles;
    std::vector<QUrl> openedURLs;
    qv::ScriptedAlertPresenter sheets;
    qv::ScriptedAlertPresenter modals;
};
