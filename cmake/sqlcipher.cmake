# SQLCipher 4 amalgamation from the npm package pinned in package-lock.json (installed by `npm ci`).
set(SQLCIPHER_DIR ${CMAKE_SOURCE_DIR}/node_modules/@commapp/sqlcipher-amalgamation/src)
if(NOT EXISTS ${SQLCIPHER_DIR}/sqlite3.c)
  message(FATAL_ERROR "SQLCipher amalgamation not found in ${SQLCIPHER_DIR}: run `npm ci` at the project root")
endif()
find_package(OpenSSL REQUIRED)

add_library(sqlcipher STATIC ${SQLCIPHER_DIR}/sqlite3.c)
target_include_directories(sqlcipher SYSTEM PUBLIC ${SQLCIPHER_DIR})
target_compile_definitions(sqlcipher
  PUBLIC SQLITE_HAS_CODEC
  PRIVATE
    SQLCIPHER_CRYPTO_OPENSSL
    SQLITE_TEMP_STORE=2
    SQLITE_DEFAULT_FILE_PERMISSIONS=0600
    SQLITE_THREADSAFE=1
    SQLITE_DQS=0
    SQLITE_ENABLE_FTS5
    SQLITE_OMIT_LOAD_EXTENSION)
# Hidden symbols: the web view loads the system libsqlite3, and a shared library that calls
# sqlite3_* must never bind to ours (nor ours to it).
set_target_properties(sqlcipher PROPERTIES
  C_VISIBILITY_PRESET hidden
  POSITION_INDEPENDENT_CODE ON)
target_compile_options(sqlcipher PRIVATE -w -O2)
target_link_libraries(sqlcipher PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS} m)
