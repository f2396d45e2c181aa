// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The hotline: a one-to-one chat over one TCP connection on port 1000. The host waits on
// its server (hotline_server.h) and greets the peer it accepts; the client connects; each
// side then speaks through its connection (hotline_connection.h).
//
// Wire format: unframed code page 932 text; one message is the bytes of one send, and the
// receiver takes each chunk that has arrived as one message. Control texts are three
// ASCII bytes: "0F1" (host, first message after the accept), "0F2" (client, right before
// it closes to connect anew); "0F3" to "0F7" are dropped by the receiver. Anything else is
// a chat line: name + "> " + text. A connection that the peer closes or that breaks
// without "0F2" counts as the peer leaving; nothing of that goes on the wire. A peer that
// vanishes without a word (switched off, its cable pulled) is noticed by TCP keep-alive
// and a send timeout, which add no bytes of their own to the conversation.

#include <QString>
#include <QStringView>

#include <chrono>

namespace hotline {

inline constexpr quint16 HotlinePort = 1000;
// How long a connect may go unanswered before it counts as failed.
inline constexpr std::chrono::milliseconds ConnectTimeout{10'000};

// How soon a peer that stopped answering counts as gone: an idle connection is probed
// after `idle` of quiet, then every `interval`, and ends after `probes` unanswered probes;
// a line the peer does not acknowledge ends it after as long (25 s by default).
struct Liveness
{
    std::chrono::seconds idle{10};
    std::chrono::seconds interval{5};
    int probes = 3;
};

// Control texts. Only the first two are ever sent; the others are dropped on arrival.
inline constexpr QStringView Confirm = u"0F1";
inline constexpr QStringView Leaving = u"0F2";
inline constexpr QStringView IgnoredControlTexts[] = {u"0F3", u"0F4", u"0F5", u"0F6", u"0F7"};
inline constexpr QStringView ChatSeparator = u"> ";

// The role setting: "1" client, "2" host, anything else none.
enum class Role { None, Client, Host };
Role roleFromSetting(const QString &setting);

enum class StartResult {
    Started, // under way; a later failure is told by the connection's connectFailed()
    Refused, // refused at once: port in use or not permitted, empty or bad host
};

} // namespace hotline
