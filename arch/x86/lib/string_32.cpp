// The memory routines that the compiler calls by name. String instructions
// keep them short; the kernel uses no vector registers.
#ifndef __VORIX_HOST__
#include <stddef.h>

extern "C" {
void *memcpy(void *dst, const void *src, size_t n)
{
	void *ret = dst;
	size_t words = n >> 2;
	asm volatile("rep movsl\n\t"
		     "movl %3, %%ecx\n\t"
		     "rep movsb"
		     : "+D"(dst), "+S"(src), "+c"(words)
		     : "r"(n & 3)
		     : "memory");
	return ret;
}

void *memset(void *dst, int c, size_t n)
{
	void *ret = dst;
	asm volatile("rep stosb" : "+D"(dst), "+c"(n) : "a"(c) : "memory");
	return ret;
}

void *memmove(void *dst, const void *src, size_t n)
{
	if (dst <= src || (const char *)src + n <= (char *)dst)
		return memcpy(dst, src, n);
	void *ret = dst;
	const char *s = (const char *)src + n - 1;
	char *d = (char *)dst + n - 1;
	asm volatile("std\n\t"
		     "rep movsb\n\t"
		     "cld"
		     : "+D"(d), "+S"(s), "+c"(n)
		     :
		     : "memory");
	return ret;
}

int memcmp(const void *a, const void *b, size_t n)
{
	const unsigned char *p = (const unsigned char *)a, *q = (const unsigned char *)b;
	for (; n; n--, p++, q++)
		if (*p != *q)
			return *p < *q ? -1 : 1;
	return 0;
}
}
#endif
