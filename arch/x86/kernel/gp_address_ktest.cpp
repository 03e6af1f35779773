// In-kernel check of the general-protection report's address hint: a
// state save to a misaligned area (FXSAVE wants 16-byte alignment) faults
// with error code 0, and the report names the address the instruction
// was going to write. A die listener stops the oops and resumes after the
// instruction.
#include <asm/traps.h>
#include <vorix/ktest.h>
#include <vorix/notifier.h>
#include <vorix/sprintf.h>
#include <vorix/string.h>

extern "C" char gp_write_resume[];

namespace vorix {
namespace {
char oops_text[96];
int gp_events;

int stop_oops(notifier_block *, unsigned long action, void *data)
{
	die_args *args = static_cast<die_args *>(data);
	if (action == DIE_GPF)
		gp_events++;
	if (action != DIE_OOPS)
		return NOTIFY_DONE;
	strscpy(oops_text, args->str, sizeof(oops_text));
	args->regs->ip = (unsigned long)gp_write_resume;
	return NOTIFY_STOP;
}

__attribute__((noinline)) void misaligned_state_save(unsigned long target)
{
	asm volatile("fxsave 0x10(%%ecx,%%eax,2)\n"
		     ".globl gp_write_resume\n"
		     "gp_write_resume:"
		     :
		     : "c"(target), "a"(4)
		     : "memory");
}

void gp_report_names_the_address(ktest *t)
{
	notifier_block nb = { stop_oops, nullptr, 0 };
	KTEST_EXPECT(t, register_die_notifier(&nb) == 0);
	oops_text[0] = 0;
	gp_events = 0;
	// Room for the whole save area in case the processor took it.
	static u8 area[512 + 64] __attribute__((aligned(16)));
	unsigned long target = (unsigned long)area + 1 - 0x18;
	misaligned_state_save(target);
	KTEST_EXPECT(t, unregister_die_notifier(&nb) == 0);
	char want[96];
	snprintf(want, sizeof(want), "general protection fault, maybe for address 0x%lx", target + 0x18);
	KTEST_EXPECT(t, gp_events == 1);
	KTEST_EXPECT(t, !strcmp(oops_text, want));
}
} // namespace

KTEST_SUITE(gp_address, { "gp_report_names_the_address", gp_report_names_the_address });
} // namespace vorix
