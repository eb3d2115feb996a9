// SPDX-License-Identifier: GPL-3.0-or-later

#include "filesafety/filestate.h"

#include "filesafety/systemerror.h"

#include <QFile>

#include <cerrno>

#include <sys/stat.h>
#include <unistd.h>

namespace FileSafety {

namespace {

qint64 nanoseconds(const struct timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

void fill(const struct stat &status, FileState *state)
{
    state->device = quint64(status.st_dev);
    state->index = quint64(status.st_ino);
    state->size = qint64(status.st_size);
    state->modifiedNs = nanoseconds(status.st_mtim);
    state->changedNs = nanoseconds(status.st_ctim);
    state->regular = S_ISREG(status.st_mode);
    state->hasOwner = true;
    state->owner = quint32(status.st_uid);
}

} // namespace

bool StateOfOpenFile(int descriptor, FileState *state)
{
    struct stat status = {};
    if (::fstat(descriptor, &status) != 0)
        return false;
    fill(status, state);
    return true;
}

bool StateOfPath(const QString &path, FileState *state)
{
    struct stat status = {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    fill(status, state);
    return true;
}

void CloseDescriptor(int descriptor)
{
    if (descriptor >= 0)
        ::close(descriptor);
}

QString OpenFailure(int error)
{
    return SystemError(error);
}

} // namespace FileSafety
