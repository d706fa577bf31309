# The hardening Debian's dpkg-buildflags asks of a package's programs,
# applied to every target: glibc's checked string and I/O functions
# (_FORTIFY_SOURCE), the stack protector, a read-only relocation table bound
# at start (-z relro -z now) and position-independent executables. The
# programs run as root over files others may have written, so a release is
# built this way whatever the build type.
#
# The flags are written here rather than asked of dpkg-buildflags: the build
# must not depend on dpkg-dev being installed, dpkg-buildflags leaves out
# -z now unless told, and its answer also carries -O2 and -g, which are the
# build type's to choose.
#
# Not in the sanitizer build, whose instrumentation covers the same faults
# and whose runtime interposes the same functions; the fuzz build is a
# project of its own and never includes this file.
option(KIT_HARDEN "Build with the hardening flags Debian's packages use" ON)
if(KIT_HARDEN AND NOT KIT_SANITIZE)
  # glibc checks _FORTIFY_SOURCE only when optimising, and warns without
  # optimisation; a Debug build (-O0) gets the rest of the hardening. -U
  # first: a compiler that defines it by itself would warn of a redefinition.
  set(kit_optimised $<NOT:$<CONFIG:Debug>>)
  add_compile_options($<${kit_optimised}:-U_FORTIFY_SOURCE> $<${kit_optimised}:-D_FORTIFY_SOURCE=2>)
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  include(CheckPIESupported)
  check_pie_supported(LANGUAGES C CXX)
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
