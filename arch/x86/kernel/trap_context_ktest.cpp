// In-kernel checks of the context the trap handlers run their listeners
// in: a kernel breakpoint, a single-step trap and a machine check count
// as one NMI and one hard interrupt while they are handled, and the count
// is whole again once the handler returns.
#include <asm/traps.h>
#include <vorix/ktest.h>
#include <vorix/notifier.h>
#include <vorix/preempt.h>

namespace vorix {
namespace {
int seen_count = -1;

int record_context(notifier_block *, unsigned long action, void *data)
{
	seen_count = preempt_count();
	// The single step is consumed: its reason bit and the trap flag.
	if (action == DIE_DEBUG) {
		die_args *args = static_cast<die_args *>(data);
		*reinterpret_cast<unsigned long *>(args->err) &= ~0x4000UL;
		args->regs->flags &= ~X86_EFLAGS_TF;
	}
	return NOTIFY_STOP;
}

void mce_record(pt_regs *) { seen_count = preempt_count(); }

void breakpoint_and_debug_count_as_nmi(ktest *t)
{
	notifier_block nb = { record_context, nullptr, 0 };
	KTEST_EXPECT(t, register_die_notifier(&nb) == 0);
	int before = preempt_count();
	KTEST_EXPECT(t, !in_nmi() && !in_interrupt());

	seen_count = -1;
	asm volatile("int3" ::: "memory");
	KTEST_EXPECT(t, seen_count == before + NMI_OFFSET + HARDIRQ_OFFSET);
	KTEST_EXPECT(t, preempt_count() == before);

	// Nested inside a section with preemption off, the count adds up.
	preempt_disable();
	seen_count = -1;
	asm volatile("pushfl\n\torl $0x100, (%%esp)\n\tpopfl\n\tnop" ::: "cc", "memory");
	KTEST_EXPECT(t, seen_count == before + PREEMPT_OFFSET + NMI_OFFSET + HARDIRQ_OFFSET);
	preempt_enable();
	KTEST_EXPECT(t, preempt_count() == before);
	KTEST_EXPECT(t, unregister_die_notifier(&nb) == 0);

	void (*saved)(pt_regs *) = x86_mce_handler;
	x86_mce_handler = mce_record;
	seen_count = -1;
	asm volatile("int $18" ::: "memory");
	x86_mce_handler = saved;
	KTEST_EXPECT(t, seen_count == before + NMI_OFFSET + HARDIRQ_OFFSET);
	KTEST_EXPECT(t, preempt_count() == before && !in_nmi());
}
} // namespace

KTEST_SUITE(trap_context, { "breakpoint_and_debug_count_as_nmi", breakpoint_and_debug_count_as_nmi });
} // namespace vorix
