// Compiler-specific spellings: printf-style checks and the exports of the program's libraries.
#pragma once

// KV_PRINTF_FORMAT(f, a): argument f is a printf format whose arguments start at a.
#if defined(__MINGW32__)
// MinGW's C99 printf (__USE_MINGW_ANSI_STDIO), not the system library's older dialect.
#define KV_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#elif defined(__GNUC__) || defined(__clang__)
#define KV_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#else
#define KV_PRINTF_FORMAT(f, a)
#endif

// KV_EXPORT: a function a shared library offers to the program that loads it.
#if defined(_WIN32)
#define KV_EXPORT __declspec(dllexport)
#elif defined(__GNUC__) || defined(__clang__)
#define KV_EXPORT __attribute__((visibility("default")))
#else
#define KV_EXPORT
#endif
