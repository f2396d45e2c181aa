// SPDX-License-Identifier: GPL-3.0-or-later
// Every one-line text box of the three windows shows its line whole in the place and size
// its layout gives it: the line of its font, Japanese letters and letters that hang below
// the line included, lies inside the room the box draws its text in, whatever font the
// desktop gives the application. Run at 100 % and at 200 % scale.

#include "../board/board_window_parts.h"
#include "../hotline/hotline_window_parts.h"
#include "program_windows.h"
#include "board_window.h"
#include "hotline_window.h"
#include "scripted_dialogs.h"
#include "settings_store.h"
#include "settings_window.h"
#include "test_files.h"
#include "web_engine_startup.h"
#include "window_services.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>
#include <QTextLayout>

using platform::WindowRole;

namespace {

// Kana with their lower strokes, a small kana, brackets that reach below the line, and
// Latin letters that hang below it.
const QString Sample = QStringLiteral("gjpqy ぱすぅ「ゃ」漢字 Åg");

struct Program : testing::ProgramWindows
{
    Program() : ProgramWindows(QStringLiteral("1")) { }
};

// The box's one-line text field: the box itself, or the text field of an editable combo.
QLineEdit *textFieldOf(platform::Window *window, const QString &name)
{
    if (auto *combo = testing::childNamed<QComboBox>(window, name))
        return combo->lineEdit();
    return testing::childNamed<QLineEdit>(window, name);
}

// Where the box draws its line, as the line edit works it out: inside its frame and
// text margins; the line is centred by the height of its font's metrics.
QRect textRoom(const QLineEdit *box)
{
    QStyleOptionFrame option;
    option.initFrom(box);
    option.rect = box->rect();
    option.lineWidth =
        box->hasFrame() ? box->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, box) : 0;
    return box->style()
        ->subElementRect(QStyle::SE_LineEditContents, &option, box)
        .marginsRemoved(box->textMargins());
}

} // namespace

class TestTextBoxes : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void lineFitsBox_data();
    void lineFitsBox();
};

void TestTextBoxes::lineFitsBox_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("box");
    const int board = int(WindowRole::Board);
    const int settingsWindow = int(WindowRole::Settings);
    const int hotline = int(WindowRole::Hotline);
    // The board's boxes by the names a screen reader gives them, the others by object name.
    QTest::newRow("board write box") << board << QStringLiteral("書き込み");
    QTest::newRow("board address box") << board << QStringLiteral("ｱﾄﾞﾚｽ");
    for (const char *name : {"nameBox", "folderBox", "pictureBox", "hostBox", "colourBox"})
        QTest::addRow("settings %s", name) << settingsWindow << QString::fromLatin1(name);
    QTest::newRow("hotline input box") << hotline << QStringLiteral("inputBox");
    QTest::newRow("hotline command box") << hotline << QStringLiteral("commandBox");
}

void TestTextBoxes::lineFitsBox()
{
    QFETCH(int, role);
    QFETCH(QString, box);
    Program program;
    platform::Window *window = program.services.show(WindowRole(role));
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QLineEdit *field = textFieldOf(window, box);
    QVERIFY2(field, qPrintable(box));
    field->setText(Sample);

    // The line as the box lays its text out, with every font that draws a part of it.
    QTextLayout layout(Sample, field->font());
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    const qreal lineHeight = line.height();
    const QRect room = textRoom(field);
    const int metricsHeight = field->fontMetrics().height();
    const qreal top = (room.height() - metricsHeight + 1) / 2; // as the box centres it
    const QString detail = QStringLiteral("%1: the line of %2 at %3 pt is %4 high (metrics %5), "
                                          "starting at %6 in a room %7 high")
                               .arg(box, QFontInfo(field->font()).family())
                               .arg(field->font().pointSizeF())
                               .arg(lineHeight)
                               .arg(metricsHeight)
                               .arg(top)
                               .arg(room.height());
    QVERIFY2(lineHeight <= room.height() && metricsHeight <= room.height(), qPrintable(detail));
    QVERIFY2(top >= 0 && top + lineHeight <= room.height(), qPrintable(detail));
}

int main(int argc, char *argv[])
{
    platform::prepareWebEngine();
    QApplication application(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    // A Japanese desktop's own font, whose line is far taller than the boxes.
    QFont desktopFont(QStringLiteral("Noto Sans CJK JP"));
    desktopFont.setPointSize(11);
    QApplication::setFont(desktopFont);
    TestTextBoxes test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_text_boxes.moc"
