#include "caption_fit.h"

#include <QGlyphRun>
#include <QRawFont>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>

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
    QRectF ink;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const QRawFont rawFont = run.rawFont();
        const QList<quint32> glyphs = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < glyphs.size() && i < positions.size(); ++i)
            ink |= rawFont.boundingRect(glyphs.at(i)).translated(positions.at(i));
    }
    const qreal width = line.naturalTextWidth();
    const qreal height = line.height();
    qreal left = box.left();
    if (alignment & Qt::AlignRight)
        left = box.right() + 1 - width;
    else if (alignment & Qt::AlignHCenter)
        left = box.left() + (box.width() - width) / 2;
    qreal top = box.top();
    if (alignment & Qt::AlignBottom)
        top = box.bottom() + 1 - height;
    else if (alignment & Qt::AlignVCenter)
        top = box.top() + (box.height() - height) / 2;
    // Across, the whole advance counts, so the last letter keeps its spacing.
    ink = ink.united(QRectF(0, ink.top(), std::ceil(width), ink.height()));
    return ink.translated(left, top);
}

bool inside(const QRectF &ink, const QRect &room)
{
    // Half a pixel of anti-aliasing may run over the top or bottom edge.
    return QRectF(room).adjusted(0, -0.5, 0, 0.5).contains(ink);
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

void fitCaption(QRadioButton *option)
{
    shrinkUntil(option, [option](const QFont &font) {
        QStyleOptionButton style;
        style.initFrom(option);
        style.fontMetrics = QFontMetrics(font);
        style.text = option->text();
        const QRect box = option->style()->subElementRect(QStyle::SE_RadioButtonContents,
                                                          &style, option);
        // Beside the indicator, within the button's height.
        const QRect room(box.left(), 0, option->width() - box.left(), option->height());
        return inside(inkOf(option->text(), font, box, Qt::AlignLeft | Qt::AlignVCenter), room);
    });
}

} // namespace platform
