// SPDX-License-Identifier: GPL-3.0-or-later
// The hotline transcript: the tail it keeps of a conversation that never ends, the
// document that shows exactly that text, and the caret counted in characters of it.
#include "transcript_box.h"

#include <QRandomGenerator>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

using hotline::TranscriptBox;
using Caret = TranscriptBox::Caret;

namespace {

// What the document must show for a text: every line break (CR LF, CR, LF) one break.
QString shown(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
}

// Where the caret rules put the caret after `piece` was appended and the text became
// `kept`; a place that was dropped with the head becomes the start of the text.
qsizetype expectedCaret(const QString &kept, const QString &piece, Caret caret)
{
    const qsizetype position = caret == Caret::EndOfLineBefore ? kept.size() - piece.size() - 2
                                                               : kept.size() - piece.size();
    return qMax(qsizetype(0), position);
}

QStringList numbered(const QString &pattern, int count)
{
    QStringList lines;
    for (int i = 0; i < count; ++i)
        lines << pattern.arg(i);
    return lines;
}

// The most of the last whole lines that fits the limits, for lines without breaks.
QString lastWholeLines(const QStringList &lines)
{
    QStringList kept;
    qsizetype size = -2;
    for (qsizetype i = lines.size() - 1; i >= 0 && kept.size() < TranscriptBox::MaxLines; --i) {
        size += lines[i].size() + 2;
        if (size > TranscriptBox::MaxCharacters)
            break;
        kept.prepend(lines[i]);
    }
    return kept.join(QStringLiteral("\r\n"));
}

} // namespace

class TestTranscriptBox : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void keepsTail_data();
    void keepsTail();
    void randomAppendsKeepTextAndDocumentTogether_data();
    void randomAppendsKeepTextAndDocumentTogether();
    void caretCountsTextCharacters_data();
    void caretCountsTextCharacters();
};

void TestTranscriptBox::keepsTail_data()
{
    QTest::addColumn<QStringList>("pieces"); // appended in order, each with the peer's caret
    QTest::addColumn<QString>("kept");

    const QStringList manyLines = numbered(QStringLiteral("行%1"), TranscriptBox::MaxLines + 500);
    QTest::newRow("more lines than kept: the last ones")
        << manyLines << manyLines.mid(500).join(QStringLiteral("\r\n"));

    const QStringList longLines = numbered(QStringLiteral("%1 ").repeated(20).left(100), 1000);
    QTest::newRow("more characters than kept: the last whole lines that fit")
        << longLines << lastWholeLines(longLines);

    const QString huge = QString(100'000, u'x') + QStringLiteral("end");
    QTest::newRow("one piece longer than kept: its tail")
        << QStringList{QStringLiteral("前"), huge} << huge.right(TranscriptBox::MaxCharacters);
    QTest::newRow("a line after one longer than kept: the long one goes whole")
        << QStringList{QStringLiteral("前"), huge, QStringLiteral("後")} << QStringLiteral("後");

    // The cut falls between the CR and the LF inside the piece: a lone LF would show as a
    // line of its own at the top.
    const QString tail(TranscriptBox::MaxCharacters - 1, u'y');
    QTest::newRow("cut inside a CR LF") << QStringList{QStringLiteral("a\r\n") + tail} << tail;
}

void TestTranscriptBox::keepsTail()
{
    QFETCH(QStringList, pieces);
    QFETCH(QString, kept);

    TranscriptBox box;
    for (const QString &piece : std::as_const(pieces))
        box.appendLine(piece, Caret::EndOfLineBefore);

    QCOMPARE(box.text().size(), kept.size());
    QCOMPARE(box.text(), kept);
    QCOMPARE(box.document()->toPlainText(), shown(kept));
    QCOMPARE(box.cursorPosition(), expectedCaret(kept, pieces.last(), Caret::EndOfLineBefore));
}

void TestTranscriptBox::randomAppendsKeepTextAndDocumentTogether_data()
{
    QTest::addColumn<quint32>("seed");
    QTest::newRow("seed 1") << quint32(1);
    QTest::newRow("seed 2") << quint32(2);
    QTest::newRow("seed 3") << quint32(3);
}

// Pieces of every size, with line breaks of every kind and long runs without a blank,
// appended with both caret rules: after each, the text is the tail of all that was
// appended, within the limits, the document shows exactly that text, and the caret
// stands where its rule puts it.
void TestTranscriptBox::randomAppendsKeepTextAndDocumentTogether()
{
    QFETCH(quint32, seed);

    const QString alphabet = QStringLiteral("ab あ\r\n\r\n");
    QRandomGenerator random(seed);
    TranscriptBox box;
    QString whole; // everything appended, never cut
    for (int step = 0; step < 200; ++step) {
        QString piece;
        const int kind = random.bounded(10);
        if (kind == 0) {
            piece = QString(random.bounded(2000, 80'000), u'z');
        } else {
            const int length = kind < 8 ? random.bounded(40) : random.bounded(6000);
            for (int i = 0; i < length; ++i)
                piece += alphabet.at(random.bounded(int(alphabet.size())));
        }
        const Caret caret = random.bounded(2) ? Caret::EndOfLineBefore : Caret::StartOfNewLine;
        box.appendLine(piece, caret);
        whole += QStringLiteral("\r\n") + piece;

        const QString kept = box.text();
        const QString where = QStringLiteral("step %1").arg(step);
        QVERIFY2(!kept.isEmpty() || piece.isEmpty(), qPrintable(where));
        QVERIFY2(kept.size() <= TranscriptBox::MaxCharacters, qPrintable(where));
        QVERIFY2(box.document()->blockCount() <= TranscriptBox::MaxLines, qPrintable(where));
        QVERIFY2(whole.endsWith(kept), qPrintable(where));
        QVERIFY2(!kept.startsWith(u'\n') || !whole.chopped(kept.size()).endsWith(u'\r'),
                 qPrintable(where + ": a CR LF was cut in two"));
        QVERIFY2(box.document()->toPlainText() == shown(kept), qPrintable(where));
        QCOMPARE(box.cursorPosition(), expectedCaret(kept, piece, caret));
    }
}

void TestTranscriptBox::caretCountsTextCharacters_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("caret");     // where the caret then stands, in the text
    QTest::addColumn<QString>("block"); // the line it stands on

    // The text "a\r\nb\rc\nd": CR LF, CR and LF each end a line.
    QTest::newRow("start") << 0 << 0 << "a";
    QTest::newRow("end of the first line") << 1 << 1 << "a";
    QTest::newRow("between CR and LF: after the pair") << 2 << 3 << "b";
    QTest::newRow("start of the second line") << 3 << 3 << "b";
    QTest::newRow("before a lone CR") << 4 << 4 << "b";
    QTest::newRow("after a lone CR") << 5 << 5 << "c";
    QTest::newRow("after a lone LF") << 7 << 7 << "d";
    QTest::newRow("end") << 8 << 8 << "d";
    QTest::newRow("beyond the end") << 20 << 8 << "d";
}

void TestTranscriptBox::caretCountsTextCharacters()
{
    QFETCH(int, position);
    QFETCH(int, caret);
    QFETCH(QString, block);

    TranscriptBox box;
    box.setText(QStringLiteral("a\r\nb\rc\nd"));
    box.setCursorPosition(position);
    QCOMPARE(box.cursorPosition(), caret);
    QCOMPARE(box.textCursor().block().text(), block);
}

QTEST_MAIN(TestTranscriptBox)
#include "tst_transcript_box.moc"
