// SPDX-License-Identifier: GPL-3.0-or-later
// Fuzzes the code page 932 stream decoder: the same bytes cut into chunks anywhere must
// decode to the same text as in one piece, and to what decoding the whole gives, where a
// lead byte still held back at the end stands for the U+FFFD the whole would end in.
//
// Input: a byte with the number of cuts (0-7), that many cut positions, then the bytes.

#include "cp932.h"

#include "fuzz_check.h"

#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

QString decodeInChunks(const QByteArray &bytes, const std::vector<qsizetype> &cuts, bool &pending)
{
    platform::cp932::StreamDecoder decoder;
    QString text;
    qsizetype from = 0;
    for (const qsizetype cut : cuts) {
        text += decoder.decode(bytes.mid(from, cut - from));
        from = cut;
    }
    text += decoder.decode(bytes.mid(from));
    pending = decoder.hasPendingByte();
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const size_t cutCount = std::min<size_t>(data[0] % 8, size - 1);
    const QByteArray bytes(reinterpret_cast<const char *>(data + 1 + cutCount),
                           static_cast<qsizetype>(size - 1 - cutCount));
    std::vector<qsizetype> cuts;
    for (size_t i = 0; i < cutCount; ++i)
        cuts.push_back(bytes.isEmpty() ? 0 : data[1 + i] % (bytes.size() + 1));
    std::sort(cuts.begin(), cuts.end());

    bool pendingWhole = false;
    const QString whole = decodeInChunks(bytes, {}, pendingWhole);
    bool pendingCut = false;
    const QString cut = decodeInChunks(bytes, cuts, pendingCut);
    FUZZ_CHECK(cut == whole);
    FUZZ_CHECK(pendingCut == pendingWhole);
    FUZZ_CHECK(whole + (pendingWhole ? QString(QChar::ReplacementCharacter) : QString())
               == platform::cp932::decode(bytes));
    return 0;
}
