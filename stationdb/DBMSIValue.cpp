/*
 * Converts values of the interface's bound types to and from text, and checks each type's minimum
 * buffer size before any read or write.
 */
#include "stationdb/DBMSIValue.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "stationdb/DBMSI.h"

// Integers need their full width; text types need at least one byte for the terminator.
bool DBMSI_KnownType(int32_t type, int32_t size) {
  switch (type) {
    case DBMSI_TYPE_INT16:
      return size >= 2;
    case DBMSI_TYPE_INT32:
      return size >= 4;
    case DBMSI_TYPE_TEXT:
    case DBMSI_TYPE_DATETIME:
    case DBMSI_TYPE_GUID:
      return size >= 1;
    default:
      return false;
  }
}

bool DBMSI_ValueToText(int32_t type, const void* value, int32_t size, std::string* text) {
  if (!DBMSI_KnownType(type, size)) return false;
  switch (type) {
    case DBMSI_TYPE_INT16: {
      int16_t v;
      memcpy(&v, value, sizeof v);
      *text = std::to_string(v);
      return true;
    }
    case DBMSI_TYPE_INT32: {
      int32_t v;
      memcpy(&v, value, sizeof v);
      *text = std::to_string(v);
      return true;
    }
    default: {
      const char* p = static_cast<const char*>(value);
      // Stops at the first zero byte or after size bytes, so an unterminated buffer is never read
      // past its end.
      text->assign(p, strnlen(p, static_cast<size_t>(size)));
      return true;
    }
  }
}

bool DBMSI_StoreInteger(int32_t type, int64_t value, void* buffer) {
  if (type == DBMSI_TYPE_INT16) {
    // The range -32768..65535 also admits unsigned 16-bit values; 65535 is stored as bits that
    // read back as -1.
    if (value < -32768 || value > 65535) return false;
    const uint16_t v = static_cast<uint16_t>(value);
    memcpy(buffer, &v, sizeof v);
    return true;
  }
  if (type == DBMSI_TYPE_INT32) {
    if (value < INT32_MIN || value > INT32_MAX) return false;
    const int32_t v = static_cast<int32_t>(value);
    memcpy(buffer, &v, sizeof v);
    return true;
  }
  return false;
}

bool DBMSI_StoreText(int32_t type, const char* text, void* buffer, int32_t size) {
  if (!DBMSI_KnownType(type, size)) return false;
  if (type == DBMSI_TYPE_INT16 || type == DBMSI_TYPE_INT32) {
    // The boolean texts t and f become 1 and 0.
    if (strcmp(text, "t") == 0) return DBMSI_StoreInteger(type, 1, buffer);
    if (strcmp(text, "f") == 0) return DBMSI_StoreInteger(type, 0, buffer);
    errno = 0;
    char* end = nullptr;
    const long long v = strtoll(text, &end, 10);
    // Rejects overflow, empty text and trailing characters, so "12x" fails.
    if (errno != 0 || end == text || *end != '\0') return false;
    return DBMSI_StoreInteger(type, v, buffer);
  }
  char* out = static_cast<char*>(buffer);
  // At most size - 1 bytes are copied and the rest is zero-filled, so the text is terminated; with
  // size 4, "abcdef" is stored as "abc".
  const size_t n = strnlen(text, static_cast<size_t>(size) - 1);
  memcpy(out, text, n);
  memset(out + n, 0, static_cast<size_t>(size) - n);
  return true;
}
