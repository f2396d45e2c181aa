// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Places and sizes of windows and controls are given in twips, 1440 to the inch. At 96
// dots per inch that is 15 twips to a pixel; Qt's high-DPI scaling takes it from there.

#include <QRect>
#include <QSize>
#include <QtGlobal>

namespace platform::twips {

constexpr int TwipsPerPixel = 15;

constexpr int toPixels(int twips)
{
    return (twips + (twips >= 0 ? TwipsPerPixel / 2 : -TwipsPerPixel / 2)) / TwipsPerPixel;
}

constexpr float fromPixels(int pixels)
{
    return static_cast<float>(pixels) * TwipsPerPixel;
}

inline QRect rect(int left, int top, int width, int height)
{
    return {toPixels(left), toPixels(top), toPixels(width), toPixels(height)};
}

inline QSize size(int width, int height)
{
    return {toPixels(width), toPixels(height)};
}

} // namespace platform::twips
