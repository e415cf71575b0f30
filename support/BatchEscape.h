// Escaping of values the program writes into batch files run by the command interpreter,
// so that passwords, host and database names reach the tool unchanged even when they
// hold characters special to the interpreter (& | < > ^ % " and blanks).
// An ordinary value (letters, digits, . _ - : / \ and the like) comes back unchanged,
// so the documented batch lines stay exactly as documented.
#pragma once
#include <string>

// For a value written outside double quotes, as a word of a command line or as the
// VALUE of a "set NAME=VALUE" line: each of & | < > ^ " ( ) and blank gets a ^ in front,
// and % is doubled.
std::string KV_BatchEscapeBare(const std::string& value);

// For a value written between double quotes: " is doubled ("" inside quotes stands for
// one literal quote) and % is doubled; everything else is literal inside quotes.
std::string KV_BatchEscapeQuoted(const std::string& value);
