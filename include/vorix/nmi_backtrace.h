// Stack dumps of other processors by non-maskable interrupt: the asking
// CPU marks the processors in a mask, raises the interrupt on them and
// waits (10 seconds at most) for each to dump itself and clear its bit.
// One request at a time system-wide.
#pragma once
#include <asm/ptrace.h>
#include <vorix/cpumask.h>
#include <vorix/types.h>

namespace vorix {
// What the dump needs from the architecture and the scheduler.
struct nmi_backtrace_hooks {
	void (*delay_1ms)();
	// Whether ip lies in the idle-entry code.
	bool (*in_idle_code)(unsigned long ip);
};
extern nmi_backtrace_hooks nmi_hooks;
// "nmi_backtrace.backtrace_idle": also dump processors that are idling.
extern bool nmi_backtrace_idle;

void nmi_backtrace_trigger(const cpumask *mask, int exclude_cpu, void (*raise)(const cpumask *mask));
bool nmi_backtrace_this_cpu(pt_regs *regs);
} // namespace vorix
