// Stack classification and the frame-pointer unwinder.
//
// Every kernel function keeps the frame-pointer convention; entry code
// marks a register frame by storing its address with bit 31 cleared in
// ebp (kernel addresses have bit 31 set). The walk only goes up, never
// enters a stack twice, and ends quietly on anything it does not accept.
#pragma once
#include <asm/ptrace.h>
#include <vorix/types.h>

#define THREAD_SIZE_BYTES 8192

namespace vorix {
enum stack_type {
	STACK_TYPE_UNKNOWN = 0,
	STACK_TYPE_TASK = 1,
	STACK_TYPE_IRQ = 2,
	STACK_TYPE_SOFTIRQ = 3,
	STACK_TYPE_ENTRY = 4,
	STACK_TYPE_EXCEPTION = 5,
};

struct stack_extent {
	stack_type type;
	unsigned long *begin;
	unsigned long *end;
	unsigned long *next_sp;
};

const char *x86_stack_kind_name(stack_type type);
// Classifies addr among the current context's stacks; a kind already in
// *visit_mask is refused (stack recursion).
int x86_stack_lookup(unsigned long *addr, stack_extent *info, unsigned long *visit_mask);

inline bool on_stack(const stack_extent *info, const void *addr, size_t len)
{
	const char *a = static_cast<const char *>(addr);
	const char *b = reinterpret_cast<const char *>(info->begin);
	const char *e = reinterpret_cast<const char *>(info->end);
	return info->type != STACK_TYPE_UNKNOWN && a >= b && a < e && a + len > a && a + len <= e;
}

struct unwind_state {
	stack_extent stack_info;
	unsigned long stack_mask;
	bool error;
	bool got_irq;
	unsigned long *bp;
	unsigned long *orig_sp;
	unsigned long ip;
	unsigned long *next_bp;
	pt_regs *regs;
};

// Starts at the first frame at or above first_frame (any frame when null).
// Without regs the walk starts at the caller's own frame.
void __unwind_start(unsigned long *start_bp, unwind_state *state, pt_regs *regs,
		    unsigned long *first_frame);
#define unwind_start(state, regs, first)                                                      \
	::vorix::__unwind_start(static_cast<unsigned long *>(__builtin_frame_address(0)), (state), \
				(regs), (first))
bool unwind_next_frame(unwind_state *state);
unsigned long unwind_get_return_address(const unwind_state *state);
unsigned long *unwind_return_address_slot(const unwind_state *state);
inline bool unwind_done(const unwind_state *state) { return state->stack_info.type == STACK_TYPE_UNKNOWN; }
inline bool unwind_error(const unwind_state *state) { return state->error; }
// The register frame the walk stands on, or null.
inline pt_regs *unwind_get_entry_regs(const unwind_state *state) { return unwind_done(state) ? nullptr : state->regs; }

bool kernel_text_address(unsigned long addr);

// Oops and dump services.
enum show_regs_mode { SHOW_REGS_SHORT = 0, SHOW_REGS_USER = 1, SHOW_REGS_ALL = 2 };
void x86_print_regs_block(pt_regs *regs, show_regs_mode mode, const char *lvl);
void x86_print_code_line(pt_regs *regs, const char *lvl);
void x86_print_ip_line(pt_regs *regs, const char *lvl);
void x86_dump_regs(pt_regs *regs);
void x86_print_call_trace(pt_regs *regs, unsigned long *stack, const char *lvl);
void x86_show_stack_trace(unsigned long *sp, const char *lvl);
void x86_show_regs_call_trace(pt_regs *regs);
unsigned long x86_oops_begin();
void x86_oops_end(unsigned long flags, pt_regs *regs, int signr);
void x86_die_header(const char *str, pt_regs *regs, long err);
int x86_die_body(const char *str, pt_regs *regs, long err);
void x86_die_print(const char *str, pt_regs *regs, long err);
void x86_die(const char *str, pt_regs *regs, long err);
void x86_die_addr(const char *str, pt_regs *regs, long err, long gp_addr);
// The number of oops headers printed since boot.
int x86_oops_count();
} // namespace vorix
