// Sequential text output for /proc and debugfs files: the writer appends
// formatted text to the buffer; output past the end marks it overflowed
// (count == size) so that the caller retries with a larger buffer.
// Provided by the VFS layer (host builds: tests/shim).
#pragma once
#include <stddef.h>
#include <vorix/compiler.h>

namespace vorix {
struct seq_file {
	char *buf;
	size_t size;
	size_t count;
};

int seq_printf(seq_file *m, const char *fmt, ...) __printf(2, 3);
void seq_putc(seq_file *m, char c);
void seq_puts(seq_file *m, const char *s);
} // namespace vorix
