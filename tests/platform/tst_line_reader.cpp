// SPDX-License-Identifier: GPL-3.0-or-later
// The line reader: lines and their ends at every buffer size, the buffer's edge anywhere
// (also between CR and LF), and the copy up to a stop line that makes every line end CR LF.

#include "line_reader.h"
#include "test_files.h"

#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using platform::LineReader;

namespace {

// The line end that `withEnd` carries after `bytes`; none for bytes that are no line end.
std::optional<LineReader::LineEnd> endOf(const LineReader::Line &line)
{
    const QByteArrayView end = line.withEnd.sliced(line.bytes.size());
    if (end == "\r\n")
        return LineReader::LineEnd::CrLf;
    if (end == "\r")
        return LineReader::LineEnd::Cr;
    if (end == "\n")
        return LineReader::LineEnd::Lf;
    if (end.isEmpty())
        return LineReader::LineEnd::None;
    return std::nullopt;
}

class Collector final : public LineReader::Sink
{
public:
    bool write(const char *data, qsizetype size) override
    {
        bytes.append(data, size);
        return accepts;
    }
    QByteArray bytes;
    bool accepts = true;
};

} // namespace

class TestLineReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();

    void readsLinesAtEveryBufferSize_data();
    void readsLinesAtEveryBufferSize();
    void copiesLinesAtEveryBufferSize_data();
    void copiesLinesAtEveryBufferSize();
    void missingFileDoesNotOpen();
    void failingSinkEndsTheCopy();

private:
    QString fileWith(const QByteArray &bytes);

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestLineReader::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QString TestLineReader::fileWith(const QByteArray &bytes)
{
    const QString path = m_dir->filePath(QStringLiteral("lines"));
    return testing::writeFile(path, bytes) ? path : QString();
}

void TestLineReader::readsLinesAtEveryBufferSize_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArrayList>("lines"); // each with its line end as read

    QTest::newRow("empty file") << QByteArray() << QByteArrayList{};
    QTest::newRow("CR LF lines") << QByteArray("a\r\nbc\r\n") << QByteArrayList{"a\r\n", "bc\r\n"};
    QTest::newRow("CR alone, LF alone and CR LF mixed")
        << QByteArray("a\rb\nc\r\n\r\rd") << QByteArrayList{"a\r", "b\n", "c\r\n", "\r", "\r", "d"};
    QTest::newRow("LF then CR are two line ends")
        << QByteArray("a\n\rb") << QByteArrayList{"a\n", "\r", "b"};
    QTest::newRow("file ending in a CR") << QByteArray("a\r") << QByteArrayList{"a\r"};
    QTest::newRow("empty CR LF lines") << QByteArray("\r\n\r\n") << QByteArrayList{"\r\n", "\r\n"};
    QTest::newRow("lines of different lengths")
        << QByteArray("<TABLE WIDTH=100%>\r\n" + QByteArray(40, 'x') + "\r\n</BODY>\r\nz")
        << QByteArrayList{"<TABLE WIDTH=100%>\r\n", QByteArray(40, 'x') + "\r\n", "</BODY>\r\n",
                          "z"};
}

void TestLineReader::readsLinesAtEveryBufferSize()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArrayList, lines);
    const QString path = fileWith(file);
    QVERIFY(!path.isEmpty());

    // Every buffer size puts the buffer's edge somewhere else, also between CR and LF.
    for (qsizetype size = 2; size <= file.size() + 3; ++size) {
        LineReader reader(path, size);
        QVERIFY(reader.open());
        QByteArrayList read;
        QByteArray current;
        int pieces = 0;
        LineReader::Status status;
        while ((status = reader.next()) == LineReader::Status::Line) {
            const LineReader::Line &line = reader.line();
            QCOMPARE(line.continued, pieces > 0);
            QVERIFY(line.withEnd.startsWith(line.bytes));
            QVERIFY(endOf(line) == line.end);
            current += line.withEnd;
            ++pieces;
            if (line.more)
                continue;
            // A line that fits the buffer with its line end and one byte more (to tell
            // CR LF from CR) must come whole: only then can it be taken for a marker.
            if (current.size() < size)
                QVERIFY2(pieces == 1, qPrintable(QStringLiteral("buffer %1").arg(size)));
            read << current;
            current.clear();
            pieces = 0;
        }
        QCOMPARE(status, LineReader::Status::EndOfFile);
        QCOMPARE(read, lines);
    }
}

void TestLineReader::copiesLinesAtEveryBufferSize_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("copied");
    QTest::addColumn<bool>("stopLineFound");
    QTest::addColumn<QByteArray>("rest"); // what next() reads after the copy

    QTest::newRow("stop line first")
        << QByteArray("</BODY>\r\nx\r\n") << QByteArray() << true << QByteArray("x\r\n");
    QTest::newRow("CR LF lines, then the stop line")
        << QByteArray("a\r\nbb\r\n</BODY>\r\nafter\r\n") << QByteArray("a\r\nbb\r\n") << true
        << QByteArray("after\r\n");
    QTest::newRow("stop line text inside other lines is no stop line")
        << QByteArray("x</BODY>\r\n</BODY>x\r\n </BODY>\r\n</BODY> \r\n</BODY>\r\n")
        << QByteArray("x</BODY>\r\n</BODY>x\r\n </BODY>\r\n</BODY> \r\n") << true << QByteArray();
    QTest::newRow("other line ends become CR LF")
        << QByteArray("a\nb\rc\r\n\n</BODY>\nz") << QByteArray("a\r\nb\r\nc\r\n\r\n") << true
        << QByteArray("z");
    QTest::newRow("stop line ending in CR alone")
        << QByteArray("a\r\n</BODY>\rz\r\n") << QByteArray("a\r\n") << true << QByteArray("z\r\n");
    QTest::newRow("stop line at the end with no line end")
        << QByteArray("a\r\nb\r\n</BODY>") << QByteArray("a\r\nb\r\n") << true << QByteArray();
    QTest::newRow("no stop line: everything copied, last line given an end")
        << QByteArray("a\r\n</body>\r\nb") << QByteArray("a\r\n</body>\r\nb\r\n") << false
        << QByteArray();
    QTest::newRow("a lone LF after many CR LF lines")
        << QByteArray("aaaa\r\nbbbb\r\ncccc\r\ndddd\ne\r\n</BODY>\r\n")
        << QByteArray("aaaa\r\nbbbb\r\ncccc\r\ndddd\r\ne\r\n") << true << QByteArray();
    QTest::newRow("lines longer than small buffers")
        << QByteArray(QByteArray(30, 'x') + "\r\n" + QByteArray(30, 'y') + "\n</BODY>\r\n")
        << QByteArray(QByteArray(30, 'x') + "\r\n" + QByteArray(30, 'y') + "\r\n") << true
        << QByteArray();
}

void TestLineReader::copiesLinesAtEveryBufferSize()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, copied);
    QFETCH(bool, stopLineFound);
    QFETCH(QByteArray, rest);
    const QString path = fileWith(file);
    QVERIFY(!path.isEmpty());

    // From the smallest buffer that holds the stop line with CR LF and one byte more.
    for (qsizetype size = 10; size <= file.size() + 3; ++size) {
        const QByteArray atSize = "buffer " + QByteArray::number(size);
        LineReader reader(path, size);
        QVERIFY(reader.open());
        Collector collector;
        const auto result = reader.copyLinesUntil("</BODY>", collector);
        QVERIFY2(result
                     == (stopLineFound ? LineReader::CopyResult::StopLineFound
                                       : LineReader::CopyResult::EndOfFile),
                 atSize.constData());
        QCOMPARE(collector.bytes, copied);
        QByteArray after;
        while (reader.next() == LineReader::Status::Line)
            after += reader.line().withEnd;
        QCOMPARE(after, rest);
    }
}

void TestLineReader::missingFileDoesNotOpen()
{
    LineReader reader(m_dir->filePath(QStringLiteral("missing")));
    QVERIFY(!reader.open());
}

void TestLineReader::failingSinkEndsTheCopy()
{
    // A copy that could not be written in full must not pass for a whole one.
    const QString path = fileWith("a\r\nb\r\n</BODY>\r\n");
    QVERIFY(!path.isEmpty());
    LineReader reader(path, 16);
    QVERIFY(reader.open());
    Collector refusing;
    refusing.accepts = false;
    QCOMPARE(reader.copyLinesUntil("</BODY>", refusing), LineReader::CopyResult::SinkFailed);
}

QTEST_GUILESS_MAIN(TestLineReader)
#include "tst_line_reader.moc"
