// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The new board written beside the old one and put in its place through the recovery
// copy, in any kind of board folder; and what is left of writers that stopped part-way.
//
// The new board is "." + the board's name + ".new-" + six characters, so that what a
// writer that crashed left can be recognised and removed. A share's client may carry out
// a rename over an existing file as two steps, removing the target first, and a failure
// between them loses it: so the old board is renamed to the recovery name ("." + the
// board's name + ".old"), the new one into the board's name, which is free then, and the
// copy is removed by the poster once it told the post (still holding the lock). A board
// missing while the recovery copy is there was left so by a writer that stopped between
// the two steps: the copy is put back, into the free name only.

#include "board_folder.h"
#include "folder_file.h"
#include "retry_policy.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace board {

class NewBoard
{
public:
    enum class Error {
        None,
        NotWritable,    // the board is there and this user may not write it
        CreateRefused,  // the folder takes no new file from this user
        CannotCreate,   // no new file for any other reason (missing, full, gone)
        WriteFailed,    // writing, flushing or renaming failed
        ReplaceRefused, // another client kept the board open for the whole replace time
        SourceChanged,  // the file copied from came short of the bytes asked for (cut)
        // A file appeared in the board's place while the old one was aside (a writer
        // without the lock made it anew): it stays, the new board is discarded, the old one
        // stays under the recovery name.
        TargetAppeared,
    };

    NewBoard(platform::BoardFolder &folder, QString boardName,
             std::chrono::milliseconds replaceTimeout, platform::RetryClock &clock);
    ~NewBoard(); // discards the new file unless committed
    NewBoard(const NewBoard &) = delete;
    NewBoard &operator=(const NewBoard &) = delete;

    // Asks the server for the board's state and makes the new file with its attributes.
    [[nodiscard]] bool open();
    [[nodiscard]] bool write(const char *data, qsizetype size);
    [[nodiscard]] bool write(const QByteArray &bytes)
    {
        return write(bytes.constData(), bytes.size());
    }
    // Appends `length` bytes of the folder's file `source` from `offset` (on the server,
    // where the folder can).
    [[nodiscard]] bool appendCopy(const QString &source, qint64 offset, qint64 length);
    // Flushes it, puts it in the board's place; the recovery copy stays for the caller.
    [[nodiscard]] bool commit();
    void discard();

    Error error() const { return m_error; }
    // The board's state as open() found it; nothing when there was no ordinary file.
    const std::optional<platform::FileState> &boardState() const { return m_boardState; }

private:
    [[nodiscard]] bool fail(Error error, const char *step, const platform::FolderResult &why);
    [[nodiscard]] bool flushBuffer();
    [[nodiscard]] bool replace();

    platform::BoardFolder &m_folder;
    QString m_boardName;
    std::chrono::milliseconds m_replaceTimeout;
    platform::RetryClock &m_clock;
    std::unique_ptr<platform::FolderFileHandle> m_file;
    QString m_newName;
    QByteArray m_buffer;
    std::optional<platform::FileState> m_boardState;
    Error m_error = Error::None;
};

QString recoveryName(const QString &boardName);

enum class Recovery {
    NothingToDo,   // the board is there, or neither is
    Restored,      // the recovery copy was put back in the board's place
    RestoreFailed, // the board is missing, the copy is there and could not be put back
};
// Puts the recovery copy back when the board is missing; only an ordinary file.
Recovery restoreFromRecoveryCopy(platform::BoardFolder &folder, const QString &boardName);
// Removes the copy a replace left; it may wait on a reader that holds it open.
void removeRecoveryCopy(platform::BoardFolder &folder, const QString &boardName,
                        std::chrono::milliseconds replaceTimeout, platform::RetryClock &clock);
// Removes the new boards that writers left, when older than `age` by `nowNs` (the server's
// time: the files' stamps are the server's); a younger one may belong to a writer at work.
void removeLeftovers(platform::BoardFolder &folder, const QString &boardName,
                     std::chrono::milliseconds age, qint64 nowNs);
// The whole content of the ordinary file `name`; nothing when it cannot be read whole, or
// it changed while it was read.
std::optional<QByteArray> readWholeFile(platform::BoardFolder &folder, const QString &name);
// Fills `bytes` from `offset` of the open `file`; false when the file ends first or fails.
[[nodiscard]] bool readExactly(platform::FolderFileHandle &file, qint64 offset, QByteArray &bytes);
// The state of the ordinary file `name` as the server holds it; nothing for anything else.
std::optional<platform::FileState> fileState(platform::BoardFolder &folder, const QString &name);

} // namespace board
