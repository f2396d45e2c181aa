// SPDX-License-Identifier: GPL-3.0-or-later
#include "post_text.h"

#include "cp932.h"

#include <gumbo.h>

#include <algorithm>
#include <memory>

namespace board {
namespace {

// `element` must be an element node, since `v` is a union and the tag is read from its element
// part. Gumbo gives names it does not know one shared tag, so a name in HiddenTextElements that
// Gumbo does not know would hide every unknown element.
bool isHidden(const GumboNode &element)
{
    const GumboTag tag = element.v.element.tag;
    for (const char *name : HiddenTextElements) {
        if (tag == gumbo_tag_enum(name))
            return true;
    }
    return false;
}

struct Parsed
{
    QByteArray html;               // UTF-8
    std::vector<qsizetype> starts; // where each piece begins in it
    // Both `offset` and `starts` count UTF-8 bytes of `html`. The first start is 0, so an offset
    // from the parse never gives -1. An empty piece shares its start with the next one and is
    // passed over: with starts 0, 10, 10, 25, offset 10 gives piece 2.
    qsizetype pieceAt(qsizetype offset) const
    {
        return qsizetype(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin())
               - 1;
    }
};

// The element whose children are the text: the body of a document, the fragment's root.
const GumboNode *textRoot(const GumboOutput &output, HtmlContext context)
{
    if (context == HtmlContext::Fragment)
        return output.root;
    const GumboVector &children = output.root->v.element.children;
    for (unsigned i = 0; i < children.length; ++i) {
        const auto *child = static_cast<const GumboNode *>(children.data[i]);
        if (child->type == GUMBO_NODE_ELEMENT && child->v.element.tag == GUMBO_TAG_BODY)
            return child;
    }
    // A frameset document has no body; the caller then returns no nodes.
    return nullptr;
}

// Walks the tree in document order without recursion: a hostile board may nest deeply.
// Neighbouring text children of one element are one node, as in the engine's tree.
void collectText(const GumboNode *root, const Parsed &parsed, QList<TextNode> &nodes)
{
    struct Place
    {
        const GumboNode *element;
        // Moved on before the walk goes down into a child, so that coming back resumes at the
        // sibling after it.
        unsigned next;
    };
    std::vector<Place> stack{{root, 0}};
    bool lastWasText = false;
    while (!stack.empty()) {
        Place &place = stack.back();
        const GumboVector &children = place.element->v.element.children;
        if (place.next >= children.length) {
            stack.pop_back();
            // Text after a closed element is a new node: "a<b>b</b>c" gives "a", "b" and "c".
            lastWasText = false;
            continue;
        }
        const auto *child = static_cast<const GumboNode *>(children.data[place.next++]);
        if (child->type == GUMBO_NODE_TEXT || child->type == GUMBO_NODE_WHITESPACE) {
            const QString text = QString::fromUtf8(child->v.text.text);
            // A joined node keeps the piece of its first part, even when the text runs on into
            // later pieces.
            if (lastWasText)
                nodes.back().text += text;
            else
                nodes.append({text, parsed.pieceAt(qsizetype(child->v.text.start_pos.offset))});
            lastWasText = true;
            continue;
        }
        lastWasText = false;
        // A template's content is no child of it in the engine's tree.
        if (child->type == GUMBO_NODE_ELEMENT && !isHidden(*child))
            stack.push_back({child, 0});
    }
}

// Counts each "<" directly before an ASCII letter, so end tags and comment openings do not count:
// "<b>1<2</b>" gives 1. Something like a tag inside a comment or a script does count, so the
// result can be too high.
qsizetype startTagsIn(const QByteArray &html)
{
    qsizetype tags = 0;
    for (qsizetype at = html.indexOf('<'); at >= 0 && at + 1 < html.size();
         at = html.indexOf('<', at + 1)) {
        const char next = html[at + 1];
        if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z'))
            ++tags;
    }
    return tags;
}

} // namespace

QString hiddenTextSelector()
{
    QStringList names;
    for (const char *name : HiddenTextElements)
        names.append(QLatin1String(name));
    return names.join(QLatin1Char(','));
}

QList<TextNode> textNodesOf(const QList<QByteArray> &pieces, HtmlContext context)
{
    Parsed parsed;
    // The pieces are joined before the parse because an element may open in one and close in
    // another. Each start is noted before its piece is appended.
    for (const QByteArray &piece : pieces) {
        parsed.starts.push_back(parsed.html.size());
        parsed.html += platform::cp932::decode(piece).toUtf8();
    }
    // The caller cannot tell this result from that of a text without text nodes.
    if (startTagsIn(parsed.html) > MaxStartTags)
        return {};
    GumboOptions options = kGumboDefaultOptions;
    if (context == HtmlContext::Fragment)
        options.fragment_context = GUMBO_TAG_DIV;
    // Errors are the rule in hand-written boards; they are not collected.
    options.max_errors = 0;
    // Holds `options` by reference, so `options` must stay declared before `output` and be
    // destroyed after it.
    const auto destroy = [&options](GumboOutput *output) {
        gumbo_destroy_output(&options, output);
    };
    const std::unique_ptr<GumboOutput, decltype(destroy)> output(
        gumbo_parse_with_options(&options, parsed.html.constData(), size_t(parsed.html.size())),
        destroy);
    QList<TextNode> nodes;
    if (const GumboNode *root = output ? textRoot(*output, context) : nullptr)
        collectText(root, parsed, nodes);
    return nodes;
}

// The length never changes, since offsets found in the folded text are used in the original. A
// pair is folded as one character: U+10400 (D801 DC00) becomes U+10428 (D801 DC28). A lower case
// that would need a different number of units is not applied.
QString foldCase(const QString &text)
{
    QString folded = text;
    for (qsizetype i = 0; i < folded.size(); ++i) {
        const QChar c = folded[i];
        if (c.isHighSurrogate() && i + 1 < folded.size() && folded[i + 1].isLowSurrogate()) {
            const char32_t code = QChar::surrogateToUcs4(c, folded[i + 1]);
            const char32_t lower = QChar::toLower(code);
            if (QChar::requiresSurrogates(lower)) {
                folded[i] = QChar::highSurrogate(lower);
                folded[i + 1] = QChar::lowSurrogate(lower);
            }
            ++i;
        } else {
            const char32_t lower = QChar::toLower(char32_t(c.unicode()));
            if (!QChar::requiresSurrogates(lower))
                folded[i] = QChar(char16_t(lower));
        }
    }
    return folded;
}

// The needle must already be folded. Markup is searched too, so "br" is found in "<br>"; true only
// means that the parse is worth doing.
bool mayHold(const QString &decodedPiece, const QString &foldedNeedle)
{
    // A reference can stand for any character, and a NUL is read as another one.
    if (decodedPiece.contains(QLatin1Char('&')) || decodedPiece.contains(QChar(0)))
        return true;
    return foldCase(decodedPiece).contains(foldedNeedle);
}

std::vector<TextMatch> matchesIn(const QList<TextNode> &nodes, const QString &foldedNeedle)
{
    std::vector<TextMatch> matches;
    // An empty needle is found at every place without moving on, so the loop below would never
    // end.
    if (foldedNeedle.isEmpty())
        return matches;
    for (qsizetype n = 0; n < nodes.size(); ++n) {
        const QString haystack = foldCase(nodes[n].text);
        // The search goes on behind the whole match: "aa" in "aaaa" is found at 0 and 2, not at 1.
        // A match never spans two nodes.
        for (qsizetype at = haystack.indexOf(foldedNeedle); at >= 0;
             at = haystack.indexOf(foldedNeedle, at + foldedNeedle.size()))
            matches.push_back({n, at});
    }
    return matches;
}

// `node` must be a valid index. Texts are compared unfolded, and only earlier nodes count: for
// "a", "b", "a", node 2 gives "a" with ordinal 1.
NodeByText nodeByText(const QList<TextNode> &nodes, qsizetype node)
{
    NodeByText found{nodes[node].text, 0};
    for (qsizetype n = 0; n < node; ++n) {
        if (nodes[n].text == found.text)
            ++found.ordinal;
    }
    return found;
}

} // namespace board
