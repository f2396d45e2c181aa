// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A row of image buttons and separators, numbered from 1 in their order; a click reports
// the entry's number. Each button shows its image only; its text is its tool tip.

#include <QIcon>
#include <QList>
#include <QWidget>

class QHBoxLayout;
class QToolButton;

namespace board {

class ToolBar : public QWidget
{
    Q_OBJECT
public:
    explicit ToolBar(QSize buttonSize, QSize imageSize, QWidget *parent = nullptr);

    // Each returns the new entry's number.
    int addButton(const QString &toolTip, const QIcon &image);
    int addSeparator();

    int count() const { return static_cast<int>(m_entries.size()); }
    // The button with that number, or nullptr for a separator or a number out of range.
    QToolButton *button(int number) const;
    QList<QToolButton *> buttons() const;

Q_SIGNALS:
    void buttonClicked(int number);

private:
    QHBoxLayout *m_layout = nullptr;
    QSize m_buttonSize;
    QSize m_imageSize;
    QList<QWidget *> m_entries;
};

} // namespace board
