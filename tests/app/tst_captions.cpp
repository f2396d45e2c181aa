// SPDX-License-Identifier: GPL-3.0-or-later
// Every caption of the settings window and the hotline window is wholly legible in the
// place and size its layout gives it, with the Japanese fonts the program ships with.
// Run at 100 % and at 200 % scale.

#include "../hotline/hotline_window_parts.h"
#include "hotline_window.h"
#include "scripted_dialogs.h"
#include "settings_store.h"
#include "settings_window.h"
#include "window_services.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTest>

using platform::WindowRole;

using testing::commandBoxOf;
using testing::statusLabelOf;

namespace {

// One run of the program for one data row: a temporary settings folder, dialogs a script answers,
// and factories for both windows. Member order matters, because `services` takes `dialogs` and
// `store` takes the folder's path while they are being constructed.
struct Program
{
    QTemporaryDir folder;
    testing::ScriptedDialogs dialogs;
    platform::WindowServices services{dialogs};
    settings::SettingsStore store{folder.path()};

    // The factories capture `this` and read `store` only when they run, so the Program has to stay
    // in place for as long as `services` may create a window.
    Program()
    {
        services.registerWindow(WindowRole::Settings, [this](platform::WindowServices &s) {
            return new settings_window::SettingsWindow(s, store);
        });
        services.registerWindow(WindowRole::Hotline, [this](platform::WindowServices &s) {
            return new hotline::HotlineWindow(s, store, 0);
        });
    }
};

// Takes its own copy and drops every ampersand, because the mark before a shortcut letter takes no
// room on screen: "&Save" is measured as "Save".
QString shownText(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// The width and height the control leaves for its caption's letters.
QSize captionRoom(const QWidget *control)
{
    const QStyle *style = control->style();
    if (const auto *option = qobject_cast<const QRadioButton *>(control)) {
        // Where the style draws the caption beside the indicator.
        QStyleOptionButton styleOption;
        // initFrom() copies the widget's state, rectangle and font metrics but not its text, which
        // is therefore set separately.
        styleOption.initFrom(option);
        styleOption.text = option->text();
        const QRect box =
            style->subElementRect(QStyle::SE_RadioButtonContents, &styleOption, option);
        // The room runs from the start of the contents to the control's right edge: 120 wide with
        // contents starting at 20 leaves 100.
        return {control->width() - box.left(), control->height()};
    }
    if (qobject_cast<const QPushButton *>(control)) {
        // The margin is subtracted once for both sides together, so a button 80 wide with a margin
        // of 6 leaves 74.
        const int margin = style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, control);
        return {control->width() - margin, control->height()};
    }
    // A group box draws its title outside its contents rectangle, so the whole widget is measured
    // here instead.
    if (qobject_cast<const QGroupBox *>(control))
        return {control->width(), control->height()};
    return control->contentsRect().size();
}

// Radio and push buttons both pass through the QAbstractButton branch. Any other kind of widget
// gives an empty string, which captionFits() reports as a failure, so a new kind of control needs
// a branch here and perhaps one in captionRoom().
QString captionOf(const QWidget *control)
{
    if (const auto *label = qobject_cast<const QLabel *>(control))
        return label->text();
    if (const auto *button = qobject_cast<const QAbstractButton *>(control))
        return shownText(button->text());
    if (const auto *frame = qobject_cast<const QGroupBox *>(control))
        return frame->title();
    return {};
}

} // namespace

class TestCaptions : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void captionFits_data();
    void captionFits();
    void statusLabelStaysAboveCombo_data();
    void statusLabelStaysAboveCombo();
};

void TestCaptions::captionFits_data()
{
    QTest::addColumn<int>("role");
    QTest::addColumn<QString>("control");
    // The role travels through the table as a plain int, which Qt Test stores without a metatype
    // declaration; captionFits() casts it back.
    const int settingsWindow = int(WindowRole::Settings);
    // These are object names that findChild() looks up, so renaming a widget in the window fails
    // its row until the name here follows.
    for (const char *name :
         {"nameCaption", "folderCaption", "colourCaption", "clientOption", "hostOption",
          "folderSearchButton", "pictureSearchButton", "saveButton", "closeButton", "mainFrame",
          "pictureFrame", "hotlineFrame"})
        QTest::addRow("settings %s", name) << settingsWindow << QString::fromLatin1(name);
    QTest::addRow("hotline confirmButton")
        << int(WindowRole::Hotline) << QStringLiteral("confirmButton");
}

void TestCaptions::captionFits()
{
    QFETCH(int, role);
    QFETCH(QString, control);
    // Made anew for each row, so no window or stored setting carries over from the row before.
    Program program;
    platform::Window *window = program.services.show(WindowRole(role));
    QVERIFY(window);
    const QWidget *widget = window->findChild<QWidget *>(control);
    QVERIFY2(widget, qPrintable(control));
    const QString caption = captionOf(widget);
    QVERIFY(!caption.isEmpty());

    // The widget's own metrics, so that a font set on this control alone is the one measured.
    const QFontMetrics metrics = widget->fontMetrics();
    const QSize room = captionRoom(widget);
    // Height is judged by the inked letters, not by the font's line height, which also counts
    // empty space above and below. Width uses the advance, the distance the text takes up along
    // the line. An exact fit passes in both directions.
    const QRect letters = metrics.tightBoundingRect(caption);
    QVERIFY2(metrics.horizontalAdvance(caption) <= room.width(),
             qPrintable(QStringLiteral("%1 is %2 wide in %3")
                            .arg(caption)
                            .arg(metrics.horizontalAdvance(caption))
                            .arg(room.width())));
    QVERIFY2(letters.height() <= room.height(), qPrintable(QStringLiteral("%1 is %2 high in %3")
                                                               .arg(caption)
                                                               .arg(letters.height())
                                                               .arg(room.height())));
}

void TestCaptions::statusLabelStaysAboveCombo_data()
{
    QTest::addColumn<QString>("status");
    QTest::newRow("no connection") << QStringLiteral("無接続状態");
    QTest::newRow("waiting") << QStringLiteral("監視中");
    QTest::newRow("peer left") << QStringLiteral("相手が切断しました。");
    // The tails of g, j, q and y reach below the baseline, which makes this the row most likely to
    // run into the combo.
    QTest::newRow("host name with letters below the line")
        << QStringLiteral("pc-gjqy01に接続要求開始。");
}

void TestCaptions::statusLabelStaysAboveCombo()
{
    QFETCH(QString, status);
    Program program;
    // The cast holds because Program registers a HotlineWindow for this role.
    auto *window =
        static_cast<hotline::HotlineWindow *>(program.services.show(WindowRole::Hotline));
    QVERIFY(window);
    QLabel *label = statusLabelOf(window);
    label->setText(status);
    // Rows between the label's top and the combo's top, in logical pixels: tops at 10 and 28 leave
    // 18. Zero or less would leave the label no rows of its own to check.
    const int free = commandBoxOf(window)->y() - label->y();
    QVERIFY(free > 0);

    // The label drawn alone on a plain background: no letter may reach the rows the combo
    // covers, and some must be drawn above them.
    QImage image = label->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = image.devicePixelRatio();
    // The top right pixel stands for the background. The check of row 0 below then demands that
    // the whole top row has this same colour.
    const QRgb background = image.pixel(image.width() - 1, 0);
    // Counts the rows in [from, to) with at least one pixel unlike the background, leaving a row
    // at its first such pixel. A range with `from` at or past `to` counts 0.
    auto inkRows = [&](int from, int to) {
        int rows = 0;
        for (int y = from; y < to; ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixel(x, y) != background) {
                    ++rows;
                    break;
                }
            }
        }
        return rows;
    };
    // The image is in device pixels while `free` is logical: 18 free rows at 200 % put the
    // boundary at row 36.
    const int boundary = qRound(free * ratio);
    QCOMPARE(inkRows(0, 1), 0); // nothing cut at the top edge
    QVERIFY2(inkRows(0, boundary) > 0, "the caption is not drawn");
    QCOMPARE(inkRows(boundary, image.height()), 0);
}

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // Qt by default quits the application when its last window closes, which could happen here
    // between rows.
    QApplication::setQuitOnLastWindowClosed(false);
    TestCaptions test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_captions.moc"
