// Host stand-ins for the console and dumper calls of the panic and reboot
// code, for test programs that do not build the kernel log itself. A test
// that includes the log's sources defines these first, and this file is
// then never linked in: keep only such symbols here.
#include <vorix/console.h>
#include <vorix/kmsg_dump.h>

namespace vorix {
bool suppress_printk;
void console_verbose() {}
void console_unblank_all() {}
void console_flush_on_panic(int) {}
void kmsg_dump_run(int) {}
} // namespace vorix
