// String and memory routines.
//
// Every routine works on bytes; a string ends at its first zero byte. None
// allocates, sleeps or locks, so all may run in any context. Bounded copies
// use strscpy (-E2BIG on truncation). The compiler's own calls to memcpy,
// memset, memmove and memcmp go to the C-linkage routines of the x86 layer;
// the vorix:: versions here are what kernel code calls by name.
#pragma once
#include <stdarg.h>
#include <vorix/types.h>

namespace vorix {
void *memcpy(void *dest, const void *src, size_t n);
void *memmove(void *dest, const void *src, size_t n);
void *memset(void *s, int c, size_t n);
void *memset64(u64 *s, u64 v, size_t count);
int memcmp(const void *a, const void *b, size_t n);
int bcmp(const void *a, const void *b, size_t n);
void *memchr(const void *s, int c, size_t n);
void *memscan(void *addr, int c, size_t size);
void *memchr_inv(const void *start, int c, size_t bytes);
void memcpy_and_pad(void *dest, size_t dest_len, const void *src, size_t count, int pad);

size_t strlen(const char *s);
size_t strnlen(const char *s, size_t count);
char *strcpy(char *dest, const char *src);
char *strncpy(char *dest, const char *src, size_t count);
char *stpcpy(char *dest, const char *src);
char *strcat(char *dest, const char *src);
char *strncat(char *dest, const char *src, size_t count);
size_t strlcpy(char *dest, const char *src, size_t size);
size_t strlcat(char *dest, const char *src, size_t count);
ssize_t strscpy(char *dest, const char *src, size_t count);
ssize_t strscpy_pad(char *dest, const char *src, size_t count);

int strcmp(const char *a, const char *b);
int strncmp(const char *a, const char *b, size_t n);
int strcasecmp(const char *s1, const char *s2);
int strncasecmp(const char *s1, const char *s2, size_t len);

char *strchr(const char *s, int c);
char *strchrnul(const char *s, int c);
char *strrchr(const char *s, int c);
char *strnchr(const char *s, size_t count, int c);
char *strnchr_or_end(const char *s, size_t count, int c);
char *strstr(const char *s1, const char *s2);
char *strnstr(const char *s1, const char *s2, size_t len);
size_t strspn(const char *s, const char *accept);
size_t strcspn(const char *s, const char *reject);
char *strpbrk(const char *s, const char *set);
char *strsep(char **s, const char *ct);

char *skip_spaces(const char *str);
char *strim(char *s);
inline char *strstrip(char *s) { return strim(s); }
char *strreplace(char *s, char old, char new_);

bool sysfs_streq(const char *s1, const char *s2);
int match_string(const char *const *array, size_t n, const char *string);
int __sysfs_match_string(const char *const *array, size_t n, const char *s);

// Provided by the object allocator: a string that lies in the kernel's
// read-only data is returned as it is, anything else is copied.
const char *kstrdup_const(const char *s, gfp_t gfp);
void kfree_const(const void *x);

} // namespace vorix

#define sysfs_match_string(_a, _s) ::vorix::__sysfs_match_string(_a, ARRAY_SIZE(_a), _s)
