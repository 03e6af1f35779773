// The test programs' runtime: raw system calls through int 0x80 and a few
// helpers to report results on standard output.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <vorix/unistd_32.h>

static inline long vx_syscall3(long nr, long a, long b, long c)
{
	long ret;
	asm volatile("int $0x80" : "=a"(ret) : "a"(nr), "b"(a), "c"(b), "d"(c) : "memory");
	return ret;
}

size_t vx_strlen(const char *s);
long vx_write(int fd, const void *buf, size_t len);
void vx_puts(const char *s);
[[noreturn]] void vx_exit(int code);
