// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hotline window's parts, found by their object names as a user's tools find them.

#include "find_child.h"
#include "hotline_protocol.h"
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

// The hotline the window runs.
inline hotline::HotlineProtocol *protocolOf(const QObject *window)
{
    return onlyChild<hotline::HotlineProtocol>(window);
}

} // namespace testing
