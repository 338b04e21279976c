# Cross toolchain for the x64 firmware image: clang compiles for the Windows
# x64 object format (COFF, Microsoft x64 calling convention) and lld-link
# links a PE32+ image. The code is freestanding: no C or C++ library, no
# exceptions or RTTI, no red zone (interrupt handlers of the firmware share the
# stack), no SSE or x87 state, no stack protector or stack probes (__chkstk is
# a C library routine), optimised for size.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(PEIM_FIRMWARE_TARGET x86_64-unknown-windows)
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${PEIM_FIRMWARE_TARGET})
set(CMAKE_CXX_COMPILER_TARGET ${PEIM_FIRMWARE_TARGET})
find_program(CMAKE_LINKER lld-link REQUIRED)
find_program(CMAKE_AR llvm-ar REQUIRED)

# The compiler flag --target= is not added by CMake for a Generic system; the
# target variables still steer the compiler identification.

# Compiler checks build a static library: an image needs the module's entry.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# -fno-jump-tables: every indirect branch of the image is then a call through a
# pointer, which the stack check of scripts/check-firmware relies on.
set(PEIM_FIRMWARE_CODEGEN_FLAGS
    --target=${PEIM_FIRMWARE_TARGET} -ffreestanding -nostdinc++ -fno-exceptions -fno-rtti -fno-threadsafe-statics
    -mno-red-zone -mgeneral-regs-only -fno-stack-protector -mno-stack-arg-probe
    -fno-asynchronous-unwind-tables -fno-jump-tables -ffunction-sections -fdata-sections)
list(JOIN PEIM_FIRMWARE_CODEGEN_FLAGS " " PEIM_FIRMWARE_CODEGEN_FLAGS)
set(CMAKE_C_FLAGS_INIT "${PEIM_FIRMWARE_CODEGEN_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${PEIM_FIRMWARE_CODEGEN_FLAGS}")
set(CMAKE_C_FLAGS_MINSIZEREL_INIT "-Os")
set(CMAKE_CXX_FLAGS_MINSIZEREL_INIT "-Os")

# Header dependencies: CMake sets no depfile flags for a Generic system, so
# without these a changed header would not rebuild the objects that include it.
set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")

# Images are PE32+ files linked by lld-link directly (not through the driver).
set(CMAKE_C_OUTPUT_EXTENSION .obj)
set(CMAKE_CXX_OUTPUT_EXTENSION .obj)
set(CMAKE_CXX_LINK_EXECUTABLE "<CMAKE_LINKER> /nologo <LINK_FLAGS> <OBJECTS> /out:<TARGET> <LINK_LIBRARIES>")
set(CMAKE_C_LINK_EXECUTABLE "${CMAKE_CXX_LINK_EXECUTABLE}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
