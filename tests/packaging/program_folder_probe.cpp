// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the program folder as the program would see it, for the program folder test.

#include "system_info.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    std::fputs(qUtf8Printable(platform::programFolder()), stdout);
    return 0;
}
