// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_page.h"

#include <algorithm>

namespace board {
namespace {

// The board's line format, as posting writes it.
constexpr QByteArrayView StartMarker("<TABLE WIDTH=100%>");
constexpr QByteArrayView EndMarker("</BODY>");

constexpr int FirstScreenPosts = 50;
constexpr int WholePagePostsPerBlock = 50;
// About 50 posts' height; "auto" keeps a block's real height once it has been drawn.
constexpr QByteArrayView
    BlockStart("<div style=\"content-visibility:auto;contain-intrinsic-size:auto 2400px\">");
constexpr QByteArrayView BlockEnd("</div>");
// A second wall behind the view's own switch: even with script on, the page's scripts,
// event handler attributes and javascript: links do not run. The view's own page script
// runs in a world of its own, which the policy does not reach.
constexpr QByteArrayView
    ScriptPolicy("<meta http-equiv=\"Content-Security-Policy\" content=\"script-src 'none'\">");

// Where the page may begin: after a document type declaration, which must stay first.
// Where the engine looks for a page's own charset declaration.
constexpr qsizetype CharsetScanLength = 1024;
constexpr QByteArrayView CharsetDeclaration("<meta charset=\"Shift_JIS\">");

qsizetype afterDocumentType(QByteArrayView board)
{
    qsizetype at = 0;
    while (at < board.size()
           && (board[at] == ' ' || board[at] == '\t' || board[at] == '\r' || board[at] == '\n'
               || board[at] == '\f'))
        ++at;
    constexpr QByteArrayView declaration("<!doctype");
    if (board.size() - at < declaration.size()
        || board.sliced(at, declaration.size()).compare(declaration, Qt::CaseInsensitive) != 0)
        return 0;
    const qsizetype end = board.indexOf('>', at);
    return end < 0 ? 0 : end + 1;
}

QByteArray attributeValue(const QString &text)
{
    QByteArray value = text.toUtf8();
    value.replace('&', "&amp;");
    value.replace('"', "&quot;");
    return value;
}

// The page's beginning before the board's bytes from `start` on.
QByteArray pageStart(QByteArrayView board, const QUrl &folder, qsizetype &start)
{
    QByteArray page;
    start = afterDocumentType(board);
    page += board.first(start);
    // Board files carry no charset declaration; their text is code page 932. Said in the
    // page rather than left to the engine's default encoding, which it gave up for a guess
    // from the bytes of a small board (seen with a page handed over by a scheme handler).
    // A board that says its own is left to it.
    if (!board.first(std::min<qsizetype>(board.size(), CharsetScanLength))
             .toByteArray()
             .toLower()
             .contains("charset"))
        page += CharsetDeclaration;
    page += ScriptPolicy;
    page += "<base href=\"" + attributeValue(folder.toString(QUrl::FullyEncoded)) + "\">";
    return page;
}

} // namespace

QByteArray windowedBoardPage(QByteArrayView head, qsizetype olderPosts, QByteArrayView footer,
                             const QUrl &folder, quint64 page)
{
    qsizetype start = 0;
    QByteArray bytes = pageStart(head, folder, start);
    const qsizetype blocks = blockCount(olderPosts);
    bytes.reserve(bytes.size() + head.size() + footer.size() + blocks * 96);
    const QByteArray pageNumber = QByteArray::number(page);
    bytes += "<meta name=\"zepa-page\" content=\"" + pageNumber + "\">";
    bytes += head.sliced(start);
    const double perPost =
        olderPosts > 0 ? std::min<double>(EstimatedPostHeight, double(MaxStandInHeight) / double(olderPosts))
                       : EstimatedPostHeight;
    for (qsizetype block = blocks - 1; block >= 0; --block) {
        const qsizetype posts =
            std::min<qsizetype>(PostsPerBlock, olderPosts - block * PostsPerBlock);
        bytes += "<div data-zepa-page=\"" + pageNumber + "\" data-zepa-block=\""
                 + QByteArray::number(block) + "\" data-zepa-posts=\"" + QByteArray::number(posts)
                 + "\" style=\"height:" + QByteArray::number(qint64(posts * perPost))
                 + "px\"></div>";
    }
    bytes += footer;
    return bytes;
}

QByteArray tooBigNotice()
{
    return QStringLiteral("<!DOCTYPE html><html lang=\"ja\"><head><meta charset=\"utf-8\">"
                          "<title>BBS.htm</title></head><body><p>%1</p></body></html>")
        .arg(QStringLiteral("この掲示板ファイルは大きすぎるため表示できません。"))
        .toUtf8();
}

QByteArray servedBoardPage(QByteArrayView board, const QUrl &folder)
{
    qsizetype start = 0;
    QByteArray page = pageStart(board, folder, start);
    page.reserve(board.size() + board.size() / 64 + 1024);
    int posts = 0;
    bool inPostArea = false;
    bool afterPostArea = false;
    bool inBlock = false;
    qsizetype at = start;
    while (at < board.size()) {
        qsizetype end = at;
        while (end < board.size() && board[end] != '\r' && board[end] != '\n')
            ++end;
        qsizetype next = end;
        if (next < board.size() && board[next] == '\r')
            ++next;
        if (next < board.size() && board[next] == '\n')
            ++next;
        const QByteArrayView line = board.sliced(at, end - at);
        if (!afterPostArea && line == StartMarker) {
            inPostArea = true;
            ++posts;
            if (posts > FirstScreenPosts && (posts - FirstScreenPosts - 1) % WholePagePostsPerBlock == 0) {
                if (inBlock)
                    page += BlockEnd;
                page += BlockStart;
                inBlock = true;
            }
        } else if (inPostArea && !afterPostArea && line == EndMarker) {
            afterPostArea = true;
            if (inBlock)
                page += BlockEnd;
            inBlock = false;
        }
        page += board.sliced(at, next - at);
        at = next;
    }
    if (inBlock)
        page += BlockEnd;
    return page;
}

} // namespace board
