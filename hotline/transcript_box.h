#pragma once
// The hotline transcript: a multi-line box whose text is kept exactly as the window builds
// it, lines ended by CR LF, with the caret counted in characters of that text.

#include <QPlainTextEdit>
#include <QString>

namespace hotline {

class TranscriptBox : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit TranscriptBox(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    // Adds `tail` to the end of the text.
    void appendText(const QString &tail);

    // The caret, in characters of text().
    int cursorPosition() const;
    // Puts the caret there and scrolls so that its line is visible.
    void setCursorPosition(int position);

private:
    // The document turns every line break into one block separator, so CR LF is one
    // character there and two in the text.
    int documentPosition(int textPosition) const;
    int textPosition(int documentPosition) const;

    QString m_text;
};

} // namespace hotline
