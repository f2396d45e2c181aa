// Test helper: posts to a board from a process of its own, so that tests can run several
// posters at once or post as another user; can also hold the board's lock.
//
//   post_many post <program folder> <message>          one post, prints its result number
//   post_many post-many <program folder> <prefix> <n>  posts "<prefix>1" ... "<prefix>n"
//   post_many hold-lock <lock file>                    prints "locked", waits for stdin
//   post_many uid                                      prints the user id it runs as

#include "board/posting.h"
#include "platform/file_lock.h"
#include "settings/settings_store.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <unistd.h>

namespace {

int post(const QString &programFolder, const QString &message)
{
    const board::PostResult result =
        board::postMessage(settings::SettingsStore(programFolder), message);
    std::printf("%d\n", static_cast<int>(result));
    return result == board::PostResult::Posted ? 0 : 1;
}

int postMany(const QString &programFolder, const QString &prefix, int count)
{
    const settings::SettingsStore store(programFolder);
    int failures = 0;
    for (int i = 1; i <= count; ++i) {
        const board::PostResult result =
            board::postMessage(store, prefix + QString::number(i));
        if (result != board::PostResult::Posted) {
            std::printf("%s%d: %d\n", qPrintable(prefix), i, static_cast<int>(result));
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

int holdLock(const QString &lockFile)
{
    using namespace std::chrono_literals;
    platform::FileLock lock(lockFile, 60s);
    if (lock.tryLock(5s) != platform::FileLock::Result::Locked)
        return 2;
    std::printf("locked\n");
    std::fflush(stdout);
    char line[16];
    (void)std::fgets(line, sizeof line, stdin);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    if (mode == QLatin1String("post") && args.size() == 4)
        return post(args[2], args[3]);
    if (mode == QLatin1String("post-many") && args.size() == 5)
        return postMany(args[2], args[3], args[4].toInt());
    if (mode == QLatin1String("hold-lock") && args.size() == 3)
        return holdLock(args[2]);
    if (mode == QLatin1String("uid") && args.size() == 2) {
        std::printf("%u\n", static_cast<unsigned>(::getuid()));
        return 0;
    }
    std::fprintf(stderr, "usage: post_many post|post-many|hold-lock|uid ...\n");
    return 64;
}
