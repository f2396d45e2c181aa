#include "transcript_box.h"

#include <QTextCursor>

namespace hotline {
namespace {

constexpr QChar Cr = u'\r';
constexpr QChar Lf = u'\n';

bool isPairedLf(const QString &text, qsizetype index)
{
    return text.at(index) == Lf && index > 0 && text.at(index - 1) == Cr;
}

// One character of the document for every character of the text, except the LF of CR LF.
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
    setPlainText(displayed(m_text));
}

void TranscriptBox::appendText(const QString &tail)
{
    if (tail.isEmpty())
        return;
    // A CR at the end joined by an LF in front would change the lines already shown.
    if (m_text.endsWith(Cr) && tail.startsWith(Lf)) {
        setText(m_text + tail);
        return;
    }
    m_text += tail;
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(displayed(tail));
}

int TranscriptBox::cursorPosition() const
{
    return textPosition(textCursor().position());
}

void TranscriptBox::setCursorPosition(int position)
{
    QTextCursor cursor(document());
    cursor.setPosition(documentPosition(position));
    setTextCursor(cursor);
    ensureCursorVisible();
}

int TranscriptBox::documentPosition(int textPosition) const
{
    const qsizetype end = qBound(qsizetype(0), qsizetype(textPosition), m_text.size());
    int position = 0;
    for (qsizetype i = 0; i < end; ++i) {
        if (!isPairedLf(m_text, i))
            ++position;
    }
    return position;
}

int TranscriptBox::textPosition(int documentPosition) const
{
    int seen = 0;
    qsizetype i = 0;
    for (; i < m_text.size() && seen < documentPosition; ++i) {
        if (!isPairedLf(m_text, i))
            ++seen;
    }
    // Just past a line break the caret stands after the whole CR LF, never between them.
    if (i < m_text.size() && isPairedLf(m_text, i))
        ++i;
    return static_cast<int>(i);
}

} // namespace hotline
