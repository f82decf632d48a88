# The browser's build: the core as WebAssembly for wasm32-wasi, with Debian's clang 14, wasi-libc and
# libc++ (packages wasi-libc, libc++-14-dev-wasm32, libc++abi-14-dev-wasm32, lld-14).
set(CMAKE_SYSTEM_NAME WASI)
# Platform/WASI.cmake, beside this file, tells CMake what the system is.
list(APPEND CMAKE_MODULE_PATH ${CMAKE_CURRENT_LIST_DIR})
set(CMAKE_SYSTEM_PROCESSOR wasm32)
find_program(VORNBEK_WASM_CXX NAMES clang++-14 clang++ REQUIRED)
set(CMAKE_CXX_COMPILER ${VORNBEK_WASM_CXX})
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)
# Debian puts the wasm32-wasi headers and libraries under /usr/include/wasm32-wasi and
# /usr/lib/wasm32-wasi, where clang looks for them with /usr as the sysroot.
set(CMAKE_SYSROOT /usr)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
