// Character classes over ISO 8859-1: one 256-entry table, _ctype, decides
// white space, digits, letters and printable bytes for every parser of the
// kernel. Latin-1 letters fold case (0xC0-0xDE <-> 0xE0-0xFE, except the
// multiplication and division signs), and 0xA0 is white space.
#pragma once
#include <vorix/types.h>

#define _U 0x01 // upper-case letter
#define _L 0x02 // lower-case letter
#define _D 0x04 // decimal digit
#define _C 0x08 // control character
#define _P 0x10 // punctuation
#define _S 0x20 // white space
#define _X 0x40 // hexadecimal letter (with _U or _L)
#define _SP 0x80 // hard space (0x20, 0xA0)

namespace vorix {
extern const unsigned char _ctype[256];

inline unsigned char __ismask(int c) { return _ctype[(unsigned char)c]; }
inline bool isalnum(int c) { return __ismask(c) & (_U | _L | _D); }
inline bool isalpha(int c) { return __ismask(c) & (_U | _L); }
inline bool iscntrl(int c) { return __ismask(c) & _C; }
inline bool isdigit(int c) { return (unsigned)(c - '0') < 10; }
inline bool isgraph(int c) { return __ismask(c) & (_P | _U | _L | _D); }
inline bool islower(int c) { return __ismask(c) & _L; }
inline bool isprint(int c) { return __ismask(c) & (_P | _U | _L | _D | _SP); }
inline bool ispunct(int c) { return __ismask(c) & _P; }
inline bool isspace(int c) { return __ismask(c) & _S; }
inline bool isupper(int c) { return __ismask(c) & _U; }
inline bool isxdigit(int c) { return __ismask(c) & (_D | _X); }
inline bool isascii(int c) { return (unsigned char)c <= 0x7f; }
inline bool toascii(int c) { return (unsigned char)c & 0x7f; }

inline unsigned char __tolower(unsigned char c) { return isupper(c) ? c + 32 : c; }
inline unsigned char __toupper(unsigned char c) { return islower(c) ? c - 32 : c; }
inline int tolower(int c) { return __tolower((unsigned char)c); }
inline int toupper(int c) { return __toupper((unsigned char)c); }

// Lower-cases an ASCII letter or digit cheaply (for 'x' vs 'X' tests).
inline char _tolower(char c) { return c | 0x20; }
inline bool isodigit(char c) { return c >= '0' && c <= '7'; }
} // namespace vorix
