// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/startup.h"

#include "app/appicon.h"
#include "app/quitsignals.h"
#include "app/sonarell.h"

#include <QApplication>
#include <QFileInfo>

int runSonarell(QApplication &application)
{
    // Set on the application rather than the window so message boxes and the
    // file dialog carry it too; the desktop file name lets Wayland compositors,
    // which ignore window icons, find the installed one.
    QApplication::setWindowIcon(sonarellIcon());
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.sonarell.Sonarell"));

    Sonarell window;
    // A shutdown or a logout ends the program as closing would, but without
    // asking: the file in hand is finished or rolled back first.
    const QuitSignals quitSignals;
    QObject::connect(&quitSignals, &QuitSignals::received, &window,
                     [&window](int signal) { window.quitWithStatus(QuitSignals::exitStatusFor(signal)); });
    window.show();
    // "sonarell FILE|FOLDER..." (a file manager's "Open With") lists its
    // arguments as a drop of them would; the toolkit has taken its own out.
    QStringList paths;
    for (const QString &argument : QCoreApplication::arguments().mid(1))
        paths << QFileInfo(argument).absoluteFilePath();
    window.addPaths(paths);
    QObject::connect(&application, &QApplication::lastWindowClosed, &application, &QApplication::quit);
    return application.exec();
}
