// GNU build-ID notes of ELF images.
#pragma once
#include <vorix/types.h>

#define BUILD_ID_SIZE_MAX 20

namespace vorix {
// Scans an ELF note area of size bytes for the build-ID note; the ID goes to
// build_id, zero-filled to 20 bytes. 0 or -EINVAL.
int build_id_parse_buffer(const void *buf, unsigned char *build_id, u32 buf_size);
// Finds the build ID of the ELF executable or shared object whose first
// 4096-byte page is mapped at page: its program headers must lie in that
// page, and so must the note segments searched. 0 or -EINVAL.
int build_id_parse_elf_page(const void *page, unsigned char *build_id, u32 *size);
} // namespace vorix
