# Writes a C++ source holding every migration of MIGRATIONS_DIR (one folder per migration, named
# after it, with up.sql and down.sql) as raw string literals, in byte order of the folder names,
# which is the built-in order of the list. Run in script mode:
#   cmake -DMIGRATIONS_DIR=<dir> -DOUTPUT=<file.cpp> -P embed_migrations.cmake
file(GLOB entries RELATIVE ${MIGRATIONS_DIR} ${MIGRATIONS_DIR}/*)
set(names "")
foreach(entry IN LISTS entries)
  if(IS_DIRECTORY ${MIGRATIONS_DIR}/${entry})
    list(APPEND names ${entry})
  endif()
endforeach()
list(SORT names COMPARE STRING ORDER ASCENDING)

set(delimiter "dzsql")
set(body "")
foreach(name IN LISTS names)
  if(NOT EXISTS ${MIGRATIONS_DIR}/${name}/up.sql)
    message(FATAL_ERROR "migration ${name} has no up.sql")
  endif()
  file(READ ${MIGRATIONS_DIR}/${name}/up.sql up)
  set(down "")
  if(EXISTS ${MIGRATIONS_DIR}/${name}/down.sql)
    file(READ ${MIGRATIONS_DIR}/${name}/down.sql down)
  endif()
  foreach(script IN ITEMS up down)
    string(FIND "${${script}}" ")${delimiter}\"" clash)
    if(NOT clash EQUAL -1)
      message(FATAL_ERROR "migration ${name}/${script}.sql contains the raw string delimiter")
    endif()
  endforeach()
  string(APPEND body "    {\"${name}\",\n     R\"${delimiter}(${up})${delimiter}\",\n     R\"${delimiter}(${down})${delimiter}\"},\n")
endforeach()

set(content "// Generated from src/db/migrations by embed_migrations.cmake; do not edit.
#include \"db/migrations.h\"

namespace db {
namespace {
const Migration kMigrations[] = {
${body}};
}  // namespace

std::span<const Migration> embedded_migrations() { return kMigrations; }

}  // namespace db
")

file(WRITE ${OUTPUT} "${content}")
