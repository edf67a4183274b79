# SQLite for the Windows build: the amalgamation in KIMSET_SQLITE_AMALGAMATION_DIR
# (sqlite3.c and sqlite3.h, made by tools/windows/sqlite-amalgamation from Debian's
# source package of the Linux library's version), compiled into a static library.
set(KIMSET_SQLITE_AMALGAMATION_DIR "" CACHE PATH
    "Folder of SQLite's amalgamation for the Windows build (tools/windows/sqlite-amalgamation)")
if(NOT EXISTS "${KIMSET_SQLITE_AMALGAMATION_DIR}/sqlite3.c")
    message(FATAL_ERROR "KIMSET_SQLITE_AMALGAMATION_DIR holds no sqlite3.c: build for Windows "
                        "with tools/build-windows, which makes it")
endif()
enable_language(C)
add_library(kimset_sqlite STATIC ${KIMSET_SQLITE_AMALGAMATION_DIR}/sqlite3.c)
target_include_directories(kimset_sqlite SYSTEM PUBLIC ${KIMSET_SQLITE_AMALGAMATION_DIR})
# What Debian's libsqlite3 (debian/rules) has and the provider or the SQL a user
# may run through it relies on: column metadata (the provider asks which table
# and column a result column comes from), UPDATE and DELETE with LIMIT (also
# given to the parser generator when the amalgamation is made), the math
# functions and soundex(), LIKE that never matches a blob, as many bound
# values. Left out: what needs a file of SQLite's own or a statement the
# provider refuses (FTS, R-tree, sessions, dbstat, loading extensions).
target_compile_definitions(kimset_sqlite PRIVATE
    SQLITE_THREADSAFE=1
    SQLITE_ENABLE_COLUMN_METADATA
    SQLITE_ENABLE_UPDATE_DELETE_LIMIT=1
    SQLITE_ENABLE_MATH_FUNCTIONS
    SQLITE_SOUNDEX=1
    SQLITE_LIKE_DOESNT_MATCH_BLOBS
    SQLITE_MAX_VARIABLE_NUMBER=250000
    SQLITE_MAX_SCHEMA_RETRY=25
    SQLITE_OMIT_LOAD_EXTENSION
    SQLITE_OS_WIN=1
    SQLITE_WIN32_NO_ANSI)
# SQLite's own code is not held to the project's warnings.
target_compile_options(kimset_sqlite PRIVATE -w ${KIMSET_QUICK_OPTIMISATION})
