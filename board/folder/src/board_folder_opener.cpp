// SPDX-License-Identifier: GPL-3.0-or-later
// The board's folder chosen for its log folder text: the share's own protocol first for a
// share name, this computer's file system for the rest and for a share only mounted.
#include "board_folder_opener.h"

#include "board_file.h"
#include "folder_log.h"
#include "path_resolver.h"
#include "share_connector.h"
#include "share_keyring.h"
#include "share_login_asker.h"
#include "share_logins.h"
#include "share_name.h"
#include "smb_board_folder.h"

#include <QLoggingCategory>
#include <QMutexLocker>
#include <QThread>

#include <atomic>
#include <cstring>
#include <future>
#include <utility>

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

const char *problemName(FolderProblem why)
{
    switch (why) {
    case FolderProblem::None:
        return "reached";
    case FolderProblem::ServerUnreachable:
        return "no server answers";
    case FolderProblem::LoginRefused:
        return "every login refused";
    case FolderProblem::LoginCancelled:
        return "the login box was cancelled";
    case FolderProblem::NoSuchShare:
        return "no such share";
    case FolderProblem::NoSuchFolder:
        return "no such folder";
    case FolderProblem::NotUsable:
        return "no usable share name";
    }
    return "?";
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

namespace {

// On the asker's thread: asks, and tells `answer` the first word for this server.
void askAndTell(platform::ShareLoginAsker &asker, const platform::ShareAddress &address,
                const std::shared_ptr<std::promise<LoginAnswer>> &answer)
{
    const QString key = address.serverKey();
    auto connections = std::make_shared<QList<QMetaObject::Connection>>();
    const auto finish = [answer, connections](LoginAnswer result) {
        if (connections->isEmpty())
            return; // told already
        for (const QMetaObject::Connection &connection : std::exchange(*connections, {}))
            QObject::disconnect(connection);
        answer->set_value(result);
    };
    const auto forThisServer = [finish, key](LoginAnswer result) {
        return [finish, key, result](const QString &server) {
            if (server == key)
                finish(result);
        };
    };
    using Asker = platform::ShareLoginAsker;
    *connections << QObject::connect(&asker, &Asker::loggedIn, &asker,
                                     forThisServer(LoginAnswer::LoggedIn))
                 << QObject::connect(&asker, &Asker::cancelled, &asker,
                                     forThisServer(LoginAnswer::Cancelled))
                 << QObject::connect(&asker, &Asker::failed, &asker,
                                     forThisServer(LoginAnswer::Failed))
                 << QObject::connect(&asker, &QObject::destroyed,
                                     [finish] { finish(LoginAnswer::Cancelled); });
    asker.ask(address);
}

} // namespace

LoginAsking askThroughEventLoop(platform::ShareLoginAsker &asker)
{
    // Read by the waiting workers: a question sent to an asker that is gone is never seen.
    auto alive = std::make_shared<std::atomic<bool>>(true);
    QObject::connect(&asker, &QObject::destroyed, [alive] { *alive = false; });
    platform::ShareLoginAsker *target = &asker;
    QThread *askerThread = asker.thread();
    return [target, alive, askerThread](const platform::ShareAddress &address) {
        if (!*alive || QThread::currentThread() == askerThread)
            return LoginAnswer::Cancelled;
        auto answer = std::make_shared<std::promise<LoginAnswer>>();
        std::future<LoginAnswer> told = answer->get_future();
        if (!QMetaObject::invokeMethod(
                target, [target, address, answer] { askAndTell(*target, address, answer); },
                Qt::QueuedConnection))
            return LoginAnswer::Cancelled;
        const auto giveUp = std::chrono::steady_clock::now() + LongestLoginWait;
        while (told.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready) {
            if (!*alive || std::chrono::steady_clock::now() > giveUp)
                return LoginAnswer::Cancelled;
        }
        try {
            return told.get();
        } catch (const std::future_error &) {
            // The asker went before the question reached it: its queued call was dropped.
            return LoginAnswer::Cancelled;
        }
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

bool boardFileIsIn(const BoardFolderOpener &folders, const QString &folderText)
{
    const OpenedFolder opened = folders.open(folderText);
    if (!opened.ok())
        return false;
    if (opened.through == OpenedFolder::Through::ThisComputer)
        return platform::isOrdinaryFile(boardFilePath(folderText));
    platform::EntryState state;
    return opened.folder->describe(opened.name, state) && state.isOrdinaryFile();
}

OpenedFolder BoardFolderOpener::openOnShare(const platform::ShareAddress &address,
                                            const QString &logFolderText) const
{
    platform::SmbFolderOptions folderOptions;
    folderOptions.timeoutMs = m_options.timeoutMs;
    OpenedFolder opened;
    opened.folder = platform::smbBoardFolder(address, m_logins, folderOptions);
    opened.name = BoardName;
    opened.through = OpenedFolder::Through::ShareProtocol;
    // A server this run has logged in to already: one look at the folder on the thread's
    // own connection; only a failure asks the whole chain again, to say why.
    const QString share = address.displayUrl();
    if (m_logins->credentialsFor(address.server)) {
        platform::EntryState folder;
        if (opened.folder->describe({}, folder) && folder.kind == platform::EntryState::Kind::Folder) {
            m_reasonsTold.reached(share);
            return opened;
        }
    }
    // One chain at a time: the library was seen to answer EINVAL to logins tried from
    // several threads at once, and one login box per server is enough.
    const QMutexLocker oneChain(&m_chainMutex);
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
    if (why == FolderProblem::None) {
        m_reasonsTold.reached(share);
        return opened;
    }
    // A user the library cannot log in may still have the share mounted.
    if (OpenedFolder mounted = openLocalBoard(boardFilePath(logFolderText)); mounted.ok())
        return mounted;
    if (m_reasonsTold.isNews(share, why))
        qCWarning(folderLog, "The share %s is not reached through its own protocol: %s (%s)",
                  qUtf8Printable(share), problemName(why), std::strerror(reached.systemError));
    return problem(why);
}

void BoardFolderOpener::ReasonsTold::reached(const QString &share)
{
    const QMutexLocker locker(&m_mutex);
    m_told.remove(share);
}

bool BoardFolderOpener::ReasonsTold::isNews(const QString &share, FolderProblem why)
{
    const QMutexLocker locker(&m_mutex);
    const auto last = m_told.constFind(share);
    if (last != m_told.cend() && *last == why)
        return false;
    m_told.insert(share, why);
    return true;
}

} // namespace board
