// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What text a piece of the board shows and where a typed text lies in it: the one place
// that decides both, for the find in the board file and for the match the page marks.
//
// The text is that of the text nodes an HTML parser of the HTML standard makes, as the web
// engine's does (Gumbo): character references read, CR LF and CR made LF, tags, comments
// and attribute values left out, neighbouring text of one parent one node, the text moved
// out of a table where the standard moves it. Text inside an element that shows none of it
// (HiddenTextElements) is left out. Letter case is folded one character for one character,
// so that a place in the folded text is the same place in the text.

#include <QByteArray>
#include <QList>
#include <QString>

#include <vector>

namespace board {

// The elements whose text is not looked at; the page's script leaves out the same ones
// (hiddenTextSelector()).
inline constexpr const char *HiddenTextElements[] = {
    "script", "style", "template", "title", "noscript", "noembed", "noframes", "iframe",
};
// The elements above as a CSS selector list.
QString hiddenTextSelector();

enum class HtmlContext {
    Document, // a whole page: the text of its body
    Fragment, // put into an element of the body, as the page puts a block of posts
};

struct TextNode
{
    QString text;
    // The piece (see textNodesOf) in which the node's text begins.
    qsizetype piece = 0;
};

// The text nodes of `pieces` (code page 932 bytes, parsed one after the other as one
// HTML text), in the document's order. None for a text of more than MaxStartTags tags:
// the parser's time grows with the square of the nesting, which a hostile post can make as
// deep as it has tags.
inline constexpr qsizetype MaxStartTags = 20000;
[[nodiscard]] QList<TextNode> textNodesOf(const QList<QByteArray> &pieces, HtmlContext context);

[[nodiscard]] QString foldCase(const QString &text);

// Whether the decoded bytes of a piece can hold a match of `foldedNeedle` at all: a quick
// look before the parse, true for every piece whose text may hold it.
[[nodiscard]] bool mayHold(const QString &decodedPiece, const QString &foldedNeedle);

struct TextMatch
{
    qsizetype node = 0;   // in the list of text nodes
    qsizetype offset = 0; // in the node's text, in UTF-16 units (as the page counts)
};
// The matches of `foldedNeedle` in `nodes`, in order; matches do not overlap.
[[nodiscard]] std::vector<TextMatch> matchesIn(const QList<TextNode> &nodes,
                                               const QString &foldedNeedle);

// How the page finds a text node: by its text and its place among the nodes of the same
// text (0 for the first), which the other nodes' order does not move.
struct NodeByText
{
    QString text;
    int ordinal = 0;
};
[[nodiscard]] NodeByText nodeByText(const QList<TextNode> &nodes, qsizetype node);

} // namespace board
