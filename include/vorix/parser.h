// Small parsers for mount options, boot parameters and filters: the token
// matcher with its argument extractors, the boot-parameter list and size
// parsers, argument vectors and two wildcard matchers.
#pragma once
#include <vorix/types.h>
#include <vorix/uaccess.h>

namespace vorix {
// One row of a token table; the row with a null pattern ends the table and
// its token is what match_token returns when nothing matches.
struct match_table_entry {
	int token;
	const char *pattern;
};
using match_table_t = match_table_entry[];

// A matched piece of the string: [from, to).
struct match_substring {
	char *from;
	char *to;
};
constexpr int MAX_OPT_ARGS = 3;

int match_token(char *s, const match_table_entry *table, match_substring args[]);
size_t match_strlcpy(char *dest, const match_substring *src, size_t size);
char *match_strdup(const match_substring *s);
int match_int(match_substring *s, int *result);
int match_octal(match_substring *s, int *result);
int match_hex(match_substring *s, int *result);
int match_uint(match_substring *s, unsigned int *result);
int match_u64(match_substring *s, u64 *result);
bool match_wildcard(const char *pattern, const char *str);

int get_option(char **str, int *pint);
char *get_options(const char *str, int nints, int *ints);
unsigned long long memparse(const char *ptr, char **retptr);
char *next_arg(char *args, char **param, char **val);
bool option_in_list(const char *list, const char *option);

char **argv_split(gfp_t gfp, const char *str, int *argcp);
void argv_free(char **argv);

bool glob_match(const char *pat, const char *str);
bool glob_match_len(const char *pat, const char *str, size_t len);
} // namespace vorix
