// The kernel half of the NTP clock discipline: a phase- and
// frequency-locked loop fed by the time daemon's offsets, the one-shot
// slew, the leap-second machine, and the tuning call. Its output is the
// tick length that the timekeeping core steers towards.
#include <vorix/errno.h>
#include <vorix/init.h>
#include <vorix/kstrtox.h>
#include <vorix/math64.h>
#include <vorix/printk.h>
#include <vorix/string.h>
#include <vorix/time64.h>
#include <vorix/timekeeping.h>
#include <vorix/timex.h>

namespace vorix {
// The credentials layer answers when it exists; until then every caller
// is the kernel itself.
bool capable(int cap) __attribute__((weak));

long kernel_tick_nsec;

namespace {
constexpr int NTP_INTERVAL_FREQ = 1000; // ticks a second
constexpr long MAXPHASE = 500000000;	 // ns
constexpr long MAXFREQ = 500000;	 // ns/s
constexpr s64 MAXFREQ_SCALED = (s64)MAXFREQ << 32;
constexpr long MAXTC = 10;
constexpr long MINSEC = 256;
constexpr long MAXSEC = 2048;
constexpr long NTP_PHASE_LIMIT = 16000000; // us
constexpr long MAX_TICKADJ = 500;	   // us per second
// 500 us a second is 500 ns a tick.
constexpr s64 MAX_TICKADJ_SCALED = ((s64)MAX_TICKADJ * NSEC_PER_USEC / NTP_INTERVAL_FREQ) << 32;
constexpr long PPM_SCALE = 65536000;	   // 2^16 per ppm, times 1000
constexpr int SHIFT_PLL = 2;
constexpr int SHIFT_FLL = 2;
constexpr int NTP_SCALE_SHIFT = 32;
constexpr long TICK_USEC_DEFAULT = 10000;

long user_tick_usec = TICK_USEC_DEFAULT;
u64 ntp_tick_len;
u64 ntp_tick_len_base;
int time_state = TIME_OK;
int time_status = STA_UNSYNC;
s64 time_offset;
long time_constant = 2;
long time_maxerror = NTP_PHASE_LIMIT;
long time_esterror = NTP_PHASE_LIMIT;
s64 time_freq;
s64 time_reftime;
long adjtime_remaining;
s64 ntp_tick_adj;
s64 leap_second_at = TIME64_MAX;

bool allowed(int cap) { return !&capable || capable(cap); }

s64 shift_right_signed(s64 v, int s) { return v < 0 ? -(s64)((u64)-v >> s) : (s64)((u64)v >> s); }

void ntp_recompute_tick()
{
	u64 second_length = (u64)(user_tick_usec * NSEC_PER_USEC * USER_HZ) << NTP_SCALE_SHIFT;
	second_length += ntp_tick_adj;
	second_length += time_freq;
	u64 new_base = div_u64(second_length, NTP_INTERVAL_FREQ);
	kernel_tick_nsec = (long)(new_base >> NTP_SCALE_SHIFT);
	ntp_tick_len += new_base - ntp_tick_len_base;
	ntp_tick_len_base = new_base;
}

s64 ntp_update_offset_fll(s64 offset64, long secs)
{
	time_status &= ~STA_MODE;
	if (secs < MINSEC)
		return 0;
	if (!(time_status & STA_FLL) && secs <= MAXSEC)
		return 0;
	time_status |= STA_MODE;
	return div64_s64(offset64 << (NTP_SCALE_SHIFT - SHIFT_FLL), secs);
}

void ntp_update_offset(long offset)
{
	if (!(time_status & STA_NANO)) {
		offset = offset > USEC_PER_SEC ? (long)USEC_PER_SEC : offset;
		offset = offset < -USEC_PER_SEC ? -(long)USEC_PER_SEC : offset;
		offset *= NSEC_PER_USEC;
	}
	if (offset > MAXPHASE)
		offset = MAXPHASE;
	if (offset < -MAXPHASE)
		offset = -MAXPHASE;

	s64 now = timekeeping_real_seconds_fast();
	long secs = (long)(now - time_reftime);
	if (time_status & STA_FREQHOLD)
		secs = 0;
	time_reftime = now;

	s64 offset64 = offset;
	s64 freq_adj = ntp_update_offset_fll(offset64, secs);
	if (secs > (1L << (SHIFT_PLL + 1 + time_constant)))
		secs = 1L << (SHIFT_PLL + 1 + time_constant);
	freq_adj += (offset64 * secs) << (NTP_SCALE_SHIFT - 2 * (SHIFT_PLL + 2 + time_constant));
	freq_adj += time_freq;
	if (freq_adj > MAXFREQ_SCALED)
		freq_adj = MAXFREQ_SCALED;
	if (freq_adj < -MAXFREQ_SCALED)
		freq_adj = -MAXFREQ_SCALED;
	time_freq = freq_adj;
	time_offset = div_s64(offset64 << NTP_SCALE_SHIFT, NTP_INTERVAL_FREQ);
}

long clamp_long(long v, long lo, long hi) { return v < lo ? lo : v > hi ? hi : v; }

void process_adj_status(const __kernel_timex *txc)
{
	if ((time_status & STA_PLL) && !(txc->status & STA_PLL)) {
		time_state = TIME_OK;
		time_status = STA_UNSYNC;
		leap_second_at = TIME64_MAX;
	}
	if (!(time_status & STA_PLL) && (txc->status & STA_PLL))
		time_reftime = timekeeping_real_seconds_fast();
	time_status &= STA_RONLY;
	time_status |= txc->status & ~STA_RONLY;
}

void process_adjtimex_modes(const __kernel_timex *txc, s32 *time_tai)
{
	if (txc->modes & ADJ_STATUS)
		process_adj_status(txc);
	if (txc->modes & ADJ_NANO)
		time_status |= STA_NANO;
	if (txc->modes & ADJ_MICRO)
		time_status &= ~STA_NANO;
	if (txc->modes & ADJ_FREQUENCY) {
		s64 f = txc->freq * PPM_SCALE;
		time_freq = f > MAXFREQ_SCALED ? MAXFREQ_SCALED : f < -MAXFREQ_SCALED ? -MAXFREQ_SCALED : f;
	}
	if (txc->modes & ADJ_MAXERROR)
		time_maxerror = clamp_long((long)txc->maxerror, 0, NTP_PHASE_LIMIT);
	if (txc->modes & ADJ_ESTERROR)
		time_esterror = clamp_long((long)txc->esterror, 0, NTP_PHASE_LIMIT);
	if (txc->modes & ADJ_TIMECONST) {
		time_constant = clamp_long((long)txc->constant, 0, MAXTC);
		if (!(time_status & STA_NANO))
			time_constant += 4;
		time_constant = clamp_long(time_constant, 0, MAXTC);
	}
	if ((txc->modes & ADJ_TAI) && txc->constant >= 0 && txc->constant <= 100000)
		*time_tai = (s32)txc->constant;
	if ((txc->modes & ADJ_OFFSET) && (time_status & STA_PLL))
		ntp_update_offset((long)txc->offset);
	if (txc->modes & ADJ_TICK)
		user_tick_usec = (long)txc->tick;
	if (txc->modes & (ADJ_TICK | ADJ_FREQUENCY | ADJ_OFFSET))
		ntp_recompute_tick();
}

int fill_and_process(__kernel_timex *txc, const timespec64 *ts, s32 *time_tai)
{
	if (txc->modes & ADJ_ADJTIME) {
		long save_adjust = adjtime_remaining;
		// With the adjtime form the nano bit means "read only".
		if (!(txc->modes & ADJ_NANO)) {
			adjtime_remaining = (s32)txc->offset;
			ntp_recompute_tick();
		}
		txc->offset = save_adjust;
	} else {
		if (txc->modes)
			process_adjtimex_modes(txc, time_tai);
		txc->offset = shift_right_signed(time_offset * NSEC_PER_USEC, NTP_SCALE_SHIFT);
		if (!(time_status & STA_NANO))
			txc->offset = div_s64(txc->offset, 1000);
	}

	int result = time_state;
	if (time_status & (STA_UNSYNC | STA_CLOCKERR))
		result = TIME_ERROR;
	txc->freq = shift_right_signed((time_freq >> 19) * 34359739ll, NTP_SCALE_SHIFT);
	txc->maxerror = time_maxerror;
	txc->esterror = time_esterror;
	txc->status = time_status;
	txc->constant = time_constant;
	txc->precision = 1;
	txc->tolerance = (s64)MAXFREQ * 65536 / 1000;
	txc->tick = user_tick_usec;
	txc->tai = *time_tai;
	txc->ppsfreq = txc->jitter = txc->stabil = txc->jitcnt = txc->calcnt = txc->errcnt = txc->stbcnt = 0;
	txc->shift = 0;

	txc->time.tv_sec = ts->tv_sec;
	txc->time.tv_usec = ts->tv_nsec;
	if (!(time_status & STA_NANO))
		txc->time.tv_usec = ts->tv_nsec / 1000;

	// What a reader sees during a leap that the tick has not applied yet.
	if (ts->tv_sec >= leap_second_at) {
		if (time_state == TIME_INS && (time_status & STA_INS)) {
			result = TIME_OOP;
			txc->tai++;
			txc->time.tv_sec--;
		}
		if (time_state == TIME_DEL && (time_status & STA_DEL)) {
			result = TIME_WAIT;
			txc->tai--;
			txc->time.tv_sec++;
		}
		if (time_state == TIME_OOP && ts->tv_sec == leap_second_at)
			result = TIME_WAIT;
	}
	return result;
}

int ntp_tick_adj_setup(char *str)
{
	s64 v;
	if (kstrtoll(str, 0, &v))
		return 1;
	ntp_tick_adj = v << NTP_SCALE_SHIFT;
	return 1;
}
__setup("ntp_tick_adj=", ntp_tick_adj_setup);
} // namespace

u64 ntp_current_tick_length() { return ntp_tick_len; }

s64 ntp_next_leap_time()
{
	if (time_state == TIME_INS && (time_status & STA_INS))
		return leap_second_at >= KTIME_SEC_MAX ? KTIME_MAX : leap_second_at * NSEC_PER_SEC;
	return KTIME_MAX;
}

void ntp_reset()
{
	adjtime_remaining = 0;
	time_status |= STA_UNSYNC;
	time_maxerror = NTP_PHASE_LIMIT;
	time_esterror = NTP_PHASE_LIMIT;
	ntp_recompute_tick();
	ntp_tick_len = ntp_tick_len_base;
	time_offset = 0;
	leap_second_at = TIME64_MAX;
}

void ntp_init() { ntp_reset(); }

int ntp_second_overflow(s64 secs)
{
	int leap = 0;
	s32 rem;
	switch (time_state) {
	case TIME_OK:
		if (time_status & STA_INS) {
			time_state = TIME_INS;
			div_s64_rem(secs, 86400, &rem);
			leap_second_at = secs + 86400 - rem;
		} else if (time_status & STA_DEL) {
			time_state = TIME_DEL;
			div_s64_rem(secs + 1, 86400, &rem);
			leap_second_at = secs + 86400 - rem;
		}
		break;
	case TIME_INS:
		if (!(time_status & STA_INS)) {
			leap_second_at = TIME64_MAX;
			time_state = TIME_OK;
		} else if (secs == leap_second_at) {
			leap = -1;
			time_state = TIME_OOP;
			printk_deferred_msg(KERN_NOTICE "Clock: inserting leap second 23:59:60 UTC\n");
		}
		break;
	case TIME_DEL:
		if (!(time_status & STA_DEL)) {
			leap_second_at = TIME64_MAX;
			time_state = TIME_OK;
		} else if (secs == leap_second_at) {
			leap = 1;
			leap_second_at = TIME64_MAX;
			time_state = TIME_WAIT;
			printk_deferred_msg(KERN_NOTICE "Clock: deleting leap second 23:59:59 UTC\n");
		}
		break;
	case TIME_OOP:
		leap_second_at = TIME64_MAX;
		time_state = TIME_WAIT;
		break;
	case TIME_WAIT:
		if (!(time_status & (STA_INS | STA_DEL)))
			time_state = TIME_OK;
		break;
	}

	time_maxerror += MAX_TICKADJ;
	if (time_maxerror > NTP_PHASE_LIMIT) {
		time_maxerror = NTP_PHASE_LIMIT;
		time_status |= STA_UNSYNC;
	}

	ntp_tick_len = ntp_tick_len_base;
	s64 delta = shift_right_signed(time_offset, SHIFT_PLL + time_constant);
	time_offset -= delta;
	ntp_tick_len += delta;

	if (adjtime_remaining > MAX_TICKADJ) {
		adjtime_remaining -= MAX_TICKADJ;
		ntp_tick_len += MAX_TICKADJ_SCALED;
	} else if (adjtime_remaining < -MAX_TICKADJ) {
		adjtime_remaining += MAX_TICKADJ;
		ntp_tick_len -= MAX_TICKADJ_SCALED;
	} else {
		ntp_tick_len += (s64)adjtime_remaining * NSEC_PER_USEC / NTP_INTERVAL_FREQ << NTP_SCALE_SHIFT;
		adjtime_remaining = 0;
	}
	return leap;
}

int ntp_adjtimex(__kernel_timex *txc)
{
	if (txc->modes & ADJ_ADJTIME) {
		if (!(txc->modes & ADJ_OFFSET))
			return -EINVAL;
		if (!(txc->modes & ADJ_NANO) && !allowed(CAP_SYS_TIME))
			return -EPERM;
	} else {
		if (txc->modes && !allowed(CAP_SYS_TIME))
			return -EPERM;
		if ((txc->modes & ADJ_TICK) && (txc->tick < 9000 || txc->tick > 11000))
			return -EINVAL;
	}
	if (txc->modes & ADJ_SETOFFSET) {
		if (!allowed(CAP_SYS_TIME))
			return -EPERM;
		if (txc->time.tv_usec < 0)
			return -EINVAL;
		if (txc->modes & ADJ_NANO) {
			if (txc->time.tv_usec >= NSEC_PER_SEC)
				return -EINVAL;
		} else if (txc->time.tv_usec >= USEC_PER_SEC) {
			return -EINVAL;
		}
		timespec64 delta = {txc->time.tv_sec, (long)txc->time.tv_usec};
		if (!(txc->modes & ADJ_NANO))
			delta.tv_nsec *= NSEC_PER_USEC;
		int ret = timekeeping_shift_wall(&delta);
		if (ret)
			return ret;
	}

	timespec64 ts;
	ktime_get_real_ts64(&ts);

	unsigned long flags = timekeeping_write_begin();
	s32 orig_tai = timekeeping_tai_offset(), tai = orig_tai;
	int ret = fill_and_process(txc, &ts, &tai);
	if (tai != orig_tai)
		timekeeping_set_tai_offset_locked(tai);
	timekeeping_write_end(flags, tai != orig_tai);

	if (txc->modes & (ADJ_FREQUENCY | ADJ_TICK))
		timekeeping_freq_changed();
	return ret;
}
} // namespace vorix
