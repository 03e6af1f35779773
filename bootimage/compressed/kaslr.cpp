// Placement of the kernel. Random placement is not built yet: without
// "nokaslr" the kernel stays where the loader put it, and the record says
// that a random placement was attempted and given up (virtual address 0).
#include "misc.h"

namespace vorix::boot {

void pick_load_address(uint32_t input, uint32_t input_len, uint32_t *output,
		       uint32_t needed, uint32_t *virt_addr)
{
	if (boot_find_option_bool("nokaslr")) {
		boot_warn("KASLR disabled: 'nokaslr' on cmdline.");
		return;
	}
	boot_params_ptr->hdr.loadflags |= KASLR_FLAG;
	boot_warn("Physical KASLR disabled: no suitable memory region!");
	*virt_addr = 0;
}

} // namespace vorix::boot
