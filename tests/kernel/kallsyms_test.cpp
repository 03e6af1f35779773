// Symbol lookup over a described table: positions, aliases, sizes at the
// ends of the text regions, and the printed forms.
#include <gtest/gtest.h>
#include <vorix/kallsyms.h>
#include <vorix/sprintf.h>
#include <cstring>
#include <string>
#include "../../tools/kallsyms_encode.h"

using namespace vorix;

namespace {
// text 0x1000-0x1100: a 0x1000, b and b_alias 0x1010, c 0x1080;
// init text 0x2000-0x2040: init_fn 0x2000.
struct encoded {
	kallsyms_encode::table e;
	kallsyms_table t;
	explicit encoded(const std::vector<kallsyms_encode::symbol> &syms, unsigned long text_end = 0x1100)
		: e(kallsyms_encode::encode(syms))
	{
		t = { e.count,	      0x1000,		   e.offsets.data(),	e.names.data(),
		      e.markers.data(), e.token_table.data(), e.token_index.data(), e.seqs_of_names.data(),
		      0x1000,	      text_end,		   0x2000,		0x2040 };
	}
};
const encoded small({ { 0x0, 'T', "a" },
		      { 0x10, 'T', "b" },
		      { 0x10, 't', "b_alias" },
		      { 0x80, 'T', "c" },
		      { 0x1000, 'T', "init_fn" } });
const kallsyms_table &table = small.t;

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
	EXPECT_EQ(symbol_address_by_name("b_alia"), 0u);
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

// A table large enough for several markers, long names (two-byte lengths,
// cut at the name limit) and duplicate names: every entry expands back to
// its name, and name lookups find the lowest-addressed of equal names.
TEST(KallsymsTable, LargeTableRoundTrip)
{
	std::vector<kallsyms_encode::symbol> syms;
	std::vector<std::string> names;
	for (uint32_t i = 0; i < 1000; i++) {
		std::string name = "fn_" + std::to_string(i * 7919 % 1000);
		if (i % 97 == 0)
			name = std::to_string(i) + std::string(150 + i / 2, 'x');
		if (i % 250 == 5)
			name = "dup";
		syms.push_back({ i * 4, 'T', name });
		names.push_back(name.substr(0, 511));
	}
	encoded big(syms, 0x1000 + 4000);
	kallsyms_use_table(&big.t);
	std::vector<std::string> walked;
	symbol_table_walk(
		[](void *d, const char *name, unsigned long) {
			static_cast<std::vector<std::string> *>(d)->push_back(name);
			return 0;
		},
		&walked);
	EXPECT_EQ(walked, names);
	char buf[KSYM_NAME_LEN];
	for (uint32_t i : { 0u, 255u, 256u, 257u, 511u, 512u, 999u, 97u * 4 }) {
		ASSERT_EQ(symbol_name_by_address(0x1000 + 4 * i + 1, buf), 0);
		EXPECT_EQ(buf, names[i]) << i;
		EXPECT_EQ(symbol_address_by_name(names[i].c_str()), names[i] == "dup" ? 0x1000u + 4 * 5 : 0x1000u + 4 * i);
	}
	std::vector<unsigned long> dups;
	symbol_walk_matches(
		[](void *d, unsigned long a) {
			static_cast<std::vector<unsigned long> *>(d)->push_back(a);
			return 0;
		},
		"dup", &dups);
	EXPECT_EQ(dups, (std::vector<unsigned long>{ 0x1000 + 4 * 5, 0x1000 + 4 * 255, 0x1000 + 4 * 505, 0x1000 + 4 * 755 }));
	kallsyms_use_table(nullptr);
}
} // namespace
