// The protection table: memory-area flags (read 0x1, write 0x2, exec 0x4,
// shared 0x8) to page-table entry bits. Private writable areas map
// read-only (copy on write); there is no no-execute bit on this build.
#include <asm/pgtable_areas.h>

namespace vorix {
unsigned long vm_get_page_prot(unsigned long vm_flags)
{
	static const unsigned long table[16] = {
		0x120, 0x25, 0x25, 0x25, 0x25, 0x25, 0x25, 0x25, // private
		0x120, 0x25, 0x27, 0x27, 0x25, 0x25, 0x27, 0x27, // shared
	};
	unsigned long bits = table[vm_flags & 0xf];
	if (bits & _PAGE_PRESENT)
		bits &= __supported_pte_mask;
	return bits;
}
} // namespace vorix
