// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a fuzz target once on each file of its seed corpus, without libFuzzer, so that the
// ordinary build keeps the targets compiling and the suite keeps their seeds passing.

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int main(int argc, char *argv[])
{
    int run = 0;
    for (int i = 1; i < argc; ++i) {
        const QString folder = QString::fromLocal8Bit(argv[i]);
        for (const QFileInfo &seed : QDir(folder).entryInfoList(QDir::Files, QDir::Name)) {
            QFile file(seed.filePath());
            if (!file.open(QIODevice::ReadOnly)) {
                std::fprintf(stderr, "cannot read %s\n", qPrintable(seed.filePath()));
                return 1;
            }
            const QByteArray bytes = file.readAll();
            std::fprintf(stderr, "seed %s\n", qPrintable(seed.fileName()));
            LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(bytes.constData()),
                                   static_cast<size_t>(bytes.size()));
            ++run;
        }
    }
    if (run == 0) {
        std::fprintf(stderr, "no seeds found\n");
        return 1;
    }
    return 0;
}
