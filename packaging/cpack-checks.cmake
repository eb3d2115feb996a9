# SPDX-License-Identifier: GPL-3.0-or-later
# Read by cpack before it makes each package, with CPACK_GENERATOR set to
# the one at work. Without dpkg-shlibdeps CPack only notes that it uses "only
# user-provided dependencies" and writes a package with no Depends at all,
# which installs on a system without Qt and then fails to start. Stop there.
if(CPACK_GENERATOR STREQUAL "DEB" AND CPACK_DEBIAN_PACKAGE_SHLIBDEPS)
    # On PATH only, as a shell would find it, so that hiding it from PATH
    # shows this check at work.
    find_program(SONARELL_DPKG_SHLIBDEPS dpkg-shlibdeps NO_DEFAULT_PATH PATHS ENV PATH)
    if(NOT SONARELL_DPKG_SHLIBDEPS)
        message(FATAL_ERROR
            "dpkg-shlibdeps was not found, so the package's dependencies on Qt and zlib cannot be "
            "computed and the package would install without them. Install dpkg-dev "
            "(sudo apt-get install dpkg-dev) and run cpack again.")
    endif()
endif()
