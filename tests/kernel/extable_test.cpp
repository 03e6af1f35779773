// Exception-table search and the -ENOSYS system-call slots.
#include <gtest/gtest.h>
#include <vorix/errno.h>
#include <vorix/extable.h>
#include <vorix/sys_ni.h>

namespace vorix {
namespace {
// A table whose entries point at instructions in a local array.
struct table {
	char code[64];
	exception_table_entry e[4];
	void set(int i, int insn_off, int fixup_off)
	{
		e[i].insn = (s32)((unsigned long)&code[insn_off] - (unsigned long)&e[i].insn);
		e[i].fixup = (s32)((unsigned long)&code[fixup_off] - (unsigned long)&e[i].fixup);
		e[i].data = i;
	}
};

TEST(Extable, SearchFindsExactInstructionOnly)
{
	table t;
	t.set(0, 4, 40);
	t.set(1, 10, 41);
	t.set(2, 20, 42);
	t.set(3, 33, 43);
	for (int i = 0; i < 4; i++) {
		unsigned long insn = ex_insn_addr(&t.e[i]);
		const exception_table_entry *hit = extable_search(t.e, 4, insn);
		ASSERT_EQ(hit, &t.e[i]);
		EXPECT_EQ(ex_fixup_addr(hit), (unsigned long)&t.code[40 + i]);
	}
	EXPECT_EQ(extable_search(t.e, 4, (unsigned long)&t.code[11]), nullptr);
	EXPECT_EQ(extable_search(t.e, 4, (unsigned long)&t.code[0]), nullptr);
	EXPECT_EQ(extable_search(t.e, 0, (unsigned long)&t.code[4]), nullptr);
}

TEST(SysNi, ListedNumbersAnswerEnosys)
{
	EXPECT_EQ(sys_ni_syscall(nullptr), -38);
	for (unsigned int nr : { 86u, 113u, 450u, 17u, 415u, 453u, 1000u })
		EXPECT_TRUE(syscall_not_built(nr)) << nr;
	for (unsigned int nr : { 1u, 3u, 4u, 20u, 252u, 452u })
		EXPECT_FALSE(syscall_not_built(nr)) << nr;
	unsigned int count = 0;
	for (unsigned int nr = 0; nr < NR_SYSCALLS_32; nr++)
		count += syscall_not_built(nr);
	EXPECT_EQ(count, 19u + 31u);
}
} // namespace
} // namespace vorix
