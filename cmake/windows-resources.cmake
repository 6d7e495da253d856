# The Windows build's resources: the type library compiled from the IDL by widl, and the
# resource script (registration scripts, string table, dialog 103, version, TYPELIB 1)
# compiled by windres into an object linked into the executable.
#
# widl needs the system IDL files (oaidl.idl, ocidl.idl) and stdole2.tlb for importlib;
# Debian's mingw-w64 ships neither, Wine's development package (libwine-dev) and 32-bit
# Wine do. SENTREL_WINE_IDL_DIR and SENTREL_WINE_TLB_DIR say where they are.
set(SENTREL_WINE_IDL_DIR /usr/include/wine/wine/windows CACHE PATH "Folder of oaidl.idl and ocidl.idl (libwine-dev)")
set(SENTREL_WINE_TLB_DIR /usr/lib/i386-linux-gnu/wine/i386-windows CACHE PATH "Folder of the i386 stdole2.tlb (wine32)")

find_program(SENTREL_WIDL NAMES i686-w64-mingw32-widl widl REQUIRED)
if(NOT CMAKE_RC_COMPILER)
  find_program(CMAKE_RC_COMPILER NAMES i686-w64-mingw32-windres windres REQUIRED)
endif()
foreach(required ${SENTREL_WINE_IDL_DIR}/oaidl.idl ${SENTREL_WINE_TLB_DIR}/stdole2.tlb)
  if(NOT EXISTS ${required})
    message(FATAL_ERROR "${required} is missing: scripts/install-deps windows installs libwine-dev and wine32:i386")
  endif()
endforeach()

set(SENTREL_RESOURCE_DIR ${CMAKE_SOURCE_DIR}/resources)
set(SENTREL_RESOURCE_OUT ${CMAKE_BINARY_DIR}/resources)
file(MAKE_DIRECTORY ${SENTREL_RESOURCE_OUT})

# QRXSentrelManager.tlb, also installed beside the executable as LoadModuleTypeLib's fallback.
set(SENTREL_TYPELIB ${SENTREL_RESOURCE_OUT}/QRXSentrelManager.tlb)
add_custom_command(
  OUTPUT ${SENTREL_TYPELIB}
  COMMAND ${SENTREL_WIDL} -I${SENTREL_WINE_IDL_DIR} -L${SENTREL_WINE_TLB_DIR} -t -o ${SENTREL_TYPELIB}
          ${SENTREL_RESOURCE_DIR}/QRXSentrelManager.idl
  DEPENDS ${SENTREL_RESOURCE_DIR}/QRXSentrelManager.idl
  COMMENT "widl: QRXSentrelManager.tlb"
  VERBATIM)

set(SENTREL_RESOURCE_OBJECT ${SENTREL_RESOURCE_OUT}/QRXSentrelManager.res.o)
file(GLOB SENTREL_RESOURCE_INPUTS CONFIGURE_DEPENDS
  ${SENTREL_RESOURCE_DIR}/*.rc ${SENTREL_RESOURCE_DIR}/*.rgs ${SENTREL_RESOURCE_DIR}/strings.def)
add_custom_command(
  OUTPUT ${SENTREL_RESOURCE_OBJECT}
  COMMAND ${CMAKE_RC_COMPILER} -I${SENTREL_RESOURCE_DIR} -I${SENTREL_RESOURCE_OUT}
          ${SENTREL_RESOURCE_DIR}/QRXSentrelManager.rc -O coff -o ${SENTREL_RESOURCE_OBJECT}
  DEPENDS ${SENTREL_RESOURCE_INPUTS} ${SENTREL_TYPELIB}
  WORKING_DIRECTORY ${SENTREL_RESOURCE_OUT}
  COMMENT "windres: QRXSentrelManager.rc"
  VERBATIM)
add_custom_target(sentrel_windows_resource_object DEPENDS ${SENTREL_RESOURCE_OBJECT} ${SENTREL_TYPELIB})

# Links the compiled resources into target (the executable, or a test that needs them).
function(sentrel_windows_resources target)
  add_dependencies(${target} sentrel_windows_resource_object)
  target_sources(${target} PRIVATE ${SENTREL_RESOURCE_OBJECT})
  set_source_files_properties(${SENTREL_RESOURCE_OBJECT} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
endfunction()

# The C and C++ run times linked in, so that a program needs no DLL beyond the system's.
function(sentrel_windows_static_runtime target)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
endfunction()
