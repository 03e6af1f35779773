// Host stand-ins for the decompressor's boot-only parts: the record pointer
// that extract_kernel sets, and the halt loop, which on the host ends the
// test program loudly instead.
#include <cstdio>
#include <cstdlib>
#include "compressed/misc.h"

namespace vorix::boot {

struct boot_params *boot_params_ptr;

void boot_halt()
{
	std::fprintf(stderr, "boot_halt: the decompressor stopped the machine\n");
	std::abort();
}

} // namespace vorix::boot
