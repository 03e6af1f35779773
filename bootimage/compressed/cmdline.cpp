// The option finders over the record's command line (cmd_line_ptr; the high
// half is not consulted on this 32-bit system). A null pointer is an empty
// command line.
#include "misc.h"
#include "boot/cmdline.h"

namespace vorix::boot {

namespace {

const uint8_t *cmdline(uint32_t *limit)
{
	uint32_t addr = boot_params_ptr ? boot_params_ptr->hdr.cmd_line_ptr : 0;
	*limit = addr ? boot_cmdline_limit(addr) : 0;
	return (const uint8_t *)(uintptr_t)addr;
}

} // namespace

int boot_find_option(const char *name, char *buf, int size)
{
	uint32_t limit;
	const uint8_t *p = cmdline(&limit);

	return vorix::boot::boot_find_option([p](uint32_t i) { return p[i]; }, limit, name, buf,
					     size);
}

int boot_find_option_bool(const char *word)
{
	uint32_t limit;
	const uint8_t *p = cmdline(&limit);

	return vorix::boot::boot_find_option_bool([p](uint32_t i) { return p[i]; }, limit, word);
}

} // namespace vorix::boot
