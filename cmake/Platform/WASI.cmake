# What CMake needs to know of wasm32-wasi, which it does not know by itself: programs are static
# WebAssembly modules named .wasm, and there are no shared libraries.
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
set_property(GLOBAL PROPERTY TARGET_SUPPORTS_SHARED_LIBS FALSE)
