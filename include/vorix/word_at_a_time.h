// Helpers for scanning strings a 32-bit word at a time.
#pragma once
#include <vorix/types.h>

// Whole-word loads may cover bytes after a string's terminator (never past
// the aligned word or page that holds it); the host's address checker must
// not count those as overflows.
#ifdef __VORIX_HOST__
#define __word_reader __attribute__((no_sanitize_address))
#else
#define __word_reader
#endif

namespace vorix::word_at_a_time {
constexpr u32 ONES = 0x01010101u;
constexpr u32 HIGHS = 0x80808080u;

// Non-zero when some byte of w is zero; the lowest flagged byte is the
// first zero byte.
inline u32 has_zero(u32 w) { return (w - ONES) & ~w & HIGHS; }
} // namespace vorix::word_at_a_time
