// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page that the engine gets for the board (board_page.h), written into a private
// folder of the board's view: the engine opens that copy, never the board file itself, whose bytes
// are never changed. The board is read and the copy written on a worker thread.
//
// A copy on disk rather than a page handed to the engine by a URL scheme handler of the
// program's own: through a handler, a 100,000-post board reached its oldest post several
// times later while the user scrolled (bench/README.md); the engine gets a handler's
// answer in smaller pieces than a file.
//
// The folder is locked for the process's life (private_temp_folder.h): the first copy
// made in a process removes the folders that killed programs of this user left behind.

#include "page_preparer.h"
#include "private_temp_folder.h"

#include <QObject>
#include <QThreadPool>
#include <QUrl>

#include <functional>

namespace board {

class BoardPageCopy final : public QObject, public platform::PagePreparer
{
    Q_OBJECT
public:
    explicit BoardPageCopy(QObject *parent = nullptr);
    ~BoardPageCopy() override;

    // The copy's file: address; empty when no private folder could be made.
    QUrl pageUrl() const override;

    // Reads the board at `realPath` (a path on this file system) and writes its page as the
    // copy; `done` runs on this object's thread afterwards, unless this object is gone by
    // then. When the board cannot be read there is no copy, and the engine shows its own
    // page for a missing file. Writes run one after the other, in the order asked.
    void prepare(const QString &realPath, const std::function<void()> &done) override;

private:
    platform::PrivateTempFolder m_folder;
    QString m_path;
    QThreadPool m_writer;
};

} // namespace board
