// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the posts of a board file lie, so that the view can be given a few of them at a
// time and a window that follows the file reads only what changed.
//
// A post begins at a start marker line ("<TABLE WIDTH=100%>" alone on its line, the line
// ending in CR LF, CR or LF) inside the post area, and ends where the next one begins or
// where the post area ends: at the first end marker line ("</BODY>") after the first start
// marker, or at the file's end when there is none. Nothing else is looked at, so hand-edited
// posts are byte ranges like any other. A file without a start marker has no posts.
//
// Post starts are kept oldest first and counted back from the file's end: posts put on
// top leave the older posts' distance to the end as it was, so the index only grows at its
// end, and the numbers of the older posts (from the oldest, 0) never change.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace platform {
class BoardFolder;
} // namespace platform

namespace board {

// The board file as its folder holds it: every read of the board goes through the folder
// (board_folder.h), the kind of which is chosen where the board's path is resolved.
struct BoardFile
{
    std::shared_ptr<platform::BoardFolder> folder;
    QString name;
    // The file at `realPath` on this computer's file system (see resolvePath).
    [[nodiscard]] static BoardFile local(const QString &realPath);
};

// Offsets in a file, in rising order, in 4 bytes each: a board of a million posts has a
// million of them. The high part is kept once for each run of offsets that shares it.
class FileOffsets
{
public:
    qsizetype size() const { return qsizetype(m_low.size()); }
    bool empty() const { return m_low.empty(); }
    qint64 operator[](qsizetype n) const
    {
        const auto high = std::upper_bound(m_highStarts.begin(), m_highStarts.end(), n)
                          - m_highStarts.begin();
        return (qint64(high) << 32) | m_low[size_t(n)];
    }
    qint64 front() const { return (*this)[0]; }
    qint64 back() const { return (*this)[size() - 1]; }
    // `offset` is not below the last one.
    void push_back(qint64 offset)
    {
        while (quint64(offset >> 32) > m_highStarts.size())
            m_highStarts.push_back(size());
        m_low.push_back(quint32(offset));
    }
    void reserve(qsizetype n) { m_low.reserve(size_t(n)); }
    void release()
    {
        std::vector<quint32>().swap(m_low);
        m_highStarts.clear();
    }
    std::vector<qint64> values() const
    {
        std::vector<qint64> all;
        all.reserve(m_low.size());
        for (qsizetype n = 0; n < size(); ++n)
            all.push_back((*this)[n]);
        return all;
    }
    bool operator==(const FileOffsets &) const = default;

private:
    std::vector<quint32> m_low;
    // Where the offsets of high part k + 1 begin.
    std::vector<qsizetype> m_highStarts;
};

struct BoardIndex
{
    qint64 fileSize = 0;
    // Offsets of the posts' starts, oldest first, as fileSize - offset.
    FileOffsets postFromEnd;
    // Where the post area ends (the end marker line), as fileSize - offset; 0 at the
    // file's end.
    qint64 areaEndFromEnd = 0;
    // The newest post's length and a fingerprint of its bytes.
    qint64 newestLength = 0;
    QByteArray newestPrint;
    // A fingerprint of the file's last tailLength bytes (TailLength at most): those after
    // the newest post, which posts put on top do not move.
    qint64 tailLength = 0;
    QByteArray tailPrint;
    // Whether the file ended like a whole board (the end marker and the document's end):
    // a share's client that reads short shows a file that does not.
    bool endsWhole = false;

    qsizetype postCount() const { return qsizetype(postFromEnd.size()); }
    // Post `n` counted from the oldest (0).
    qint64 postStart(qsizetype n) const { return fileSize - postFromEnd[n]; }
    qint64 postEnd(qsizetype n) const
    {
        return n == 0 ? areaEnd() : postStart(n - 1);
    }
    qint64 areaEnd() const { return fileSize - areaEndFromEnd; }
    // Where the newest post begins; the area's end without posts.
    qint64 headEnd() const { return postFromEnd.empty() ? areaEnd() : postStart(postCount() - 1); }
};

inline constexpr qint64 TailLength = 4096;
// Up to this size the fingerprint of a board without posts is of the whole file.
inline constexpr qint64 PostlessPrintLimit = 32 << 20;

// One open of a board file, read from its top on: its length is asked of the server at the
// open, and each result is nothing when the file did not read whole (a share's client that
// still holds an older length stops short) or its length changed meanwhile.
class BoardReader
{
public:
    // Nothing when the file cannot be opened, or is a link out of its folder (board_folder.h).
    [[nodiscard]] static std::optional<BoardReader> open(const BoardFile &board);
    BoardReader(BoardReader &&) noexcept;
    BoardReader &operator=(BoardReader &&) noexcept;
    ~BoardReader();

    qint64 size() const;
    // The whole file, for a board small enough to hold.
    [[nodiscard]] std::optional<QByteArray> readWhole();
    // The file's top up to the start of the post `newer` posts below the newest; nothing
    // when the post area ends before it. Reads from the top, before index().
    [[nodiscard]] std::optional<QByteArray> readHead(qsizetype newer);
    // Reads on to the end marker (from where readHead stopped), then the newest post and
    // the last bytes, and gives the index.
    [[nodiscard]] std::optional<BoardIndex> index();
    // The bytes [from, to).
    [[nodiscard]] std::optional<QByteArray> readRange(qint64 from, qint64 to);
    // Whatever the file gives from its top, however short.
    [[nodiscard]] QByteArray readWhatIsThere();

private:
    struct State;
    explicit BoardReader(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

// Reads the board in one streaming pass up to its end marker, and its last bytes
// (BoardReader::index()). The forms with a path read the file at `realPath` (tests and
// benchmarks).
[[nodiscard]] std::optional<BoardIndex> buildBoardIndex(const BoardFile &board);
[[nodiscard]] std::optional<BoardIndex> buildBoardIndex(const QString &realPath);

// The index of `bytes` as a whole file (tests, and small pieces already in memory).
[[nodiscard]] BoardIndex indexOfBytes(QByteArrayView bytes);

struct IndexUpdate
{
    enum class Outcome {
        Unchanged,
        // Whole posts came on top; `index` has them and `newPosts` holds their bytes,
        // newest first.
        Added,
        // The head or the tail is not what the index knew (edited, replaced, shortened):
        // only a whole read tells the board now.
        HeadChanged,
        // The file could not be read, or not whole: look again later.
        Failed,
    };
    Outcome outcome = Outcome::Failed;
    BoardIndex index;
    QList<QByteArray> newPosts;
    qint64 bytesRead = 0;
};

// Reads the file from its top only as far as the newest post that `known` knows, plus its
// last bytes, and tells how the file changed since `known`.
[[nodiscard]] IndexUpdate updateBoardIndex(const BoardIndex &known, const BoardFile &board);
[[nodiscard]] IndexUpdate updateBoardIndex(const BoardIndex &known, const QString &realPath);

// The bytes [from, to) of the file; nothing when they cannot all be read.
[[nodiscard]] std::optional<QByteArray> readBoardRange(const BoardFile &board, qint64 from,
                                                       qint64 to);
[[nodiscard]] std::optional<QByteArray> readBoardRange(const QString &realPath, qint64 from,
                                                       qint64 to);

// Where a post lies outside the posts: in the header, or in the footer.
inline constexpr qsizetype BeforePosts = -1;
inline constexpr qsizetype AfterPosts = -2;

} // namespace board
