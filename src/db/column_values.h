// Texts from outside for columns named from outside: a column-map update stores the text the web
// interface sends, so the text must be one the row reader can decode again for the column's
// declared type and into the record field it lands in. Otherwise one update would make every later
// read of the table fail ("Invalid datetime yesterday") or read back a number that was never
// written (4294967297 in a 32-bit field reads as 1).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "db/sqlite.h"

namespace db {

// The columns of `table` with their declared types (as written in the schema, "" when none), in
// table order. A table that does not exist fails with "no such table: <table>".
core::Result<std::vector<std::pair<std::string, std::string>>> declared_column_types(Connection& conn,
                                                                                     std::string_view table);

// How wide the record field is that the row reader decodes a column into. The reader keeps only
// the low 32 bits of a stored integer for a 32-bit field (Statement::column_int32).
enum class IntegerWidth { Bits64, Bits32 };

// Fails with "Invalid value for <column>: <cause>" when the reader could not decode `text` back
// from a column of this declared type:
// - TIMESTAMP, DATETIME or DATE: a stored time form or a Julian day number (parse_timestamp), else
//   "Invalid datetime <text>";
// - a type holding "INT" (SQLite's integer affinity): a whole number in 64 bits, written with an
//   optional sign and digits only, else "not an integer: <text>".
// A column read into a 32-bit field (`width` Bits32), whatever its declared type, takes only such a
// whole number ("not an integer: <text>" otherwise), and only from -2147483648 to 2147483647, else
// "not a 32-bit integer: <text>".
// Any other type (TEXT, BOOLEAN, REAL, none) takes any text: a BOOLEAN "true" stays text, as the
// store has always kept it.
core::Result<void> check_column_text(std::string_view column, std::string_view declared_type, std::string_view text,
                                     IntegerWidth width = IntegerWidth::Bits64);

}  // namespace db
