// SPDX-License-Identifier: GPL-3.0-or-later
// Tests of the conversion between the program's text and code page 932 bytes.
#include "cp932.h"

#include <QList>
#include <QRandomGenerator>
#include <QTest>

namespace {

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

// Text that code page 932 holds, with its bytes: encoding gives the bytes, decoding the text.
struct RoundTrip
{
    const char *name;
    QString text;
    QByteArray bytes;
};

QList<RoundTrip> roundTrips()
{
    return {
        {"empty", QString(), QByteArray()},
        {"ASCII with CR LF", u"a=b\r\n[x]"_qs, QByteArray("a=b\r\n[x]")},
        {"hiragana key name", u"なまえぇ"_qs, hex("82c882dc82a682a5")},
        // Second bytes equal to "\": a byte-wise treatment of 5C would break these.
        {"second byte 5C", u"ソ表能"_qs, hex("835c955c945c")},
        {"katakana", u"ゼパチャット"_qs, hex("835b8370836083838362 8367")},
        {"half-width katakana", u"ｾﾞﾊﾟﾁｬｯﾄ"_qs, hex("bedecadfc1acafc4")},
        {"kanji and ideographic space", u"漢字　表"_qs, hex("8abf8e9a8140955c")},
        {"full-width tilde", u"～"_qs, hex("8160")},
        {"NEC special character", u"①"_qs, hex("8740")},
        {"IBM extension kanji", u"髙纊"_qs, hex("fbfcfa5c")},
        {"mixed", u"OFFICE-PC7 の 掲示板"_qs, hex("4f46464943452d50433720 82cc 20 8c66 8ea6 94c2")},
    };
}

} // namespace

class TestCp932 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encode_data();
    void encode();
    void decode_data();
    void decode();
    void streamDecoder_data();
    void streamDecoder();
    void streamMatchesOneShot_data();
    void streamMatchesOneShot();
};

void TestCp932::encode_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("plain");     // with "?" for what code page 932 cannot hold
    QTest::addColumn<QByteArray>("reference"); // with "&#NNNNN;" for it
    QTest::addColumn<bool>("encodable");

    const auto inputMethodForm = [](const char *name, const QString &text,
                                    const QByteArray &bytes) {
        QTest::addRow("input method: %s", name) << text << bytes << bytes << true;
    };
    for (const RoundTrip &row : roundTrips())
        QTest::addRow("round trip: %s", row.name) << row.text << row.bytes << row.bytes << true;

    // What the input methods of Linux and macOS produce for the glyphs Windows writes as
    // 81 60 and so on must not turn into "?".
    inputMethodForm("U+301C wave dash", u"\u301C"_qs, hex("8160"));
    inputMethodForm("U+2212 minus sign", u"\u2212"_qs, hex("817c"));
    inputMethodForm("U+2016 double vertical line", u"\u2016"_qs, hex("8161"));
    inputMethodForm("U+2014 em dash", u"\u2014"_qs, hex("815c"));
    inputMethodForm("U+00A2 cent", u"\u00A2"_qs, hex("8191"));
    inputMethodForm("U+00A3 pound", u"\u00A3"_qs, hex("8192"));
    inputMethodForm("U+00AC not sign", u"\u00AC"_qs, hex("81ca"));
    inputMethodForm("in a sentence", u"10\u301C20\u2212"_qs, hex("3130 8160 3230 817c"));

    QTest::newRow("unmappable: emoji between kana")
        << u"あ😀い"_qs << hex("82a0 3f 82a2") << QByteArray("\x82\xa0&#128512;\x82\xa2") << false;
    QTest::newRow("unmappable: en dash")
        << u"a\u2013b"_qs << QByteArray("a?b") << QByteArray("a&#8211;b") << false;
    QTest::newRow("unmappable: two in a row")
        << u"\u00E9\u0101"_qs << QByteArray("??") << QByteArray("&#233;&#257;") << false;
    QTest::newRow("unmappable: at the end")
        << u"x\U0001F600"_qs << QByteArray("x?") << QByteArray("x&#128512;") << false;
    QTest::newRow("unmappable: hangul")
        << u"한"_qs << QByteArray("?") << QByteArray("&#54620;") << false;
}

void TestCp932::encode()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, reference);
    QFETCH(bool, encodable);
    QCOMPARE(platform::cp932::encode(text), plain);
    QCOMPARE(platform::cp932::encode(text, platform::cp932::Unmappable::QuestionMark), plain);
    QCOMPARE(platform::cp932::encode(text, platform::cp932::Unmappable::CharacterReference),
             reference);
    QCOMPARE(platform::cp932::canEncode(text), encodable);
}

void TestCp932::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    for (const RoundTrip &row : roundTrips())
        QTest::addRow("round trip: %s", row.name) << row.bytes << row.text;

    // Windows writes these glyphs with these code points; decoding must give the same
    // characters a Windows workstation shows.
    QTest::newRow("Windows form: 81 60 wave dash") << hex("8160") << u"\uFF5E"_qs;
    QTest::newRow("Windows form: 81 7C minus") << hex("817c") << u"\uFF0D"_qs;
    QTest::newRow("Windows form: 81 61 double vertical line") << hex("8161") << u"\u2225"_qs;
    QTest::newRow("Windows form: 81 5C dash") << hex("815c") << u"\u2015"_qs;
    QTest::newRow("Windows form: 81 CA not sign") << hex("81ca") << u"\uFFE2"_qs;

    QTest::newRow("invalid: lone lead byte at the end") << hex("41 82") << u"A\uFFFD"_qs;
    QTest::newRow("invalid: lead byte before a blank") << hex("8120 41") << u"\uFFFD A"_qs;
    QTest::newRow("invalid: lead byte before LF") << hex("82 0a 82a0") << u"\uFFFD\nあ"_qs;
    QTest::newRow("invalid: unassigned pair") << hex("41 8540 42") << u"A\uFFFD@B"_qs;
    QTest::newRow("invalid: byte 80 between kana") << hex("82a0 80 82a2") << u"あ\uFFFDい"_qs;
    QTest::newRow("invalid: bytes FD FE FF") << hex("fdfeff 41") << u"\uFFFD\uFFFD\uFFFDA"_qs;
}

void TestCp932::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(platform::cp932::decode(bytes), text);
}

void TestCp932::streamDecoder_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<bool>("pendingAtEnd");

    QTest::newRow("whole characters") << QList<QByteArray>{hex("82a0 41"), hex("82a2")}
                                      << QStringList{u"あA"_qs, u"い"_qs} << false;
    QTest::newRow("pair split after the lead byte") << QList<QByteArray>{hex("41 82"), hex("a0 42")}
                                                    << QStringList{u"A"_qs, u"あB"_qs} << false;
    // 95 5C is "表": the second half alone would read as "\".
    QTest::newRow("split pair whose second byte is ASCII")
        << QList<QByteArray>{hex("30 95"), hex("5c 31")} << QStringList{u"0"_qs, u"表1"_qs}
        << false;
    QTest::newRow("chunk of one lead byte")
        << QList<QByteArray>{hex("95"), hex("5c")} << QStringList{QString(), u"表"_qs} << false;
    QTest::newRow("lead byte, then a chunk starting with a lead byte")
        << QList<QByteArray>{hex("95"), hex("95 82"), hex("a0")}
        << QStringList{QString(), u"封"_qs, u"あ"_qs} << false;
    QTest::newRow("empty chunk keeps the pending byte")
        << QList<QByteArray>{hex("82"), QByteArray(), hex("a2")}
        << QStringList{QString(), QString(), u"い"_qs} << false;
    // A second byte that looks like a lead byte (82 82 is one character) is not held back.
    QTest::newRow("second byte in the lead byte range")
        << QList<QByteArray>{hex("82 82"), hex("41")} << QStringList{u"ｂ"_qs, u"A"_qs} << false;
    QTest::newRow("invalid byte, decoding goes on")
        << QList<QByteArray>{hex("80 41 82"), hex("a0")} << QStringList{u"\uFFFDA"_qs, u"あ"_qs}
        << false;
    // 86 87 is no character; decoding goes on at 87, and 87 86 is "㊥", as all at once.
    QTest::newRow("invalid pair cut before a lead byte")
        << QList<QByteArray>{hex("86 87"), hex("86 65")} << QStringList{u"\uFFFD"_qs, u"㊥e"_qs}
        << false;
    QTest::newRow("lead byte left at the end")
        << QList<QByteArray>{hex("41 82a0 82")} << QStringList{u"Aあ"_qs} << true;
}

void TestCp932::streamDecoder()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QStringList, texts);
    QFETCH(bool, pendingAtEnd);

    platform::cp932::StreamDecoder decoder;
    QStringList decoded;
    for (const QByteArray &chunk : std::as_const(chunks))
        decoded.append(decoder.decode(chunk));
    QCOMPARE(decoded, texts);
    QCOMPARE(decoder.hasPendingByte(), pendingAtEnd);
}

// Random byte streams cut at random places: the stream decoder must give what decode()
// gives for the same bytes at once. The seeds are fixed, so a failure repeats.
void TestCp932::streamMatchesOneShot_data()
{
    QTest::addColumn<QByteArray>("alphabet"); // the bytes streams are made of
    QTest::addColumn<quint32>("seed");

    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.append(char(b));
    // Mostly lead bytes, with the bytes that are no character and a few second bytes.
    const QByteArray leadHeavy = hex("81 82 85 86 87 88 95 9f e0 ea eb f0 fc 80 a0 fd ff"
                                     " 40 5c 65 7e 9f a0 fc 0a 41");
    const QByteArray text = platform::cp932::encode(u"あい表ソ①髙ｱA \r\n～"_qs);
    QTest::newRow("every byte") << everyByte << quint32(1);
    QTest::newRow("lead bytes and bytes that are no character") << leadHeavy << quint32(2);
    QTest::newRow("lead bytes, another seed") << leadHeavy << quint32(3);
    QTest::newRow("bytes of valid text") << text << quint32(4);
}

void TestCp932::streamMatchesOneShot()
{
    QFETCH(QByteArray, alphabet);
    QFETCH(quint32, seed);

    QRandomGenerator random(seed);
    for (int round = 0; round < 2000; ++round) {
        QByteArray bytes;
        const int length = random.bounded(1, 24);
        for (int i = 0; i < length; ++i)
            bytes.append(alphabet.at(random.bounded(int(alphabet.size()))));
        // A last ASCII byte, so that nothing is left held back at the end.
        bytes.append('.');

        platform::cp932::StreamDecoder decoder;
        QString streamed;
        QList<QByteArray> chunks;
        for (qsizetype at = 0; at < bytes.size();) {
            const qsizetype size = random.bounded(int(bytes.size() - at) + 1);
            chunks.append(bytes.mid(at, size));
            streamed += decoder.decode(chunks.last());
            at += size;
        }
        QStringList cuts;
        for (const QByteArray &chunk : std::as_const(chunks))
            cuts << QString::fromLatin1(chunk.toHex(' '));
        QVERIFY2(streamed == platform::cp932::decode(bytes),
                 qPrintable(cuts.join(QStringLiteral(" | "))));
        QVERIFY(!decoder.hasPendingByte());
    }
}

QTEST_GUILESS_MAIN(TestCp932)
#include "tst_cp932.moc"
