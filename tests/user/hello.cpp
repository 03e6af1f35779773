// The smallest user program: proves the runtime, exec and write(2).
#include "vx.h"

extern "C" int main(int argc, char **argv, char **envp)
{
	vx_puts("hello from user space");
	return 0;
}
