# What find_package(MixtrelUpdater VERSION) decides, asked of the installed version file:
#   cmake -DCONFIG_DIR=... -DVERSION=1.0 -P version_check.cmake   prints compatible or incompatible
set(PACKAGE_FIND_VERSION ${VERSION})
string(REPLACE "." ";" parts "${VERSION}")
list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
include(${CONFIG_DIR}/MixtrelUpdaterConfigVersion.cmake)
if(PACKAGE_VERSION_COMPATIBLE)
  message("compatible")
else()
  message("incompatible")
endif()
