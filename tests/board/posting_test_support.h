// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Helpers of the posting tests: the posting helper program started in the background, and
// checking the board that several posters wrote at once.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTest>

namespace postingtest {

// Starts the helper program and waits for the word it says once it is ready.
inline bool startHelper(QProcess &helper, const QString &program, const QStringList &arguments,
                        const QByteArray &word)
{
    helper.start(program, arguments);
    if (!helper.waitForStarted())
        return false;
    while (!helper.canReadLine()) {
        if (!helper.waitForReadyRead(10000))
            return false;
    }
    return helper.readLine() == word + '\n';
}

// The board holds exactly the posts "<prefix>1" ... "<prefix><postsEach>" of every
// prefix but the `failed` ones (which were told as failed), each once and in its
// poster's order (newest first), each post of Blue Sato's eight lines, between the header
// and the footer. Fails the current test otherwise.
inline void verifyPostsOfPosters(const QByteArray &board, const QStringList &prefixes,
                                 int postsEach, const QSet<QByteArray> &failed = {})
{
    const QByteArray header = "<HTML>\r\n<BODY>\r\n";
    const QByteArray footer = "</BODY>\r\n</HTML>\r\n";
    QVERIFY(board.startsWith(header));
    QVERIFY(board.endsWith(footer));
    QList<QByteArray> lines =
        board.mid(header.size(), board.size() - header.size() - footer.size()).split('\n');
    QCOMPARE(lines.takeLast(), QByteArray());
    QCOMPARE(lines.size(), (prefixes.size() * postsEach - failed.size()) * 8);
    QHash<QByteArray, int> seen;
    QHash<QByteArray, int> lastOfPoster;
    const QByteArray textStart = "<FONT COLOR=Blue>Sato</FONT> >";
    for (qsizetype i = 0; i < lines.size(); i += 8) {
        const QByteArray text = lines[i + 3];
        QVERIFY2(text.startsWith(textStart) && text.endsWith('\r'), text.constData());
        const QByteArray message = text.mid(textStart.size()).chopped(1);
        const QByteArray expected = "<TABLE WIDTH=100%>\r\n<TR>\r\n<TD width=75%>\r\n" + text
                                    + "\n</TD>\r\n</TR>\r\n</TABLE>\r\n<HR>\r\n";
        QCOMPARE(lines.mid(i, 8).join('\n') + '\n', expected);
        ++seen[message];
        const qsizetype dash = message.lastIndexOf('-');
        QVERIFY2(dash > 0, message.constData());
        const QByteArray poster = message.left(dash + 1);
        const int number = message.mid(dash + 1).toInt();
        if (lastOfPoster.contains(poster))
            QVERIFY2(number < lastOfPoster[poster], message.constData());
        lastOfPoster[poster] = number;
    }
    for (const QString &prefix : prefixes) {
        for (int n = 1; n <= postsEach; ++n) {
            const QByteArray message = (prefix + QString::number(n)).toUtf8();
            QVERIFY2(seen.value(message) == (failed.contains(message) ? 0 : 1),
                     message.constData());
        }
    }
}

} // namespace postingtest
