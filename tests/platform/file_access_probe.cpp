// SPDX-License-Identifier: GPL-3.0-or-later
// Does one file operation and reports its result in the exit code; the file tests run it
// as an unprivileged user, because root ignores permission bits.
//
//   file_access_probe profile-write PATH SECTION KEY VALUE   exit 0: written, 1: refused
//   file_access_probe atomic-write PATH CONTENT               exit AtomicFileWriter::Error
//   file_access_probe settings-write FOLDER VALUE             writes the user name;
//                                                             exit 0: written, 1: failed
#include "atomic_file_writer.h"
#include "cp932.h"
#include "profile_file.h"
#include "settings_store.h"

#include <QString>

#include <cstring>

namespace {

constexpr int UsageError = 100;

QString argument(char **argv, int index)
{
    return QString::fromUtf8(argv[index]);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 6 && std::strcmp(argv[1], "profile-write") == 0) {
        const bool written = platform::writeProfileValue(
            platform::cp932::encode(argument(argv, 3)), platform::cp932::encode(argument(argv, 4)),
            platform::cp932::encode(argument(argv, 5)), argument(argv, 2));
        return written ? 0 : 1;
    }
    if (argc == 4 && std::strcmp(argv[1], "atomic-write") == 0) {
        platform::AtomicFileWriter writer(argument(argv, 2));
        // The exit code is the writer's error, whichever step set it.
        if (writer.open() && writer.write(QByteArray(argv[3])))
            static_cast<void>(writer.commit());
        return static_cast<int>(writer.error());
    }
    if (argc == 4 && std::strcmp(argv[1], "settings-write") == 0) {
        const auto result =
            settings::SettingsStore(argument(argv, 2)).write(settings::UserName, argument(argv, 3));
        return result == settings::SettingsStore::WriteResult::Written ? 0 : 1;
    }
    return UsageError;
}
