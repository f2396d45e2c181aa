// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Whether this user may write an existing file, as its server holds it.

#include <QByteArray>

namespace platform {

// 0 when the file at `path` may be written, else the errno of the refusal. Asked by opening it for writing, without
// blocking and without following a link, and closing it with nothing written, not of the
// mode bits alone: ACLs, root and read-only mounts answer otherwise, and GVfs shows every
// file as writable. GVfs opens an existing file for writing only to empty it or to append
// to it: there the append is asked (the server refuses it for a file this user may not
// write, and an append that writes nothing changes nothing).
[[nodiscard]] int writableProbe(const QByteArray &path);

} // namespace platform
