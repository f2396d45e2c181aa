// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The fixed texts and values of the board window.

#include <QString>

namespace board::text {

// Japanese captions, tool tips and message texts that BoardWindow shows, plus a few values it
// compares, stores or fills in. Each is inline const, so all source files that include the header
// share one object.
inline const QString Caption = QStringLiteral("ゼパチャット");
inline const QString WriteBandCaption = QStringLiteral("書き込み");
inline const QString AddressBandCaption = QStringLiteral("ｱﾄﾞﾚｽ"); // half-width katakana

inline const QString BackToolTip = QStringLiteral("戻る");
inline const QString ForwardToolTip = QStringLiteral("進む");
inline const QString StopToolTip = QStringLiteral("中止");
inline const QString RefreshToolTip = QStringLiteral("更新");
inline const QString SendToolTip = QStringLiteral("送信");
inline const QString SettingsToolTip = QStringLiteral("設定");
inline const QString HotlineToolTip = QStringLiteral("ホットライン");

// Compared with the typed address after toUpper(), so it must stay in capitals: "zepa" and "Zepa"
// both bring the board, while one small letter here would match nothing.
inline const QString AddressKeyword = QStringLiteral("ZEPA");
// Only put into the address box at start-up; the view goes there once Enter is pressed.
inline const QString DefaultWebAddress = QStringLiteral("https://www.yahoo.co.jp/");
inline const QString FirstUseColour = QStringLiteral("Blue");

inline const QString BoardMissingText =
    QStringLiteral("指定された場所にログファイルが存在しません");
inline const QString BoardMissingTitle = QStringLiteral("ファイルが見つかりません");

// A post that failed: the message stays in the write box.
inline const QString PostFailedText =
    QStringLiteral("掲示板に書き込めませんでした。メッセージは書き込み欄に残っています。");
inline const QString PostBusyText =
    QStringLiteral("掲示板が使用中です。しばらくしてからもう一度送信してください。");
inline const QString PostFailedTitle = QStringLiteral("書き込みエラー");

} // namespace board::text
