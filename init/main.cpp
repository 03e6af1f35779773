// The start-up routine: runs once on the boot processor, interrupts off,
// and brings the kernel up in a fixed order. Steps whose subsystems do not
// exist yet are absent here, not stubbed.
#include <asm/setup.h>
#include <vorix/init.h>
#include <vorix/ktest.h>
#include <vorix/printk.h>
#include <vorix/string.h>
#include <vorix/version.h>

namespace vorix {
int system_state;
int reset_devices;
bool static_key_initialized;
bool early_boot_irqs_disabled;

namespace {
bool early_params_done;
char early_param_buf[COMMAND_LINE_SIZE];
char saved_command_line_buf[COMMAND_LINE_SIZE];
char working_command_line[COMMAND_LINE_SIZE];

// '-' and '_' name the same parameter.
bool param_name_equal(const char *a, const char *b, size_t n)
{
	for (size_t i = 0; i < n; i++) {
		char x = a[i] == '-' ? '_' : a[i], y = b[i] == '-' ? '_' : b[i];
		if (x != y)
			return false;
	}
	return true;
}

int early_param_apply(const char *name, char *value)
{
	for (setup_param_record *p = __setup_start; p < __setup_end; p++) {
		if (!p->early)
			continue;
		size_t n = strlen(name);
		bool match = strlen(p->name) == n && param_name_equal(p->name, name, n);
		if (!match && strcmp(name, "console") == 0 && strcmp(p->name, "earlycon") == 0)
			match = true;
		if (match && p->handler(value))
			printk(KERN_WARNING "Malformed early option '%s'\n", name);
	}
	return 0;
}
} // namespace

// The early pass: words of the form name or name=value, split at spaces.
void early_params_parse()
{
	if (early_params_done)
		return;
	strscpy(early_param_buf, boot_command_line, sizeof(early_param_buf));
	char *p = early_param_buf;
	while (*p) {
		while (*p == ' ')
			p++;
		if (!*p)
			break;
		char *word = p;
		while (*p && *p != ' ')
			p++;
		if (*p)
			*p++ = '\0';
		if (!strcmp(word, "--"))
			break;
		char *eq = strchr(word, '=');
		char *value = nullptr;
		if (eq) {
			*eq = '\0';
			value = eq + 1;
		}
		early_param_apply(word, value);
	}
	early_params_done = true;
}

void mm_core_init();
void setup_per_cpu_areas();

[[noreturn]] void kernel_start_up()
{
	early_boot_irqs_disabled = true;
	printk(KERN_NOTICE "%s", vorix_banner);

	char *command_line = setup_arch();
	setup_per_cpu_areas();
	mm_core_init();
	strscpy(saved_command_line_buf, boot_command_line, sizeof(saved_command_line_buf));
	strscpy(working_command_line, command_line, sizeof(working_command_line));

	printk(KERN_NOTICE "Kernel command line: %s\n", saved_command_line_buf);
	static_key_initialized = true;
	early_params_parse();

	ktest_run_requested(saved_command_line_buf);

	for (;;)
		asm volatile("cli; hlt");
}
} // namespace vorix
