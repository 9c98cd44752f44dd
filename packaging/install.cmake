# What `cmake --install` adds beside the program and its data: the man page, the desktop
# entry and icons, the documentation; and the Debian package `cpack -G DEB` makes of it.

# The man page is written from the program's own --help texts (packaging/make_man.cmake),
# so it is built after the program; the fuzzing configuration builds no program to run.
if(NOT VORLEN_FUZZ)
  set(VORLEN_MAN_PAGE ${CMAKE_BINARY_DIR}/vorlen.1)
  add_custom_command(
    OUTPUT ${VORLEN_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            ${CMAKE_COMMAND} -DVORLEN=$<TARGET_FILE:vorlen>
            -DTEMPLATE=${PROJECT_SOURCE_DIR}/packaging/vorlen.1.in -DOUTPUT=${VORLEN_MAN_PAGE}
            -DVERSION=${PROJECT_VERSION}
            -P ${PROJECT_SOURCE_DIR}/packaging/make_man.cmake
    DEPENDS vorlen ${PROJECT_SOURCE_DIR}/packaging/vorlen.1.in
            ${PROJECT_SOURCE_DIR}/packaging/make_man.cmake
    COMMENT "Writing the man page vorlen.1")
  add_custom_target(vorlen_man ALL DEPENDS ${VORLEN_MAN_PAGE})
  install(FILES ${VORLEN_MAN_PAGE} DESTINATION share/man/man1)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/packaging/vorlen.desktop DESTINATION share/applications)
foreach(size 16 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/icons/vorlen-${size}.png
          DESTINATION share/icons/hicolor/${size}x${size}/apps RENAME vorlen.png)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/docs/process-language.md
        DESTINATION share/doc/vorlen)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/process-language
        DESTINATION share/doc/vorlen)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION share/doc/vorlen/examples)

set(CPACK_PACKAGE_NAME vorlen)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "shows what a sequence of fabrication steps does to a chip or MEMS layout")
set(CPACK_PACKAGE_DESCRIPTION
    "Vorlen loads a GDSII layout, reads a process file (depositions, coatings,\n\
photolithography, etches, resist strips and release etches), simulates each step on a\n\
height-field grid and renders a lit 3-D picture of the layer stack after every step,\n\
in a window or from the command line.")
set(CPACK_PACKAGE_CONTACT "Vorlen maintainers <maintainers@vorlen.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
# The libraries the program links come from dpkg-shlibdeps; these are loaded at run time
# and so invisible to it: Mesa's EGL and GL drivers (the off-screen pictures) and a font
# for fontconfig to find (the legend and the labels).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libegl-mesa0, libgl1-mesa-dri, fonts-liberation2")
include(CPack)

if(VORLEN_TESTS AND NOT VORLEN_FUZZ)
  add_test(NAME Install.RunsFromAnyFolderWithItsDataManPageAndDesktopEntry
           COMMAND ${CMAKE_COMMAND} -DBUILD=${CMAKE_BINARY_DIR} -DSOURCE=${PROJECT_SOURCE_DIR}
                   -DSCRATCH=${CMAKE_BINARY_DIR}/install-check
                   -P ${PROJECT_SOURCE_DIR}/packaging/install_check.cmake)
endif()
