// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waits for what a web view shows by the view's own signals. The engine runs its tasks on
// the test's thread: a polling wait that sleeps between rounds starves them, and a page
// that loads in a tenth of a second then takes seconds.

#include "web_view.h"

#include <QString>
#include <QTest>

namespace testing {

inline constexpr int PageTimeoutMs = 20000;

struct PageWait
{
    bool found = false;
    QString seen; // the page text last answered, for the failure message
    bool answered = false;

    QByteArray failure(const QString &needle) const;
};

// Asks for the page text; while it lacks `needle`, waits for the next finished load and asks
// again. An answer asked of a page that is being replaced may never come, so a finished load
// also ends the wait for an answer.
PageWait waitForPageText(platform::WebView &view, const QString &needle,
                         int timeoutMs = PageTimeoutMs);

} // namespace testing

// Fails the test, with the text the page showed, unless the view comes to show `needle`.
#define VERIFY_PAGE_SHOWS(view, needle)                                                            \
    do {                                                                                           \
        const QString needle_ = (needle);                                                          \
        const testing::PageWait wait_ = testing::waitForPageText(*(view), needle_);                \
        QVERIFY2(wait_.found, wait_.failure(needle_).constData());                                 \
    } while (false)
