// Host stand-ins for the real-mode set-up: its console output is captured
// in a string that the tests read and clear.
#include <string>
#include "bootsetup.h"

namespace vorix_shim {
std::string setup_output;
} // namespace vorix_shim

namespace vorix {

void setup_putchar(int ch)
{
	vorix_shim::setup_output.push_back((char)ch);
}

void setup_puts(const char *s)
{
	vorix_shim::setup_output += s;
}

} // namespace vorix
