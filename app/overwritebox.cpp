// SPDX-License-Identifier: GPL-3.0-or-later

#include "app/overwritebox.h"

#include "repair/escape.h"
#include "repair/fileutils.h"

#include <QDialog>
#include <QMessageBox>
#include <QObject>

int execInFront(QDialog &dialog)
{
    // Window-modal rather than application-modal: it belongs to the window
    // (or its progress dialog) that asks, and a window manager keeps such a
    // box above its parent.
    dialog.setWindowModality(Qt::WindowModal);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    return dialog.exec();
}

OverwriteAnswer askOverwriteWithMessageBox(QWidget *parent, const QString &existingPath)
{
    QMessageBox box(QMessageBox::Warning, QObject::tr("Warning"),
                    QObject::tr("The file \"%1\" already exists, do you want to overwrite it?")
                            .arg(escapedPath(pathFileName(existingPath))),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::YesToAll | QMessageBox::NoToAll, parent);
    // The backup is the original an earlier repair kept, often the only
    // copy of the recording as it was made; what each answer costs is said,
    // and the answer that loses nothing is the one Enter gives.
    box.setInformativeText(
            QObject::tr("It holds the original that an earlier repair kept. Yes replaces it with the file as it is "
                        "now; No keeps it and leaves this recording unrepaired."));
    box.setDefaultButton(QMessageBox::No);
    // Two buttons say no; Escape takes the one that decides for this file only.
    box.setEscapeButton(QMessageBox::No);
    switch (execInFront(box)) {
    case QMessageBox::Yes:
        return OverwriteAnswer::Yes;
    case QMessageBox::YesToAll:
        return OverwriteAnswer::YesToAll;
    case QMessageBox::NoToAll:
        return OverwriteAnswer::NoToAll;
    default:
        return OverwriteAnswer::No;
    }
}
