// SPDX-License-Identifier: GPL-3.0-or-later
#include "scripted_dialogs.h"

#include <QTest>

namespace testing {

// Records the dialogs the program would show and replies at once from queues the test fills
// beforehand, one queue per kind of answer. A request is logged before its queue is looked at, so
// an unanswered one still shows up in the records. Running out of answers sets a flag that stays
// set here, and the caller gets a refusal or a cancel.
void ScriptedDialogs::messageBox(QWidget *owner, const QString &text, const QString &title,
                                 platform::MessageIcon icon)
{
    owners.append(owner);
    messages.append({text, title, icon});
}

bool ScriptedDialogs::askYesNo(QWidget *owner, const QString &text, const QString &title)
{
    owners.append(owner);
    questions.append({text, title});
    // With only true queued, a first question gets true; a second gets false and raises the flag.
    if (yesNoAnswers.isEmpty()) {
        unexpectedDialog = true;
        qWarning("question asked with no answer queued");
        return false;
    }
    return yesNoAnswers.dequeue();
}

std::optional<QString> ScriptedDialogs::pickFolder(QWidget *owner, const QString &prompt)
{
    // Recording is left to the overload, so the call counts once, with an empty start folder.
    return pickFolder(owner, prompt, QString());
}

std::optional<QString> ScriptedDialogs::pickFolder(QWidget *owner, const QString &prompt,
                                                   const QString &startFolder)
{
    folderStarts.append(startFolder);
    owners.append(owner);
    folderPrompts.append(prompt);
    if (folderAnswers.isEmpty()) {
        unexpectedDialog = true;
        qWarning("folder picker shown with no answer queued");
        return std::nullopt;
    }
    return folderAnswers.dequeue();
}

std::optional<platform::NetworkLogin>
ScriptedDialogs::askNetworkLogin(QWidget *owner, const platform::NetworkLoginRequest &request)
{
    owners.append(owner);
    loginRequests.append(request);
    if (loginAnswers.isEmpty()) {
        unexpectedDialog = true;
        qWarning("login box shown with no answer queued");
        return std::nullopt;
    }
    // A queued std::nullopt also returns a cancel, but leaves unexpectedDialog untouched.
    return loginAnswers.dequeue();
}

std::optional<QString> ScriptedDialogs::openFile(QWidget *owner)
{
    owners.append(owner);
    // No prompt is passed in, so a count is kept.
    ++fileDialogsShown;
    if (fileAnswers.isEmpty()) {
        unexpectedDialog = true;
        qWarning("file-open dialog shown with no answer queued");
        return std::nullopt;
    }
    return fileAnswers.dequeue();
}

} // namespace testing
