#include "vx.h"

size_t vx_strlen(const char *s)
{
	size_t n = 0;
	while (s[n])
		n++;
	return n;
}

long vx_write(int fd, const void *buf, size_t len)
{
	return vx_syscall3(__NR_write, fd, (long)buf, (long)len);
}

void vx_puts(const char *s)
{
	vx_write(1, s, vx_strlen(s));
	vx_write(1, "\n", 1);
}

void vx_exit(int code)
{
	for (;;)
		vx_syscall3(__NR_exit_group, code, 0, 0);
}
