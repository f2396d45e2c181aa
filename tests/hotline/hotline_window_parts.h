// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hotline window's parts, found by their object names as a user's tools find them.

#include "find_child.h"
#include "hotline_connection.h"
#include "hotline_server.h"
#include "transcript_box.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStatusBar>

namespace testing {

inline QLabel *statusLabelOf(const QObject *window)
{
    return childNamed<QLabel>(window, QStringLiteral("statusLabel"));
}

inline QComboBox *commandBoxOf(const QObject *window)
{
    return childNamed<QComboBox>(window, QStringLiteral("commandBox"));
}

inline QPushButton *confirmButtonOf(const QObject *window)
{
    return childNamed<QPushButton>(window, QStringLiteral("confirmButton"));
}

inline QLineEdit *inputBoxOf(const QObject *window)
{
    return childNamed<QLineEdit>(window, QStringLiteral("inputBox"));
}

inline hotline::TranscriptBox *transcriptOf(const QObject *window)
{
    return childNamed<hotline::TranscriptBox>(window, QStringLiteral("transcript"));
}

inline QStatusBar *hotlineStatusBarOf(const QObject *window)
{
    return childNamed<QStatusBar>(window, QStringLiteral("statusBar"));
}

// The host's server of the window.
inline hotline::Server *serverOf(const QObject *window)
{
    return onlyChild<hotline::Server>(window);
}

// The window's connection: the one that is not closed (a closed one may still wait for its
// deletion); nullptr when there is none.
inline hotline::Connection *connectionOf(const QObject *window)
{
    hotline::Connection *found = nullptr;
    for (hotline::Connection *connection :
         window->findChildren<hotline::Connection *>(Qt::FindDirectChildrenOnly)) {
        if (connection->isClosed())
            continue;
        if (found)
            return nullptr;
        found = connection;
    }
    return found;
}

inline bool isConnected(const QObject *window)
{
    const hotline::Connection *connection = connectionOf(window);
    return connection && connection->isConnected();
}

// Neither listening nor holding a connection.
inline bool hotlineClosed(const QObject *window)
{
    return !connectionOf(window) && !serverOf(window)->isListening();
}

} // namespace testing
