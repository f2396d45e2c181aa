// SPDX-License-Identifier: GPL-3.0-or-later
#include "board_index.h"

#include "board_format.h"
#include "board_folder.h"

#include <QCryptographicHash>
#include <QFileInfo>

#include <algorithm>

namespace board {
namespace {

const QByteArrayView Start(StartMarker);
const QByteArrayView End(EndMarker);
// Small pieces: the memory of bigger ones stays with the reading thread afterwards.
constexpr qint64 ReadPiece = 256 << 10;

using platform::EntryState;
using platform::FolderFileHandle;

// The board open for reading, and how it stood when it was opened.
struct OpenBoard
{
    std::unique_ptr<FolderFileHandle> handle;
    QString name; // the file's own name in the folder, a link followed
    EntryState state;
    qint64 size() const { return state.size; }
};

// Never through a link that leads out of the board's folder (board_folder.h). Its length
// is asked of the server once it is open, so that a share's client reads up to it.
std::optional<OpenBoard> openBoard(const BoardFile &board)
{
    OpenBoard open;
    if (!board.folder || !board.folder->resolveName(board.name, open.name)
        || !board.folder->openForReading(open.name, 0, open.handle))
        return std::nullopt;
    const std::optional<EntryState> state = open.handle->describe();
    if (!state)
        return std::nullopt;
    open.state = *state;
    return open;
}

// Whether the folder still holds the file that was opened, at the length it had: one that
// another workstation replaced or cut meanwhile was not read whole.
bool unchanged(const BoardFile &board, const OpenBoard &open)
{
    EntryState now;
    return board.folder->describe(open.name, now) && now.size == open.size()
           && now.isSameFile(open.state);
}

bool isLineEnd(char c)
{
    return c == '\r' || c == '\n';
}

QByteArray fingerprint(QByteArrayView bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Finds the markers of a file handed over in consecutive pieces. A marker counts only as a
// whole line; candidates too near a piece's end to tell wait for the next piece.
class MarkerScanner
{
public:
    // Returns false once the end marker is found: nothing after it matters.
    bool feed(QByteArrayView piece, bool last)
    {
        m_buffer.append(piece.data(), piece.size());
        const QByteArrayView view(m_buffer);
        const qsizetype limit =
            last ? view.size() : std::max<qsizetype>(0, view.size() - Start.size());
        auto findValid = [&](QByteArrayView marker, qsizetype from) -> qsizetype {
            for (qsizetype p = view.indexOf(marker, from); p >= 0 && p < limit;
                 p = view.indexOf(marker, p + 1)) {
                const char before = p == 0 ? m_before : view[p - 1];
                if (!isLineEnd(before))
                    continue;
                const qsizetype after = p + marker.size();
                if (after < view.size() ? isLineEnd(view[after]) : last)
                    return p;
            }
            return -1;
        };
        std::vector<qsizetype> found;
        for (qsizetype p = findValid(Start, 0); p >= 0; p = findValid(Start, p + 1))
            found.push_back(p);
        if (!starts.empty() || !found.empty()) {
            const qsizetype endFrom = starts.empty() ? found.front() + 1 : 0;
            const qsizetype endAt = findValid(End, endFrom);
            for (qsizetype p : found) {
                if (endAt >= 0 && p > endAt)
                    break;
                starts.push_back(m_base + p);
            }
            if (endAt >= 0) {
                end = m_base + endAt;
                return false;
            }
        }
        if (limit > 0) {
            m_before = view[limit - 1];
            m_buffer.remove(0, limit);
            m_base += limit;
        }
        return true;
    }

    FileOffsets starts; // file order
    std::optional<qint64> end;

private:
    QByteArray m_buffer;
    qint64 m_base = 0;
    char m_before = '\n'; // the file's start counts as a line's start
};

// The length of the tail that an index of a file of `size` bytes keeps a fingerprint of.
qint64 tailLengthOf(const MarkerScanner &scanner, qint64 size, qint64 newestLength)
{
    // A board without posts is shown whole: the fingerprint covers all of it, so that a
    // look at an unchanged one tells it unchanged (and the page is not made again).
    if (scanner.starts.empty())
        return size <= PostlessPrintLimit ? size : std::min(TailLength, size);
    return std::min(TailLength, size - scanner.starts.front() - newestLength);
}

BoardIndex indexFrom(MarkerScanner &scanner, qint64 size, QByteArrayView newestPost,
                     QByteArrayView tail)
{
    BoardIndex index;
    index.fileSize = size;
    index.postFromEnd.reserve(scanner.starts.size());
    for (qsizetype n = scanner.starts.size() - 1; n >= 0; --n)
        index.postFromEnd.push_back(size - scanner.starts[n]);
    scanner.starts.release();
    index.areaEndFromEnd = scanner.end ? size - *scanner.end : 0;
    index.newestLength = newestPost.size();
    index.newestPrint = fingerprint(newestPost);
    index.tailLength = tail.size();
    index.endsWhole = endsLikeWholeBoard(tail);
    index.tailPrint = fingerprint(tail);
    return index;
}

std::optional<QByteArray> readAt(FolderFileHandle &file, qint64 from, qint64 length)
{
    if (length <= 0)
        return QByteArray();
    if (!file.seek(from))
        return std::nullopt;
    QByteArray bytes(length, Qt::Uninitialized);
    qint64 got = 0;
    while (got < length) {
        const qint64 read = file.read(bytes.data() + got, length - got);
        if (read <= 0)
            return std::nullopt; // cut short, or gone meanwhile
        got += read;
    }
    return bytes;
}

std::optional<QByteArray> tailOf(FolderFileHandle &file, qint64 size, qint64 length)
{
    return readAt(file, size - length, length);
}

} // namespace

BoardIndex indexOfBytes(QByteArrayView bytes)
{
    MarkerScanner scanner;
    scanner.feed(bytes, true);
    QByteArrayView newest;
    if (!scanner.starts.empty()) {
        const qint64 from = scanner.starts.front();
        const qint64 to = scanner.starts.size() > 1 ? scanner.starts[1]
                          : scanner.end            ? *scanner.end
                                                   : bytes.size();
        newest = bytes.sliced(from, to - from);
    }
    const qint64 tail = tailLengthOf(scanner, bytes.size(), newest.size());
    return indexFrom(scanner, bytes.size(), newest, bytes.last(tail));
}

struct BoardReader::State
{
    BoardFile board;
    OpenBoard open;
    FolderFileHandle &file() { return *open.handle; }
    qint64 size = 0;
    MarkerScanner scanner;
    // How far the scan has read, and whether it is over (the end marker found).
    qint64 scanned = 0;
    bool scanOver = false;

    bool unchanged() const { return board::unchanged(board, open); }
    // Feeds the scanner the next piece; false when it could not be read.
    bool scanPiece(qint64 piece, QByteArray *keep)
    {
        const qint64 want = std::min(piece, size - scanned);
        const std::optional<QByteArray> bytes = readAt(file(), scanned, want);
        if (!bytes)
            return false;
        scanned += want;
        if (keep)
            keep->append(*bytes);
        scanOver = !scanner.feed(*bytes, scanned >= size) || scanned >= size;
        return true;
    }
};

BoardReader::BoardReader(std::unique_ptr<State> state) : m_state(std::move(state)) {}
BoardReader::BoardReader(BoardReader &&) noexcept = default;
BoardReader &BoardReader::operator=(BoardReader &&) noexcept = default;
BoardReader::~BoardReader() = default;

std::optional<BoardReader> BoardReader::open(const BoardFile &board)
{
    std::optional<OpenBoard> open = openBoard(board);
    if (!open)
        return std::nullopt;
    auto state = std::make_unique<State>();
    state->board = board;
    state->size = open->size();
    state->open = std::move(*open);
    return BoardReader(std::move(state));
}

qint64 BoardReader::size() const
{
    return m_state->size;
}

std::optional<QByteArray> BoardReader::readWhole()
{
    std::optional<QByteArray> bytes = readAt(m_state->file(), 0, m_state->size);
    if (!bytes || !m_state->unchanged())
        return std::nullopt;
    return bytes;
}

std::optional<QByteArray> BoardReader::readHead(qsizetype newer)
{
    constexpr qint64 HeadPiece = 64 << 10;
    State &s = *m_state;
    QByteArray head;
    while (qsizetype(s.scanner.starts.size()) <= newer) {
        if (s.scanOver || !s.scanPiece(HeadPiece, &head))
            return std::nullopt;
    }
    head.truncate(s.scanner.starts[newer]);
    return head;
}

std::optional<BoardIndex> BoardReader::index()
{
    State &s = *m_state;
    while (!s.scanOver) {
        if (!s.scanPiece(ReadPiece, nullptr))
            return std::nullopt;
    }
    QByteArray newest;
    if (!s.scanner.starts.empty()) {
        const qint64 from = s.scanner.starts.front();
        const qint64 to = s.scanner.starts.size() > 1 ? s.scanner.starts[1]
                          : s.scanner.end            ? *s.scanner.end
                                                     : s.size;
        const std::optional<QByteArray> bytes = readAt(s.file(), from, to - from);
        if (!bytes)
            return std::nullopt;
        newest = *bytes;
    }
    const std::optional<QByteArray> tail =
        tailOf(s.file(), s.size, tailLengthOf(s.scanner, s.size, newest.size()));
    if (!tail || !s.unchanged())
        return std::nullopt;
    return indexFrom(s.scanner, s.size, newest, *tail);
}

std::optional<QByteArray> BoardReader::readRange(qint64 from, qint64 to)
{
    return readAt(m_state->file(), from, to - from);
}

QByteArray BoardReader::readWhatIsThere()
{
    FolderFileHandle &file = m_state->file();
    QByteArray bytes(m_state->size, Qt::Uninitialized);
    qint64 got = 0;
    if (file.seek(0)) {
        for (qint64 read = 1; read > 0 && got < bytes.size(); got += read)
            read = std::max<qint64>(0, file.read(bytes.data() + got, bytes.size() - got));
    }
    bytes.truncate(got);
    return bytes;
}

BoardFile BoardFile::local(const QString &realPath)
{
    const QFileInfo path(realPath);
    return {platform::localBoardFolder(path.absolutePath()), path.fileName()};
}

std::optional<BoardIndex> buildBoardIndex(const BoardFile &board)
{
    std::optional<BoardReader> reader = BoardReader::open(board);
    return reader ? reader->index() : std::nullopt;
}

std::optional<BoardIndex> buildBoardIndex(const QString &realPath)
{
    return buildBoardIndex(BoardFile::local(realPath));
}

namespace {

// A board that had no posts, looked at again: its fingerprint is of the whole file (of its
// end only beyond the size shown whole, where a notice stands in for it and only posts,
// which change the size, matter).
IndexUpdate lookAtPostless(const BoardIndex &known, const BoardFile &board, OpenBoard &open)
{
    IndexUpdate update;
    update.outcome = IndexUpdate::Outcome::HeadChanged;
    const std::optional<QByteArray> tail = tailOf(*open.handle, open.size(), known.tailLength);
    if (!tail || !unchanged(board, open)) {
        update.outcome = IndexUpdate::Outcome::Failed;
        return update;
    }
    update.bytesRead = tail->size();
    if (known.endsWhole && !endsLikeWholeBoard(*tail))
        update.outcome = IndexUpdate::Outcome::Failed;
    else if (fingerprint(*tail) == known.tailPrint)
        update.outcome = IndexUpdate::Outcome::Unchanged;
    return update;
}

// `head` is the file's top up to the end of the newest known post, found at `knownAt`:
// the posts above it went on top. Fills `update` with them.
void takeNewPosts(IndexUpdate &update, const BoardIndex &known, const QByteArray &head,
                  qint64 knownAt, qint64 size)
{
    // Only the top can have changed: its posts are all start markers before the known one.
    MarkerScanner scanner;
    scanner.feed(head, true);
    if (scanner.end)
        return;
    std::vector<qint64> starts = scanner.starts.values();
    const auto knownStart = std::find(starts.begin(), starts.end(), knownAt);
    if (knownStart == starts.end())
        return;
    starts.erase(knownStart + 1, starts.end());
    update.index = known;
    update.index.fileSize = size;
    const qsizetype added = qsizetype(starts.size()) - 1;
    if (added == 0) {
        // Rewritten with the same posts: the header may have changed, nothing else.
        if (size == known.fileSize)
            update.outcome = IndexUpdate::Outcome::Unchanged;
        return;
    }
    update.index.postFromEnd.reserve(update.index.postCount() + added);
    for (qsizetype i = added - 1; i >= 0; --i) {
        const qint64 from = starts[size_t(i)];
        update.index.postFromEnd.push_back(size - from);
        update.newPosts.prepend(head.sliced(from, starts[size_t(i) + 1] - from));
    }
    const QByteArray &newest = update.newPosts.front();
    update.index.newestLength = newest.size();
    update.index.newestPrint = fingerprint(newest);
    update.outcome = IndexUpdate::Outcome::Added;
}

} // namespace

IndexUpdate updateBoardIndex(const BoardIndex &known, const BoardFile &board)
{
    IndexUpdate update;
    std::optional<OpenBoard> open = openBoard(board);
    if (!open)
        return update;
    const qint64 size = open->size();
    update.outcome = IndexUpdate::Outcome::HeadChanged;
    const qint64 grown = size - known.fileSize;
    if (grown < 0 || (known.postFromEnd.empty() && grown != 0))
        return update;
    if (known.postFromEnd.empty())
        return lookAtPostless(known, board, *open);
    // The newest known post, where it stands when only posts came on top.
    const qint64 knownAt = known.headEnd() + grown;
    const std::optional<QByteArray> head = readAt(*open->handle, 0, knownAt + known.newestLength);
    const std::optional<QByteArray> tail = tailOf(*open->handle, size, known.tailLength);
    // A board that ended whole and now does not was read short: it is read again later.
    if (!head || !tail || !unchanged(board, *open)
        || (known.endsWhole && !endsLikeWholeBoard(*tail))) {
        update.outcome = IndexUpdate::Outcome::Failed;
        return update;
    }
    update.bytesRead = head->size() + tail->size();
    if (fingerprint(*tail) == known.tailPrint
        && fingerprint(QByteArrayView(*head).sliced(knownAt)) == known.newestPrint)
        takeNewPosts(update, known, *head, knownAt, size);
    return update;
}

IndexUpdate updateBoardIndex(const BoardIndex &known, const QString &realPath)
{
    return updateBoardIndex(known, BoardFile::local(realPath));
}

std::optional<QByteArray> readBoardRange(const BoardFile &board, qint64 from, qint64 to)
{
    std::optional<OpenBoard> open = openBoard(board);
    if (!open)
        return std::nullopt;
    return readAt(*open->handle, from, to - from);
}

std::optional<QByteArray> readBoardRange(const QString &realPath, qint64 from, qint64 to)
{
    return readBoardRange(BoardFile::local(realPath), from, to);
}

} // namespace board
