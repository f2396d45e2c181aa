// SPDX-License-Identifier: GPL-3.0-or-later
// The program folder as the package's launcher relies on it: a link to the program, started
// by its path, makes the link's folder the program folder; a start path that does not lead
// to the program is not trusted.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestProgramFolder : public QObject
{
    Q_OBJECT

private slots:
    void startPath_data();
    void startPath();
};

// Rows name paths by placeholders: {probe} the probe itself, {user} a folder holding a
// link "probe" to it, {tmp} the scratch folder.
void TestProgramFolder::startPath_data()
{
    QTest::addColumn<QString>("startName"); // argv[0], as a shell or launcher passes it
    QTest::addColumn<QString>("file");      // the file executed
    QTest::addColumn<QString>("workingFolder");
    QTest::addColumn<QString>("expected");

    QTest::newRow("the program by its full path")
        << u"{probe}"_s << u"{probe}"_s << u"{tmp}"_s << u"{probeFolder}"_s;
    QTest::newRow("a link by its full path: the link's folder")
        << u"{user}/probe"_s << u"{user}/probe"_s << u"{tmp}"_s << u"{user}"_s;
    QTest::newRow("a link by a relative path: the link's folder, made absolute")
        << u"./probe"_s << u"{user}/probe"_s << u"{user}"_s << u"{user}"_s;
    QTest::newRow("a link by a relative path with dot-dot")
        << u"../user/probe"_s << u"{user}/probe"_s << u"{tmp}/other"_s << u"{user}"_s;
    QTest::newRow("a link by its bare name from PATH: the program's own folder")
        << u"probe"_s << u"{user}/probe"_s << u"{tmp}"_s << u"{probeFolder}"_s;
    QTest::newRow("a start path that names no file")
        << u"{tmp}/missing/probe"_s << u"{user}/probe"_s << u"{tmp}"_s << u"{probeFolder}"_s;
    QTest::newRow("a start path that names another program")
        << u"/bin/sh"_s << u"{user}/probe"_s << u"{tmp}"_s << u"{probeFolder}"_s;
    QTest::newRow("a relative start path from another working folder")
        << u"./probe"_s << u"{user}/probe"_s << u"{tmp}/other"_s << u"{probeFolder}"_s;
}

void TestProgramFolder::startPath()
{
    QFETCH(QString, startName);
    QFETCH(QString, file);
    QFETCH(QString, workingFolder);
    QFETCH(QString, expected);

    QTemporaryDir tmp;
    QVERIFY(tmp.isValid());
    const QString probe = QFileInfo(QStringLiteral(PROGRAM_FOLDER_PROBE)).canonicalFilePath();
    const QString tmpPath = QFileInfo(tmp.path()).canonicalFilePath();
    const QString user = tmpPath + u"/user"_s;
    QVERIFY(QDir().mkpath(user));
    QVERIFY(QDir().mkpath(tmpPath + u"/other"_s));
    QVERIFY(QFile::link(probe, user + u"/probe"_s));

    const auto fill = [&](QString text) {
        return text.replace(u"{probeFolder}"_s, QFileInfo(probe).absolutePath())
            .replace(u"{probe}"_s, probe)
            .replace(u"{user}"_s, user)
            .replace(u"{tmp}"_s, tmpPath);
    };

    // bash's exec -a sets argv[0] apart from the file run, as a launcher or a shell does.
    QProcess process;
    process.setWorkingDirectory(fill(workingFolder));
    process.start(u"/bin/bash"_s,
                  {u"-c"_s, u"exec -a \"$0\" \"$1\""_s, fill(startName), fill(file)});
    QVERIFY2(process.waitForFinished(30000), qPrintable(process.errorString()));
    QCOMPARE(process.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(process.readAllStandardOutput()), fill(expected));
}

QTEST_GUILESS_MAIN(TestProgramFolder)
#include "tst_program_folder.moc"
