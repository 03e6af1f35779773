// Strings of 16-bit UCS-2 code units (EFI variable names), ended by a 0
// unit; each unit is one character (surrogates are not combined).
#pragma once
#include <vorix/types.h>

namespace vorix {
using ucs2_char = u16;

size_t ucs2_strnlen(const ucs2_char *s, size_t maxlength);
size_t ucs2_strlen(const ucs2_char *s);
size_t ucs2_strsize(const ucs2_char *data, size_t maxlength);
int ucs2_strncmp(const ucs2_char *a, const ucs2_char *b, size_t len);
size_t ucs2_utf8size(const ucs2_char *src);
size_t ucs2_as_utf8(u8 *dest, const ucs2_char *src, size_t maxlength);
} // namespace vorix
