// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board window's find bar: finds the typed text in the shown page (the board: in its
// file) as it is typed,
// steps through the matches and tells how many there are. Hidden until it is opened, so
// it takes room only while open.

#include <QWidget>

class QLabel;
class QLineEdit;
class QTimer;
class QToolButton;

namespace platform {
class WebView;
}

namespace board {

class FindBar final : public QWidget
{
    Q_OBJECT
public:
    // Puts the find keys (Ctrl+F, F3, Shift+F3) on `window`, so they work wherever its
    // focus is, the web view included.
    FindBar(platform::WebView &view, QWidget &window);

    void open();
    // Hides the bar and clears the highlight in the page.
    void close();
    void findNext();
    void findPrevious();

Q_SIGNALS:
    // Shown or hidden: the window's layout makes room for it, or takes the room back.
    void openedOrClosed();
    // The match count shows the outcome of the last find.
    void resultShown();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void createControls();
    void putKeysOn(QWidget &window);
    void connectControls();
    enum class Step { Next, Previous };
    void find(Step step);
    void showResult(int activeMatch, int matchCount);

    platform::WebView &m_view;
    QLineEdit *m_findBox = nullptr;
    QToolButton *m_previousButton = nullptr;
    QToolButton *m_nextButton = nullptr;
    QLabel *m_matchCount = nullptr;
    QToolButton *m_closeButton = nullptr;
    QTimer *m_typingPause = nullptr; // the find for typed text waits for a pause
};

} // namespace board
