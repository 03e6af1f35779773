/* System-call numbers of the 32-bit x86 ABI used by the test programs. */
#ifndef _UAPI_VORIX_UNISTD_32_H
#define _UAPI_VORIX_UNISTD_32_H
#define __NR_exit 1
#define __NR_read 3
#define __NR_write 4
#define __NR_getpid 20
#define __NR_exit_group 252
#endif
