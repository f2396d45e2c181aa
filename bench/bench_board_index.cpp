// SPDX-License-Identifier: GPL-3.0-or-later
// Benchmark of the board file's index, without a window: the streaming pass that indexes a
// board, the read of a following window after another workstation's post (time and bytes),
// a block's read, the find of the oldest post in the file and of a word of every post, on
// the generated boards of
// bench_board_view (10,000, 100,000 and 1,000,000 posts).
//
//   bench_board_index [--sizes 10000,100000,1000000] [--repetitions N] [--dir FOLDER]

#include "board_find.h"
#include "board_index.h"
#include "board_page.h"
#include "cp932.h"
#include "screen_bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <vector>

namespace {

// For each size a board is generated once, then every repetition runs the same chain on it: build
// the index, read a block, find a rare and a common word, put a new post on top, and update the
// index built before that post. Each step is timed and its result checked, so a wrong answer ends
// the run instead of giving a figure. The file grows by one post per repetition, which the checks
// allow for. Medians over the repetitions are printed as one row per size.
const QString Oldest = QStringLiteral("最初の書き込み");
const QString Everywhere = QStringLiteral("十五時");

// The work returns nothing through here; callers pass a lambda that captures by reference and
// stores its result outside, so the checks that follow stay out of the measured time.
template <typename Work>
double timedMs(Work work)
{
    QElapsedTimer clock;
    clock.start();
    work();
    return static_cast<double>(clock.nsecsElapsed()) / 1e6;
}

// Another workstation's post on top, the file rewritten as posting writes it.
bool postOnTop(const QString &path, int number)
{
    QFile old(path);
    if (!old.open(QIODevice::ReadOnly))
        return false;
    // Both lines are 8 bytes with their line ends, so the new post goes in right after the body
    // tag and becomes the first in the file.
    const QByteArray header = old.read(16); // "<HTML>\r\n<BODY>\r\n"
    QFile next(path + QStringLiteral(".next"));
    if (!next.open(QIODevice::WriteOnly))
        return false;
    next.write(header);
    next.write(platform::cp932::encode(
        QStringLiteral("<TABLE WIDTH=100%>\r\n<TR>\r\n<TD width=75%>\r\n<FONT COLOR=Green>田中"
                       "</FONT> >ほかの端末からの書き込み %1\r\n</TD>\r\n</TR>\r\n</TABLE>\r\n"
                       "<HR>\r\n")
            .arg(number)));
    // Copies in pieces of 4 MiB, so a board of a million posts is never held in memory whole.
    while (!old.atEnd())
        next.write(old.read(4 << 20));
    next.close();
    old.close();
    // QFile::rename does not overwrite an existing file, so the old board has to go first; for a
    // moment no file stands at the path.
    return QFile::remove(path) && next.rename(path);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QList<int> sizes{10000, 100000, 1000000};
    int repetitions = 5;
    QString dir = QDir::tempPath();
    const QStringList arguments = QCoreApplication::arguments();
    // Arguments are read in pairs of flag and value: a last flag without a value is ignored, and
    // an unknown flag is skipped along with its value.
    for (int i = 1; i + 1 < arguments.size(); i += 2) {
        if (arguments[i] == QLatin1String("--sizes")) {
            sizes.clear();
            for (const QString &size : arguments[i + 1].split(QLatin1Char(',')))
                sizes.append(size.toInt());
        } else if (arguments[i] == QLatin1String("--repetitions")) {
            repetitions = arguments[i + 1].toInt();
        } else if (arguments[i] == QLatin1String("--dir")) {
            dir = arguments[i + 1];
        }
    }
    // The folder is made inside dir, so --dir chooses the file system being measured; it is
    // removed with its board when main returns, also after a failed check.
    QTemporaryDir folder(dir + QStringLiteral("/bench-index-XXXXXX"));
    std::printf("%9s %8s %9s %11s %11s %12s %9s %9s %10s\n", "posts", "MiB", "index ms", "follow ms",
                "follow KiB", "post bytes", "block ms", "find ms", "common ms");
    for (const int posts : sizes) {
        const QString path = folder.filePath(QStringLiteral("BBS.htm"));
        bench::writeGeneratedBoard(
            path, posts, QStringLiteral("<FONT COLOR=#00FF00>伊藤</FONT> >") + Oldest + QStringLiteral(" #"));
        std::vector<double> index, follow, followKiB, block, find, commonFind;
        double postBytes = 0;
        for (int r = 0; r < repetitions; ++r) {
            std::optional<board::BoardIndex> built;
            index.push_back(timedMs([&] { built = board::buildBoardIndex(path); }));
            // At least, not exactly, the generated number: in repetition r the file already holds
            // r posts added by postOnTop.
            if (!built || built->postCount() < posts) {
                std::fprintf(stderr, "the index is wrong\n");
                return 1;
            }
            std::optional<QByteArray> bytes;
            block.push_back(timedMs([&] {
                // Posts are numbered from the oldest, which stands last in the file. Post 99
                // therefore starts before post 0 ends, and the range covers the 100 oldest posts;
                // a board needs at least that many.
                bytes = board::readBoardRange(path, built->postStart(99), built->postEnd(0));
            }));
            std::optional<std::vector<board::BoardMatch>> matches;
            find.push_back(timedMs([&] {
                matches = board::findInBoard(*built, path, Oldest,
                                             built->postCount() - board::HeadPosts);
            }));
            // The word stands only in the generated oldest post, so exactly one match with number
            // 0 is right, however many posts were added on top.
            if (!matches || matches->size() != 1 || matches->front().post != 0) {
                std::fprintf(stderr, "the find is wrong\n");
                return 1;
            }
            // A word of every post but the oldest: every block is parsed.
            commonFind.push_back(timedMs([&] {
                matches = board::findInBoard(*built, path, Everywhere,
                                             built->postCount() - board::HeadPosts);
            }));
            // The posts added by postOnTop do not hold this word, so the count stays at posts - 1
            // in every repetition, for example 9999 on a board of 10,000.
            if (!matches || qsizetype(matches->size()) != posts - 1) {
                std::fprintf(stderr, "the find of a common word is wrong\n");
                return 1;
            }
            // Must come after the finds and before the update: built still describes the file
            // without this post, which is the state of a window that has to catch up.
            if (!postOnTop(path, r))
                return 1;
            board::IndexUpdate update;
            follow.push_back(timedMs([&] { update = board::updateBoardIndex(*built, path); }));
            // Exactly one new post must be reported; a full rebuild or a missed change would make
            // the follow time meaningless.
            if (update.outcome != board::IndexUpdate::Outcome::Added || update.newPosts.size() != 1) {
                std::fprintf(stderr, "the follower's read is wrong\n");
                return 1;
            }
            followKiB.push_back(update.bytesRead / 1024.0);
            postBytes = update.newPosts.front().size();
        }
        // The file size is taken after the last repetition, so it includes the added posts; post
        // bytes is the last repetition's value, not a median.
        std::printf("%9d %8.1f %9.1f %11.2f %11.2f %12.0f %9.2f %9.1f %10.1f\n", posts,
                    QFileInfo(path).size() / 1048576.0, bench::median(index), bench::median(follow),
                    bench::median(followKiB), postBytes, bench::median(block), bench::median(find),
                    bench::median(commonFind));
        std::fflush(stdout);
    }
    return 0;
}
