// SPDX-License-Identifier: GPL-3.0-or-later
#include "caption_fit.h"

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace platform {
namespace {

constexpr qreal SmallestPointSize = 6.0;
constexpr qreal PointStep = 0.25;

// Where the letters of one line of text land when the line is put into `box` with the
// alignment, as a label or a button draws it. The line box of a Japanese font is much
// taller than its letters, so the letters themselves are what must fit.
QRectF inkOf(const QString &text, const QFont &font, const QRect &box, Qt::Alignment alignment)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(1e6);
    layout.endLayout();
    const qreal width = line.naturalTextWidth();
    const qreal height = line.height();

    // The letters are found by drawing them: glyph boxes of Japanese fonts are looser
    // than the letters, by up to a third of the height.
    constexpr int Pad = 4;
    QImage image(int(std::ceil(width)) + 2 * Pad, int(std::ceil(height)) + 2 * Pad,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setPen(Qt::black);
        layout.draw(&painter, QPointF(Pad, Pad));
    }
    int top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y) {
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(row[x]) > 0) {
                top = std::min(top, y);
                bottom = y;
                break;
            }
        }
    }
    if (bottom < 0)
        return {};
    // Across, the whole advance counts, so the last letter keeps its spacing.
    QRectF ink(0, top - Pad, std::ceil(width), bottom + 1 - top);

    qreal left = box.left();
    if (alignment & Qt::AlignRight)
        left = box.right() + 1 - width;
    else if (alignment & Qt::AlignHCenter)
        left = box.left() + (box.width() - width) / 2;
    qreal lineTop = box.top();
    if (alignment & Qt::AlignBottom)
        lineTop = box.bottom() + 1 - height;
    else if (alignment & Qt::AlignVCenter)
        lineTop = box.top() + (box.height() - height) / 2;
    return ink.translated(left, lineTop);
}

bool inside(const QRectF &ink, const QRect &room)
{
    return QRectF(room).contains(ink);
}

void shrinkUntil(QWidget *control, const std::function<bool(const QFont &)> &fits)
{
    QFont font = control->font();
    qreal size = font.pointSizeF();
    if (size <= 0)
        return; // a pixel-sized font is the caller's own choice
    while (!fits(font) && size - PointStep >= SmallestPointSize) {
        size -= PointStep;
        font.setPointSizeF(size);
    }
    if (font != control->font())
        control->setFont(font);
}

} // namespace

void fitCaption(QLabel *label, const QRect &room, const QStringList &texts)
{
    const QRect box = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                     -label->margin(), -label->margin());
    const QRect target = room.isEmpty() ? box : room;
    const QStringList shown = texts.isEmpty() ? QStringList{label->text()} : texts;
    const Qt::Alignment alignment = label->alignment();
    shrinkUntil(label, [&](const QFont &font) {
        for (const QString &text : shown) {
            if (!inside(inkOf(text, font, box, alignment), target))
                return false;
        }
        return true;
    });
}

void fitCaptionToTop(QLabel *label, const QRect &room, const QStringList &texts)
{
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setContentsMargins(0, 0, 0, 0);
    label->setMargin(0);
    // The letters of all texts at the line's top left, and how far they must be raised.
    auto letters = [&texts](const QFont &font) {
        QRectF ink;
        for (const QString &text : texts)
            ink |= inkOf(text, font, QRect(0, 0, 0, 0), Qt::AlignLeft | Qt::AlignTop);
        return ink;
    };
    auto raiseFor = [](const QRectF &ink) { return int(std::floor(ink.top())) - 1; };
    // A label may put its line a pixel lower than the layout here does.
    const QRect lower = room.adjusted(0, 0, 0, -1);
    shrinkUntil(label, [&](const QFont &font) {
        const QRectF ink = letters(font);
        return inside(ink.translated(room.left(), room.top() - raiseFor(ink)), lower);
    });
    label->setContentsMargins(0, room.top() - raiseFor(letters(label->font())), 0, 0);
}

void fitCaption(QRadioButton *option)
{
    shrinkUntil(option, [option](const QFont &font) {
        QStyleOptionButton style;
        style.initFrom(option);
        style.fontMetrics = QFontMetrics(font);
        style.text = option->text();
        const QRect box =
            option->style()->subElementRect(QStyle::SE_RadioButtonContents, &style, option);
        // Beside the indicator, within the button's height.
        const QRect room(box.left(), 0, option->width() - box.left(), option->height());
        return inside(inkOf(option->text(), font, box, Qt::AlignLeft | Qt::AlignVCenter), room);
    });
}

} // namespace platform
