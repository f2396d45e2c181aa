// SPDX-License-Identifier: GPL-3.0-or-later
// A workstation that posts without the lock, for the tests and benchmarks of posting beside
// it: it reads the board line by line up to the end of its post area, then opens the board
// for output, which empties it, and writes the header, its post, the kept lines and the
// footer again in place. No lock, no temporary file; the unsafe writer that an older
// program on another workstation may be.
//
//   inplace_writer BOARD PREFIX COUNT [PAUSE_MS]
//
// Posts "<PREFIX>1" ... "<PREFIX><COUNT>" as Blue Sato, PAUSE_MS (default 5) between posts.
// A read that fails (the board missing for a moment, a post area without its end) is not
// a post: it is tried again after the pause, as a user would send again. Says "ready" at
// the start, then at the end "done" and the number of reads tried again. Exit status 0.

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr char StartMarker[] = "<TABLE WIDTH=100%>";
constexpr char EndMarker[] = "</BODY>";

// The post area of the board as its lines (without line ends), or false when the read
// failed: missing, unreadable, or a start marker with no end marker after it.
bool readPostArea(const char *path, std::vector<std::string> &kept)
{
    kept.clear();
    FILE *in = std::fopen(path, "rb");
    if (!in)
        return false;
    std::string line;
    bool inArea = false;
    bool ended = false;
    int c = 0;
    const auto lineDone = [&] {
        if (!inArea && line == StartMarker)
            inArea = true;
        if (inArea && line == EndMarker) {
            ended = true;
            return;
        }
        if (inArea)
            kept.push_back(line);
        line.clear();
    };
    while (!ended && (c = std::fgetc(in)) != EOF) {
        if (c == '\r') {
            const int next = std::fgetc(in);
            if (next != '\n' && next != EOF)
                std::ungetc(next, in);
            lineDone();
        } else if (c == '\n') {
            lineDone();
        } else {
            line += static_cast<char>(c);
        }
    }
    if (!ended && !line.empty())
        lineDone();
    std::fclose(in);
    return !inArea || ended;
}

// Empties the board and writes it again in place; buffered, as a program's sequential
// output is.
bool writeInPlace(const char *path, const std::string &message, const std::vector<std::string> &kept)
{
    FILE *out = std::fopen(path, "wb"); // O_WRONLY | O_CREAT | O_TRUNC
    if (!out)
        return false;
    const auto put = [&](const std::string &text) {
        std::fputs(text.c_str(), out);
        std::fputs("\r\n", out);
    };
    put("<HTML>");
    put("<BODY>");
    put(StartMarker);
    put("<TR>");
    put("<TD width=75%>");
    put("<FONT COLOR=Blue>Sato</FONT> >" + message);
    put("</TD>");
    put("</TR>");
    put("</TABLE>");
    put("<HR>");
    for (const std::string &line : kept)
        put(line);
    put(EndMarker);
    put("</HTML>");
    return std::fclose(out) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s BOARD PREFIX COUNT [PAUSE_MS]\n", argv[0]);
        return 64;
    }
    const char *board = argv[1];
    const std::string prefix = argv[2];
    const int count = std::atoi(argv[3]);
    const auto pause = std::chrono::milliseconds(argc > 4 ? std::atoi(argv[4]) : 5);
    std::printf("ready\n");
    std::fflush(stdout);
    int readAgain = 0;
    std::vector<std::string> kept;
    for (int i = 1; i <= count;) {
        if (!readPostArea(board, kept)) {
            ++readAgain;
            std::this_thread::sleep_for(pause);
            continue;
        }
        if (!writeInPlace(board, prefix + std::to_string(i), kept)) {
            std::fprintf(stderr, "writing %s failed: %s\n", board, std::strerror(errno));
            return 1;
        }
        ++i;
        std::this_thread::sleep_for(pause);
    }
    std::printf("done %d\n", readAgain);
    return 0;
}
