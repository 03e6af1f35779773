// An oops in an interrupt handler ("ktest=crash_oops_in_irq", its own
// boot case): the handler cannot be killed like a task, so the oops ends
// in a panic even with panic-on-oops off. An earlier oops that a die
// notifier claimed, at an address whose code bytes cannot be read, makes
// this one the second since boot: its header counts 2 and its summary
// shows the first oops's registers.
#include <asm/hw_irq.h>
#include <asm/irq_desc_static.h>
#include <asm/traps.h>
#include <asm/unwind.h>
#include <vorix/ktest.h>
#include <vorix/notifier.h>

namespace vorix {
namespace {
constexpr int OOPS_VECTOR = 0x54;
// Nothing is mapped there, nor in the 42 bytes before it.
constexpr unsigned long UNMAPPED_IP = 0xf0000100UL;

int claim_oops(notifier_block *, unsigned long action, void *)
{
	return action == DIE_OOPS ? NOTIFY_STOP : NOTIFY_DONE;
}

__attribute__((noinline)) void oops_in_handler(irq_desc *)
{
	// Loading a selector beyond the descriptor table raises #GP.
	asm volatile("movl %0, %%ds" ::"r"(0xfff8) : "memory");
}

void second_oops_in_interrupt_panics(ktest *t)
{
	notifier_block nb = { claim_oops, nullptr, 0 };
	KTEST_EXPECT(t, register_die_notifier(&nb) == 0);
	pt_regs frame{};
	frame.ip = UNMAPPED_IP;
	frame.cs = 0x60;
	frame.ss = 0x68;
	frame.ds = frame.es = 0x7b;
	frame.fs = 0xd8;
	asm volatile("movl %%esp, %0; movl %%ebp, %1" : "=r"(frame.sp), "=r"(frame.bp));
	x86_die("claimed oops", &frame, 0);
	KTEST_EXPECT(t, unregister_die_notifier(&nb) == 0);

	irq_desc desc = x86_static_desc(oops_in_handler, nullptr);
	x86_vector_table(0)[OOPS_VECTOR] = &desc;
	asm volatile("int %0" ::"i"(OOPS_VECTOR) : "memory");
	KTEST_EXPECT(t, false);
}
} // namespace

KTEST_SUITE(crash_oops_in_irq, { "second_oops_in_interrupt_panics", second_oops_in_interrupt_panics });
} // namespace vorix
