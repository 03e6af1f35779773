// The kernel image's read-only data bounds for kstrdup_const.
#include <vorix/mm_util.h>

extern "C" char __start_rodata[], __end_rodata[];

namespace vorix {
bool is_kernel_rodata(unsigned long addr)
{
	return addr >= (unsigned long)__start_rodata && addr < (unsigned long)__end_rodata;
}
} // namespace vorix
