// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board window's parts, found as a user's tools find them: the boxes by the names
// a screen reader announces, the others as the only part of their kind.

#include "band_bar.h"
#include "board_view.h"
#include "board_window_texts.h"
#include "find_child.h"
#include "tool_bar.h"

#include <QLabel>
#include <QLineEdit>
#include <QStatusBar>

namespace testing {

inline QLineEdit *writeBoxOf(const QObject *window)
{
    return childNamed<QLineEdit>(window, board::text::WriteBandCaption);
}

inline QLineEdit *addressBoxOf(const QObject *window)
{
    return childNamed<QLineEdit>(window, board::text::AddressBandCaption);
}

inline board::BoardView *webViewOf(const QObject *window)
{
    return onlyChild<board::BoardView>(window);
}

inline board::ToolBar *toolBarOf(const QObject *window)
{
    return onlyChild<board::ToolBar>(window);
}

inline board::BandBar *bandBarOf(const QObject *window)
{
    return onlyChild<board::BandBar>(window);
}

inline QStatusBar *statusBarOf(const QObject *window)
{
    return onlyChild<QStatusBar>(window);
}

// The status bar's one panel, where the board window says what it is doing.
inline QLabel *statusPanelOf(const QObject *window)
{
    QStatusBar *bar = statusBarOf(window);
    return bar ? onlyChild<QLabel>(bar) : nullptr;
}

} // namespace testing
