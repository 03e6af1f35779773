// Searching the raw command line before parameter parsing exists.
#pragma once

namespace vorix {
// 1-based position of the first whole-word occurrence of option, 0 when
// absent, -1 without a command line.
int raw_cmdline_has_word(const char *cmdline, const char *option);
// Length of the value of the last "option=value" word (which may exceed the
// buffer); -1 when absent or without a command line. The buffer is always
// terminated when its size is non-zero.
int raw_cmdline_option_value(const char *cmdline, const char *option, char *buffer, int bufsize);

unsigned int x86_family(unsigned int sig);
unsigned int x86_model(unsigned int sig);
unsigned int x86_stepping(unsigned int sig);
int decimal_digit_count(int value);
} // namespace vorix
