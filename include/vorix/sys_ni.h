// System calls that are not built answer -ENOSYS.
#pragma once
#include <vorix/compiler.h>
#include <vorix/types.h>

#define NR_SYSCALLS_32 453

struct pt_regs;

namespace vorix {
long sys_ni_syscall(const pt_regs *regs);
// True for a number whose slot is the -ENOSYS stub (or lies past the table).
bool syscall_not_built(unsigned int nr);
} // namespace vorix
