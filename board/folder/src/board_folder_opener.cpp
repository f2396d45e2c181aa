// SPDX-License-Identifier: GPL-3.0-or-later
// The board's folder chosen for its log folder text: the share's own protocol first for a
// share name, this computer's file system for the rest and for a share only mounted.
#include "board_folder_opener.h"

#include "board_file.h"
#include "folder_log.h"
#include "share_connector.h"
#include "share_keyring.h"
#include "share_login_asker.h"
#include "share_logins.h"
#include "share_name.h"
#include "smb_board_folder.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QThread>

#include <future>

namespace board {
namespace {

using platform::FolderError;
using platform::ShareAccess;

// The board's own name, as the board path ends in it.
const QString BoardName = board::BoardFileName.mid(1);

FolderProblem problemOf(ShareAccess access)
{
    switch (access) {
    case ShareAccess::Reached:
        return FolderProblem::None;
    case ShareAccess::LoginNeeded:
        return FolderProblem::LoginRefused;
    case ShareAccess::Unreachable:
        return FolderProblem::ServerUnreachable;
    case ShareAccess::NoSuchShare:
        return FolderProblem::NoSuchShare;
    case ShareAccess::NoSuchFolder:
        return FolderProblem::NoSuchFolder;
    }
    return FolderProblem::ServerUnreachable;
}

OpenedFolder problem(FolderProblem why)
{
    OpenedFolder opened;
    opened.problem = why;
    return opened;
}

// The log folder text of a board path: the board's name cut off its end.
QString logFolderOf(const QString &boardText)
{
    return boardText.endsWith(BoardFileName) ? boardText.chopped(BoardFileName.size()) : boardText;
}

// One wait for the user: long, but bounded, so a worker never waits for good on a box
// nobody answers (a run that ends with it open).
constexpr auto LongestLoginWait = std::chrono::minutes(30);

} // namespace

LoginAsking askThroughEventLoop(platform::ShareLoginAsker &asker)
{
    QPointer<platform::ShareLoginAsker> guarded(&asker);
    return [guarded](const platform::ShareAddress &address) {
        if (guarded.isNull() || QThread::currentThread() == guarded->thread())
            return LoginAnswer::Cancelled;
        auto answer = std::make_shared<std::promise<LoginAnswer>>();
        std::future<LoginAnswer> told = answer->get_future();
        const QString key = address.serverKey();
        const bool queued = QMetaObject::invokeMethod(
            guarded.data(),
            [guarded, address, key, answer] {
                // One answer per question: the first signal for this server ends it.
                auto done = std::make_shared<bool>(false);
                auto connections = std::make_shared<QList<QMetaObject::Connection>>();
                const auto finish = [answer, done, connections](LoginAnswer result) {
                    if (*done)
                        return;
                    *done = true;
                    for (const QMetaObject::Connection &c : *connections)
                        QObject::disconnect(c);
                    answer->set_value(result);
                };
                platform::ShareLoginAsker *asker = guarded.data();
                *connections << QObject::connect(asker, &platform::ShareLoginAsker::loggedIn, asker,
                                                 [finish, key](const QString &server) {
                                                     if (server == key)
                                                         finish(LoginAnswer::LoggedIn);
                                                 });
                *connections << QObject::connect(asker, &platform::ShareLoginAsker::cancelled,
                                                 asker, [finish, key](const QString &server) {
                                                     if (server == key)
                                                         finish(LoginAnswer::Cancelled);
                                                 });
                *connections << QObject::connect(asker, &platform::ShareLoginAsker::failed, asker,
                                                 [finish, key](const QString &server) {
                                                     if (server == key)
                                                         finish(LoginAnswer::Failed);
                                                 });
                *connections << QObject::connect(asker, &QObject::destroyed, [finish] {
                    finish(LoginAnswer::Cancelled);
                });
                asker->ask(address);
            },
            Qt::QueuedConnection);
        if (!queued || told.wait_for(LongestLoginWait) != std::future_status::ready)
            return LoginAnswer::Cancelled;
        return told.get();
    };
}

BoardFolderOpener::BoardFolderOpener(std::shared_ptr<platform::ShareLogins> logins,
                                     std::shared_ptr<platform::ShareKeyring> keyring,
                                     ShareOptions options, LoginAsking askLogin)
    : m_logins(std::move(logins)), m_keyring(std::move(keyring)), m_options(std::move(options)),
      m_askLogin(std::move(askLogin))
{
}

BoardFolderOpener::BoardFolderOpener() = default;

OpenedFolder BoardFolderOpener::openForBoard(const QString &boardText) const
{
    return open(logFolderOf(boardText));
}

OpenedFolder BoardFolderOpener::open(const QString &logFolderText) const
{
    const platform::ShareNameParse parsed = platform::parseShareName(logFolderText);
    if (parsed.status == platform::ShareNameStatus::Invalid) {
        qCWarning(folderLog, "Not a usable share name: %s", qUtf8Printable(parsed.reason));
        return problem(FolderProblem::NotUsable);
    }
    if (parsed.status == platform::ShareNameStatus::Valid && m_logins)
        return openOnShare(parsed.address, logFolderText);
    return openLocalBoard(boardFilePath(logFolderText));
}

OpenedFolder BoardFolderOpener::openOnShare(const platform::ShareAddress &address,
                                            const QString &logFolderText) const
{
    platform::SmbFolderOptions folderOptions;
    folderOptions.timeoutMs = m_options.timeoutMs;
    OpenedFolder opened;
    opened.folder = platform::smbBoardFolder(address, m_logins, folderOptions);
    opened.name = BoardName;
    // A server this run has logged in to already: one look at the folder on the thread's
    // own connection; only a failure asks the whole chain again, to say why.
    if (m_logins->credentialsFor(address.server)) {
        platform::EntryState folder;
        if (opened.folder->describe({}, folder) && folder.kind == platform::EntryState::Kind::Folder)
            return opened;
    }
    platform::ShareChainOptions chain;
    chain.timeoutMs = m_options.timeoutMs;
    chain.tryKerberos = m_options.tryKerberos;
    chain.userName = m_options.userName;
    platform::ShareConnection reached = reachShare(address, *m_logins, m_keyring.get(), chain);
    FolderProblem why = problemOf(reached.access);
    if (reached.access == ShareAccess::LoginNeeded && m_askLogin) {
        switch (m_askLogin(address)) {
        case LoginAnswer::LoggedIn:
            reached = reachShare(address, *m_logins, m_keyring.get(), chain);
            why = problemOf(reached.access);
            break;
        case LoginAnswer::Cancelled:
            why = FolderProblem::LoginCancelled;
            break;
        case LoginAnswer::Failed:
            why = FolderProblem::ServerUnreachable;
            break;
        }
    }
    if (why == FolderProblem::None)
        return opened;
    // A user the library cannot log in may still have the share mounted.
    if (OpenedFolder mounted = openLocalBoard(boardFilePath(logFolderText)); mounted.ok())
        return mounted;
    qCWarning(folderLog, "The share %s is not reached: %d", qUtf8Printable(address.displayUrl()),
              int(why));
    return problem(why);
}

} // namespace board
