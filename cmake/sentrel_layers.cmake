# The layers of the tree, as the build enforces them.
#
# Each library of the product sees the headers of its own folder and of the libraries it
# links, and nothing else. Its include root in the build tree (include/<target>/) holds a
# link to its own folder only, and the root is a usage requirement of the library, so the
# headers a file may include follow target_link_libraries. There is no include path to the
# source root: an include across the layers the wrong way finds no file and fails to
# compile. Paths are relative to the source root and may name single files (the contract).
function(sentrel_include_root target)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  foreach(path ${ARGN})
    if(NOT EXISTS ${CMAKE_SOURCE_DIR}/${path})
      message(FATAL_ERROR "sentrel_include_root(${target}): ${path} does not exist")
    endif()
    get_filename_component(parent ${root}/${path} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    if(NOT IS_SYMLINK ${root}/${path})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${path} ${root}/${path} SYMBOLIC)
    endif()
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()

# A library of the product made of the .cpp files of its folder (none: an empty unit).
function(sentrel_folder_library target folder)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  sentrel_sources_or_empty(sources)
  add_library(${target} STATIC ${sources})
  sentrel_include_root(${target} ${folder})
  sentrel_warnings(${target})
endfunction()

# Proves at configure time that the include roots hold the layers: a file that sees what
# `target` sees must fail to include each header in `refused` and include `allowed`. A
# probe that compiles where it must not stops the configuration.
function(sentrel_refuse_includes target allowed)
  set(roots ${CMAKE_BINARY_DIR}/include/${target})
  get_target_property(links ${target} LINK_LIBRARIES)
  foreach(lib ${links})
    if(TARGET ${lib} AND EXISTS ${CMAKE_BINARY_DIR}/include/${lib})
      list(APPEND roots ${CMAKE_BINARY_DIR}/include/${lib})
    endif()
  endforeach()
  list(APPEND roots ${CMAKE_BINARY_DIR}/include/sentrel_platform)
  set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
  if(allowed)
    try_compile(SENTREL_LAYER_${target}_ALLOWS
      SOURCE_FROM_CONTENT probe.cpp "#include \"${allowed}\"\n"
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${roots}" CXX_STANDARD 20 NO_CACHE)
    if(NOT SENTREL_LAYER_${target}_ALLOWS)
      message(FATAL_ERROR "layers: the probe for ${target} cannot include ${allowed}, which it may")
    endif()
  endif()
  foreach(header ${ARGN})
    string(MAKE_C_IDENTIFIER "${target}_${header}" id)
    try_compile(SENTREL_LAYER_${id}
      SOURCE_FROM_CONTENT probe.cpp "#include \"${header}\"\n"
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${roots}" CXX_STANDARD 20 NO_CACHE)
    if(SENTREL_LAYER_${id})
      message(FATAL_ERROR "layers: ${target} can include ${header}, which it must not")
    endif()
  endforeach()
endfunction()
