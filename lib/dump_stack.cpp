// The stack-dump banner and dump_stack.
//
// The banner names the CPU, the task, the taint state, the release and the
// build number; the call trace itself comes from the architecture through
// bug_hooks.show_stack, so until that is filled only the banner is printed.
#include <generated/compile.h>
#include <vorix/bug.h>
#include <vorix/percpu.h>
#include <vorix/printk.h>

namespace vorix {
namespace {
const char build_version_word[] = "#" VORIX_BUILD_NUMBER;
}

void dump_stack_print_banner(const char *log_lvl)
{
	int cpu = raw_smp_processor_id();
	int pid = bug_hooks.pid ? bug_hooks.pid() : 0;
	const char *comm = bug_hooks.comm ? bug_hooks.comm() : "swapper";
	const char *taint = bug_hooks.taint_string ? bug_hooks.taint_string() : "Not tainted";
	int vlen = 0;
	while (build_version_word[vlen] && build_version_word[vlen] != ' ')
		vlen++;
	printk("%sCPU: %d PID: %d Comm: %.20s %s%s %s %.*s%s\n", log_lvl, cpu, pid, comm, "", taint,
	       VORIX_RELEASE, vlen, build_version_word, "");
	if (bug_hooks.hardware_name && bug_hooks.hardware_name[0])
		printk("%sHardware name: %s\n", log_lvl, bug_hooks.hardware_name);
}

void show_regs_banner(const char *log_lvl) { dump_stack_print_banner(log_lvl); }

void dump_stack_lvl(const char *log_lvl)
{
	dump_stack_print_banner(log_lvl);
	if (bug_hooks.show_stack)
		bug_hooks.show_stack(log_lvl);
}

void dump_stack() { dump_stack_lvl(KERN_DEFAULT); }
} // namespace vorix
