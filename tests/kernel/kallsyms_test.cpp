// Symbol lookup over a described table: positions, aliases, sizes at the
// ends of the text regions, and the printed forms.
#include <gtest/gtest.h>
#include <vorix/kallsyms.h>
#include <vorix/sprintf.h>
#include <cstring>
#include <string>

using namespace vorix;

namespace {
// text 0x1000-0x1100: a 0x1000, b and b_alias 0x1010, c 0x1080;
// init text 0x2000-0x2040: init_fn 0x2000.
const u32 offsets[] = { 0x0, 0x10, 0x10, 0x80, 0x1000 };
const char names[] = "a\0b\0b_alias\0c\0init_fn";
const u32 name_offsets[] = { 0, 2, 4, 12, 14 };
const kallsyms_table table = { 5, offsets, name_offsets, names, 0x1000, 0x1000, 0x1100, 0x2000, 0x2040 };

class Kallsyms : public ::testing::Test {
protected:
	void SetUp() override { kallsyms_use_table(&table); }
	void TearDown() override { kallsyms_use_table(nullptr); }
	std::string fmt(const char *f, unsigned long addr)
	{
		char buf[KSYM_SYMBOL_LEN];
		vorix::snprintf(buf, sizeof(buf), f, reinterpret_cast<void *>(addr));
		return buf;
	}
};

TEST_F(Kallsyms, LookupByAddress)
{
	struct {
		unsigned long addr;
		const char *name;
		unsigned long size, offset;
	} cases[] = {
		{ 0x1000, "a", 0x10, 0 },   { 0x100f, "a", 0x10, 0xf },	  { 0x1010, "b", 0x70, 0 },
		{ 0x107f, "b", 0x70, 0x6f }, { 0x1080, "c", 0x80, 0 },	  { 0x10ff, "c", 0x80, 0x7f },
		{ 0x2000, "init_fn", 0x40, 0 }, { 0x203f, "init_fn", 0x40, 0x3f },
	};
	for (auto &c : cases) {
		char buf[KSYM_NAME_LEN];
		unsigned long size = 0, offset = 0;
		const char *mod = "x";
		EXPECT_STREQ(symbol_lookup_by_address(c.addr, &size, &offset, &mod, buf), c.name) << std::hex << c.addr;
		EXPECT_EQ(size, c.size);
		EXPECT_EQ(offset, c.offset);
		EXPECT_EQ(mod, nullptr);
	}
	char buf[KSYM_NAME_LEN];
	unsigned long size, offset;
	for (unsigned long outside : { 0xfffUL, 0x1100UL, 0x1fffUL, 0x2040UL })
		EXPECT_EQ(symbol_lookup_by_address(outside, &size, &offset, nullptr, buf), nullptr) << outside;
	EXPECT_EQ(symbol_name_by_address(0x1100, buf), -34);
	EXPECT_EQ(symbol_name_by_address(0x1011, buf), 0);
	EXPECT_STREQ(buf, "b");
}

TEST_F(Kallsyms, NamesToAddresses)
{
	EXPECT_EQ(symbol_address_by_name("c"), 0x1080u);
	EXPECT_EQ(symbol_address_by_name("b_alias"), 0x1010u);
	EXPECT_EQ(symbol_address_by_name(""), 0u);
	EXPECT_EQ(symbol_address_by_name("nothing"), 0u);
	int count = 0;
	EXPECT_EQ(symbol_table_walk([](void *d, const char *, unsigned long a) { return ++*static_cast<int *>(d) == 4 ? (int)a : 0; },
				    &count),
		  0x1080);
}

TEST_F(Kallsyms, PrintedForms)
{
	EXPECT_EQ(fmt("%pS", 0x1012), "b+0x2/0x70");
	EXPECT_EQ(fmt("%ps", 0x1012), "b");
	EXPECT_EQ(fmt("%pS", 0x1010), "b+0x0/0x70");
	// A return address names the call's function, even at its end.
	EXPECT_EQ(fmt("%pB", 0x1010), "a+0x10/0x10");
	EXPECT_EQ(fmt("%pBb", 0x1081), "c+0x1/0x80");
	EXPECT_EQ(fmt("%pS", 0x3000), "0x3000");
	EXPECT_EQ(fmt("%pB", 0x1000), "0x1000");
	char buf[KSYM_SYMBOL_LEN];
	EXPECT_EQ(sprint_symbol_no_offset(buf, 0x2001), 7);
	EXPECT_STREQ(buf, "init_fn");
}
} // namespace
