// Shell-style glob matching: '?', '*', character classes "[a-z]" and
// "[!...]", and '\' escapes. One level of backtracking suffices because
// '*' matches any character, '/' included. Byte-wise and case-sensitive.
#include <vorix/parser.h>

namespace vorix {
namespace {
// len bounds the string: its end counts as the end of the string.
bool glob_core(const char *pat, const char *str, size_t len)
{
	const char *back_pat = nullptr;
	size_t pos = 0, back_pos = 0;

	for (;;) {
		unsigned char c = pos < len ? (unsigned char)str[pos] : 0;
		if (c)
			pos++;
		else
			pos = len; // stay at the end
		unsigned char d = *pat++;

		switch (d) {
		case '?':
			if (c == '\0')
				return false;
			break;
		case '*':
			if (*pat == '\0')
				return true;
			back_pat = pat;
			if (c)
				pos--;
			back_pos = pos;
			break;
		case '[': {
			// The end of the string matches no class, not even an
			// inverted one.
			if (c == '\0')
				return false;
			bool match = false, inverted = (*pat == '!');
			const char *cls = pat + inverted;
			unsigned char a = *cls++;
			do {
				unsigned char b = a;
				if (a == '\0')
					goto literal; // no ']': the '[' is literal
				if (cls[0] == '-' && cls[1] != ']') {
					b = cls[1];
					if (b == '\0')
						goto literal;
					cls += 2;
				}
				match |= (a <= c && c <= b);
			} while ((a = *cls++) != ']');
			if (match == inverted)
				goto backtrack;
			pat = cls;
			break;
		}
		case '\\':
			d = *pat++;
			[[fallthrough]];
		default:
		literal:
			if (c == d) {
				if (d == '\0')
					return true;
				break;
			}
		backtrack:
			if (c == '\0' || !back_pat)
				return false;
			pat = back_pat;
			pos = ++back_pos;
			break;
		}
	}
}
} // namespace

bool glob_match(const char *pat, const char *str) { return glob_core(pat, str, (size_t)-1); }

bool glob_match_len(const char *pat, const char *str, size_t len) { return glob_core(pat, str, len); }
} // namespace vorix
