// Sequence files over a fake iterator: records "rec N\n", one of which can
// be made longer than a page; the expected text is built independently.
#include <gtest/gtest.h>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include <vorix/err.h>
#include <vorix/errno.h>
#include <vorix/fs.h>
#include <vorix/string_helpers.h>
#include <vorix/seq_file.h>
#include <vorix/uio.h>

#include "shim/printk.h"
#include "shim/uaccess.h"

using namespace vorix;

namespace {
struct fake_iter {
	int records = 5;
	int big_at = -1;       // record shown with big_len bytes
	size_t big_len = 0;
	int skip_at = -1;      // record whose show returns 1
	int error_at = -1;     // start returns an error at this position
	bool stuck_next = false; // next forgets to advance *pos
	int starts = 0, stops = 0;
};

std::string record(const fake_iter &it, int i)
{
	if (i == it.skip_at)
		return "";
	if (i == it.big_at)
		return std::string(it.big_len - 1, (char)('a' + i % 26)) + "\n";
	return "rec " + std::to_string(i) + "\n";
}

std::string expected(const fake_iter &it)
{
	std::string s;
	for (int i = 0; i < it.records; i++)
		s += record(it, i);
	return s;
}

fake_iter *iter_of(seq_file *m) { return static_cast<fake_iter *>(m->priv); }

void *f_start(seq_file *m, loff_t *pos)
{
	fake_iter *it = iter_of(m);
	it->starts++;
	if (*pos == it->error_at)
		return ERR_PTR(-EIO);
	return *pos < it->records ? (void *)(intptr_t)(*pos + 1) : nullptr;
}
void *f_next(seq_file *m, void *v, loff_t *pos)
{
	fake_iter *it = iter_of(m);
	if (!it->stuck_next)
		++*pos;
	long i = (intptr_t)v; // element i is record i - 1
	return i < it->records ? (void *)(intptr_t)(i + 1) : nullptr;
}
void f_stop(seq_file *m, void *) { iter_of(m)->stops++; }
int f_show(seq_file *m, void *v)
{
	fake_iter *it = iter_of(m);
	int i = (int)(intptr_t)v - 1;
	if (i == it->skip_at) {
		seq_puts(m, "SKIPPED\n");
		return 1;
	}
	if (i == it->big_at) {
		for (size_t k = 0; k + 1 < it->big_len; k++)
			seq_putc(m, (char)('a' + i % 26));
		seq_putc(m, '\n');
		return 0;
	}
	seq_printf(m, "rec %d\n", i);
	return 0;
}
const seq_ops fake_ops = { f_start, f_stop, f_next, f_show };

struct seq_fixture : ::testing::Test {
	filp file{};
	fake_iter it;
	void open()
	{
		file.f_mode = FM_READ | FM_PWRITE;
		ASSERT_EQ(seq_open(&file, &fake_ops), 0);
		m()->priv = &it;
	}
	seq_file *m() { return static_cast<seq_file *>(file.f_private); }
	void TearDown() override
	{
		if (file.f_private)
			seq_release(nullptr, &file);
	}
	// One read_iter call of at most n bytes at file.f_pos.
	vorix::ssize_t rd(char *dst, size_t n)
	{
		kvec v{dst, n};
		iov_iter iter;
		iov_iter_kvec(&iter, ITER_DEST, &v, 1, n);
		kiocb k;
		init_sync_kiocb(&k, &file);
		k.ki_pos = file.f_pos;
		vorix::ssize_t r = seq_read_iter(&k, &iter);
		file.f_pos = k.ki_pos;
		return r;
	}
	std::string read_all(size_t chunk)
	{
		std::string out;
		std::vector<char> buf(chunk);
		vorix::ssize_t r;
		while ((r = rd(buf.data(), chunk)) > 0)
			out.append(buf.data(), r);
		EXPECT_EQ(r, 0);
		return out;
	}
};

TEST_F(seq_fixture, ReadsWholeTextInAnyChunkSize)
{
	struct {
		size_t chunk;
		int big_at;
		size_t big_len;
		size_t final_size;
	} cases[] = {
		{ 1, -1, 0, 4096 },      { 7, -1, 0, 4096 },       { 4096, -1, 0, 4096 },
		{ 1, 2, 10000, 16384 },  { 100, 0, 4096, 8192 },   { 65536, 3, 20000, 32768 },
		{ 3, 4, 4095, 4096 },
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << "chunk " << c.chunk << " big " << c.big_len);
		it = fake_iter{};
		it.records = 6;
		it.big_at = c.big_at;
		it.big_len = c.big_len;
		file = filp{};
		open();
		EXPECT_EQ(read_all(c.chunk), expected(it));
		// The buffer doubled just enough for the longest record.
		EXPECT_EQ(m()->size, c.final_size);
		EXPECT_EQ(it.starts, it.stops);
		seq_release(nullptr, &file);
		file.f_private = nullptr;
	}
}

TEST_F(seq_fixture, ZeroByteReadChangesNothing)
{
	open();
	char buf[8];
	ASSERT_EQ(rd(buf, 3), 3);
	loff_t index = m()->index, rp = m()->read_position;
	size_t count = m()->count;
	EXPECT_EQ(rd(buf, 0), 0);
	EXPECT_EQ(m()->index, index);
	EXPECT_EQ(m()->count, count);
	EXPECT_EQ(m()->read_position, rp);
}

TEST_F(seq_fixture, ReadAtZeroRestartsAndSkipLeavesNoTrace)
{
	it.skip_at = 1;
	open();
	char buf[7];
	ASSERT_EQ(rd(buf, sizeof buf), 7);
	ASSERT_EQ(rd(buf, sizeof buf), 7);
	file.f_pos = 0;
	std::string all = read_all(5);
	EXPECT_EQ(all, expected(it));
	EXPECT_EQ(all.find("SKIPPED"), std::string::npos);
}

TEST_F(seq_fixture, LseekRepositionsAndRejectsBadRequests)
{
	it.records = 40;
	it.big_at = 20;
	it.big_len = 5000;
	open();
	std::string text = expected(it);
	EXPECT_EQ(seq_lseek(&file, 0, 2), -EINVAL);
	EXPECT_EQ(seq_lseek(&file, -1, 0), -EINVAL);
	for (loff_t off : { (loff_t)0, (loff_t)1, (loff_t)6, (loff_t)150, (loff_t)(text.size() - 1),
			   (loff_t)text.size() }) {
		SCOPED_TRACE(off);
		ASSERT_EQ(seq_lseek(&file, off, 0), off);
		EXPECT_EQ(read_all(13), text.substr(off));
	}
	// Relative seeks add the current position; below zero is refused.
	ASSERT_EQ(seq_lseek(&file, 10, 0), 10);
	EXPECT_EQ(seq_lseek(&file, 5, 1), 15);
	EXPECT_EQ(seq_lseek(&file, -16, 1), -EINVAL);
	EXPECT_EQ(read_all(4096), text.substr(15));
	// Past the end: the seek succeeds, reads give end of file.
	EXPECT_EQ(seq_lseek(&file, text.size() + 100, 0), (loff_t)text.size() + 100);
	char c;
	EXPECT_EQ(rd(&c, 1), 0);
	// A read at a position the buffer does not hold walks there itself.
	file.f_pos = 9;
	EXPECT_EQ(read_all(1), text.substr(9));
}

TEST_F(seq_fixture, StartErrorIsReturnedAndStuckNextStillEnds)
{
	it.error_at = 0;
	open();
	char buf[64];
	EXPECT_EQ(rd(buf, sizeof buf), -EIO);
	EXPECT_EQ(it.starts, it.stops);

	seq_release(nullptr, &file);
	file = filp{};
	it = fake_iter{};
	it.records = 30;
	it.stuck_next = true;
	open();
	vorix_shim::printk_clear();
	EXPECT_EQ(read_all(4096), expected(it));
	std::string log = vorix_shim::printk_log_plain();
	size_t msgs = 0;
	for (size_t p = 0; (p = log.find("did not update position index", p)) != std::string::npos; p++)
		msgs++;
	EXPECT_GE(msgs, 1u);
	EXPECT_LE(msgs, 10u);
	EXPECT_NE(log.find("seq_file: buggy .next function "), std::string::npos) << log;
}

TEST_F(seq_fixture, PlainReadThroughUserBuffer)
{
	open();
	const unsigned long ua = 0x5E000000;
	char *u = static_cast<char *>(vorix_shim::user_arena_map(ua, 4096));
	ASSERT_NE(u, nullptr);
	loff_t pos = 0;
	std::string out;
	vorix::ssize_t r;
	while ((r = seq_read(&file, (char __user *)ua, 4, &pos)) > 0)
		out.append(u, r);
	EXPECT_EQ(r, 0);
	EXPECT_EQ(out, expected(it));
	EXPECT_EQ(pos, (loff_t)out.size());
	// A faulting destination reports -EFAULT and loses nothing.
	pos = 0;
	vorix_shim::user_fault_add(u, 4096);
	EXPECT_EQ(seq_read(&file, (char __user *)ua, 4, &pos), -EFAULT);
	vorix_shim::user_fault_clear();
	EXPECT_EQ(pos, 0);
	out.clear();
	while ((r = seq_read(&file, (char __user *)ua, 4, &pos)) > 0)
		out.append(u, r);
	EXPECT_EQ(out, expected(it));
	vorix_shim::user_arena_unmap(u, 4096);
}

int show_hello(seq_file *m, void *v)
{
	EXPECT_EQ(v, SEQ_START_TOKEN);
	seq_printf(m, "hello %s\n", static_cast<const char *>(m->priv));
	return 0;
}

TEST(seq_file_open, SingleOpenVariants)
{
	filp f{};
	f.f_mode = FM_READ | FM_PWRITE | FM_PREAD;
	char data[] = "world";
	ASSERT_EQ(single_open(&f, show_hello, data), 0);
	EXPECT_EQ(f.f_mode, FM_READ | FM_PREAD);
	char buf[64];
	kvec v{buf, sizeof buf};
	iov_iter iter;
	iov_iter_kvec(&iter, ITER_DEST, &v, 1, sizeof buf);
	kiocb k;
	init_sync_kiocb(&k, &f);
	ASSERT_EQ(seq_read_iter(&k, &iter), 12);
	EXPECT_EQ(std::string(buf, 12), "hello world\n");
	EXPECT_EQ(seq_read_iter(&k, &iter), 0);
	EXPECT_EQ(single_release(nullptr, &f), 0);

	filp g{};
	EXPECT_EQ(single_open_size(&g, show_hello, data, 0x7ffff001u), -ENOMEM);
	EXPECT_EQ(g.f_private, nullptr);
	ASSERT_EQ(single_open_size(&g, show_hello, data, 100), 0);
	EXPECT_EQ(static_cast<seq_file *>(g.f_private)->size, 100u);
	single_release(nullptr, &g);

	filp h{};
	ASSERT_EQ(seq_open_private(&h, &fake_ops, 24), 0);
	char *priv = static_cast<char *>(static_cast<seq_file *>(h.f_private)->priv);
	ASSERT_NE(priv, nullptr);
	EXPECT_EQ(std::string(priv, 24), std::string(24, '\0'));
	EXPECT_EQ(seq_release_private(nullptr, &h), 0);
}

struct out_buf {
	char buf[80];
	seq_file m{};
	explicit out_buf(size_t size = 64)
	{
		memset(buf, '#', sizeof buf);
		m.buf = buf;
		m.size = size;
	}
	std::string text() const { return std::string(buf, m.count); }
};

TEST(seq_file_print, NumbersAndOverflow)
{
	struct {
		void (*put)(seq_file *);
		size_t size;
		const char *text; // nullptr: overflowed
	} cases[] = {
		{ [](seq_file *m) { seq_put_decimal_ll(m, "", 0); }, 64, "0" },
		{ [](seq_file *m) { seq_put_decimal_ll(m, " ", -5); }, 64, " -5" },
		{ [](seq_file *m) { seq_put_decimal_ll(m, "", LLONG_MIN); }, 64, "-9223372036854775808" },
		{ [](seq_file *m) { seq_put_decimal_ll(m, ", ", 1234); }, 64, ", 1234" },
		{ [](seq_file *m) { seq_put_decimal_ll(m, "", 1234); }, 5, "1234" },
		{ [](seq_file *m) { seq_put_decimal_ll(m, "", 1); }, 3, nullptr },
		{ [](seq_file *m) { seq_put_decimal_ll(m, "", 123456); }, 6, nullptr },
		{ [](seq_file *m) { seq_put_decimal_ull(m, "=", ULLONG_MAX); }, 64, "=18446744073709551615" },
		{ [](seq_file *m) { seq_put_udec_padded(m, "", 42, 6); }, 64, "    42" },
		{ [](seq_file *m) { seq_put_udec_padded(m, "", 42, 6); }, 6, nullptr },
		{ [](seq_file *m) { seq_put_hex_number(m, "", 0, 0); }, 64, "0" },
		{ [](seq_file *m) { seq_put_hex_number(m, ":", 0x1f, 4); }, 64, ":001f" },
		{ [](seq_file *m) { seq_put_hex_number(m, "", 0xdeadbeefcafeULL, 0); }, 64, "deadbeefcafe" },
		{ [](seq_file *m) { seq_put_hex_number(m, "", 0xabc, 0); }, 3, "abc" },
		{ [](seq_file *m) { seq_put_hex_number(m, "", 0xabcd, 0); }, 3, nullptr },
		// The terminating NUL must fit as well.
		{ [](seq_file *m) { seq_printf(m, "%s", "abcd"); }, 4, nullptr },
		{ [](seq_file *m) { seq_printf(m, "%d-%s", 7, "ab"); }, 5, "7-ab" },
		{ [](seq_file *m) { seq_puts(m, "abcd"); }, 4, nullptr },
		{ [](seq_file *m) { seq_puts(m, "abc"); }, 4, "abc" },
		{ [](seq_file *m) { EXPECT_EQ(seq_write(m, "xyz", 3), 0); }, 4, "xyz" },
		{ [](seq_file *m) { EXPECT_EQ(seq_write(m, "wxyz", 4), -1); }, 4, nullptr },
		{ [](seq_file *m) { seq_putc(m, 'a'); seq_putc(m, 'b'); seq_putc(m, 'c'); }, 2, nullptr },
		{ [](seq_file *m) { seq_puts(m, "ab"); seq_setwidth(m, 5); seq_puts(m, "c"); seq_pad(m, '|'); },
		  64, "abc    |" },
		{ [](seq_file *m) { seq_setwidth(m, 10); seq_pad(m, 0); }, 8, nullptr },
		{ [](seq_file *m) { seq_escape_mem(m, "a b\tc", 5, STR_ESC_OCTAL, " \t"); }, 64, "a\\040b\\011c" },
		{ [](seq_file *m) { seq_escape_mem(m, "a b", 3, STR_ESC_OCTAL, " "); }, 6, nullptr },
	};
	int i = 0;
	for (auto &c : cases) {
		SCOPED_TRACE(i++);
		out_buf o(c.size);
		c.put(&o.m);
		if (c.text)
			EXPECT_EQ(o.text(), c.text);
		else
			EXPECT_EQ(o.m.count, o.m.size);
		// Nothing is written past the buffer's end.
		EXPECT_EQ(o.buf[c.size], '#');
	}
}

TEST(seq_file_print, MangleAndHexDump)
{
	char path[32] = "XXXXX/a b/c";
	char *end = mangle_path(path, path + 5, " ");
	ASSERT_NE(end, nullptr);
	EXPECT_EQ(std::string(path, end), "/a\\040b/c");
	// No room to grow the escape in place.
	char tight[16] = "/a b";
	EXPECT_EQ(mangle_path(tight, tight, " "), nullptr);

	unsigned char data[20];
	for (int k = 0; k < 20; k++)
		data[k] = (unsigned char)k;
	char big[512];
	seq_file m{};
	m.buf = big;
	m.size = sizeof big;
	seq_hex_dump(&m, "p", 2, 8, 1, data, sizeof data, false);
	EXPECT_EQ(std::string(big, m.count),
		  "p00000000: 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
		  "p00000010: 10 11 12 13\n");
}

struct item {
	int v;
	list_head link;
	hlist_node hnode;
};

TEST(seq_file_list, ListHelpers)
{
	LIST_HEAD(head);
	item items[3] = { { 10, {}, {} }, { 20, {}, {} }, { 30, {}, {} } };
	for (auto &x : items)
		list_add_tail(&x.link, &head);
	EXPECT_EQ(seq_list_start(&head, 0), &items[0].link);
	EXPECT_EQ(seq_list_start(&head, 2), &items[2].link);
	EXPECT_EQ(seq_list_start(&head, 3), nullptr);
	EXPECT_EQ(seq_list_start_head(&head, 0), &head);
	EXPECT_EQ(seq_list_start_head(&head, 1), &items[0].link);
	EXPECT_EQ(seq_list_start_rcu(&head, 1), &items[1].link);
	loff_t pos = 1;
	EXPECT_EQ(seq_list_next(&items[1].link, &head, &pos), &items[2].link);
	EXPECT_EQ(pos, 2);
	EXPECT_EQ(seq_list_next(&items[2].link, &head, &pos), nullptr);
	EXPECT_EQ(pos, 3);
	EXPECT_EQ(seq_list_next_rcu(&head, &head, &pos), &items[0].link);

	hlist_head hh;
	INIT_HLIST_HEAD(&hh);
	for (int k = 2; k >= 0; k--)
		hlist_add_head(&items[k].hnode, &hh);
	EXPECT_EQ(seq_hlist_start(&hh, 1), &items[1].hnode);
	EXPECT_EQ(seq_hlist_start(&hh, 3), nullptr);
	EXPECT_EQ(seq_hlist_start_head(&hh, 0), SEQ_START_TOKEN);
	EXPECT_EQ(seq_hlist_start_head_rcu(&hh, 3), &items[2].hnode);
	pos = 0;
	EXPECT_EQ(seq_hlist_next(SEQ_START_TOKEN, &hh, &pos), &items[0].hnode);
	EXPECT_EQ(seq_hlist_next_rcu(&items[2].hnode, &hh, &pos), nullptr);
	EXPECT_EQ(pos, 2);
}
} // namespace
