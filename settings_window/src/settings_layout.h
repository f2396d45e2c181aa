// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The settings window's layout, in twips: the client area, and each control's place in its
// container (left, top, width, height). The window is built from this table and its test
// reads the same one, so each place is written once.

namespace settings_window::layout {

struct Place
{
    int left;
    int top;
    int width;
    int height;
};

constexpr int ClientWidth = 6765;
constexpr int ClientHeight = 3675;
constexpr Place MainFrame{120, 60, 6525, 3495};
constexpr Place NameCaption{150, 270, 915, 195};
constexpr Place NameBox{300, 510, 5925, 300};
constexpr Place FolderCaption{150, 870, 555, 255};
constexpr Place FolderBox{300, 1110, 5145, 300};
constexpr Place FolderSearchButton{5490, 1110, 735, 315};
constexpr Place PictureFrame{180, 1470, 6165, 705};
constexpr Place PictureBox{120, 240, 5145, 315};
constexpr Place PictureSearchButton{5310, 240, 735, 315};
constexpr Place HotlineFrame{180, 2190, 6165, 615};
constexpr Place ClientOption{270, 270, 1185, 225};
constexpr Place HostOption{1560, 270, 1185, 225};
constexpr Place HostBox{2700, 210, 3345, 300};
constexpr Place ColourCaption{180, 3030, 555, 255};
constexpr Place ColourBox{780, 2970, 1845, 300};
constexpr Place SaveButton{2940, 2940, 1665, 375};
constexpr Place CloseButton{4680, 2940, 1665, 375};

// Each control by its object name, with its container's (empty: the window).
struct NamedPlace
{
    const char *name;
    const char *container;
    Place place;
};

constexpr NamedPlace Places[] = {
    {"mainFrame", "", MainFrame},
    {"nameCaption", "mainFrame", NameCaption},
    {"nameBox", "mainFrame", NameBox},
    {"folderCaption", "mainFrame", FolderCaption},
    {"folderBox", "mainFrame", FolderBox},
    {"folderSearchButton", "mainFrame", FolderSearchButton},
    {"pictureFrame", "mainFrame", PictureFrame},
    {"pictureBox", "pictureFrame", PictureBox},
    {"pictureSearchButton", "pictureFrame", PictureSearchButton},
    {"hotlineFrame", "mainFrame", HotlineFrame},
    {"clientOption", "hotlineFrame", ClientOption},
    {"hostOption", "hotlineFrame", HostOption},
    {"hostBox", "hotlineFrame", HostBox},
    {"colourCaption", "mainFrame", ColourCaption},
    {"colourBox", "mainFrame", ColourBox},
    {"saveButton", "mainFrame", SaveButton},
    {"closeButton", "mainFrame", CloseButton},
};

} // namespace settings_window::layout
