#include "sonarell.h"

#include <compressors.h>

#include <QApplication>

#include <zlib.h>

int main(int argc, char *argv[])
{
    SWFParse::SetCompressors(&uncompress, &compress2);
    QApplication application(argc, argv);
    Sonarell window;
    window.show();
    QObject::connect(&application, &QApplication::lastWindowClosed, &application, &QApplication::quit);
    return application.exec();
}
