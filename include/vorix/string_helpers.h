// Escaping, quoting and size text: turning binary or untrusted strings into
// printable text and back, and human-readable sizes ("12.3 MiB").
#pragma once
#include <vorix/types.h>

namespace vorix {
struct device;
struct file;
struct task_struct;

enum string_size_units {
	STRING_UNITS_10 = 0, // 1000-based: "kB", "MB", ...
	STRING_UNITS_2 = 1,  // 1024-based: "KiB", "MiB", ...
};
#define STR_UNITS_DECIMAL ::vorix::STRING_UNITS_10
#define STR_UNITS_BINARY ::vorix::STRING_UNITS_2

void string_get_size(u64 size, u64 blk_size, string_size_units units, char *buf, int len);

#define STR_UNESC_SPACE 0x01
#define STR_UNESC_OCTAL 0x02
#define STR_UNESC_HEX 0x04
#define STR_UNESC_SPECIAL 0x08
#define STR_UNESC_ANY (STR_UNESC_SPACE | STR_UNESC_OCTAL | STR_UNESC_HEX | STR_UNESC_SPECIAL)
int string_unescape(char *src, char *dst, size_t size, unsigned int flags);

#define STR_ESC_SPACE 0x01
#define STR_ESC_SPECIAL 0x02
#define STR_ESC_NUL 0x04
#define STR_ESC_OCTAL 0x08
#define STR_ESC_ANY (STR_ESC_SPACE | STR_ESC_SPECIAL | STR_ESC_NUL | STR_ESC_OCTAL)
#define STR_ESC_NP 0x10
#define STR_ESC_ANY_NP (STR_ESC_ANY | STR_ESC_NP)
#define STR_ESC_HEX 0x20
#define STR_ESC_NA 0x40
#define STR_ESC_NAP 0x80
#define STR_ESC_APPEND 0x100
int string_escape_mem(const char *src, size_t isz, char *dst, size_t osz, unsigned int flags,
		      const char *only);

char *kstrdup_quotable(const char *src, gfp_t gfp);
char *kstrdup_quotable_cmdline(task_struct *task, gfp_t gfp);
char *kstrdup_quotable_file(file *file, gfp_t gfp);
char *kstrdup_and_replace(const char *src, char old, char new_, gfp_t gfp);
char **kasprintf_strarray(gfp_t gfp, const char *prefix, size_t n);
void kfree_strarray(char **array, size_t n);
char **devm_kasprintf_strarray(device *dev, const char *prefix, size_t n);
int parse_int_array_user(const char *ubuf, size_t count, int **array);
} // namespace vorix
