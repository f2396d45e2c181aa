// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The board file BBS.htm: its format, and the streaming rewrite that puts a new post on
// top of the old ones.
//
// Code page 932 text, no byte-order mark, no charset declaration. Every line written
// ends in CR LF, the last one too. On reading, a line ends at CR LF, at CR alone or at
// LF alone (a board whose line ends some tool converted keeps its posts); the line end
// is not part of the line.
//
//   <HTML>                       header
//   <BODY>
//   <TABLE WIDTH=100%>           start marker: the first one begins the post area
//   <TR>
//   <TD width=25%>               picture cell, only for a non-empty picture value
//   <IMG SRC=picture>
//   </TD>
//   <TD width=75%>
//   <FONT COLOR=colour>name</FONT> >message
//   </TD>
//   </TR>
//   </TABLE>
//   <HR>
//   ...older posts, newest first...
//   </BODY>                      end marker: the first one after the start marker
//   </HTML>
//
// Lines are compared whole, exactly and case-sensitively. The post area runs from the
// first start marker (included) to the first end marker after it (excluded); nothing
// inside it is looked at, and it is copied as the bytes that were read, only the line
// ends made CR LF, so old posts never change. Lines before the post area and from the
// end marker on are replaced by the header and footer. A start marker with no end marker
// after it is a damaged board, which is left alone. No start marker at all (an empty file
// included) is an empty board.
//
// The values put into a post are made inert: name and message are HTML-escaped; colour
// and picture stand unquoted, so every character that could end or leave an unquoted
// attribute becomes a numeric character reference; CR and LF become references wherever
// they occur, so a value never splits its line; characters code page 932 lacks become
// references too.

#include "line_reader.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace board {

inline constexpr char LineEnd[] = "\r\n";
inline constexpr char Header[] = "<HTML>\r\n<BODY>\r\n";
inline constexpr char Footer[] = "</BODY>\r\n</HTML>\r\n";
inline constexpr char StartMarker[] = "<TABLE WIDTH=100%>";
inline constexpr char EndMarker[] = "</BODY>";
inline constexpr char DocumentEnd[] = "</HTML>";
inline constexpr char RowStart[] = "<TR>";
inline constexpr char PictureCellStart[] = "<TD width=25%>";
inline constexpr char PictureStart[] = "<IMG SRC=";
inline constexpr char PictureEnd[] = ">";
inline constexpr char TextCellStart[] = "<TD width=75%>";
inline constexpr char NameStart[] = "<FONT COLOR=";
inline constexpr char NameColourEnd[] = ">";
inline constexpr char NameEnd[] = "</FONT>";
inline constexpr char MessageStart[] = " >";
inline constexpr char CellEnd[] = "</TD>";
inline constexpr char RowEnd[] = "</TR>";
inline constexpr char TableEnd[] = "</TABLE>";
inline constexpr char Rule[] = "<HR>";

// The lock beside the board file through which posters take turns: a directory (see
// platform/directory_lock.h).
inline constexpr char LockName[] = "BBS.htm.lock";

struct PostValues
{
    QString picture;
    QString colour;
    QString name;
    QString message;
};

// For text between tags.
QString escapeText(const QString &text);
// For an unquoted attribute value.
QString escapeAttribute(const QString &value);

// The header and the lines of the new post, CR LF after each.
QByteArray headerAndNewPost(const PostValues &values);

// When `now` is the board `shown` with whole posts added at the top and nothing else
// changed (the header as every post writes it, then the new posts, then every byte of the
// old post area and footer), the new posts' bytes. Nothing for any other change, an
// unchanged board included.
[[nodiscard]] std::optional<QByteArray> postsAddedOnTop(QByteArrayView shown, QByteArrayView now);

// Whether `bytes` can be a whole board file as read: empty (an empty board), or ending in
// the end marker and the document's end, blanks and line ends allowed between and after
// them. A read that a network client cut short at a stale length ends inside the post
// area instead.
[[nodiscard]] bool endsLikeWholeBoard(QByteArrayView bytes);

// Who posted and what, as a reader sees it.
struct PostText
{
    QString name;
    QString message;
};

// The name and the message of one post's bytes (from its start marker on), as plain text:
// from its text line ("<FONT COLOR=colour>name</FONT> >message"), tags left out and the
// character references this program writes (&amp; &lt; &gt; &quot; and numeric ones) made
// characters again; any other reference stays as written. Nothing when the post has no
// such line (a post that another program wrote in its own way).
[[nodiscard]] std::optional<PostText> postTextOf(QByteArrayView post);

enum class BoardWrite {
    Written,
    NoEndMarker,
    ReadFailed,
    WriteFailed,
};

// Streams the new board into `newBoard`: header and new post, the old board's post area,
// footer. `Writer` has write(const char *, qsizetype) and write(const QByteArray &).
// `postsFound`, when given, tells whether the old board had a post area.
template <typename Writer>
BoardWrite writeBoard(platform::LineReader &oldBoard, Writer &newBoard,
                      const QByteArray &headerAndPost, bool *postsFound = nullptr)
{
    using platform::LineReader;

    class WriterSink final : public LineReader::Sink
    {
    public:
        explicit WriterSink(Writer &writer) : m_writer(writer) { }
        bool write(const char *data, qsizetype size) override { return m_writer.write(data, size); }

    private:
        Writer &m_writer;
    };

    if (!newBoard.write(headerAndPost))
        return BoardWrite::WriteFailed;
    LineReader::Status status;
    while ((status = oldBoard.next()) == LineReader::Status::Line) {
        const LineReader::Line &line = oldBoard.line();
        if (line.isWhole() && line.bytes == QByteArrayView(StartMarker))
            break;
    }
    if (status == LineReader::Status::ReadFailed)
        return BoardWrite::ReadFailed;
    if (postsFound)
        *postsFound = status == LineReader::Status::Line;
    if (status == LineReader::Status::Line) {
        WriterSink sink(newBoard);
        const bool written = sink.write(StartMarker, sizeof StartMarker - 1)
                             && sink.write(LineEnd, sizeof LineEnd - 1);
        if (!written)
            return BoardWrite::WriteFailed;
        switch (oldBoard.copyLinesUntil(QByteArrayView(EndMarker), sink)) {
        case LineReader::CopyResult::StopLineFound:
            break;
        case LineReader::CopyResult::EndOfFile:
            return BoardWrite::NoEndMarker;
        case LineReader::CopyResult::ReadFailed:
            return BoardWrite::ReadFailed;
        case LineReader::CopyResult::SinkFailed:
            return BoardWrite::WriteFailed;
        }
    }
    return newBoard.write(Footer, sizeof Footer - 1) ? BoardWrite::Written
                                                     : BoardWrite::WriteFailed;
}

} // namespace board
