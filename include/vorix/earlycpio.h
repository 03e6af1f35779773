// Finding a file in an uncompressed "newc" cpio image in memory.
#pragma once
#include <vorix/types.h>

#define MAX_CPIO_FILE_NAME 18

namespace vorix {
struct cpio_data {
	void *data;
	size_t size;
	char name[MAX_CPIO_FILE_NAME];
};

// The first regular file whose name starts with path: its data, size and the
// rest of its name (at most 17 characters). *nextoff, when given, receives
// the offset of the header after it. Not found: null data, size 0.
cpio_data cpio_find_file(const char *path, void *data, size_t len, long *nextoff);
} // namespace vorix
