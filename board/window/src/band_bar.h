// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The band bar at the top of the board window: bands of a caption and one control, on
// two rows. The border between the two bands of the second row can be dragged.

#include <QString>
#include <QWidget>

class QLabel;
class QSplitter;

namespace board {

// Where a band puts its caption and its control, in twips.
struct BandLayout
{
    int height = 0;
    int headerWidth = 0; // gripper and caption, in front of the control
    int controlTop = 0;
    int controlHeight = 0;
    int rightMargin = 0;
    int controlMinWidth = 0; // a narrower band lets the control run past its right edge
};

class Band : public QWidget
{
    Q_OBJECT
public:
    Band(const QString &caption, QWidget *control, const BandLayout &layout,
         QWidget *parent = nullptr);

    QString caption() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QLabel *m_caption = nullptr;
    QWidget *m_control = nullptr;
    BandLayout m_layout;
};

class BandBar : public QWidget
{
    Q_OBJECT
public:
    // The first row holds `first` alone; the second row holds `left`, whose width at the
    // start is `leftWidth` twips, and `right` behind it.
    BandBar(Band *first, Band *left, Band *right, int leftWidth, QWidget *parent = nullptr);

    Band *band(int number) const;
    QSplitter *secondRow() const { return m_secondRow; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    Band *m_first = nullptr;
    Band *m_left = nullptr;
    Band *m_right = nullptr;
    QSplitter *m_secondRow = nullptr;
    int m_leftWidth = 0;
    bool m_rowShared = false;
};

} // namespace board
