# SPDX-License-Identifier: GPL-3.0-or-later
# Gives a Windows program a version resource naming it and the project's
# version: sonarell_version_resource(<target> "<what it is>").
function(sonarell_version_resource target description)
    set(rc_name ${target})
    set(rc_description "${description}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}-version.rc)
endfunction()
