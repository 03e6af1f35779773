// System calls that are not built: their slots answer -ENOSYS without
// reading the register frame, so that programs can probe and fall back.
// The dispatcher sends both kinds of numbers here, and numbers past the
// table as well.
#include <vorix/errno.h>
#include <vorix/sys_ni.h>

namespace vorix {
namespace {
// Features left out of this configuration (one stub each).
const u16 not_built[] = { 86, 113, 131, 166, 253, 274, 275, 276, 283, 294,
			  317, 338, 339, 374, 380, 381, 382, 443, 450 };
// Numbers that never had a system call.
const u16 unassigned[] = { 17, 31, 32, 35, 44, 53, 56, 58, 98, 112, 127, 130, 134, 137, 149, 167,
			   169, 188, 189, 222, 223, 251, 273, 285, 387, 388, 389, 390, 391, 392, 415 };

bool listed(const u16 *list, unsigned int n, unsigned int nr)
{
	for (unsigned int i = 0; i < n; i++)
		if (list[i] == nr)
			return true;
	return false;
}
} // namespace

long sys_ni_syscall(const pt_regs *)
{
	return -ENOSYS;
}

bool syscall_not_built(unsigned int nr)
{
	return nr >= NR_SYSCALLS_32 || listed(not_built, ARRAY_SIZE(not_built), nr) ||
	       listed(unassigned, ARRAY_SIZE(unassigned), nr);
}
} // namespace vorix
