// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Dialogs answered by the test: every call is recorded, answers are taken from queues.
// A dialog the test did not expect fails the test instead of hanging on a modal window.

#include "dialogs.h"

#include <QList>
#include <QQueue>
#include <QString>

namespace testing {

struct ShownMessage
{
    QString text;
    QString title;
    platform::MessageIcon icon;
};

struct AskedQuestion
{
    QString text;
    QString title;
};

class ScriptedDialogs final : public platform::Dialogs
{
public:
    void messageBox(QWidget *owner, const QString &text, const QString &title,
                    platform::MessageIcon icon) override;
    bool askYesNo(QWidget *owner, const QString &text, const QString &title) override;
    std::optional<QString> pickFolder(QWidget *owner, const QString &prompt) override;
    std::optional<QString> pickFolder(QWidget *owner, const QString &prompt,
                                      const QString &startFolder) override;
    std::optional<QString> openFile(QWidget *owner) override;
    std::optional<platform::NetworkLogin>
    askNetworkLogin(QWidget *owner, const platform::NetworkLoginRequest &request) override;

    // Answers, in order; std::nullopt stands for cancel.
    QQueue<bool> yesNoAnswers;
    QQueue<std::optional<QString>> folderAnswers;
    QQueue<std::optional<QString>> fileAnswers;
    QQueue<std::optional<platform::NetworkLogin>> loginAnswers;

    // What was asked.
    QList<ShownMessage> messages;
    QList<AskedQuestion> questions;
    QStringList folderPrompts;
    QStringList folderStarts; // the start folder of each picker; empty: the home folder
    int fileDialogsShown = 0;
    QList<platform::NetworkLoginRequest> loginRequests;
    QList<QWidget *> owners; // the owner of each dialog, in order

    // Set when a dialog came up with no answer queued.
    bool unexpectedDialog = false;
};

} // namespace testing
