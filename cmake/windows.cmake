# The Windows build's dependencies and settings (cross-built by scripts/build-windows.sh).
# Everything is linked statically except libpq.dll, which ships in the program folder, so
# the folder needs no C++ runtime DLLs of MinGW's.

# MinGW's C99 printf family (%zu, %lld), as the format checks assume.
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 _WIN32_WINNT=0x0601 XML_STATIC CURL_STATICLIB)
add_link_options(-static)
# The program loads TarnLogUtl.dll, not libTarnLogUtl.dll.
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")

set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL REQUIRED)
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(EXPAT REQUIRED)
find_package(CURL REQUIRED)
find_package(PostgreSQL REQUIRED)

# minizip has no package file: its static library and headers from the dependency cache.
find_path(KV_MINIZIP_INCLUDE_DIR minizip/zip.h REQUIRED)
find_library(KV_MINIZIP_LIBRARY NAMES libminizip.a minizip REQUIRED)
add_library(PkgConfig::MINIZIP INTERFACE IMPORTED)
target_include_directories(PkgConfig::MINIZIP INTERFACE ${KV_MINIZIP_INCLUDE_DIR})
target_link_libraries(PkgConfig::MINIZIP INTERFACE ${KV_MINIZIP_LIBRARY} ZLIB::ZLIB)

# ODBC is the system's driver manager.
add_library(PkgConfig::ODBC INTERFACE IMPORTED)
target_link_libraries(PkgConfig::ODBC INTERFACE odbc32)

# libpq.dll is the one dependency loaded at run time: the program folder carries it, so a
# copy of the folder (the tests make them) runs as the shipped one.
find_file(KV_LIBPQ_DLL libpq.dll PATH_SUFFIXES bin REQUIRED)
file(COPY ${KV_LIBPQ_DLL} DESTINATION ${KV_BIN_DIR})
# Test programs that link the database managers load it from their own folder.
file(COPY ${KV_LIBPQ_DLL} DESTINATION ${CMAKE_BINARY_DIR}/tests/bin)
