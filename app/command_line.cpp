// SPDX-License-Identifier: GPL-3.0-or-later
#include "command_line.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

namespace app {
namespace {

// Walks the arguments once from left to right and stops at the first one that settles the matter:
// a help or version request, or something the program does not take. The small helpers split an
// argument into a name and look it up in the two Qt lists, while the answering functions write the
// text and turn the result into an exit status. Arguments that pass are only checked, not removed,
// so the caller can hand the same argv to Qt.
const char UsageText[] = "使い方: zepachat [--help | --version]\n";
const char MoreText[] = "詳しくは zepachat --help で表示されます。\n";
const char HelpText[] =
    "ゼパチャット: 共有フォルダーの掲示板 BBS.htm と一対一のチャット(ホットライン)。\n"
    "引数なしで起動すると掲示板の画面が開きます。\n"
    "  -h, --help  この説明を表示して終了します\n"
    "  --version   版を表示して終了します\n";
const char VersionText[] = "zepachat " ZEPA_VERSION "\n";

// Qt's own options as its application object reads them, each also with two dashes; the
// first group takes a value in the next argument (or after "="). The launcher of the
// package keeps the same list.
constexpr std::string_view QtOptionsWithValue[] = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "style",           "stylesheet",         "display",       "geometry",
};
constexpr std::string_view QtOptionsAlone[] = {"reverse", "widgetcount"};

bool isOneOf(std::string_view name, const std::string_view *first, const std::string_view *last)
{
    return std::find(first, last, name) != last;
}

bool isOption(std::string_view argument)
{
    return argument.size() >= 2 && argument[0] == '-';
}

// The name of an option written "-name", "--name" or either with "=value".
std::string_view optionName(std::string_view option)
{
    // Reads the second character unchecked, so call it only after isOption has accepted the
    // argument. "--style=fusion" loses two characters and is cut at "=", giving "style"; a bare
    // "--" gives an empty name, which neither list holds.
    option.remove_prefix(option[1] == '-' ? 2 : 1);
    return option.substr(0, option.find('='));
}

int answer(std::FILE *stream, const char *text, const char *more = "")
{
    std::fputs(text, stream);
    std::fputs(more, stream);
    // Output is buffered, so a full disk or closed pipe may show only at the flush; the stream's
    // error flag also keeps an earlier failure of fputs.
    return std::fflush(stream) == 0 && !std::ferror(stream) ? exit_status::Success
                                                            : exit_status::OutputFailed;
}

int usageError(std::FILE *err, const std::string &reason)
{
    std::fprintf(err, "zepachat: %s\n", reason.c_str());
    // The result is dropped on purpose: a wrong command line reports Usage even if the text could
    // not be written.
    answer(err, UsageText, MoreText);
    return exit_status::Usage;
}

} // namespace

std::optional<int> answerCommandLine(int argc, const char *const argv[], std::FILE *out,
                                     std::FILE *err)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "-h" || argument == "--help")
            return answer(out, UsageText, HelpText);
        if (argument == "--version")
            return answer(out, VersionText);
        if (!isOption(argument))
            return usageError(err, "引数は取りません: '" + std::string(argument) + "'");
        const std::string_view name = optionName(argument);
        const bool withValue =
            isOneOf(name, std::begin(QtOptionsWithValue), std::end(QtOptionsWithValue));
        if (!withValue && !isOneOf(name, std::begin(QtOptionsAlone), std::end(QtOptionsAlone)))
            return usageError(err, "不明なオプションです: '" + std::string(argument) + "'");
        const bool valueAttached = argument.find('=') != std::string_view::npos;
        // The increment runs only for an option whose value is the next argument, and skips that
        // value unexamined, so "-style --help" takes "--help" as the style. With "-style" last, i
        // reaches argc and the error still names the option, because argument was bound before the
        // increment.
        if (withValue && !valueAttached && ++i == argc)
            return usageError(err, "オプションに値がありません: '" + std::string(argument) + "'");
    }
    return std::nullopt;
}

} // namespace app
