// SPDX-License-Identifier: GPL-3.0-or-later
// Posters' pictures on the board: one given as a web address is asked of its server (on
// 127.0.0.1 here); a local one shows, as old posts give it (a path with Japanese letters and
// blanks included); and a picture value is written so that it stays one source attribute.

#include "board_format.h"
#include "board_test_support.h"
#include "board_view.h"
#include "board_window.h"
#include "board_window_fixture.h"
#include "board_window_parts.h"
#include "cp932.h"
#include "local_web_server.h"
#include "page_script.h"
#include "scripted_dialogs.h"
#include "settings_keys.h"
#include "settings_store.h"
#include "test_files.h"
#include "web_engine_startup.h"
#include "window_services.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using testing::webViewOf;

class TestRemotePictures : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pictureFromWebServerIsRequested();
    void localPictureShows_data();
    void localPictureShows();
};

void TestRemotePictures::pictureFromWebServerIsRequested()
{
    // As a post carries a picture: an unquoted address.
    const QString imageTag = QStringLiteral("<IMG SRC=http://127.0.0.1:%1/pic.gif>");
    testing::LocalWebServer server;
    QVERIFY(server.isListening());
    QSignalSpy requests(&server, &testing::LocalWebServer::requested);

    QTemporaryDir logFolder;
    QVERIFY(logFolder.isValid());
    QVERIFY(testing::writeFile(logFolder.filePath(QStringLiteral("BBS.htm")),
                               testing::boardOf({imageTag.arg(server.port())})));
    testing::BoardWindowFixture f;
    f.settings.write(settings::LogFolder, logFolder.path());
    QVERIFY(f.show());

    QVERIFY2(requests.wait(30000), "the picture's server got no request");
    QCOMPARE(requests.first().first().toByteArray(), QByteArray("/pic.gif"));
    QVERIFY(f.dialogs.messages.isEmpty());
}

void TestRemotePictures::localPictureShows_data()
{
    // The folder of the board inside a temporary folder, the picture line as the file holds
    // it ("@" stands for the board's folder as posting writes it), and where the picture
    // lies, inside the board's folder.
    QTest::addColumn<QString>("boardFolder");
    QTest::addColumn<QString>("pictureLine");
    QTest::addColumn<QString>("pictureFile");
    const QString plain = QStringLiteral("log");
    const QString japanese = QStringLiteral("ログ 置き場 #1");
    QTest::newRow("absolute path") << plain << "<IMG SRC=@/pics/cat.png>"
                                   << "pics/cat.png";
    QTest::newRow("path with a blank, as posts have it")
        << plain << "<IMG SRC=@/my&#32;pics/cat.png>"
        << "my pics/cat.png";
    QTest::newRow("Japanese letters and blanks")
        << plain << "<IMG SRC=@/写真&#32;集/ねこ&#32;の絵.png>"
        << "写真 集/ねこ の絵.png";
    QTest::newRow("path beside the board") << plain << "<IMG SRC=cat.png>"
                                           << "cat.png";
    QTest::newRow("path below the board") << plain << "<IMG SRC=pics/cat.png>"
                                          << "pics/cat.png";
    QTest::newRow("file address") << plain << "<IMG SRC=file://@/pics/cat.png>"
                                  << "pics/cat.png";
    QTest::newRow("board in a folder with Japanese letters, a blank and a #, path beside it")
        << japanese << "<IMG SRC=cat.png>"
        << "cat.png";
    QTest::newRow("board in a folder with Japanese letters and a blank, absolute path")
        << QStringLiteral("ログ 置き場") << "<IMG SRC=@/pics/cat.png>"
        << "pics/cat.png";
}

void TestRemotePictures::localPictureShows()
{
    QFETCH(QString, boardFolder);
    QFETCH(QString, pictureLine);
    QFETCH(QString, pictureFile);
    QTemporaryDir temporaryFolder;
    QVERIFY(temporaryFolder.isValid());
    const QDir logFolder(temporaryFolder.filePath(boardFolder));
    QVERIFY(QDir().mkpath(logFolder.path()));
    const QString picturePath = logFolder.filePath(pictureFile);
    QVERIFY(QDir().mkpath(QFileInfo(picturePath).absolutePath()));
    QImage picture(3, 2, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QVERIFY(picture.save(picturePath, "PNG"));
    const QString picturePlace = board::escapeAttribute(logFolder.path());
    QVERIFY(testing::writeFile(logFolder.filePath(QStringLiteral("BBS.htm")),
                               testing::boardOf(testing::postLines(
                                   QString(pictureLine).replace(QLatin1Char('@'), picturePlace),
                                   QStringLiteral("<FONT COLOR=Red>Ito</FONT> >hi")))));
    testing::BoardWindowFixture f;
    f.settings.write(settings::LogFolder, logFolder.path());
    board::BoardWindow *window = f.show();
    QVERIFY(window);
    QSignalSpy loaded(webViewOf(window), &platform::WebView::loadFinished);
    // The page's load ends once its pictures have come or failed.
    QVERIFY(loaded.wait(30000));
    QVERIFY(webViewOf(window)->showsBoard());
    QCOMPARE(testing::evaluate(testing::engineOf(webViewOf(window)),
                               QStringLiteral("document.images[0].naturalWidth + 'x' + "
                                              "document.images[0].naturalHeight"))
                 .toString(),
             QStringLiteral("3x2"));
}

int main(int argc, char *argv[])
{
    platform::prepareWebEngine();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    TestRemotePictures test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_remote_pictures.moc"
