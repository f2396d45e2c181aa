// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hotline transcript: a multi-line box whose text is kept exactly as the window builds
// it, lines ended by CR LF, with the caret counted in characters of that text. Only the
// tail of the conversation is kept (the last MaxLines lines, at most MaxCharacters
// characters), so that a peer that never stops sending costs bounded memory and time.

#include <QPlainTextEdit>
#include <QString>
#include <QTextOption>

namespace hotline {

class TranscriptBox : public QPlainTextEdit
{
    Q_OBJECT
public:
    static constexpr int MaxLines = 2000;
    static constexpr qsizetype MaxCharacters = 64 * 1024;

    // Where the caret goes after an appended line.
    enum class Caret {
        EndOfLineBefore, // at the end of the line before the new one
        StartOfNewLine,
    };

    explicit TranscriptBox(QWidget *parent = nullptr);

    // The kept tail of the text; what went before it is dropped without a trace.
    QString text() const { return m_text; }
    void setText(const QString &text);
    // Adds CR LF and the piece to the text, drops the head beyond the limits, puts the
    // caret as asked and scrolls so that its line is visible. Costs time in proportion to
    // the piece and to what is dropped, never to the whole text.
    void appendLine(const QString &piece, Caret caret);

    // The caret, in characters of text().
    int cursorPosition() const;
    // Puts the caret there and scrolls so that its line is visible.
    void setCursorPosition(int position);

private:
    // The document turns every line break into one block separator, so CR LF is one
    // character there and two in the text. Both count from the end, so that a caret near
    // the end costs no walk over the whole text.
    int documentPosition(qsizetype textPosition) const;
    qsizetype documentLength() const;
    void restartDocument();
    qsizetype dropHead(); // how many characters went
    void trackRuns(qsizetype from);
    void fitWrapMode();

    QString m_text;
    // Characters since the last blank at the end of the text, and whether the text holds
    // a run of more of them than one line could ever need to find a word boundary.
    qsizetype m_runAtEnd = 0;
    bool m_hasLongRun = false;
    QTextOption::WrapMode m_wordWrap = QTextOption::WrapAtWordBoundaryOrAnywhere;
};

} // namespace hotline
