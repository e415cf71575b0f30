// Value conversions shared by the database interface libraries, so both store a column's
// value in the caller's buffer the same way.
#pragma once
#include <cstdint>
#include <string>

// True when `type` is a value type of the interface and `size` can hold it.
bool DBMSI_KnownType(int32_t type, int32_t size);

// The parameter value `value` (`size` bytes) of `type` as the text sent to the server.
// Texts end at their terminator or after `size` bytes. False for an unknown type.
bool DBMSI_ValueToText(int32_t type, const void* value, int32_t size, std::string* text);

// Stores an integer into a bound buffer of `type`. A 16-bit column takes -32768 to 65535
// (a port above 32767 keeps its unsigned bit pattern). False when out of range.
bool DBMSI_StoreInteger(int32_t type, int64_t value, void* buffer);

// Stores the server's text form of a value into a bound buffer: integers are parsed
// ("t"/"f" count as 1/0), texts are cut to size - 1 bytes and zero-filled to the end.
// False when an integer column holds something else or is out of range.
bool DBMSI_StoreText(int32_t type, const char* text, void* buffer, int32_t size);
