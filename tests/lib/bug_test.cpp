// Warning and bug reports: the exact cut-here block, once-only entries and
// their reset, the no-cut-here flag, the file-less bug form, taint.
#include <gtest/gtest.h>
#include <string>
#include <vorix/bug.h>
#include <vorix/nmi_backtrace.h>
#include <vorix/sprintf.h>
#include "data.h"
#include <vorix/smp_lite.h>
#include "printk.h"

using namespace vorix;

// Table entries of our own at known addresses, to drive bug_trap_report as
// the trap handler does.
asm(".pushsection .text\n"
    ".globl bug_test_site_plain, bug_test_site_nocut, bug_test_site_bug, bug_test_site_anon\n"
    "bug_test_site_plain: ud2\n"
    "bug_test_site_nocut: ud2\n"
    "bug_test_site_bug: ud2\n"
    "bug_test_site_anon: ud2\n"
    ".popsection\n"
    ".pushsection __bug_table,\"aw\"\n"
    ".balign 4\n"
    ".long bug_test_site_plain, bug_test_file\n.short 11, 0x901\n"
    ".long bug_test_site_nocut, bug_test_file\n.short 22, 0x909\n"
    ".long bug_test_site_bug, bug_test_file\n.short 33, 0\n"
    ".long bug_test_site_anon, 0\n.short 0, 0\n"
    ".popsection\n"
    ".pushsection .rodata\n"
    "bug_test_file: .asciz \"drivers/test/site.c\"\n"
    ".popsection");
extern "C" char bug_test_site_plain[], bug_test_site_nocut[], bug_test_site_bug[], bug_test_site_anon[];

namespace {
std::string &log() { return vorix_shim::printk_log(); }

std::string sym(unsigned long addr)
{
	char buf[256];
	vorix::snprintf(buf, sizeof(buf), "%pS", reinterpret_cast<void *>(addr));
	return buf;
}

int warn_line;
__noinline void warn_once_site()
{
	warn_line = __LINE__ + 1;
	WARN_ON_ONCE(true);
}

// The instruction address that a site reports is the call in the table;
// take it from the table by file and line.
unsigned long site_addr(int line)
{
	for (bug_entry *b = __start___bug_table; b < __stop___bug_table; b++)
		if (b->line == line && std::string(b->file).find("bug_test.cpp") != std::string::npos)
			return b->bug_addr;
	return 0;
}

bool always_bug_insn(unsigned long) { return true; }

class BugReport : public ::testing::Test {
protected:
	void SetUp() override
	{
		vorix_shim::printk_clear();
		bug_hooks = {};
	}
	void TearDown() override
	{
		bug_hooks = {};
		host_cpu_number = 0;
	}
};
} // namespace

TEST_F(BugReport, WarnOnPrintsTheCutHereBlockAndTaints)
{
	int line = __LINE__ + 1;
	bool r = WARN_ON(1 + 1 == 2);
	EXPECT_TRUE(r);
	unsigned long addr = site_addr(line);
	ASSERT_NE(addr, 0u);
	std::string expect = std::string("------------[ cut here ]------------\n") + KERN_WARNING +
			     "WARNING: CPU: 0 PID: 0 at " + __FILE__ + ":" + std::to_string(line) + " " +
			     sym(addr) + "\n";
	EXPECT_EQ(log().substr(0, expect.size()), expect);
	EXPECT_NE(log().find("CPU: 0 PID: 0 Comm: swapper Not tainted"), std::string::npos) << log();
	std::string end = std::string(KERN_WARNING) + "---[ end trace 0000000000000000 ]---\n";
	ASSERT_GE(log().size(), end.size());
	EXPECT_EQ(log().substr(log().size() - end.size()), end);
	EXPECT_TRUE(test_taint(TAINT_WARN));
	// A false condition reports nothing.
	vorix_shim::printk_clear();
	EXPECT_FALSE(WARN_ON(false));
	EXPECT_EQ(log(), "");
}

TEST_F(BugReport, OnceFlagWarnsOnceUntilCleared)
{
	warn_once_site();
	EXPECT_NE(log().find("cut here"), std::string::npos);
	EXPECT_NE(log().find(":" + std::to_string(warn_line) + " "), std::string::npos);
	vorix_shim::printk_clear();
	warn_once_site();
	EXPECT_EQ(log(), "");
	bug_clear_once_all();
	warn_once_site();
	EXPECT_NE(log().find("cut here"), std::string::npos);
}

TEST_F(BugReport, WarnWithMessagePrintsOneCutHereLineBeforeTheMessage)
{
	WARN(true, "bad value %d\n", 42);
	std::string expect = std::string("------------[ cut here ]------------\nbad value 42\n") +
			     KERN_WARNING + "WARNING: CPU: 0 PID: 0 at ";
	EXPECT_EQ(log().substr(0, expect.size()), expect);
	EXPECT_EQ(log().find("cut here", 40), std::string::npos);
}

TEST_F(BugReport, TrapReportFollowsTheEntryFlags)
{
	// Not a bug instruction: not ours.
	EXPECT_EQ(bug_trap_report((unsigned long)bug_test_site_plain, nullptr), BUG_TRAP_TYPE_NONE);
	bug_hooks.is_bug_instruction = always_bug_insn;
	host_cpu_number = 3;
	bug_hooks.pid = [] { return 77; };

	EXPECT_EQ(bug_trap_report((unsigned long)bug_test_site_plain, nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(log().rfind("------------[ cut here ]------------\n" KERN_WARNING
			      "WARNING: CPU: 3 PID: 77 at drivers/test/site.c:11 ", 0), 0u) << log();
	vorix_shim::printk_clear();
	EXPECT_EQ(bug_trap_report((unsigned long)bug_test_site_nocut, nullptr), BUG_TRAP_TYPE_WARN);
	EXPECT_EQ(log().rfind(KERN_WARNING "WARNING: CPU: 3 PID: 77 at drivers/test/site.c:22 ", 0), 0u) << log();
	EXPECT_EQ(log().find("cut here"), std::string::npos);

	vorix_shim::printk_clear();
	EXPECT_EQ(bug_trap_report((unsigned long)bug_test_site_bug, nullptr), BUG_TRAP_TYPE_BUG);
	EXPECT_EQ(log(), "------------[ cut here ]------------\n" KERN_CRIT
			 "kernel BUG at drivers/test/site.c:33!\n");

	vorix_shim::printk_clear();
	unsigned long anon = (unsigned long)bug_test_site_anon;
	char pb[256];
	vorix::snprintf(pb, sizeof(pb), "%pB", reinterpret_cast<void *>(anon));
	EXPECT_EQ(bug_trap_report(anon, nullptr), BUG_TRAP_TYPE_BUG);
	EXPECT_EQ(log(), std::string("------------[ cut here ]------------\n") + KERN_CRIT + "Kernel BUG at " + pb +
				 " [verbose debug info unavailable]\n");

	// An address in no table is an ordinary invalid opcode.
	EXPECT_EQ(bug_trap_report((unsigned long)bug_test_site_plain + 1, nullptr), BUG_TRAP_TYPE_NONE);
	EXPECT_EQ(bug_entry_lookup((unsigned long)bug_test_site_plain + 1), nullptr);
}

TEST_F(BugReport, BannerShowsHardwareNameWhenKnown)
{
	bug_hooks.comm = [] { return "a-very-long-command-name-indeed"; };
	bug_hooks.hardware_name = "QEMU Standard PC";
	dump_stack_print_banner(KERN_INFO);
	EXPECT_NE(log().find(KERN_INFO "CPU: 0 PID: 0 Comm: a-very-long-command- "), std::string::npos) << log();
	EXPECT_NE(log().find(KERN_INFO "Hardware name: QEMU Standard PC\n"), std::string::npos);
}

TEST_F(BugReport, DebugLocksOffAnswersOnce)
{
	debug_locks = 1;
	EXPECT_EQ(debug_locks_off(), 1);
	EXPECT_EQ(debug_locks_off(), 0);
	EXPECT_EQ(debug_locks, 0);
}

TEST(BugDeathTest, BugStopsTheTask)
{
	EXPECT_DEATH({ BUG_ON(warn_line >= 0); }, "");
}

namespace {
int delays;
bool nested_printed;
unsigned int asked_cpu;
bool cpu_switchable;
void raise_answering(const cpumask *mask)
{
	EXPECT_EQ(mask->bits[0], 1UL << asked_cpu);
	// A second request while this one runs returns at once, silently.
	size_t before = vorix_shim::printk_log().size();
	cpumask all = {{0xFF}};
	nmi_backtrace_trigger(&all, -1, raise_answering);
	nested_printed = vorix_shim::printk_log().size() != before;
	if (!cpu_switchable)
		return;
	// The asked CPU takes the interrupt while idling.
	unsigned int back = vorix::host_cpu_number;
	vorix::host_cpu_number = asked_cpu;
	pt_regs regs = {};
	regs.ip = 0x1234;
	EXPECT_TRUE(nmi_backtrace_this_cpu(&regs));
	EXPECT_FALSE(nmi_backtrace_this_cpu(&regs)) << "not asked twice";
	vorix::host_cpu_number = back;
}
} // namespace

TEST_F(BugReport, NmiBacktraceDumpsTheAskedProcessors)
{
	unsigned int me = smp_processor_id();
	asked_cpu = (me + 1) % NR_CPUS;
	vorix::host_cpu_number = asked_cpu;
	cpu_switchable = smp_processor_id() == asked_cpu;
	vorix::host_cpu_number = me;
	nmi_hooks.delay_1ms = [] { delays++; };
	nmi_hooks.in_idle_code = [](unsigned long ip) { return ip == 0x1234; };

	// This CPU dumps itself directly; nothing is sent.
	cpumask self = {{1UL << me}};
	delays = 0;
	nmi_backtrace_trigger(&self, -1, raise_answering);
	EXPECT_NE(vorix_shim::printk_log().find(KERN_WARNING "NMI backtrace for cpu " + std::to_string(me) + "\n"),
		  std::string::npos);
	EXPECT_EQ(vorix_shim::printk_log().find("Sending NMI"), std::string::npos);

	// Another CPU, excluding this one from the request.
	vorix_shim::printk_clear();
	cpumask both = {{(1UL << me) | (1UL << asked_cpu)}};
	nmi_backtrace_trigger(&both, (int)me, raise_answering);
	const std::string &log = vorix_shim::printk_log();
	EXPECT_NE(log.find(KERN_INFO "Sending NMI from CPU " + std::to_string(me) + " to CPUs " +
			   std::to_string(asked_cpu) + ":\n"),
		  std::string::npos)
		<< log;
	EXPECT_EQ(log.find("NMI backtrace for cpu " + std::to_string(me)), std::string::npos);
	EXPECT_FALSE(nested_printed);
	if (cpu_switchable) {
		EXPECT_NE(log.find(KERN_WARNING "NMI backtrace for cpu " + std::to_string(asked_cpu) +
				   " skipped: idling at "),
			  std::string::npos);
		EXPECT_EQ(delays, 0);
		// With the idle switch on, idling CPUs are dumped too.
		nmi_backtrace_idle = true;
		vorix_shim::printk_clear();
		nmi_backtrace_trigger(&both, (int)me, raise_answering);
		EXPECT_NE(vorix_shim::printk_log().find(KERN_WARNING "NMI backtrace for cpu " +
							std::to_string(asked_cpu) + "\n"),
			  std::string::npos);
		nmi_backtrace_idle = false;
	}
	// A CPU that never answers: given up after 10 s of 1 ms waits.
	delays = 0;
	cpumask other = {{1UL << asked_cpu}};
	nmi_backtrace_trigger(&other, -1, [](const cpumask *) {});
	EXPECT_EQ(delays, 10000);
	nmi_hooks = {};
}
