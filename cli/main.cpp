// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/commandline.h"
#include "cli/consoletext.h"
#include "cli/stopsignal.h"

#include "swfparse/compressors.h"

#include <QCoreApplication>

#include <zlib.h>

int main(int argc, char *argv[])
{
    // Before anything else, so that no file can be opened without the
    // decompressor that compressed SWF files need.
    SWFParse::SetCompressors({ &uncompress, &compress2, &inflateInit_, &inflate, &inflateEnd, &inflateCopy });

    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("sonarell-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(SONARELL_VERSION));
    const ConsoleSpeaksUtf8 utf8Console;
    const int status = runCommandLine(QCoreApplication::arguments());
    ignoreStopSignals();
    return status;
}
