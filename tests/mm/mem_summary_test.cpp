// The "Memory:" summary line: section sizes when sections nest.
#include <gtest/gtest.h>
#include "printk.h"
#include <string>
#include "../../mm/internal.h"
#include "fake_memory.h"

namespace vorix {
extern unsigned long mem_init_code, mem_init_rwdata, mem_init_rodata, mem_init_init, mem_init_bss;
}
using namespace vorix;

TEST(MemorySummary, NestedSectionsAreCountedOnce)
{
	struct {
		image_sections s;
		unsigned long code, rwdata, rodata, init, bss;
	} cases[] = {
		// Side by side, start-up code at the head of the start-up range.
		{{0x1000, 0x5000, 0x5000, 0x7000, 0x8000, 0xa000, 0x8000, 0x9000, 0xa000, 0xc000, 0xc000, 0xd000},
		 0x4000, 0x2000, 0x2000, 0x2000, 0x1000},
		// Read-only data and start-up code inside the code, the start-up
		// range inside the writable data.
		{{0x1000, 0x9000, 0x5000, 0x7000, 0xc000, 0xe000, 0x2000, 0x3000, 0xa000, 0x12000, 0x12000, 0x13000},
		 0x5000, 0x6000, 0x2000, 0x3000, 0x1000},
	};
	for (auto &c : cases) {
		mem_init_sizes_set(c.s);
		EXPECT_EQ(mem_init_code, c.code);
		EXPECT_EQ(mem_init_rwdata, c.rwdata);
		EXPECT_EQ(mem_init_rodata, c.rodata);
		EXPECT_EQ(mem_init_init, c.init);
		EXPECT_EQ(mem_init_bss, c.bss);
	}
	vorix_test::FakeMemory mem;
	mem.boot(6144, 4096);
	vorix_shim::printk_clear();
	mem_init_print_info();
	std::string line = vorix_shim::printk_log_plain();
	EXPECT_NE(line.find("K available (20K kernel code, 24K rwdata, 8K rodata, 12K init, 4K bss, "), std::string::npos)
		<< line;
	EXPECT_NE(line.find("K reserved, 0K cma-reserved, 0K highmem)\n"), std::string::npos) << line;
}
