// SPDX-License-Identifier: GPL-3.0-or-later
#include "find_bar.h"

#include "board_view.h"
#include "web_view.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>

namespace board {
namespace {

// Runs the search bar at the bottom of the board window: keys and buttons become findText calls on
// the web view, whose textFound signal later brings the counts back for display. Typing goes
// through a short single-shot timer, while Enter, F3 and the buttons search at once. That timer
// and the bar's hidden state are what the methods check to decide whether to search, to open first
// or to drop a late result. Showing or hiding the bar emits openedOrClosed, on which the window
// lays itself out again.
const QString FindCaption = QStringLiteral("検索:");
const QString FindBoxName = QStringLiteral("ページ内検索");
const QString FindBoxPlaceholder = QStringLiteral("探す文字を入力");
const QString PreviousText = QStringLiteral("前へ");
const QString PreviousToolTip = QStringLiteral("前を検索 (Shift+F3)");
const QString NextText = QStringLiteral("次へ");
const QString NextToolTip = QStringLiteral("次を検索 (F3, Enter)");
const QString CloseText = QStringLiteral("閉じる");
const QString CloseToolTip = QStringLiteral("検索を終わる (Esc)");
// The place of the active match, then the total: the third of 12 matches reads "3 / 12 件".
const QString MatchCount = QStringLiteral("%1 / %2 件");
const QString NotFound = QStringLiteral("見つかりません");

// Each find of a new text reads the whole board file: a find for every key of a word would
// queue that many, so the find waits for a pause in the typing.
constexpr std::chrono::milliseconds TypingPause{200};

} // namespace

namespace {

QToolButton *findButton(QWidget *bar, const QString &name, const QString &text,
                        const QString &toolTip)
{
    auto *button = new QToolButton(bar);
    button->setObjectName(name);
    button->setText(text);
    button->setToolTip(toolTip);
    return button;
}

} // namespace

FindBar::FindBar(platform::WebView &view, QWidget &window)
    : QWidget(&window), m_view(view), m_typingPause(new QTimer(this))
{
    setObjectName(QStringLiteral("findBar"));
    setAutoFillBackground(true);
    createControls();
    hide();
    resize(sizeHint());
    putKeysOn(window);
    connectControls();
}

void FindBar::createControls()
{
    auto *caption = new QLabel(FindCaption, this);
    m_findBox = new QLineEdit(this);
    m_findBox->setObjectName(QStringLiteral("findBox"));
    m_findBox->setAccessibleName(FindBoxName);
    m_findBox->setPlaceholderText(FindBoxPlaceholder);
    m_findBox->setClearButtonEnabled(true);
    caption->setBuddy(m_findBox);
    m_previousButton =
        findButton(this, QStringLiteral("findPreviousButton"), PreviousText, PreviousToolTip);
    m_nextButton = findButton(this, QStringLiteral("findNextButton"), NextText, NextToolTip);
    m_matchCount = new QLabel(this);
    m_matchCount->setObjectName(QStringLiteral("matchCount"));
    m_matchCount->setMinimumWidth(m_matchCount->fontMetrics().horizontalAdvance(
        MatchCount.arg(QStringLiteral("00000"), QStringLiteral("00000"))));
    m_closeButton = findButton(this, QStringLiteral("findCloseButton"), CloseText, CloseToolTip);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 2, 4, 2);
    layout->addWidget(caption);
    layout->addWidget(m_findBox, 1);
    layout->addWidget(m_previousButton);
    layout->addWidget(m_nextButton);
    layout->addWidget(m_matchCount);
    layout->addWidget(m_closeButton);
}

void FindBar::putKeysOn(QWidget &window)
{
    auto *openKey = new QShortcut(QKeySequence::Find, &window);
    connect(openKey, &QShortcut::activated, this, &FindBar::open);
    auto *nextKey = new QShortcut(QKeySequence(Qt::Key_F3), &window);
    connect(nextKey, &QShortcut::activated, this, &FindBar::findNext);
    auto *previousKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F3), &window);
    connect(previousKey, &QShortcut::activated, this, &FindBar::findPrevious);
    auto *closeKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    closeKey->setContext(Qt::WidgetWithChildrenShortcut);
    connect(closeKey, &QShortcut::activated, this, &FindBar::close);
    m_findBox->installEventFilter(this);
}

void FindBar::connectControls()
{
    m_typingPause->setSingleShot(true);
    m_typingPause->setInterval(TypingPause);
    connect(m_typingPause, &QTimer::timeout, this, [this] { find(Step::Next); });
    connect(m_findBox, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text.isEmpty())
            find(Step::Next);
        else
            m_typingPause->start();
    });
    connect(m_previousButton, &QToolButton::clicked, this, &FindBar::findPrevious);
    connect(m_nextButton, &QToolButton::clicked, this, &FindBar::findNext);
    connect(m_closeButton, &QToolButton::clicked, this, &FindBar::close);
    connect(&m_view, &platform::WebView::textFound, this, &FindBar::showResult);
    // A page loaded anew (refresh, a reload for another workstation's post) has lost the
    // highlight.
    connect(&m_view, &platform::WebView::loadFinished, this, [this] {
        if (isVisible() && !m_findBox->text().isEmpty())
            find(Step::Next);
    });
    // A big board is searched in its file once its index is there; until then only its
    // newest posts were.
    if (auto *board = qobject_cast<BoardView *>(&m_view)) {
        connect(board, &BoardView::boardIndexed, this, [this] {
            if (isVisible() && !m_findBox->text().isEmpty())
                find(Step::Next);
        });
    }
}

void FindBar::open()
{
    // Read before show() changes it. Closing ended the search but left the text in the box, so a
    // reopened bar has to find it again; a bar already open only gets the focus and the selection.
    const bool wasHidden = isHidden();
    show();
    m_findBox->setFocus(Qt::ShortcutFocusReason);
    m_findBox->selectAll();
    if (wasHidden && !m_findBox->text().isEmpty())
        find(Step::Next);
}

void FindBar::close()
{
    if (isHidden())
        return;
    const bool hadFocus = isAncestorOf(focusWidget());
    m_typingPause->stop();
    hide();
    if (auto *board = qobject_cast<BoardView *>(&m_view))
        board->stopFindingInBoard();
    else
        m_view.stopFinding();
    m_matchCount->clear();
    if (hadFocus)
        m_view.setFocus(Qt::OtherFocusReason);
}

void FindBar::findNext()
{
    // The first press only opens the bar, and open() itself searches for any text left in the box.
    // Going on to find() would run a second search for the same press.
    if (isHidden()) {
        open();
        return;
    }
    find(Step::Next);
}

void FindBar::findPrevious()
{
    if (isHidden()) {
        open();
        return;
    }
    find(Step::Previous);
}

void FindBar::find(Step step)
{
    // A key that steps while a find waits for the typing to pause starts that find.
    if (m_typingPause->isActive()) {
        m_typingPause->stop();
        step = Step::Next;
    }
    const platform::FindDirection direction =
        step == Step::Previous ? platform::FindDirection::Backward : platform::FindDirection::Forward;
    // The board is searched in its file, which holds more than the page.
    if (auto *board = qobject_cast<BoardView *>(&m_view))
        board->findInBoard(m_findBox->text(), direction);
    else
        m_view.findText(m_findBox->text(), direction);
}

void FindBar::showResult(int activeMatch, int matchCount)
{
    // Hidden, or the outcome of a text that has been typed over.
    if (isHidden() || m_typingPause->isActive())
        return;
    // The text in the box is looked at first, so that an empty box shows nothing rather than the
    // "not found" text.
    if (m_findBox->text().isEmpty())
        m_matchCount->clear();
    else if (matchCount == 0)
        m_matchCount->setText(NotFound);
    else
        m_matchCount->setText(MatchCount.arg(activeMatch).arg(matchCount));
    Q_EMIT resultShown();
}

// Takes Enter and Escape before the line edit sees them; returning true ends their handling. Enter
// is caught here because its Shift state picks the direction.
bool FindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_findBox && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            find(key->modifiers() & Qt::ShiftModifier ? Step::Previous : Step::Next);
            return true;
        case Qt::Key_Escape:
            close();
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FindBar::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The bar no longer counts as hidden at this point, so the window's layout gives it its height
    // and shortens the web view.
    Q_EMIT openedOrClosed();
}

void FindBar::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Only when the bar itself closes: a window that hides, or is being destroyed, takes
    // its children out of sight too, and its layout must not be asked then.
    if (isHidden())
        Q_EMIT openedOrClosed();
}

} // namespace board
