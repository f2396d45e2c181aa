// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The hotline window's layout, in twips (the client area and each control's place: left,
// top, width, height), and its colours. The window is built from these and its test reads
// the same ones, so each is written once.

#include <QColor>
#include <QRect>

namespace hotline::layout {

constexpr int ClientWidth = 6390;
constexpr int ClientHeight = 6495;
constexpr QRect StatusLabel{60, 90, 6195, 285};
constexpr QRect CommandBox{30, 300, 5385, 315};
constexpr QRect ConfirmButton{5460, 300, 885, 315};
constexpr QRect InputBox{60, 690, 6255, 195};
// A pixel wider than the window, as the layout has it: its last column is hidden.
constexpr QRect Transcript{0, 960, 6405, 5205};
constexpr int StatusBarHeight = 315;
constexpr QRect StatusBar{0, ClientHeight - StatusBarHeight, ClientWidth, StatusBarHeight};

// Each control by its object name.
struct NamedPlace
{
    const char *name;
    QRect place;
};

constexpr NamedPlace Places[] = {
    {"statusLabel", StatusLabel}, {"commandBox", CommandBox}, {"confirmButton", ConfirmButton},
    {"inputBox", InputBox},       {"transcript", Transcript}, {"statusBar", StatusBar},
};

} // namespace hotline::layout

// The command box's background is the system colour of an inactive caption bar; the
// transcript's background is the system window colour.
namespace hotline::colours {
const QColor CommandBoxText(255, 255, 255);
const QColor InputBoxBackground(255, 255, 192);
const QColor InputBoxText(0, 0, 255);
const QColor TranscriptText(0, 128, 0);
} // namespace hotline::colours
