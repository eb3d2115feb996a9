// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/startup.h"

#include "swfparse/compressors.h"

#include <QApplication>

#include <zlib.h>

int main(int argc, char *argv[])
{
    // Before anything else, so that no file can be opened without the
    // decompressor that compressed SWF files need.
    SWFParse::SetCompressors({ &uncompress, &compress2, &inflateInit_, &inflate, &inflateEnd, &inflateCopy });

    QApplication application(argc, argv);
    return runSonarell(application);
}
