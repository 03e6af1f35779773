// What the decompressor does to the record before reading it: sanitizing a
// record the loader did not clear, and noting a memory-encryption request.
#include "misc.h"

namespace vorix::boot {

void sanitize_boot_params(struct boot_params *bp, uint8_t *scratch)
{
	boot_params_sanitize(bp, scratch);
}

void boot_note_mem_encrypt(struct boot_params *bp)
{
	if (boot_find_option_bool("mem_encrypt=on") > boot_find_option_bool("mem_encrypt=off"))
		bp->hdr.xloadflags |= XLF_MEM_ENCRYPTION;
}

} // namespace vorix::boot
