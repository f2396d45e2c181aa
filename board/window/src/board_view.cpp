// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_view.h"

#include "board_page_copy.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

// Resources of a static library must be registered by hand, outside any namespace.
static void registerBoardViewScript()
{
    Q_INIT_RESOURCE(board_view);
}

namespace board {
namespace {

Q_LOGGING_CATEGORY(boardViewLog, "zepa.board", QtWarningMsg)

const QString BoardScriptName = QStringLiteral("zepa-board-view");
const QString BoardScriptResource = QStringLiteral(":/board/board_view_script.js");
const QString BoardUrlPlaceholder = QStringLiteral("@BOARD_URL@");

// The board page's script runs in a world of its own: the board's posts may hold markup of
// any kind, and nothing they define can reach it. The page's own world runs no script on
// the board at all.
constexpr platform::ScriptWorld BoardWorld = platform::ScriptWorld::Own;

QString boardScriptFor(const QUrl &boardUrl)
{
    QFile resource(BoardScriptResource);
    if (!resource.open(QIODevice::ReadOnly)) {
        qCWarning(boardViewLog, "The board page's script %s cannot be read: %s",
                  qUtf8Printable(BoardScriptResource), qUtf8Printable(resource.errorString()));
        return {};
    }
    QString address = boardUrl.toString(QUrl::FullyEncoded);
    address.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    address.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QString::fromUtf8(resource.readAll()).replace(BoardUrlPlaceholder, address);
}

} // namespace

BoardView::BoardView(QWidget *parent)
    : platform::WebView(parent), m_boardCopy(new BoardPageCopy(this))
{
    registerBoardViewScript();
    addUserScript(BoardScriptName, boardScriptFor(m_boardCopy->pageUrl()), BoardWorld);
    setPagePreparer(*m_boardCopy);
    // The board page finds by itself (see its script): the engine's find would lay out the
    // whole board first.
    setPreparedPageFind(
        QStringLiteral("typeof zepaBoard === 'object' ? zepaBoard.find(%1, %2) : [0, 0]"),
        QStringLiteral("typeof zepaBoard === 'object' && zepaBoard.stopFinding()"));
}

platform::NavigateResult BoardView::navigateToBoard(const QString &target)
{
    return navigateToPreparedPage(target);
}

void BoardView::insertNewPosts(const QString &html, const std::function<void(bool)> &done)
{
    if (!showsBoard()) {
        done(false);
        return;
    }
    const QString argument =
        QString::fromUtf8(QJsonDocument(QJsonArray{html}).toJson(QJsonDocument::Compact));
    const QString call =
        QStringLiteral("typeof zepaBoard === 'object' && zepaBoard.insertPosts(%1[0]) === true")
            .arg(argument);
    runUserScript(call, BoardWorld, [this, done](const QVariant &result) {
        const bool inserted = result.toBool();
        done(inserted);
        if (inserted)
            Q_EMIT newPostsInserted();
    });
}

} // namespace board
