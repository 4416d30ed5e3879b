# Helpers shared by every folder of the tree, also when it is a host's subproject.

# GCC 12 counts a designated initializer that leaves fields at their defaults as a missing
# initializer; leaving them out is the point of writing option structs that way.
function(mixtrel_warnings target)
  if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  endif()
endfunction()

# The libraries that may end up inside the updater library: C++20, position-independent code so
# that a shared build can take them in, and nothing visible outside it but what is marked for
# export.
function(mixtrel_library_defaults target)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "OBJECT_LIBRARY")
    target_compile_features(${target} PUBLIC cxx_std_20)
  else()
    # A host needs only C++17 for the public headers, as Qt 6 does.
    target_compile_features(${target} PRIVATE cxx_std_20 INTERFACE cxx_std_17)
  endif()
  set_target_properties(${target} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  mixtrel_warnings(${target})
endfunction()

# Each folder's headers are reached through a root of their own in the build tree, holding a link
# to the folder, so a target sees only the folders it links, and an include of another folder's
# header fails to compile: the calculator cannot reach the updater, nor the updater the calculator
# or the program, nor the program the updater's private headers. `path` is a folder of the tree
# ("calculator") or one header ("updater/x.h").
function(mixtrel_include_root target visibility path)
  string(REPLACE "/" "-" name "${path}")
  set(root ${Mixtrel_BINARY_DIR}/include-roots/${name})
  get_filename_component(parent ${root}/${path} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(NOT EXISTS ${root}/${path})
    file(CREATE_LINK ${MIXTREL_ROOT}/${path} ${root}/${path} SYMBOLIC)
  endif()
  target_include_directories(${target} ${visibility} $<BUILD_INTERFACE:${root}>)
endfunction()
