// The frame-pointer unwinder. An ordinary frame is (saved ebp, return
// address); a register frame is recognised by an ebp value with bit 31
// clear and is 68 bytes long. A move is accepted only when the candidate
// lies wholly inside a known stack of this context and, on the same stack,
// above the end of the previous frame, so that a corrupted chain ends the
// walk instead of looping or reading wild memory. Lock-free: it only reads.
#include <asm/setup.h>
#include <asm/unwind.h>

namespace vorix {
bool kernel_text_address(unsigned long addr)
{
	return (addr >= (unsigned long)_text && addr < (unsigned long)_etext) ||
	       (addr >= (unsigned long)_sinittext && addr < (unsigned long)_einittext);
}

namespace {
constexpr size_t FRAME_HEADER = 2 * sizeof(long);
constexpr size_t REGS_SIZE = sizeof(pt_regs);

// The first frame of a task's stack: the start-up routine's frame right
// below the top of the initial stack, or the frame below a task's own
// register frame (plain, or realigned three words further down).
unsigned long *last_frame(const unwind_state *state)
{
	return state->stack_info.type == STACK_TYPE_TASK ? state->stack_info.end - 2 : nullptr;
}

bool is_last_task_frame(const unwind_state *state)
{
	if (state->stack_info.type != STACK_TYPE_TASK || !state->bp)
		return false;
	unsigned long *top = state->stack_info.end;
	unsigned long *with_regs = top - 2 - REGS_SIZE / sizeof(long) - 2;
	return state->bp == last_frame(state) || state->bp == with_regs ||
	       state->bp == with_regs - 3;
}

unsigned long *decode_frame_pointer(unsigned long *bp)
{
	unsigned long v = reinterpret_cast<unsigned long>(bp);
	if (v & 0x80000000UL)
		return nullptr;
	return reinterpret_cast<unsigned long *>(v | 0x80000000UL);
}

bool update_stack_state(unwind_state *state, unsigned long *next_bp)
{
	stack_extent *info = &state->stack_info;
	pt_regs *regs = decode_frame_pointer(next_bp) ? reinterpret_cast<pt_regs *>(decode_frame_pointer(next_bp)) : nullptr;
	unsigned long *frame = regs ? reinterpret_cast<unsigned long *>(regs) : next_bp;
	size_t len = regs ? REGS_SIZE : FRAME_HEADER;
	stack_type prev_type = info->type;
	unsigned long *prev_frame_end = state->regs ? reinterpret_cast<unsigned long *>(state->regs + 1)
						    : state->bp + 2;
	if (regs)
		state->got_irq = true;

	while (!on_stack(info, frame, len)) {
		if (x86_stack_lookup(info->next_sp, info, &state->stack_mask))
			return false;
	}
	// The walk only goes up and frames never overlap.
	if (state->orig_sp && info->type == prev_type && frame < prev_frame_end)
		return false;

	unsigned long *slot;
	if (regs) {
		state->regs = regs;
		state->bp = nullptr;
		slot = &regs->ip;
		state->ip = (regs->cs & 3) == 3 ? 0 : regs->ip;
	} else {
		state->bp = next_bp;
		state->regs = nullptr;
		slot = next_bp + 1;
		state->ip = *slot;
	}
	if (!state->orig_sp)
		state->orig_sp = frame;
	return true;
}
} // namespace

unsigned long unwind_get_return_address(const unwind_state *state)
{
	if (unwind_done(state))
		return 0;
	return kernel_text_address(state->ip) ? state->ip : 0;
}

unsigned long *unwind_return_address_slot(const unwind_state *state)
{
	if (unwind_done(state))
		return nullptr;
	return state->regs ? &state->regs->ip : state->bp + 1;
}

bool unwind_next_frame(unwind_state *state)
{
	if (unwind_done(state))
		return false;
	if (state->regs && (state->regs->cs & 3) == 3)
		goto the_end;
	if (is_last_task_frame(state))
		goto the_end;
	{
		unsigned long *next_bp;
		if (state->next_bp) {
			next_bp = state->next_bp;
			state->next_bp = nullptr;
		} else if (state->regs) {
			next_bp = reinterpret_cast<unsigned long *>(state->regs->bp);
		} else {
			next_bp = reinterpret_cast<unsigned long *>(*state->bp);
		}
		if (update_stack_state(state, next_bp))
			return true;
		state->error = true;
	}
the_end:
	state->stack_info.type = STACK_TYPE_UNKNOWN;
	return false;
}

void __unwind_start(unsigned long *start_bp, unwind_state *state, pt_regs *regs,
		    unsigned long *first_frame)
{
	*state = unwind_state{};
	state->got_irq = regs != nullptr;
	if (regs && (regs->cs & 3) == 3) {
		state->stack_info.type = STACK_TYPE_UNKNOWN;
		return;
	}
	unsigned long *bp = regs ? reinterpret_cast<unsigned long *>(regs->bp) : start_bp;
	// A call through a null pointer: the caller's return address sits at
	// the saved sp, so start from the word below it.
	if (regs && regs->ip == 0 && reinterpret_cast<unsigned long *>(regs->sp) >= first_frame) {
		state->next_bp = bp;
		bp = reinterpret_cast<unsigned long *>(regs->sp) - 1;
	}
	unsigned long *probe = decode_frame_pointer(bp) ? decode_frame_pointer(bp) : bp;
	x86_stack_lookup(probe, &state->stack_info, &state->stack_mask);
	update_stack_state(state, bp);
	while (first_frame && !unwind_done(state) &&
	       (!on_stack(&state->stack_info, first_frame, sizeof(long)) ||
		(!state->next_bp && state->bp && state->bp < first_frame)))
		unwind_next_frame(state);
}
} // namespace vorix
