// SPDX-License-Identifier: GPL-3.0-or-later
#include "tool_bar.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QToolButton>

namespace board {
namespace {

constexpr int SeparatorWidth = 8; // pixels

} // namespace

ToolBar::ToolBar(QSize buttonSize, QSize imageSize, QWidget *parent)
    : QWidget(parent), m_layout(new QHBoxLayout(this)), m_buttonSize(buttonSize),
      m_imageSize(imageSize)
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    // This stretch stays the layout's last item and takes up the spare width, so the entries stay
    // packed together at the start of the row.
    m_layout->addStretch(1);
}

int ToolBar::addButton(const QString &toolTip, const QIcon &image)
{
    auto *button = new QToolButton(this);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    button->setIcon(image);
    button->setIconSize(m_imageSize);
    button->setFixedSize(m_buttonSize);
    button->setToolTip(toolTip);
    button->setAccessibleName(toolTip);
    m_entries.append(button);
    // Read after the append, so it is the new entry's 1-based place. The lambda keeps a copy,
    // which stays right because entries are only added at the end.
    const int number = count();
    connect(button, &QToolButton::clicked, this, [this, number] { Q_EMIT buttonClicked(number); });
    // With two entries in place the layout holds three items, so the third entry goes to index 2,
    // just before the stretch.
    m_layout->insertWidget(m_layout->count() - 1, button);
    return number;
}

// Separators take numbers too: after a button, a separator and a button, clicks report 1 and 3.
int ToolBar::addSeparator()
{
    auto *separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setFixedSize(SeparatorWidth, m_buttonSize.height());
    m_entries.append(separator);
    m_layout->insertWidget(m_layout->count() - 1, separator);
    return count();
}

QToolButton *ToolBar::button(int number) const
{
    if (number < 1 || number > count())
        return nullptr;
    return qobject_cast<QToolButton *>(m_entries.at(number - 1));
}

QList<QToolButton *> ToolBar::buttons() const
{
    QList<QToolButton *> all;
    for (QWidget *entry : m_entries) {
        if (auto *button = qobject_cast<QToolButton *>(entry))
            all.append(button);
    }
    return all;
}

} // namespace board
