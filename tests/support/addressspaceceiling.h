// SPDX-License-Identifier: GPL-3.0-or-later

#pragma once

#include <QtGlobal>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SONARELL_TEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define SONARELL_TEST_ASAN 1
#endif

#if defined(Q_OS_LINUX) && !defined(SONARELL_TEST_ASAN)
#define SONARELL_TEST_CEILING 1
#include <sys/resource.h>
#include <unistd.h>

#include <fstream>
#endif

// While it lives, caps the process's address space a little above what it
// maps now, so that asking for gigabytes fails at once with std::bad_alloc.
// Without it a huge allocation that is never touched would go unnoticed:
// Linux hands out untouched memory freely, and the resident set size does not
// grow. Active only on Linux and not under AddressSanitizer, which maps
// terabytes of shadow memory up front.
class AddressSpaceCeiling
{
public:
    explicit AddressSpaceCeiling(qint64 headroom = qint64(256) << 20)
    {
#ifdef SONARELL_TEST_CEILING
        std::ifstream statm("/proc/self/statm");
        qint64 pages = 0;
        if (!(statm >> pages) || getrlimit(RLIMIT_AS, &m_saved) != 0)
            return;
        rlimit ceiling = m_saved;
        ceiling.rlim_cur = rlim_t(pages * sysconf(_SC_PAGESIZE) + headroom);
        if (m_saved.rlim_max != RLIM_INFINITY && ceiling.rlim_cur > m_saved.rlim_max)
            return;
        m_active = setrlimit(RLIMIT_AS, &ceiling) == 0;
#else
        Q_UNUSED(headroom);
#endif
    }

    ~AddressSpaceCeiling()
    {
#ifdef SONARELL_TEST_CEILING
        if (m_active)
            setrlimit(RLIMIT_AS, &m_saved);
#endif
    }

    AddressSpaceCeiling(const AddressSpaceCeiling &) = delete;
    AddressSpaceCeiling &operator=(const AddressSpaceCeiling &) = delete;

    // Whether a huge allocation would really fail here.
    bool active() const
    {
        return m_active;
    }

private:
    bool m_active = false;
#ifdef SONARELL_TEST_CEILING
    rlimit m_saved {};
#endif
};
