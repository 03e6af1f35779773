// The kernel log: record ring, message front end, line formats and
// consoles. The log's own sources are built into this program (the host
// library carries a capture stand-in for printk instead).
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "../../kernel/printk/printk_ringbuffer.cpp"
#include "../../kernel/printk/printk.cpp"
#include "shim/klog.h"

namespace vorix {
namespace {
// A ring of 8 descriptors and 256 text bytes over test-owned memory.
struct small_ring {
	alignas(4) char text[256];
	prb_desc descs[8];
	printk_info infos[8];
	printk_ringbuffer rb;
	small_ring() { prb_setup(&rb, text, 8, descs, 3, infos); }

	bool write(const char *s, u32 caller = 0, bool final = true)
	{
		prb_reservation e;
		prb_record_view r;
		r.text_buf_size = strlen(s);
		if (!prb_record_reserve(&e, &rb, &r))
			return false;
		memcpy(r.text_buf, s, strlen(s));
		r.info->text_len = strlen(s);
		r.info->caller_id = caller;
		if (final)
			prb_record_finalize(&e);
		else
			prb_record_commit(&e);
		return true;
	}

	// Reads at or after seq; returns the text and the seq found.
	bool read(u64 seq, std::string *text, u64 *found)
	{
		char buf[256];
		printk_info info;
		prb_record_view r;
		prb_record_view_init(&r, &info, buf, sizeof(buf));
		if (!prb_record_read(&rb, seq, &r))
			return false;
		*text = std::string(buf, info.text_len);
		*found = info.seq;
		return true;
	}
};

TEST(PrintkRing, EmptyTextIsDatalessAndReadsBackEmpty)
{
	small_ring s;
	ASSERT_TRUE(s.write(""));
	EXPECT_EQ(s.descs[0].text_blk_lpos.begin, 3u);
	EXPECT_EQ(s.descs[0].text_blk_lpos.next, 3u);
	std::string t;
	u64 seq;
	ASSERT_TRUE(s.read(0, &t, &seq));
	EXPECT_EQ(seq, 0u);
	EXPECT_EQ(t, "");
}

TEST(PrintkRing, TextTooLargeIsRefusedAndCounted)
{
	small_ring s;
	std::string big(253, 'x');	// block of 260 > 256 - 4
	EXPECT_FALSE(s.write(big.c_str()));
	EXPECT_EQ(s.rb.fail, 1u);
	EXPECT_TRUE(s.write(std::string(248, 'y').c_str()));	// block of 252 fits
}

TEST(PrintkRing, WrapKeepsSequenceNumbersAndDropsOldest)
{
	small_ring s;
	char buf[32];
	for (int i = 0; i < 20; i++) {
		snprintf(buf, sizeof(buf), "record %02d", i);
		ASSERT_TRUE(s.write(buf)) << i;
	}
	std::string t;
	u64 seq;
	// seq 0 is gone: the oldest present record comes back instead.
	ASSERT_TRUE(s.read(0, &t, &seq));
	EXPECT_GT(seq, 0u);
	EXPECT_EQ(seq, prb_oldest_seq(&s.rb));
	snprintf(buf, sizeof(buf), "record %02llu", (unsigned long long)seq);
	EXPECT_EQ(t, buf);
	// Records present are consecutive and each carries its own number.
	u64 next = seq;
	while (s.read(next, &t, &seq)) {
		EXPECT_EQ(seq, next);
		snprintf(buf, sizeof(buf), "record %02llu", (unsigned long long)seq);
		EXPECT_EQ(t, buf);
		next++;
	}
	EXPECT_EQ(next, 20u);
	EXPECT_EQ(prb_upcoming_seq(&s.rb), 20u);
}

TEST(PrintkRing, UnwrittenSeqReadsNothing)
{
	small_ring s;
	std::string t;
	u64 seq = 77;
	EXPECT_FALSE(s.read(0, &t, &seq));
	EXPECT_EQ(seq, 77u);
	ASSERT_TRUE(s.write("a"));
	EXPECT_FALSE(s.read(1, &t, &seq));
	EXPECT_EQ(prb_upcoming_seq(&s.rb), 1u);
}

TEST(PrintkRing, CommittedRecordIsNotReadableUntilFinal)
{
	small_ring s;
	ASSERT_TRUE(s.write("open", 5, false));
	std::string t;
	u64 seq;
	EXPECT_FALSE(s.read(0, &t, &seq));
	// A newer record finalizes it.
	ASSERT_TRUE(s.write("next"));
	ASSERT_TRUE(s.read(0, &t, &seq));
	EXPECT_EQ(t, "open");
}

TEST(PrintkRing, ReopenExtendsOnlyTheNewestRecordOfTheSameCaller)
{
	small_ring s;
	ASSERT_TRUE(s.write("abc", 7, false));
	prb_reservation e;
	prb_record_view r;
	r.text_buf_size = 3;
	EXPECT_FALSE(prb_record_reopen(&e, &s.rb, &r, 8, 1024));	// another caller
	r.text_buf_size = 3;
	ASSERT_TRUE(prb_record_reopen(&e, &s.rb, &r, 7, 1024));
	memcpy(r.text_buf + r.info->text_len, "def", 3);
	r.info->text_len += 3;
	prb_record_commit(&e);
	// A newer record closes it for good.
	ASSERT_TRUE(s.write("x", 7));
	r.text_buf_size = 1;
	EXPECT_FALSE(prb_record_reopen(&e, &s.rb, &r, 7, 1024));
	std::string t;
	u64 seq;
	ASSERT_TRUE(s.read(0, &t, &seq));
	EXPECT_EQ(t, "abcdef");
}

TEST(PrintkRing, BlockCrossingTheEndStartsAtIndexZero)
{
	small_ring s;
	ASSERT_TRUE(s.write(std::string(200, 'a').c_str()));	// block 204
	prb_reservation e;
	prb_record_view r;
	r.text_buf_size = 60;	// block 64: would cross 256
	ASSERT_TRUE(prb_record_reserve(&e, &s.rb, &r));
	EXPECT_EQ(r.text_buf, s.text + 4);
	EXPECT_EQ(prb_record_space(&e), 64u + (256 - 204));
	memset(r.text_buf, 'b', 60);
	r.info->text_len = 60;
	prb_record_finalize(&e);
	std::string t;
	u64 seq;
	ASSERT_TRUE(s.read(1, &t, &seq));
	EXPECT_EQ(t, std::string(60, 'b'));
	// The first record's space was taken back.
	EXPECT_TRUE(s.read(0, &t, &seq));
	EXPECT_EQ(seq, 1u);
}

// A console that records what it is given.
std::string *capture_out;
void capture_write(console *, const char *s, unsigned int n) { capture_out->append(s, n); }

struct PrintkLog : ::testing::Test {
	std::string out;
	console con{};
	void SetUp() override
	{
		printk_reset_for_test();
		capture_out = &out;
		strcpy(con.name, "tst");
		con.write = capture_write;
		con.flags = CON_PRINTBUFFER;
		con.index = -1;
	}
	std::vector<std::string> records()
	{
		std::vector<std::string> v;
		char buf[1100];
		printk_info info;
		prb_record_view r;
		for (u64 seq = prb_oldest_seq(prb);; seq = info.seq + 1) {
			prb_record_view_init(&r, &info, buf, sizeof(buf));
			if (!prb_record_read(prb, seq, &r))
				break;
			v.emplace_back(buf, info.text_len < sizeof(buf) ? info.text_len : sizeof(buf));
		}
		return v;
	}
	printk_info last_info()
	{
		printk_info info;
		EXPECT_TRUE(prb_record_read_info(prb, prb_upcoming_seq(prb) - 1, &info, nullptr));
		return info;
	}
};

TEST_F(PrintkLog, LevelMarkerAndNewline)
{
	EXPECT_EQ(printk(KERN_ERR "Hello\n"), 5);
	printk_info info = last_info();
	EXPECT_EQ(info.level, 3);
	EXPECT_EQ(info.text_len, 5);
	EXPECT_TRUE(info.flags & LOG_NEWLINE);
	EXPECT_EQ(records().back(), "Hello");
	printk("plain\n");
	EXPECT_EQ(last_info().level, 4);	// default message level
}

TEST_F(PrintkLog, ContinuationJoinsTheOpenRecord)
{
	printk(KERN_INFO "abc");
	printk(KERN_CONT "def\n");
	auto v = records();
	ASSERT_EQ(v.size(), 1u);
	EXPECT_EQ(v[0], "abcdef");
	EXPECT_TRUE(last_info().flags & LOG_NEWLINE);
	// Once the line ended, a continuation starts a record of its own.
	printk(KERN_CONT "ghi\n");
	EXPECT_EQ(records().size(), 2u);
}

TEST_F(PrintkLog, LongMessageIsCutAt1023Bytes)
{
	std::string m(2000, 'm');
	printk("%s\n", m.c_str());
	printk("next\n");
	printk_info info;
	ASSERT_TRUE(prb_record_read_info(prb, 0, &info, nullptr));
	EXPECT_EQ(info.text_len, 1023);
}

TEST_F(PrintkLog, UnknownMarkerDigitEndsTheMarkers)
{
	printk("\001" "8abc\n");
	EXPECT_EQ(records().back(), std::string("\001" "8abc"));
	EXPECT_EQ(last_info().level, 4);
}

TEST_F(PrintkLog, LinePrefixFormats)
{
	printk_info info{};
	info.ts_nsec = 1234567890123ull;	// 1234.567890 s
	info.level = 6;
	info.facility = 0;
	char buf[64];
	log_line_prefix(&info, false, true, buf);
	EXPECT_STREQ(buf, "[ 1234.567890] ");
	log_line_prefix(&info, true, true, buf);
	EXPECT_STREQ(buf, "<6>[ 1234.567890] ");
	log_line_prefix(&info, true, false, buf);
	EXPECT_STREQ(buf, "<6>");
	log_line_prefix(&info, false, false, buf);
	EXPECT_STREQ(buf, "");
	info.ts_nsec = 5000;
	log_line_prefix(&info, false, true, buf);
	EXPECT_STREQ(buf, "[    0.000005] ");

	// Every line of a record gets the prefix and a newline.
	char text[64] = "one\n\nthree";
	info.text_len = strlen(text);
	prb_record_view r;
	prb_record_view_init(&r, &info, text, sizeof(text));
	size_t n = log_record_lines(&r, false, true);
	EXPECT_STREQ(text, "[    0.000005] one\n[    0.000005] \n[    0.000005] three\n");
	EXPECT_EQ(n, strlen(text));

	// A buffer too small cuts the text: the line cut short is dropped.
	char small[24] = "abc\nxyzxyzxyz";
	info.text_len = strlen(small);
	prb_record_view_init(&r, &info, small, sizeof(small));
	n = log_record_lines(&r, false, true);
	EXPECT_STREQ(small, "[    0.000005] abc\n");
	EXPECT_EQ(n, 19u);
	// A line that does not fit at all gives nothing.
	char tiny[20] = "abcdefghij";
	info.text_len = strlen(tiny);
	prb_record_view_init(&r, &info, tiny, sizeof(tiny));
	EXPECT_EQ(log_record_lines(&r, false, true), 0u);
	EXPECT_STREQ(tiny, "");
}

TEST_F(PrintkLog, KmsgHeaderAndEscapedBody)
{
	printk_info info{};
	info.facility = 1;
	info.level = 4;
	info.seq = 42;
	info.ts_nsec = 3000999;
	char buf[64];
	info_print_ext_header(buf, sizeof(buf), &info);
	EXPECT_STREQ(buf, "12,42,3000,-;");
	info.flags = LOG_CONT;
	info_print_ext_header(buf, sizeof(buf), &info);
	EXPECT_STREQ(buf, "12,42,3000,c;");
	dev_printk_info dev{};
	strcpy(dev.subsystem, "pci");
	msg_print_ext_body(buf, sizeof(buf), "a\\b\tc", 5, &dev);
	EXPECT_STREQ(buf, "a\\x5cb\\x09c\n SUBSYSTEM=pci\n");
}

TEST_F(PrintkLog, ConsoleGetsPrefixedLinesFilteredByLevel)
{
	printk(KERN_INFO "before\n");
	register_console(&con);
	EXPECT_NE(out.find("[    0.000000] before\n"), std::string::npos);
	EXPECT_NE(out.find("printk: console [tst0] enabled\n"), std::string::npos);
	out.clear();
	console_loglevel = 4;
	printk(KERN_INFO "hidden\n");
	printk(KERN_WARNING "hidden too\n");
	printk(KERN_ERR "shown\n");
	EXPECT_EQ(out, "[    0.000000] shown\n");
	out.clear();
	ignore_loglevel = true;
	printk(KERN_DEBUG "debug\n");
	EXPECT_EQ(out, "[    0.000000] debug\n");
	out.clear();
	printk_time = false;
	console_syslog_format = true;
	printk(KERN_ERR "err\n");
	EXPECT_EQ(out, "<3>err\n");
}

TEST_F(PrintkLog, ExtendedConsoleGetsKmsgRecords)
{
	con.flags |= CON_EXTENDED;
	con.flags &= ~CON_PRINTBUFFER;
	register_console(&con);
	out.clear();
	printk(KERN_NOTICE "x\n");
	char want[64];
	snprintf(want, sizeof(want), "5,%llu,0,-;x\n", (unsigned long long)prb_upcoming_seq(prb) - 1);
	EXPECT_EQ(out, want);
}

TEST_F(PrintkLog, BootConsoleHandsOverWithoutRepeatOrLoss)
{
	console boot{};
	strcpy(boot.name, "early");
	boot.write = capture_write;
	boot.flags = CON_PRINTBUFFER | CON_BOOT;
	boot.index = -1;
	printk(KERN_INFO "line 1\n");
	register_console(&boot);
	printk(KERN_INFO "line 2\n");
	char opt[] = "tst0";
	console_setup(opt);
	con.device = [](console *, int *i) -> tty_driver * { *i = 0; return nullptr; };
	register_console(&con);
	printk(KERN_INFO "line 3\n");
	for (const char *l : { "line 1\n", "line 2\n", "line 3\n" }) {
		size_t first = out.find(l);
		ASSERT_NE(first, std::string::npos) << l;
		EXPECT_EQ(out.find(l, first + 1), std::string::npos) << l;
	}
	EXPECT_FALSE(console_registered(&boot));
	EXPECT_EQ(console_list, &con);
	EXPECT_TRUE(con.flags & CON_CONSDEV);
	EXPECT_FALSE(con.flags & CON_PRINTBUFFER);
	EXPECT_NE(out.find("printk: bootconsole [early0] disabled"), std::string::npos);
	// A boot console after a real one is refused.
	register_console(&boot);
	EXPECT_FALSE(console_registered(&boot));
	EXPECT_NE(out.find("printk: Too late to register bootconsole early0"), std::string::npos);
}

TEST_F(PrintkLog, RegisteringTwiceWarnsAndUnregisteringUnknownFails)
{
	register_console(&con);
	out.clear();
	register_console(&con);
	EXPECT_NE(out.find("console 'tst0' already registered"), std::string::npos);
	console other{};
	EXPECT_EQ(unregister_console(&other), -ENODEV);
	EXPECT_EQ(unregister_console(&con), 0);
	EXPECT_EQ(console_list, nullptr);
}

TEST_F(PrintkLog, ConsoleSeesDroppedRecords)
{
	register_console(&con);
	con.flags &= ~CON_ENABLED;
	u64 from = con.seq;
	for (int i = 0; i < 5000; i++)
		printk(KERN_INFO "filler %d\n", i);
	out.clear();
	con.flags |= CON_ENABLED;
	console_lock();
	console_unlock();
	u64 lost = prb_oldest_seq(prb) - from;
	char want[64];
	snprintf(want, sizeof(want), "** %llu printk messages dropped **\n", (unsigned long long)lost);
	EXPECT_EQ(out.compare(0, strlen(want), want), 0) << out.substr(0, 80);
}

TEST_F(PrintkLog, ConsoleOptionParsing)
{
	char a[] = "ttyS1,115200n8";
	console_setup(a);
	EXPECT_STREQ(console_prefs[0].name, "ttyS");
	EXPECT_EQ(console_prefs[0].index, 1);
	EXPECT_STREQ(console_prefs[0].options, "115200n8");
	EXPECT_TRUE(console_prefs[0].user_specified);
	char b[] = "0";
	console_setup(b);
	EXPECT_STREQ(console_prefs[1].name, "ttyS");
	EXPECT_EQ(console_prefs[1].index, 0);
	char c[] = "null";
	console_setup(c);
	EXPECT_STREQ(console_prefs[2].name, "ttynull");
	// A name longer than the field is cut, never written past it.
	char d[] = "averyveryverylongconsolename7,9600";
	console_setup(d);
	EXPECT_EQ(strlen(console_prefs[3].name), 15u);
	EXPECT_STREQ(console_prefs[3].name, "averyveryverylo");
	EXPECT_EQ(preferred_console, 3);
	// The table holds 8; the ninth is refused and the last given stays preferred.
	for (int i = 4; i < 8; i++) {
		char n[8];
		snprintf(n, sizeof(n), "x%d", i);
		console_setup(n);
	}
	EXPECT_EQ(console_preference_add("y", 0, nullptr, true), -E2BIG);
	EXPECT_EQ(preferred_console, 7);
	// Giving an entry again makes it the preferred one.
	char e[] = "ttyS1";
	console_setup(e);
	EXPECT_EQ(preferred_console, 0);
}

TEST_F(PrintkLog, DumperReadsLinesAndBuffers)
{
	printk(KERN_INFO "first\n");
	printk(KERN_INFO "second\n");
	kmsg_dump_iter it;
	kmsg_dump_rewind(&it);
	char line[128];
	size_t len;
	ASSERT_TRUE(kmsg_dump_get_line(&it, true, line, sizeof(line), &len));
	EXPECT_EQ(std::string(line, len), "<6>[    0.000000] first\n");
	kmsg_dump_rewind(&it);
	char buf[40];
	ASSERT_TRUE(kmsg_dump_get_buffer(&it, false, buf, sizeof(buf), &len));
	EXPECT_EQ(std::string(buf, len), "[    0.000000] second\n");	// only the newest fits
	ASSERT_TRUE(kmsg_dump_get_buffer(&it, false, buf, sizeof(buf), &len));
	EXPECT_EQ(std::string(buf, len), "[    0.000000] first\n");
	EXPECT_FALSE(kmsg_dump_get_buffer(&it, false, buf, sizeof(buf), &len));
	EXPECT_STREQ(kmsg_dump_reason_str(KMSG_DUMP_PANIC), "Panic");
	EXPECT_STREQ(kmsg_dump_reason_str(9), "Unknown");
}

TEST_F(PrintkLog, DevkmsgPolicyParameter)
{
	char on[] = "on", bad[] = "sometimes";
	EXPECT_EQ(devkmsg_setup(on), 1);
	EXPECT_EQ(devkmsg_log, 1 | 4);
	EXPECT_STREQ(devkmsg_log_str, "on");
	EXPECT_EQ(devkmsg_setup(bad), 1);
	EXPECT_EQ(devkmsg_log, 1 | 4);
	EXPECT_EQ(records().back(), "printk: printk.devkmsg: bad option string 'sometimes'");
}

std::vector<void *> boot_allocations;
void *test_boot_alloc(size_t size, size_t align)
{
	void *p = aligned_alloc(align < 16 ? 16 : align, (size + 15) & ~15u);
	boot_allocations.push_back(p);
	return p;
}

TEST_F(PrintkLog, LargerLogTakesOverEveryRecord)
{
	for (int i = 0; i < 10; i++)
		printk(KERN_INFO "early %d\n", i);
	char size[] = "256k";
	EXPECT_EQ(log_buf_len_setup(size), 0);
	EXPECT_EQ(new_log_buf_len, 262144u);
	log_buf_boot_alloc = test_boot_alloc;
	setup_log_buf(0);
	EXPECT_EQ(prb, &printk_rb_dynamic);
	EXPECT_EQ(log_text_size_get(), 262144u);
	EXPECT_EQ(prb->desc_ring.count_bits, 13u);	// 262144 / 32 descriptors
	auto v = records();
	ASSERT_GE(v.size(), 12u);
	EXPECT_EQ(v[0], "early 0");
	EXPECT_EQ(v[9], "early 9");
	EXPECT_EQ(v[10], "printk: log_buf_len: 262144 bytes");
	EXPECT_EQ(v[11].rfind("printk: early log buf free: ", 0), 0u);
	EXPECT_EQ(prb_oldest_seq(prb), 0u);
	// Nothing happens a second time.
	setup_log_buf(0);
	EXPECT_EQ(records().size(), v.size());
	for (void *p : boot_allocations)
		free(p);
	boot_allocations.clear();
}

TEST_F(PrintkLog, LogSizeRequestsAndTheirLimits)
{
	char big[] = "3G", small[] = "64k", none[] = "";
	EXPECT_EQ(log_buf_len_setup(big), 0);
	EXPECT_EQ(records().back(), "printk: log_buf over 2G is not supported.");
	EXPECT_EQ(new_log_buf_len, 1ul << 31);
	new_log_buf_len = 0;
	EXPECT_EQ(log_buf_len_setup(small), 0);
	EXPECT_EQ(new_log_buf_len, 0u);		// not larger than the static log
	EXPECT_EQ(log_buf_len_setup(nullptr), -EINVAL);
	(void)none;
	char odd[] = "200000";
	log_buf_len_setup(odd);
	EXPECT_EQ(new_log_buf_len, 262144u);	// rounded up to a power of two
	setup_log_buf(0);				// no boot allocator yet
	EXPECT_EQ(prb, &printk_rb_static);
	EXPECT_EQ(records().back(), "printk: log_buf_len: 262144 text bytes not available");
}

std::string vmcoreinfo;
__attribute__((format(printf, 1, 2))) void vmcore_append(const char *fmt, ...)
{
	char buf[128];
	va_list ap;
	va_start(ap, fmt);
	::vsnprintf(buf, sizeof(buf), fmt, ap);
	va_end(ap);
	vmcoreinfo += buf;
}

TEST_F(PrintkLog, CrashDumpDescriptionMatchesTheLayout)
{
	vmcoreinfo.clear();
	log_buf_vmcoreinfo_setup(vmcore_append);
	for (const char *line : { "SIZE(printk_ringbuffer)=44\n", "OFFSET(printk_ringbuffer.text_data_ring)=24\n",
				  "OFFSET(printk_ringbuffer.fail)=40\n", "SIZE(prb_desc_ring)=24\n",
				  "OFFSET(prb_desc_ring.tail_id)=16\n", "SIZE(prb_desc)=12\n", "SIZE(printk_info)=88\n",
				  "OFFSET(printk_info.caller_id)=20\n", "OFFSET(printk_info.dev_info)=24\n",
				  "SIZE(dev_printk_info)=64\n", "LENGTH(printk_info_device)=48\n",
				  "OFFSET(prb_data_ring.tail_lpos)=12\n", "SIZE(latched_seq)=20\n",
				  "OFFSET(latched_seq.val)=4\n" })
		EXPECT_NE(vmcoreinfo.find(line), std::string::npos) << line;
}

const ctl_table *printk_sysctl(const char *name)
{
	for (unsigned int i = 0; i < printk_sysctls_count; i++)
		if (!strcmp(printk_sysctls[i].procname, name))
			return &printk_sysctls[i];
	return nullptr;
}

int sysctl_io(const char *name, int write, std::string *text)
{
	const ctl_table *t = printk_sysctl(name);
	char buf[64] = {};
	size_t len = write ? text->size() : sizeof(buf);
	if (write)
		memcpy(buf, text->data(), len);
	loff_t pos = 0;
	int ret = t->proc_handler(t, write, buf, &len, &pos);
	if (!write)
		*text = std::string(buf, len);
	return ret;
}

TEST_F(PrintkLog, SysctlFiles)
{
	std::string text;
	ASSERT_EQ(sysctl_io("printk", 0, &text), 0);
	EXPECT_EQ(text, "7\t4\t1\t7\n");
	text = "3 4 1 7";
	ASSERT_EQ(sysctl_io("printk", 1, &text), 0);
	EXPECT_EQ(console_loglevel, 3);
	text = "10001";
	EXPECT_EQ(sysctl_io("printk_delay", 1, &text), -EINVAL);
	text = "off\n";
	EXPECT_EQ(sysctl_io("printk_devkmsg", 1, &text), 0);
	EXPECT_EQ(devkmsg_log, 2);
	text = "of";
	EXPECT_EQ(sysctl_io("printk_devkmsg", 1, &text), -EINVAL);
	ASSERT_EQ(sysctl_io("printk_devkmsg", 0, &text), 0);
	EXPECT_EQ(text, "off\n");
	char on[] = "on";
	devkmsg_setup(on);		// fixed by the boot parameter
	text = "ratelimit";
	EXPECT_EQ(sysctl_io("printk_devkmsg", 1, &text), -EINVAL);
	EXPECT_EQ(devkmsg_log, 1 | 4);
}

TEST_F(PrintkLog, SuppressedLogDropsMessages)
{
	suppress_printk = true;
	EXPECT_EQ(printk("gone\n"), 0);
	EXPECT_TRUE(records().empty());
}
} // namespace
} // namespace vorix
