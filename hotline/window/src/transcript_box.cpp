// SPDX-License-Identifier: GPL-3.0-or-later
#include "transcript_box.h"

#include <QTextCursor>
#include <QTextDocument>

namespace hotline {
namespace {

constexpr QChar Cr = u'\r';
constexpr QChar Lf = u'\n';
const QString LineBreak = QStringLiteral("\r\n");

// Longer runs without a blank make word-boundary wrapping search the whole run for every
// line it lays out, which grows with the square of the run.
constexpr qsizetype LongRun = 1024;

bool isPairedLf(const QString &text, qsizetype index)
{
    return text.at(index) == Lf && index > 0 && text.at(index - 1) == Cr;
}

// One character of the document for every character of the text, except the LF of CR LF.
// The text must not start with the LF of a CR LF whose CR it does not hold.
QString displayed(const QString &text)
{
    QString shown;
    shown.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == Cr || c == Lf) {
            if (!isPairedLf(text, i))
                shown.append(Lf);
            continue;
        }
        shown.append(c);
    }
    return shown;
}

// The document characters that the text's characters from `from` to `to` make.
qsizetype displayedLength(const QString &text, qsizetype from, qsizetype to)
{
    qsizetype length = 0;
    for (qsizetype i = from; i < to; ++i) {
        if (!isPairedLf(text, i))
            ++length;
    }
    return length;
}

// A cut must not part a CR LF: its LF alone would show as a line break of its own.
qsizetype keepingPairs(const QString &text, qsizetype cut)
{
    if (cut > 0 && cut < text.size() && isPairedLf(text, cut))
        return cut + 1;
    return cut;
}

} // namespace

TranscriptBox::TranscriptBox(QWidget *parent) : QPlainTextEdit(parent)
{
    // Only the window changes the text; the caret stays for the user to move and select.
    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setAcceptDrops(false);
    setUndoRedoEnabled(false);
}

void TranscriptBox::setText(const QString &text)
{
    m_text = text;
    if (m_text.size() > MaxCharacters)
        m_text.remove(0, keepingPairs(m_text, m_text.size() - MaxCharacters));
    restartDocument();
    dropHead();
    fitWrapMode();
}

void TranscriptBox::appendLine(const QString &piece, Caret caret)
{
    const qsizetype oldLength = m_text.size();
    qsizetype dropped = 0;
    if (LineBreak.size() + piece.size() > MaxCharacters) {
        // Nothing of the old text is kept: start afresh with the piece's tail, without
        // ever giving the document the whole piece.
        const QString tail = LineBreak + piece;
        const qsizetype cut = keepingPairs(tail, tail.size() - MaxCharacters);
        dropped = oldLength + cut;
        m_text = tail.mid(cut);
        restartDocument();
    } else {
        m_text += LineBreak;
        m_text += piece;
        // The wrap mode first: the document lays out what it is given at once.
        trackRuns(oldLength);
        fitWrapMode();
        QTextCursor end(document());
        end.movePosition(QTextCursor::End);
        end.insertText(displayed(LineBreak + piece));
        dropped = dropHead();
        fitWrapMode();
    }
    const qsizetype position =
        caret == Caret::EndOfLineBefore ? oldLength - dropped : m_text.size() - piece.size();
    setCursorPosition(static_cast<int>(qMax(qsizetype(0), position)));
}

void TranscriptBox::restartDocument()
{
    // Emptied first, so that a change of the wrap mode does not lay out the old text.
    document()->clear();
    m_runAtEnd = 0;
    m_hasLongRun = false;
    trackRuns(0);
    fitWrapMode();
    setPlainText(displayed(m_text));
}

int TranscriptBox::cursorPosition() const
{
    // Walk back from the end over as many document characters as stand after the caret.
    qsizetype after = documentLength() - textCursor().position();
    qsizetype i = m_text.size();
    while (after > 0 && i > 0) {
        --i;
        if (!isPairedLf(m_text, i))
            --after;
    }
    return static_cast<int>(i);
}

void TranscriptBox::setCursorPosition(int position)
{
    QTextCursor cursor(document());
    cursor.setPosition(documentPosition(position));
    setTextCursor(cursor);
    ensureCursorVisible();
}

int TranscriptBox::documentPosition(qsizetype textPosition) const
{
    const qsizetype position = qBound(qsizetype(0), textPosition, m_text.size());
    return static_cast<int>(documentLength() - displayedLength(m_text, position, m_text.size()));
}

qsizetype TranscriptBox::documentLength() const
{
    return document()->characterCount() - 1; // without the document's closing separator
}

qsizetype TranscriptBox::dropHead()
{
    qsizetype cut = 0;
    if (m_text.size() > MaxCharacters) {
        // At the first line that starts among the last MaxCharacters characters: a line
        // cut at its head would be laid out anew at every cut.
        const qsizetype from = m_text.size() - MaxCharacters;
        cut = from;
        for (qsizetype i = from; i < m_text.size(); ++i) {
            const QChar before = m_text.at(i - 1);
            if (before == Lf || (before == Cr && m_text.at(i) != Lf)) {
                cut = i;
                break;
            }
        }
    }
    // Past as many line breaks (CR LF, CR, LF) as there are lines too many.
    int excessLines = document()->blockCount() - MaxLines;
    for (qsizetype i = 0; excessLines > 0 && i < m_text.size(); ++i) {
        const QChar c = m_text.at(i);
        if (c == Cr) {
            if (i + 1 < m_text.size() && m_text.at(i + 1) == Lf)
                ++i;
        } else if (c != Lf) {
            continue;
        }
        if (--excessLines == 0)
            cut = qMax(cut, i + 1);
    }
    cut = keepingPairs(m_text, cut);
    if (cut == 0)
        return 0;
    QTextCursor head(document());
    head.setPosition(static_cast<int>(displayedLength(m_text, 0, cut)), QTextCursor::KeepAnchor);
    head.removeSelectedText();
    m_text.remove(0, cut);
    if (m_hasLongRun) {
        m_runAtEnd = 0;
        m_hasLongRun = false;
        trackRuns(0);
    }
    return cut;
}

void TranscriptBox::trackRuns(qsizetype from)
{
    qsizetype run = from == 0 ? 0 : m_runAtEnd;
    for (qsizetype i = from; i < m_text.size(); ++i) {
        if (m_text.at(i).isSpace())
            run = 0;
        else if (++run > LongRun)
            m_hasLongRun = true;
    }
    m_runAtEnd = run;
}

void TranscriptBox::fitWrapMode()
{
    // A run that long has no word boundary to wrap at within any line anyway, so wrapping
    // anywhere shows it the same, at a cost that grows only with its length.
    const bool anywhere = wordWrapMode() == QTextOption::WrapAnywhere;
    if (m_hasLongRun && !anywhere) {
        m_wordWrap = wordWrapMode();
        setWordWrapMode(QTextOption::WrapAnywhere);
    } else if (!m_hasLongRun && anywhere && m_wordWrap != QTextOption::WrapAnywhere) {
        setWordWrapMode(m_wordWrap);
    }
}

} // namespace hotline
