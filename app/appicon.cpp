// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/appicon.h"

#include <QSize>
#include <QString>

// The resources live in a static library, whose registration object the linker
// would drop because nothing refers to it; this call is that reference. It
// must stand outside any namespace.
static void registerIconResources()
{
    Q_INIT_RESOURCE(sonarell);
}

QIcon sonarellIcon()
{
    static const bool registered = (registerIconResources(), true);
    Q_UNUSED(registered);

    QIcon icon;
    for (const int size : { 16, 24, 32, 48 })
        icon.addFile(QStringLiteral(":/icons/sonarell-%1.png").arg(size), QSize(size, size));
    return icon;
}
