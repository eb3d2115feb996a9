// SPDX-License-Identifier: GPL-3.0-or-later

#include "cli/output.h"

#include "cli/consoletext.h"

#include <QByteArray>

#include <cerrno>
#include <cstring>

bool LineOutput::writeLine(const QString &text)
{
    if (failed())
        return false;
    const QByteArray bytes = consoleBytes(text) + '\n';
    errno = 0;
    const bool written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_stream) == size_t(bytes.size());
    if (std::fflush(m_stream) == 0 && written)
        return true;
    // A stream error without errno set (it should not happen) still needs
    // words for the message.
    const int error = errno != 0 ? errno : EIO;
    m_readerGone = error == EPIPE;
    m_error = QString::fromLocal8Bit(std::strerror(error));
    m_failed.store(true, std::memory_order_release);
    std::clearerr(m_stream);
    return false;
}
