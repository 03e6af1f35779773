// In-kernel checks of interrupt context: a handler reached through a
// software-raised vector runs with the hard-interrupt unit of the
// preemption count raised (nested interrupts add up, the count is whole
// again afterwards), and a stack trace taken inside it is cut right after
// the interrupt-entry frame, so the same handler interrupting two different
// places leaves one and the same trace (what the stack depot stores).
#include <asm/hw_irq.h>
#include <asm/irq_desc_static.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <vorix/hardirq.h>
#include <vorix/ktest.h>
#include <vorix/preempt.h>
#include <vorix/printk.h>
#include <vorix/stacktrace.h>

extern "C" {
extern char __irqentry_text_start[], __irqentry_text_end[];
void x86_entry_irq();
void x86_entry_spurious();
}

namespace vorix {
namespace {
constexpr int OUTER_VECTOR = 0x52, INNER_VECTOR = 0x53;

struct context_seen {
	int calls;
	int count;
	bool hardirq, interrupt, nmi;
};
context_seen outer_seen, inner_seen;

void record_context(irq_desc *desc)
{
	context_seen *s = static_cast<context_seen *>(desc->common.flow_data);
	s->calls++;
	s->count = preempt_count();
	s->hardirq = in_hardirq();
	s->interrupt = in_interrupt();
	s->nmi = in_nmi();
	if (s == &outer_seen)
		asm volatile("int %0" ::"i"(INNER_VECTOR) : "memory");
}

void handlers_run_in_hard_interrupt_context(ktest *t)
{
	irq_desc outer = x86_static_desc(record_context, &outer_seen), inner = x86_static_desc(record_context, &inner_seen);
	x86_vector_table(0)[OUTER_VECTOR] = &outer;
	x86_vector_table(0)[INNER_VECTOR] = &inner;
	outer_seen = inner_seen = {};
	int before = preempt_count();
	KTEST_EXPECT(t, !in_interrupt() && !in_hardirq());
	asm volatile("int %0" ::"i"(OUTER_VECTOR) : "memory");
	KTEST_EXPECT(t, outer_seen.calls == 1 && inner_seen.calls == 1);
	KTEST_EXPECT(t, outer_seen.hardirq && outer_seen.interrupt && !outer_seen.nmi);
	KTEST_EXPECT(t, outer_seen.count == before + HARDIRQ_OFFSET);
	KTEST_EXPECT(t, inner_seen.hardirq && inner_seen.count == before + 2 * HARDIRQ_OFFSET);
	KTEST_EXPECT(t, preempt_count() == before && !in_interrupt());

	// Under a preemption-disabled section the units add up the same way.
	preempt_disable();
	asm volatile("int %0" ::"i"(OUTER_VECTOR) : "memory");
	preempt_enable();
	KTEST_EXPECT(t, outer_seen.calls == 2 && outer_seen.count == before + PREEMPT_OFFSET + HARDIRQ_OFFSET);
	KTEST_EXPECT(t, preempt_count() == before);

	// A vector nobody serves and a spurious system vector leave the
	// count whole too.
	x86_vector_table(0)[OUTER_VECTOR] = x86_vector_table(0)[INNER_VECTOR] = VECTOR_UNUSED;
	asm volatile("int %0" ::"i"(OUTER_VECTOR) : "memory");
	asm volatile("int $0xf5" ::: "memory");
	KTEST_EXPECT(t, preempt_count() == before);
}

// A trace of the current stack, the caller's own frame first.
__attribute__((noinline)) unsigned int save_trace(unsigned long *entries, unsigned int max)
{
	unwind_state state;
	unsigned int n = 0;
	for (unwind_start(&state, nullptr, nullptr); !unwind_done(&state) && n < max; unwind_next_frame(&state)) {
		unsigned long addr = unwind_get_return_address(&state);
		if (!addr)
			break;
		entries[n++] = addr;
	}
	return n;
}

constexpr unsigned int TRACE_MAX = 32;
struct trace_seen {
	unsigned long entries[TRACE_MAX];
	unsigned int count;
	unsigned int cut;
};
trace_seen traces[2];
int trace_index;

void save_in_handler(irq_desc *)
{
	trace_seen *s = &traces[trace_index];
	s->count = save_trace(s->entries, TRACE_MAX);
	s->cut = filter_irq_stacks(s->entries, s->count);
}

bool in_irqentry_text(unsigned long addr)
{
	return addr >= reinterpret_cast<unsigned long>(__irqentry_text_start) &&
	       addr < reinterpret_cast<unsigned long>(__irqentry_text_end);
}

// Two different places the interrupt arrives at.
__attribute__((noinline)) void interrupted_here() { asm volatile("int %0" ::"i"(OUTER_VECTOR) : "memory"); }
__attribute__((noinline)) void interrupted_there()
{
	asm volatile("int %0; nop" ::"i"(OUTER_VECTOR) : "memory");
}

void irq_stack_trace_ends_at_the_entry_frame(ktest *t)
{
	// Outside interrupt context a trace is kept whole.
	unsigned long here[TRACE_MAX];
	unsigned int n = save_trace(here, TRACE_MAX);
	KTEST_EXPECT(t, n >= 2 && filter_irq_stacks(here, n) == n);

	irq_desc d = x86_static_desc(save_in_handler, nullptr);
	x86_vector_table(0)[OUTER_VECTOR] = &d;
	traces[0] = traces[1] = {};
	trace_index = 0;
	interrupted_here();
	trace_index = 1;
	interrupted_there();
	x86_vector_table(0)[OUTER_VECTOR] = VECTOR_UNUSED;

	for (trace_seen &s : traces) {
		// The walk went on through the entry frame into the interrupted
		// code; the cut keeps the handler's frames and the entry's.
		KTEST_EXPECT(t, s.cut >= 2 && s.cut < s.count);
		for (unsigned int i = 0; i + 1 < s.cut; i++)
			KTEST_EXPECT(t, !in_irqentry_text(s.entries[i]));
		unsigned long entry = s.entries[s.cut - 1];
		KTEST_EXPECT(t, entry > reinterpret_cast<unsigned long>(&x86_entry_irq) &&
					entry < reinterpret_cast<unsigned long>(&x86_entry_spurious));
	}
	// Different interrupted places, one trace once cut.
	KTEST_EXPECT(t, traces[0].cut == traces[1].cut);
	KTEST_EXPECT(t, traces[0].entries[traces[0].cut] != traces[1].entries[traces[1].cut]);
	bool same = true;
	for (unsigned int i = 0; i < traces[0].cut && i < TRACE_MAX; i++)
		same = same && traces[0].entries[i] == traces[1].entries[i];
	KTEST_EXPECT(t, same);
	printk(KERN_INFO "irq trace:\n");
	stack_trace_print(traces[0].entries, traces[0].cut, 1);
}
} // namespace

KTEST_SUITE(irq_context, { "handlers_run_in_hard_interrupt_context", handlers_run_in_hard_interrupt_context },
	    { "irq_stack_trace_ends_at_the_entry_frame", irq_stack_trace_ends_at_the_entry_frame });
} // namespace vorix
