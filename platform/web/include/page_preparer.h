// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A local page that a web view writes for itself before the engine opens it, in place of
// a file the user names: the engine opens the page written, never the file itself.

#include <QString>
#include <QUrl>

#include <functional>

namespace platform {

class PagePreparer
{
public:
    virtual ~PagePreparer() = default;

    // The written page's file: address; empty when no page can be written.
    virtual QUrl pageUrl() const = 0;
    // Writes the page for the file at `sourcePath` (a path on this file system) off the UI
    // thread; `done` runs on the UI thread afterwards, unless the preparer is gone by then.
    // Writes run one after the other, in the order asked.
    virtual void prepare(const QString &sourcePath, const std::function<void()> &done) = 0;
};

} // namespace platform
