// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/overwritebox.h"

#include "repair/fileutils.h"

#include <QMessageBox>
#include <QObject>

bool askOverwriteWithMessageBox(const QString &existingPath)
{
    const QMessageBox::StandardButton answer = QMessageBox::warning(
            nullptr, QObject::tr("Warning"),
            QObject::tr("The file \"%1\" already exists, do you want to overwrite it?").arg(pathFileName(existingPath)),
            QMessageBox::Yes | QMessageBox::No);
    return answer == QMessageBox::Yes;
}
