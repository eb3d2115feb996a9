// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QIcon>

// The program's icon, from the resources compiled into the window library:
// one image each at 16, 24, 32 and 48 pixels, so no size is scaled up.
QIcon sonarellIcon();
