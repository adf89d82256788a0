# The hardening a distribution builds with, for every target of ours: a stack protector, fortified
# libc calls, read-only relocations bound at start, position-independent executables and control-flow
# protection where the compiler has it. tools/check-hardening.sh checks the built files for them.

include(CheckCXXCompilerFlag)
include(CheckPIESupported)

# With CMAKE_POSITION_INDEPENDENT_CODE on, executables then link with -pie as well.
check_pie_supported(OUTPUT_VARIABLE _vael_pie_message LANGUAGES C CXX)
if(NOT CMAKE_CXX_LINK_PIE_SUPPORTED)
  message(FATAL_ERROR "The linker cannot make position-independent executables: ${_vael_pie_message}")
endif()

add_compile_options(-fstack-protector-strong)
check_cxx_compiler_flag(-fcf-protection VAEL_HAVE_CF_PROTECTION)
if(VAEL_HAVE_CF_PROTECTION)
  add_compile_options(-fcf-protection)
endif()
add_link_options(LINKER:-z,relro,-z,now)

# Fortified calls need optimisation (the headers warn without it, which -Werror turns into a
# failure), and hide from the sanitizers the calls they check. A compiler that already defines
# the macro gets ours in its place.
set(VAEL_FORTIFY OFF)
if(NOT VAEL_SANITIZE AND NOT VAEL_FUZZ AND CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(VAEL_FORTIFY ON)
  add_compile_options(-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=3)
endif()
