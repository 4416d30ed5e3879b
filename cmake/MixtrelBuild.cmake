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
