# Install rules and the Debian packages (CPack DEB) for Mixtrel: mixtrel, the program, and
# libmixtrel-updater-dev, the updater library for other makers (its install rules are the
# library's own, in updater/CMakeLists.txt, component "development").
#
# include(packaging/debian-package.cmake) from the top-level CMakeLists.txt, after the targets
# Mixtrel and mixtrel-checkscript exist. Then, in a release build folder:
#   cmake --build build-release && (cd build-release && cpack -G DEB)
# Needs gzip, and dpkg-shlibdeps (package dpkg-dev) for the dependency list; rsvg-convert
# (librsvg2-bin) or ImageMagick renders the PNG icons, which are left out without either.

include(GNUInstallDirs)
# Everything installed below belongs to the program's package.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME program)

set(MIXTREL_PACKAGE mixtrel)
set(MIXTREL_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(MIXTREL_PACKAGING_OUT ${CMAKE_BINARY_DIR}/packaging)
# Not CMAKE_INSTALL_DOCDIR: that is share/doc/${PROJECT_NAME}, "Mixtrel" with a capital M.
set(MIXTREL_DOCDIR ${CMAKE_INSTALL_DATADIR}/doc/${MIXTREL_PACKAGE})
# Directories that install() makes get these modes whatever the umask (lintian:
# non-standard-dir-perm otherwise).
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# The program in a folder of its own, started through a relative link in /usr/bin. With
# libexec/mixtrel instead, lintian's pedantic, experimental executable-in-usr-lib goes too.
set(MIXTREL_PROGRAM_DIR lib/${MIXTREL_PACKAGE})
# A shared updater library (-DBUILD_SHARED_LIBS=ON) is found from the program's own folder, so
# the program starts under any prefix; the maker's tool takes the updater's insides in statically
# and needs no run path.
get_target_property(mixtrel_updater_type mixtrel_updater TYPE)
if(mixtrel_updater_type STREQUAL "SHARED_LIBRARY")
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(mixtrel_library_path "${CMAKE_INSTALL_LIBDIR}")
  else()
    file(RELATIVE_PATH mixtrel_library_path /prefix/${MIXTREL_PROGRAM_DIR} /prefix/${CMAKE_INSTALL_LIBDIR})
    set(mixtrel_library_path "$ORIGIN/${mixtrel_library_path}")
  endif()
  set_target_properties(Mixtrel PROPERTIES INSTALL_RPATH "${mixtrel_library_path}")
endif()
install(TARGETS Mixtrel RUNTIME DESTINATION ${MIXTREL_PROGRAM_DIR})
file(MAKE_DIRECTORY ${MIXTREL_PACKAGING_OUT})
file(CREATE_LINK ../${MIXTREL_PROGRAM_DIR}/Mixtrel ${MIXTREL_PACKAGING_OUT}/mixtrel SYMBOLIC)
install(FILES ${MIXTREL_PACKAGING_OUT}/mixtrel DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS mixtrel-checkscript RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Desktop integration.
install(FILES ${MIXTREL_PACKAGING_DIR}/org.mixtrel.Mixtrel.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${MIXTREL_PACKAGING_DIR}/org.mixtrel.Mixtrel.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${MIXTREL_PACKAGING_DIR}/icons/org.mixtrel.Mixtrel.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
# The metainfo's screenshot (software centres fetch it from the maker's site, where the same file
# is published), kept with the package for the record.
install(FILES ${MIXTREL_PACKAGING_DIR}/screenshots/main-window.png
  DESTINATION ${CMAKE_INSTALL_DATADIR}/${MIXTREL_PACKAGE}/screenshots)

find_program(MIXTREL_RSVG_CONVERT rsvg-convert)
find_program(MIXTREL_IM_CONVERT convert)
if(MIXTREL_RSVG_CONVERT OR MIXTREL_IM_CONVERT)
  set(sizes 16 24 32 48 64 128 256)
  set(pngs)
  foreach(size IN LISTS sizes)
    list(APPEND pngs ${MIXTREL_PACKAGING_OUT}/icons/${size}x${size}/apps/org.mixtrel.Mixtrel.png)
  endforeach()
  add_custom_command(OUTPUT ${pngs}
    COMMAND sh ${MIXTREL_PACKAGING_DIR}/render-icons.sh ${MIXTREL_PACKAGING_OUT}/icons
    DEPENDS ${MIXTREL_PACKAGING_DIR}/icons/org.mixtrel.Mixtrel.svg ${MIXTREL_PACKAGING_DIR}/render-icons.sh
    COMMENT "Rendering the application icon" VERBATIM)
  list(APPEND MIXTREL_PACKAGE_FILES ${pngs})
  install(DIRECTORY ${MIXTREL_PACKAGING_OUT}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
endif()

# Manual pages and the Debian changelog, compressed the Debian way: gzip -9n (best compression,
# no name and no time stamp in the header).
find_program(MIXTREL_GZIP gzip REQUIRED)
function(mixtrel_gzip source output)
  get_filename_component(name ${output} NAME_WLE)
  set(copy ${MIXTREL_PACKAGING_OUT}/${name})
  add_custom_command(OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${copy}
    COMMAND ${MIXTREL_GZIP} -9nf ${copy}
    DEPENDS ${source} VERBATIM)
  set(MIXTREL_PACKAGE_FILES ${MIXTREL_PACKAGE_FILES} ${output} PARENT_SCOPE)
endfunction()

foreach(page mixtrel.1 mixtrel-checkscript.1)
  mixtrel_gzip(${MIXTREL_PACKAGING_DIR}/${page} ${MIXTREL_PACKAGING_OUT}/${page}.gz)
  install(FILES ${MIXTREL_PACKAGING_OUT}/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

# The Debian revision: empty for a package made by the maker ("native", version 1.0.0.2, whose
# changelog is changelog.gz); a number such as 1 when the packaging of an unchanged program
# version is redone (version 1.0.0.2-1, changelog.Debian.gz).
set(MIXTREL_DEBIAN_REVISION "" CACHE STRING "Debian revision of the package; empty: a native package")
set(MIXTREL_PACKAGE_VERSION ${PROJECT_VERSION})
set(changelog_name changelog.gz)
if(MIXTREL_DEBIAN_REVISION)
  string(APPEND MIXTREL_PACKAGE_VERSION "-${MIXTREL_DEBIAN_REVISION}")
  set(changelog_name changelog.Debian.gz)
endif()
# The changelog's newest entry must name the package's version.
file(STRINGS ${MIXTREL_PACKAGING_DIR}/changelog changelog_head LIMIT_COUNT 1)
string(REPLACE "." "\\." version_pattern "${MIXTREL_PACKAGE_VERSION}")
if(NOT changelog_head MATCHES "^${MIXTREL_PACKAGE} \\(${version_pattern}\\) ")
  message(FATAL_ERROR "packaging/changelog starts with \"${changelog_head}\"; add an entry for "
    "version ${MIXTREL_PACKAGE_VERSION} on top (and a <release> to the metainfo)")
endif()
file(READ ${MIXTREL_PACKAGING_DIR}/org.mixtrel.Mixtrel.metainfo.xml metainfo)
string(FIND "${metainfo}" "<release version=\"${PROJECT_VERSION}\"" release_at)
if(release_at EQUAL -1)
  message(FATAL_ERROR "packaging/org.mixtrel.Mixtrel.metainfo.xml has no <release> for ${PROJECT_VERSION}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${MIXTREL_PACKAGING_DIR}/changelog ${MIXTREL_PACKAGING_DIR}/org.mixtrel.Mixtrel.metainfo.xml)
mixtrel_gzip(${MIXTREL_PACKAGING_DIR}/changelog ${MIXTREL_PACKAGING_OUT}/${changelog_name})
install(FILES ${MIXTREL_PACKAGING_OUT}/${changelog_name} ${MIXTREL_PACKAGING_DIR}/copyright
  DESTINATION ${MIXTREL_DOCDIR})
# The development package carries the same copyright and changelog.
set(MIXTREL_DEV_PACKAGE libmixtrel-updater-dev)
install(FILES ${MIXTREL_PACKAGING_OUT}/${changelog_name} ${MIXTREL_PACKAGING_DIR}/copyright
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${MIXTREL_DEV_PACKAGE} COMPONENT development)
install(FILES ${MIXTREL_PACKAGING_DIR}/libmixtrel-updater-dev.lintian-overrides
  DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME ${MIXTREL_DEV_PACKAGE} COMPONENT development)

add_custom_target(mixtrel_package_files ALL DEPENDS ${MIXTREL_PACKAGE_FILES})

# The packages, one per component.
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL program development)
set(CPACK_PACKAGE_NAME ${MIXTREL_PACKAGE})
# CPack's default is only MAJOR.MINOR.PATCH; the program shows all four numbers.
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Mixtrel")
set(CPACK_PACKAGE_CONTACT "Mixtrel <packages@mixtrel.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# Stripped, as Debian ships programs; their debugging symbols stay with the build.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS})

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${MIXTREL_DEBIAN_REVISION})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://www.mixtrel.example/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEBIAN_PROGRAM_PACKAGE_NAME ${MIXTREL_PACKAGE})
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SECTION math)
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SHLIBDEPS ON) # dpkg-shlibdeps adds the libraries to Depends
# libcurl is opened when the updater first asks its server, so dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_DEPENDS "libcurl4 (>= 7.85)")
# Not found by dpkg-shlibdeps: the classic faces the windows use come from the Wine fonts
# (/usr/share/wine/fonts), and an empty MIXTREL_TRUST_STORE means the system's CA bundle.
set(CPACK_DEBIAN_PROGRAM_PACKAGE_RECOMMENDS "ca-certificates, fonts-wine")
set(CPACK_DEBIAN_PROGRAM_PACKAGE_SUGGESTS "qt6-wayland")
# First line: the synopsis (under 80 characters, no leading article, no full stop); the rest:
# the extended description, lines under 80 characters, a line with a lone "." for a blank line.
set(CPACK_DEBIAN_PROGRAM_DESCRIPTION [[calculator for mixing e-liquid bases
Mixtrel is a small calculator for people who mix their own e-liquid.
Enter the part-used bottles of base to pour together, each with its amount
in millilitres, its PG, VG, PEG400 and water percentages and its nicotine
strength in mg/ml; Mixtrel shows the total amount, the volume-weighted
percentages, the nicotine strength and the weights of the mixture.
.
This package is updated by the package manager; its built-in updater is
left idle.]])

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${MIXTREL_DEV_PACKAGE})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# A static library: its host links Qt, OpenSSL and libacl itself; libcurl is opened at run time.
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "qt6-base-dev (>= 6.2), libssl-dev (>= 3), libacl1-dev, libcurl4 (>= 7.85)")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION [[web updater library for Qt programs (development files)
The Mixtrel web updater keeps a Qt program up to date from a web server: it
asks the maker's check script whether a newer version exists, downloads the
installer, verifies its Authenticode signature against a trust store, a
publisher, optional key pins and a version floor, and hands it over. It
offers a blocking component with its own progress window and an
asynchronous front whose calls return at once, and writes the server's
PHP or ASP check script.
.
This package holds the headers, the static library, the CMake package
(find_package(MixtrelUpdater)) and the pkg-config module mixtrel-updater.]])

include(CPack)
