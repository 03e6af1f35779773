// The formatting engine: format strings and argument lists into bounded
// buffers, and the scanner that reads values back out of text.
//
// vsnprintf and its family return the length the whole output needs and
// store at most size bytes, always terminated when size > 0; the scn forms
// return what was actually stored. '%p' takes letter suffixes that select
// an object form (hashed pointer by default). Nothing here allocates except
// the kasprintf family, and nothing sleeps or locks.
#pragma once
#include <stdarg.h>
#include <vorix/compiler.h>
#include <vorix/types.h>

namespace vorix {
int vsnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int vscnprintf(char *buf, size_t size, const char *fmt, va_list args) __printf(3, 0);
int snprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int scnprintf(char *buf, size_t size, const char *fmt, ...) __printf(3, 4);
int vsprintf(char *buf, const char *fmt, va_list args) __printf(2, 0);
int sprintf(char *buf, const char *fmt, ...) __printf(2, 3);

char *kvasprintf(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);
char *kasprintf(gfp_t gfp, const char *fmt, ...) __printf(2, 3);
const char *kvasprintf_const(gfp_t gfp, const char *fmt, va_list args) __printf(2, 0);

// Decimal digits of num, right-aligned with spaces in width columns, no
// terminator; 0 (nothing written) when they do not fit in size.
int num_to_decimal_text(char *buf, int size, u64 num, unsigned int width);

// Binary printf: pack arguments now, format them later.
int vbin_printf(u32 *bin_buf, size_t size, const char *fmt, va_list args);
int bprintf(u32 *bin_buf, size_t size, const char *fmt, ...) __printf(3, 4);
int bstr_printf(char *buf, size_t size, const char *fmt, const u32 *bin_buf);

int vsscanf(const char *buf, const char *fmt, va_list args);
int sscanf(const char *buf, const char *fmt, ...);

// "%pV": a nested format and its argument list.
struct va_format {
	const char *fmt;
	va_list *va;
};

// Name of an error number ("-ENOENT" for -2, "ENOENT" for 2), or null.
const char *errno_name(int err);

// Pointer hashing for '%p'. The key is filled once, when the random
// generator is first seeded; until then hashed pointers print "(ptrval)".
void printf_ptr_key_fill(const void *random16);
int pointer_hash_value(const void *ptr, unsigned long *hashval_out);
extern int kptr_restrict;
int no_hash_pointers_enable(char *str);
int debug_boot_weak_hash_enable(char *str);
} // namespace vorix
