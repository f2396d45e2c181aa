// SPDX-License-Identifier: GPL-3.0-or-later
#include "fake_board_folder.h"

#include <cerrno>

namespace testing {
namespace {

using platform::EntryState;
using platform::FolderError;
using platform::FolderResult;
using Kind = platform::EntryState::Kind;

// Added to the clock's elapsed time to make each stamp: two seconds in, serverNowNs() gives
// 1'700'000'002'000'000'000.
constexpr qint64 ServerStartNs = 1'700'000'000'000'000'000;

FolderResult failed(FolderError error, int code)
{
    return {error, code};
}

// The part before the last slash: "a/b/c" gives "a/b", a bare "a" gives an empty string for the
// root, and "a/" gives "a", which list() relies on.
QString parentOf(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    return slash < 0 ? QString() : name.left(slash);
}

// An open file: it shares the node, not the name, so it keeps working after a rename and keeps the
// bytes alive once the entry is gone. It refers to the folder for stamps, so the folder must
// outlive it.
class FakeHandle final : public platform::FolderFileHandle
{
public:
    FakeHandle(std::shared_ptr<FakeBoardFolder::Node> node, const FakeBoardFolder &folder,
               bool inPlace)
        : m_node(std::move(node)), m_folder(folder), m_inPlace(inPlace)
    {
        // rename() and remove() refuse while this count is above zero; close() takes it back.
        ++m_node->openCount;
    }
    ~FakeHandle() override { static_cast<void>(close()); }
    qint64 read(char *data, qint64 max) override
    {
        // At or past the end this is 0, not an error. With 10 bytes and the offset at 8, a read of
        // 5 returns 2; at offset 12 the difference is -2 and is raised to 0.
        const qint64 n = std::max<qint64>(0, std::min(max, m_node->bytes.size() - m_offset));
        std::copy_n(m_node->bytes.constData() + m_offset, n, data);
        m_offset += n;
        return n;
    }
    FolderResult write(const char *data, qint64 size) override
    {
        QByteArray &bytes = m_node->bytes;
        // Writing beyond the end fills the gap with zeros: 4 bytes, offset 6 and 3 new bytes make
        // 9, with bytes 4 and 5 zero. A write inside the file keeps what follows it.
        if (bytes.size() < m_offset + size)
            bytes.resize(m_offset + size, '\0');
        std::copy_n(data, size, bytes.data() + m_offset);
        m_offset += size;
        // The stamp moves only with the clock, so two writes without an advance between them carry
        // the same one.
        m_node->stampNs = m_folder.serverNowNs();
        return {};
    }
    FolderResult seek(qint64 offset) override
    {
        // An offset past the end is accepted here; read() and write() deal with it.
        m_offset = offset;
        return {};
    }
    FolderResult resize(qint64 size) override
    {
        // Growing adds zeros; the offset stays where it was, even when the file is cut below it.
        m_node->bytes.resize(size, '\0');
        m_node->stampNs = m_folder.serverNowNs();
        return {};
    }
    FolderResult flush() override { return {}; }
    std::optional<EntryState> describe() override
    {
        EntryState state;
        state.kind = m_node->kind;
        state.size = m_node->bytes.size();
        state.modifiedNs = m_node->stampNs;
        state.number = m_node->number;
        state.links = m_node->links;
        state.readOnly = m_node->readOnly;
        return state;
    }
    FolderResult close() override
    {
        // The destructor closes again after an explicit close(). Without this guard the count
        // would drop twice and hide another handle that is still open.
        if (m_open) {
            m_open = false;
            --m_node->openCount;
            // Only the handle that took the lock gives it back; closing a reader of the same node
            // leaves it held.
            if (m_inPlace)
                m_node->lockedInPlace = false;
        }
        return {};
    }
    FolderResult lastResult() const override { return {}; }

private:
    std::shared_ptr<FakeBoardFolder::Node> m_node;
    const FakeBoardFolder &m_folder;
    bool m_inPlace;
    bool m_open = true;
    qint64 m_offset = 0;
};

} // namespace

FakeBoardFolder::FakeBoardFolder(const FakeClock &clock, QString root)
    : m_clock(clock), m_root(std::move(root))
{
}

qint64 FakeBoardFolder::serverNowNs() const
{
    return ServerStartNs + std::chrono::nanoseconds(m_clock.elapsed()).count();
}

// Puts a new node with a fresh number under the name, even if one was there. Handles on the
// earlier node keep its bytes, and openForWritingInPlace() can tell the two apart by number.
std::shared_ptr<FakeBoardFolder::Node> FakeBoardFolder::put(const QString &name, const QByteArray &bytes)
{
    auto node = std::make_shared<Node>();
    node->bytes = bytes;
    node->stampNs = serverNowNs();
    node->number = m_nextNumber++;
    m_entries[name] = node;
    return node;
}

void FakeBoardFolder::putFolder(const QString &name, qint64 stampNs)
{
    put(name, {})->kind = Kind::Folder;
    m_entries[name]->stampNs = stampNs;
}

void FakeBoardFolder::putFile(const QString &name, qint64 stampNs)
{
    put(name, {})->stampNs = stampNs;
}

void FakeBoardFolder::putFifo(const QString &name)
{
    put(name, {})->kind = Kind::Other;
}

std::shared_ptr<FakeBoardFolder::Node> FakeBoardFolder::node(const QString &name) const
{
    const auto it = m_entries.find(name);
    return it == m_entries.end() ? nullptr : it->second;
}

// A missing entry and an empty file both give empty bytes; node() tells them apart.
QByteArray FakeBoardFolder::bytes(const QString &name) const
{
    const auto found = node(name);
    return found ? found->bytes : QByteArray();
}

QStringList FakeBoardFolder::names() const
{
    QStringList all;
    for (const auto &entry : m_entries)
        all << entry.first;
    return all;
}

// Changes the bytes in the same node, so the number stays and open handles see the new content.
// The entry must exist.
void FakeBoardFolder::rewrite(const QString &name, const QByteArray &bytes)
{
    const auto found = node(name);
    found->bytes = bytes;
    found->stampNs = serverNowNs();
}

void FakeBoardFolder::call(const char *what, const QString &name)
{
    // Runs ahead of the operation's own checks, so a hook that changes entries here affects the
    // outcome of that very call.
    if (before)
        before(what, name);
}

bool FakeBoardFolder::parentThere(const QString &name) const
{
    const QString parent = parentOf(name);
    // The root has no node of its own, so it counts as present without a lookup.
    if (parent.isEmpty())
        return true;
    const auto found = node(parent);
    return found && found->kind == Kind::Folder;
}

void FakeBoardFolder::touchParent(const QString &name)
{
    if (const auto parent = node(parentOf(name)))
        parent->stampNs = serverNowNs();
}

QString FakeBoardFolder::location(const QString &name) const
{
    return name.isEmpty() ? m_root : m_root + u'/' + name;
}

FolderResult FakeBoardFolder::describe(const QString &name, EntryState &state)
{
    call("describe", name);
    if (name.isEmpty()) {
        state = {};
        state.kind = Kind::Folder;
        return {};
    }
    const auto found = node(name);
    if (!found)
        return failed(FolderError::Missing, ENOENT);
    // A short-lived handle fills in the state from the node; it counts as open only until this
    // function returns.
    FakeHandle look(found, *this, false);
    state = *look.describe();
    return {};
}

FolderResult FakeBoardFolder::openForReading(const QString &name, qint64 offset,
                                             std::unique_ptr<platform::FolderFileHandle> &file)
{
    call("openForReading", name);
    const auto found = node(name);
    if (!found)
        return failed(FolderError::Missing, ENOENT);
    if (found->kind != Kind::File)
        return failed(FolderError::NotOrdinary, 0);
    file = std::make_unique<FakeHandle>(found, *this, false);
    static_cast<void>(file->seek(offset));
    return {};
}

FolderResult FakeBoardFolder::createNew(const QString &name,
                                        std::unique_ptr<platform::FolderFileHandle> &file,
                                        const EntryState *)
{
    call("createNew", name);
    if (!parentThere(name))
        return failed(FolderError::Missing, ENOENT);
    // Checked before takesNewEntries, so a name already there reports Exists even when new entries
    // are refused.
    if (node(name))
        return failed(FolderError::Exists, EEXIST);
    if (!takesNewEntries)
        return failed(FolderError::NoPermission, EACCES);
    file = std::make_unique<FakeHandle>(put(name, {}), *this, false);
    touchParent(name);
    return {};
}

FolderResult FakeBoardFolder::appendCopy(platform::FolderFileHandle &to, const QString &source,
                                         qint64 offset, qint64 length, qint64 &copied)
{
    call("appendCopy", source);
    // Counts attempts: it rises before the base class does the copying, whether or not that
    // succeeds.
    ++serverCopies;
    return BoardFolder::appendCopy(to, source, offset, length, copied);
}

FolderResult FakeBoardFolder::rename(const QString &from, const QString &to, Replacing replacing)
{
    call("rename", from);
    for (auto it = failingRenames.cbegin(); it != failingRenames.cend(); ++it) {
        const QString &key = it.key();
        if (key.endsWith(u'*') ? from.startsWith(key.chopped(1)) : from == key)
            return it.value();
    }
    const auto source = node(from);
    if (!source)
        return failed(FolderError::Missing, ENOENT);
    if (const auto target = node(to)) {
        if (replacing == Replacing::No || target->kind == Kind::Folder)
            return failed(FolderError::Exists, EEXIST);
        if (target->openCount > 0)
            return failed(FolderError::HeldOpen, EBUSY);
    }
    // An open file cannot be moved, while a folder's own count does not stop it.
    if (source->openCount > 0 && source->kind == Kind::File)
        return failed(FolderError::HeldOpen, EBUSY);
    std::map<QString, std::shared_ptr<Node>> moved;
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        // The slash keeps neighbours out: moving "a" to "b" takes "a/x" to "b/x" but leaves "ab".
        // Entries are gathered first and inserted after the loop, so it never meets a name it has
        // just moved.
        if (it->first == from || it->first.startsWith(from + u'/')) {
            moved[to + it->first.mid(from.size())] = it->second;
            it = m_entries.erase(it);
        } else {
            ++it;
        }
    }
    // A replaced target loses its entry here; moved nodes keep their number, bytes and stamp.
    for (auto &[name, node] : moved)
        m_entries[name] = node;
    touchParent(from);
    touchParent(to);
    return {};
}

FolderResult FakeBoardFolder::remove(const QString &name)
{
    call("remove", name);
    const auto found = node(name);
    if (!found)
        return failed(FolderError::Missing, ENOENT);
    if (found->openCount > 0)
        return failed(FolderError::HeldOpen, EBUSY);
    m_entries.erase(name);
    touchParent(name);
    return {};
}

FolderResult FakeBoardFolder::makeFolder(const QString &name)
{
    call("makeFolder", name);
    if (node(name))
        return failed(FolderError::Exists, EEXIST);
    if (!takesNewEntries)
        return failed(FolderError::NoPermission, EACCES);
    putFolder(name, serverNowNs());
    return {};
}

FolderResult FakeBoardFolder::removeFolder(const QString &name)
{
    call("removeFolder", name);
    if (!node(name))
        return failed(FolderError::Missing, ENOENT);
    QStringList inside;
    // The added slash asks for the direct children. The folder was just found, so this cannot
    // fail, and list() does not run the hook, which sees only "removeFolder".
    static_cast<void>(list(name + u'/', inside));
    if (!inside.isEmpty())
        return failed(FolderError::NotEmpty, ENOTEMPTY);
    m_entries.erase(name);
    return {};
}

FolderResult FakeBoardFolder::list(const QString &prefix, QStringList &names)
{
    names.clear();
    const QString folder = parentOf(prefix);
    if (!folder.isEmpty() && !node(folder))
        return failed(FolderError::Missing, ENOENT);
    for (const auto &entry : m_entries) {
        // The prefix is a folder plus the start of a name: "jobs/a" gives "jobs/a1" but not
        // "jobs/a1/x", whose parent differs. Names come back with their full path.
        if (parentOf(entry.first) == folder && entry.first.startsWith(prefix))
            names << entry.first;
    }
    return {};
}

FolderResult FakeBoardFolder::checkWritable(const QString &name)
{
    call("checkWritable", name);
    const auto found = node(name);
    if (!found)
        return failed(FolderError::Missing, ENOENT);
    return found->readOnly ? failed(FolderError::NoPermission, EACCES) : FolderResult{};
}

FolderResult FakeBoardFolder::openForWritingInPlace(const QString &name, const EntryState &expected,
                                                    std::unique_ptr<platform::FolderFileHandle> &file)
{
    call("openForWritingInPlace", name);
    if (!grantsFileLock)
        return failed(FolderError::NotAvailable, ENOTSUP);
    const auto found = node(name);
    if (!found)
        return failed(FolderError::Missing, ENOENT);
    if (found->kind != Kind::File || found->links != 1)
        return failed(FolderError::NotOrdinary, 0);
    // Another node has taken the name since the caller described it. Changed bytes or stamps in
    // the same node do not count.
    if (found->number != expected.number)
        return failed(FolderError::Changed, 0);
    if (found->readOnly)
        return failed(FolderError::NoPermission, EACCES);
    if (found->lockedInPlace)
        return failed(FolderError::HeldOpen, EAGAIN);
    // Held until this handle closes, explicitly or by destruction; meanwhile a second in-place
    // open gets HeldOpen.
    found->lockedInPlace = true;
    file = std::make_unique<FakeHandle>(found, *this, true);
    return {};
}

} // namespace testing
