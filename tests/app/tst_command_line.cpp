// SPDX-License-Identifier: GPL-3.0-or-later
// The command line: what starts the program, what is answered on the terminal, on which
// stream and with which exit status.

#include "command_line.h"

#include <QRegularExpression>
#include <QTest>

#include <cstdio>
#include <memory>
#include <optional>

namespace {

// Runs app::answerCommandLine in this process, with temporary files in place of the terminal's two
// streams. Each row of answers_data holds an argument list, the expected status and one pattern
// per stream; answers passes the arguments through run, then reads both files back with contents.
// Start stands in for an empty optional, so that "no answer" and an exit status fit the same int
// column.
constexpr int Start = -1; // the program starts: no answer
const QString Usage = QStringLiteral("使い方: zepachat [--help | --version]\n");

// unique_ptr skips its deleter for a null pointer, so a failed tmpfile or fopen never reaches
// fclose.
struct FileCloser
{
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

QString contents(std::FILE *file)
{
    // The stream was just written to. C requires a flush or a repositioning before reading from
    // it, and the text starts at the beginning.
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    while (const size_t read = std::fread(buffer, 1, sizeof buffer, file))
        bytes.append(buffer, qsizetype(read));
    return QString::fromUtf8(bytes);
}

std::optional<int> run(const QStringList &arguments, std::FILE *out, std::FILE *err)
{
    // Owns the encoded arguments, program name first. The pointers in argv point into these
    // arrays, so the list has to outlive the call.
    QList<QByteArray> bytes{"zepachat"};
    for (const QString &argument : arguments)
        bytes.append(argument.toUtf8());
    std::vector<const char *> argv;
    for (const QByteArray &argument : bytes)
        argv.push_back(argument.constData());
    // The closing null that main's argv has too. The count leaves it out: for {"--help"} argc is 2
    // while argv holds three pointers.
    argv.push_back(nullptr);
    return app::answerCommandLine(int(bytes.size()), argv.data(), out, err);
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void answers_data();
    void answers();
    void aFailedWriteIsAFailure();
};

void TestCommandLine::answers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // a pattern
    QTest::addColumn<QString>("err"); // a pattern

    // Usage contains brackets, a bar and dots that mean something in a pattern, hence the
    // escaping.
    const QString usageFirst = QStringLiteral("^") + QRegularExpression::escape(Usage);
    const QString helpAnswer = usageFirst + QStringLiteral(".*--version.*\n$");
    // Builds the pattern for a refused argument: the program's name, the argument in quotes, the
    // usage line, and at least one more character after it.
    auto wrong = [&](const QString &named) {
        return QStringLiteral("^zepachat: .*'") + QRegularExpression::escape(named)
               + QStringLiteral("'\n") + QRegularExpression::escape(Usage) + QStringLiteral(".+$");
    };

    QTest::newRow("nothing") << QStringList{} << Start << "^$"
                             << "^$";
    QTest::newRow("Qt's platform, value apart")
        << QStringList{"-platform", "offscreen"} << Start << "^$"
        << "^$";
    QTest::newRow("Qt's style, two dashes, value attached")
        << QStringList{"--style=fusion"} << Start << "^$"
        << "^$";
    QTest::newRow("Qt's session and reverse")
        << QStringList{"-session", "1234abcd", "-reverse"} << Start << "^$"
        << "^$";

    QTest::newRow("--help") << QStringList{"--help"} << 0 << helpAnswer << "^$";
    QTest::newRow("-h") << QStringList{"-h"} << 0 << helpAnswer << "^$";
    QTest::newRow("--version") << QStringList{"--version"} << 0 << R"(^zepachat \d+\.\d+\.\d+\n$)"
                               << "^$";
    // "xcb" has to be passed over as the value of -platform; taken as an argument of its own it
    // would give status 2.
    QTest::newRow("--help after Qt's options")
        << QStringList{"-platform", "xcb", "--help"} << 0 << helpAnswer << "^$";

    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "^$" << wrong("--bogus");
    QTest::newRow("unknown short option") << QStringList{"-x"} << 2 << "^$" << wrong("-x");
    QTest::newRow("an argument") << QStringList{"BBS.htm"} << 2 << "^$" << wrong("BBS.htm");
    QTest::newRow("two dashes alone") << QStringList{"--"} << 2 << "^$" << wrong("--");
    // "fusion" belongs to -style, which leaves -platform last with nothing after it, so that is
    // the option named.
    QTest::newRow("Qt's option without its value")
        << QStringList{"-style", "fusion", "-platform"} << 2 << "^$" << wrong("-platform");
    // The first wrong argument decides: a later --help does not turn the error into status 0.
    QTest::newRow("unknown option before --help")
        << QStringList{"--bogus", "--help"} << 2 << "^$" << wrong("--bogus");
    QTest::newRow("unknown option after Qt's")
        << QStringList{"-style=fusion", "--bogus"} << 2 << "^$" << wrong("--bogus");
}

void TestCommandLine::answers()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const File outFile(std::tmpfile());
    const File errFile(std::tmpfile());
    QVERIFY(outFile && errFile);

    const std::optional<int> answered = run(arguments, outFile.get(), errFile.get());
    QCOMPARE(answered.value_or(Start), status);
    const QString written = contents(outFile.get());
    const QString complained = contents(errFile.get());
    const auto matches = [](const QString &pattern, const QString &text) {
        // The option lets a dot match line ends too, which the ".*" in helpAnswer needs to span
        // several lines.
        return QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption)
            .match(text)
            .hasMatch();
    };
    QVERIFY2(matches(out, written), qPrintable(QStringLiteral("standard output: ") + written));
    QVERIFY2(matches(err, complained), qPrintable(QStringLiteral("standard error: ") + complained));
}

// `zepachat --help > /dev/full`: the help was not shown, and the status says so.
void TestCommandLine::aFailedWriteIsAFailure()
{
    // Every write to this Linux device fails for lack of space. Standard output is buffered, so
    // the failure may show only when the stream is flushed.
    const File full(std::fopen("/dev/full", "w"));
    if (!full)
        QSKIP("no /dev/full");
    const File errFile(std::tmpfile());
    for (const char *option : {"--help", "--version"})
        QCOMPARE(run({QString::fromLatin1(option)}, full.get(), errFile.get()).value_or(Start), 1);
}

// No application object is created here, so the answers have to work without one.
QTEST_APPLESS_MAIN(TestCommandLine)
#include "tst_command_line.moc"
