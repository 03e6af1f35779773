// The PC's MC146818-compatible clock: register layout, register access
// through the CMOS port pair, and the calendar read and write protocol.
#pragma once
#include <vorix/rtc.h>
#include <vorix/spinlock.h>
#include <vorix/types.h>

namespace vorix {
constexpr u8 RTC_SECONDS = 0;
constexpr u8 RTC_SECONDS_ALARM = 1;
constexpr u8 RTC_MINUTES = 2;
constexpr u8 RTC_MINUTES_ALARM = 3;
constexpr u8 RTC_HOURS = 4;
constexpr u8 RTC_HOURS_ALARM = 5;
constexpr u8 RTC_DAY_OF_MONTH = 7;
constexpr u8 RTC_MONTH = 8;
constexpr u8 RTC_YEAR = 9;
constexpr u8 RTC_REG_A = 10;
constexpr u8 RTC_REG_B = 11;
constexpr u8 RTC_REG_C = 12;
constexpr u8 RTC_REG_D = 13;

constexpr u8 RTC_UIP = 0x80;	   // A: update in progress
constexpr u8 RTC_DIV_RESET2 = 0x70; // A: divider chain held in reset
constexpr u8 RTC_AMD_BANK_SEL = 0x10;
constexpr u8 RTC_SET = 0x80;	   // B: updates halted
constexpr u8 RTC_DM_BINARY = 0x04;
constexpr u8 RTC_24H = 0x02;
constexpr u8 RTC_VRT = 0x80;	   // D: battery good

constexpr u16 RTC_PORT_INDEX = 0x70;
constexpr u16 RTC_PORT_DATA = 0x71;

// Serialises the calendar protocol (several registers in one window).
extern spinlock_t rtc_lock;
// Serialises single CMOS register accesses across CPUs and against NMIs:
// 0 free, else ((cpu + 1) << 8) | the register index being accessed.
extern volatile u32 cmos_lock;

u8 rtc_cmos_read(u8 reg);
void rtc_cmos_write(u8 val, u8 reg);

// The century register's index from the firmware tables (0: none). Set by
// the ACPI table code when its fixed table is new enough to name one.
extern u8 acpi_rtc_century_reg;

bool mc146818_avoid_UIP(void (*callback)(unsigned char seconds, void *param),
			unsigned int timeout_ms, void *param);
bool mc146818_does_rtc_work();
int mc146818_get_time(rtc_time *time, int timeout_ms);
int mc146818_set_time(rtc_time *time);
} // namespace vorix
