// Kernel-message dumpers: copy the log out when the kernel oopses or panics.
#pragma once
#include <vorix/types.h>

namespace vorix {
enum kmsg_dump_reason {
	KMSG_DUMP_UNDEF = 0,
	KMSG_DUMP_PANIC = 1,
	KMSG_DUMP_OOPS = 2,
	KMSG_DUMP_EMERG = 3,
	KMSG_DUMP_SHUTDOWN = 4,
	KMSG_DUMP_MAX = 5,
};

struct kmsg_dumper {
	kmsg_dumper *next;
	void (*dump)(kmsg_dumper *dumper, int reason);
	int max_reason;
	bool registered;
};

struct kmsg_dump_iter {
	u64 cur_seq;
	u64 next_seq;
};

int kmsg_dump_register(kmsg_dumper *dumper);
int kmsg_dump_unregister(kmsg_dumper *dumper);
void kmsg_dump_run(int reason);
void kmsg_dump_rewind(kmsg_dump_iter *iter);
bool kmsg_dump_get_line(kmsg_dump_iter *iter, bool syslog, char *line, size_t size, size_t *len);
bool kmsg_dump_get_buffer(kmsg_dump_iter *iter, bool syslog, char *buf, size_t size, size_t *len);
const char *kmsg_dump_reason_str(int reason);
} // namespace vorix
