// SPDX-License-Identifier: GPL-3.0-or-later
#include "band_bar.h"

#include "twips.h"

#include <QLabel>
#include <QPainter>
#include <QSplitter>

namespace board {
namespace {

constexpr int GripperLeft = 3; // pixels
constexpr int GripperWidth = 3;
constexpr int CaptionLeft = 9;
constexpr int CaptionPointSize = 9;
constexpr int BorderWidth = 4; // the draggable border between the bands of a row

// The Band constructor sets minimum and maximum height to the same value, so the minimum is the
// band's real height even before any layout has run.
int rowHeight(const Band *band)
{
    return band->minimumHeight();
}

} // namespace

Band::Band(const QString &caption, QWidget *control, const BandLayout &layout, QWidget *parent)
    : QWidget(parent), m_caption(new QLabel(caption, this)), m_control(control), m_layout(layout)
{
    QFont font = m_caption->font();
    font.setPointSize(CaptionPointSize);
    m_caption->setFont(font);
    m_caption->setVisible(!caption.isEmpty());
    m_control->setParent(this);
    const int height = platform::twips::toPixels(m_layout.height);
    // Only the header counts towards the minimum width, so a band can become too narrow for its
    // control; resizeEvent deals with that case.
    setMinimumSize(platform::twips::toPixels(m_layout.headerWidth), height);
    setMaximumHeight(height);
}

QString Band::caption() const
{
    return m_caption->text();
}

void Band::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int header = platform::twips::toPixels(m_layout.headerWidth);
    const int controlTop = platform::twips::toPixels(m_layout.controlTop);
    const int controlHeight = platform::twips::toPixels(m_layout.controlHeight);
    // The label starts inside the header, so its width is what remains after CaptionLeft, held at
    // zero when the header is narrower than that.
    m_caption->setGeometry(CaptionLeft, controlTop, qMax(0, header - CaptionLeft), controlHeight);
    const int room = width() - header - platform::twips::toPixels(m_layout.rightMargin);
    // With a width of 300 pixels, a header of 60 and a margin of 10, the control gets 230. Were
    // its minimum 250, it would end at 310 and the band would clip the last 10.
    m_control->setGeometry(header, controlTop,
                           qMax(room, platform::twips::toPixels(m_layout.controlMinWidth)),
                           controlHeight);
}

void Band::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    // An etched gripper at the band's left edge.
    QPainter painter(this);
    const int top = 2;
    const int bottom = height() - 3;
    painter.setPen(palette().color(QPalette::Light));
    painter.drawLine(GripperLeft, top, GripperLeft, bottom);
    painter.drawLine(GripperLeft, top, GripperLeft + GripperWidth - 1, top);
    painter.setPen(palette().color(QPalette::Dark));
    // Starts one pixel lower so that the light line keeps the top right corner.
    painter.drawLine(GripperLeft + GripperWidth - 1, top + 1, GripperLeft + GripperWidth - 1,
                     bottom);
    painter.drawLine(GripperLeft, bottom, GripperLeft + GripperWidth - 1, bottom);
}

// All three bands become children of the bar or its splitter, which then delete them.
BandBar::BandBar(Band *first, Band *left, Band *right, int leftWidth, QWidget *parent)
    : QWidget(parent), m_first(first), m_left(left), m_right(right),
      m_secondRow(new QSplitter(Qt::Horizontal, this)),
      m_leftWidth(platform::twips::toPixels(leftWidth))
{
    m_first->setParent(this);
    m_secondRow->setChildrenCollapsible(false);
    m_secondRow->setHandleWidth(BorderWidth);
    m_secondRow->addWidget(m_left);
    m_secondRow->addWidget(m_right);
    // Extra width goes to the write band; the address band keeps what the user gave it.
    m_secondRow->setStretchFactor(0, 1);
    m_secondRow->setStretchFactor(1, 0);
    // The second row's height comes from the left band alone, so the right band needs the same
    // height to fit.
    setFixedHeight(rowHeight(m_first) + rowHeight(m_left));
    resize(m_leftWidth + BorderWidth + m_right->minimumWidth(), height());
}

Band *BandBar::band(int number) const
{
    switch (number) {
    case 1:
        return m_first;
    case 2:
        return m_left;
    case 3:
        return m_right;
    default:
        return nullptr;
    }
}

void BandBar::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const int firstHeight = rowHeight(m_first);
    m_first->setGeometry(0, 0, width(), firstHeight);
    m_secondRow->setGeometry(0, firstHeight, width(), rowHeight(m_left));
    // Only the first resize shares out the row; later ones would otherwise undo the user's
    // dragging. For a bar of 700 pixels and a left width of 400, the right band gets 700 - 400 - 4
    // = 296.
    if (!m_rowShared) {
        // The starting layout: the write band takes its width, the address band the rest.
        m_rowShared = true;
        m_secondRow->setSizes(
            {m_leftWidth, qMax(m_right->minimumWidth(), width() - m_leftWidth - BorderWidth)});
    }
}

} // namespace board
