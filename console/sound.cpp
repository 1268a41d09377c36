// Sound on the real machine: where the tones of the speaker go when the console runs on a
// terminal. speaker.cpp keeps the timing (a tone starts when the previous one has ended and
// plays on while the program goes on); this file only starts each tone and returns at once.
//
// One output is chosen at the first sound, from QUORBIN_SOUND:
// - the audio device (ALSA's "default" PCM, S16 mono 44100 Hz, non-blocking): each tone or
//   rest is queued as a wave segment, a square wave or silence of its length, and written while
//   the device has room; sound_poll (from each refresh) writes the rest of a long one;
// - the PC speaker of the Linux console: the kernel plays the tone and ends it by itself;
// - the terminal bell, for beeps only (tone_rings_bell says which tones are a beep);
// - a WAV file, to which every tone and rest is appended, its header kept true after each.
// The console has one thread, so nothing here waits, except for the last tone at the end.
//
// The programs do not link libasound: auto mode loads it at the first sound, so a program that
// plays no tone never loads it, and a system without it sounds through the speaker or the bell,
// as one without a sound card does. Only its headers are needed to build the audio device in.
#include "console/console.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <linux/kd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef QUORBIN_HAVE_ALSA
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#endif

namespace console {

namespace {

constexpr std::int16_t amplitude = 6000;   // a quarter of full scale: square waves are harsh
constexpr int highest_audible = 20000;     // tones above this are written as silence
constexpr long speaker_clock_hz = 1193180; // the PC timer that divides down to the tone
constexpr double run_slack_ms = 25;        // a tone this soon after the last one continues a run
constexpr double ring_spacing_ms = 350;    // a little under one alert beep (7 ticks, 385 ms)
constexpr std::size_t chunk_samples = 2048;
constexpr unsigned alsa_buffer_us = 100000; // holds a whole tick and the tail of the one before
constexpr std::int64_t wav_header_bytes = 44;

// A tone or rest on its way to the audio device.
struct wave_segment {
    int frequency = 0;
    std::int64_t done = 0, total = 0; // samples written, samples in all
    double end_ms = 0;                // when the clock says it has ended: later ones are dropped
};

struct sound_state {
    bool started = false;
    sound_output output = sound_output::none;
    int speaker_fd = -1;        // the Linux console whose speaker sounds
    double speaker_stop_ms = 0; // a speaker tone too long for the kernel's timer ends here; 0 none
    int wav_fd = -1;
    std::int64_t wav_samples = 0;   // samples in the WAV file's data chunk
    std::deque<wave_segment> queue; // audio device: what is still to be written
    double sound_end_ms = 0;        // audio device: when the last queued segment ends
    bell_rule rule;                 // terminal bell: the run of tones so far
#ifdef QUORBIN_HAVE_ALSA
    snd_pcm_t* pcm = nullptr;
#endif
};

sound_state s;

// The length of `ticks` clock ticks in milliseconds.
double ticks_ms(double ticks) {
    return ticks * 1000.0 / ticks_per_second;
}

// Sample `index` of a square wave at the frequency, starting high; 0 for a rest.
std::int16_t wave_sample(int frequency, std::int64_t index) {
    if (frequency <= 0 || frequency > highest_audible) return 0;
    std::int64_t half_periods = 2 * static_cast<std::int64_t>(frequency) * index / wav_sample_rate;
    return half_periods % 2 == 0 ? amplitude : static_cast<std::int16_t>(-amplitude);
}

// Whether the text is the (lower-case) word, in any case.
bool equals_word(std::string_view text, std::string_view word) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(),
                                                    [&](char a, char b) { return lower(a) == b; });
}

// ---------------------------------------------------------------------------------------------
// The WAV file.

void put_le(std::uint8_t* at, std::uint32_t value, int bytes) {
    for (int k = 0; k < bytes; ++k) at[k] = static_cast<std::uint8_t>(value >> (8 * k));
}

// The 44-byte header of a PCM S16 mono file whose data chunk holds `samples`.
std::array<std::uint8_t, wav_header_bytes> wav_header(std::int64_t samples) {
    std::array<std::uint8_t, wav_header_bytes> h{};
    auto data_bytes = static_cast<std::uint32_t>(samples * 2);
    std::copy_n("RIFF", 4, h.begin());
    put_le(&h[4], 36 + data_bytes, 4);
    std::copy_n("WAVEfmt ", 8, h.begin() + 8);
    put_le(&h[16], 16, 4); // fmt chunk size
    put_le(&h[20], 1, 2);  // PCM
    put_le(&h[22], 1, 2);  // mono
    put_le(&h[24], wav_sample_rate, 4);
    put_le(&h[28], wav_sample_rate * 2, 4); // bytes a second
    put_le(&h[32], 2, 2);                   // bytes a frame
    put_le(&h[34], 16, 2);                  // bits a sample
    std::copy_n("data", 4, h.begin() + 36);
    put_le(&h[40], data_bytes, 4);
    return h;
}

// Writes all bytes at the offset; false when the file takes fewer.
bool write_at(int fd, const std::uint8_t* bytes, std::size_t count, std::int64_t offset) {
    while (count > 0) {
        ssize_t n = ::pwrite(fd, bytes, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n, count -= static_cast<std::size_t>(n), offset += n;
    }
    return true;
}

// Whether the open file may be made into a new WAV file: a regular file that is empty or
// begins as a WAV file does, "RIFF", a size, "WAVE". Anything else (the catalogue, say) is
// never cut short.
bool may_overwrite(int fd) {
    struct ::stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    if (info.st_size == 0) return true;
    std::uint8_t head[12] = {};
    if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) return false;
    return std::equal(head, head + 4, "RIFF") && std::equal(head + 8, head + 12, "WAVE");
}

// Makes the file a WAV file with an empty data chunk: a new one, or an old WAV file written over;
// never through a symbolic link. False, with the file as it was, when it is some other file or
// cannot be written.
bool wav_open(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                    0644);
    if (fd < 0) return false;
    std::array<std::uint8_t, wav_header_bytes> h = wav_header(0);
    if (!may_overwrite(fd) || ::ftruncate(fd, 0) != 0 || !write_at(fd, h.data(), h.size(), 0)) {
        ::close(fd);
        return false;
    }
    s.wav_fd = fd;
    s.wav_samples = 0;
    return true;
}

// Closes the WAV file; its header is already true.
void wav_close() {
    if (s.wav_fd >= 0) ::close(s.wav_fd);
    s.wav_fd = -1;
}

// Appends `count` samples of the tone, then rewrites the header's sizes. A file that fails
// (disk full) is cut back to its last whole tone and gets nothing more.
void wav_append(int frequency, std::int64_t count) {
    if (s.wav_fd < 0) return;
    if ((s.wav_samples + count) * 2 + 36 > 0xFFFFFFFFLL) return; // beyond what a WAV can hold
    std::array<std::uint8_t, chunk_samples * 2> bytes;
    std::int64_t offset = wav_header_bytes + s.wav_samples * 2;
    bool ok = true;
    for (std::int64_t done = 0; ok && done < count;) {
        std::size_t n =
            static_cast<std::size_t>(std::min<std::int64_t>(chunk_samples, count - done));
        for (std::size_t k = 0; k < n; ++k) {
            auto v = static_cast<std::uint16_t>(
                wave_sample(frequency, done + static_cast<std::int64_t>(k)));
            put_le(&bytes[2 * k], v, 2);
        }
        ok = write_at(s.wav_fd, bytes.data(), 2 * n, offset + 2 * done);
        done += static_cast<std::int64_t>(n);
    }
    std::array<std::uint8_t, wav_header_bytes> h = wav_header(s.wav_samples + count);
    if (ok && write_at(s.wav_fd, &h[4], 4, 4) && write_at(s.wav_fd, &h[40], 4, 40)) {
        s.wav_samples += count;
        return;
    }
    h = wav_header(s.wav_samples);
    write_at(s.wav_fd, h.data(), h.size(), 0);
    if (::ftruncate(s.wav_fd, offset) != 0) {
    } // the header already tells the true length
    wav_close();
}

// ---------------------------------------------------------------------------------------------
// The PC speaker of the Linux console.

// The controlling terminal when it is a Linux virtual console whose speaker we may drive
// (switching it off is allowed); -1 otherwise.
int speaker_open() {
    int fd = ::open("/dev/tty", O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return -1;
    int mode = 0;
    if (::ioctl(fd, KDGETMODE, &mode) != 0 || ::ioctl(fd, KIOCSOUND, 0) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Starts the tone on the speaker. The kernel's own timer ends it (so a killed program never
// leaves it sounding); only a tone longer than that timer takes (65 s) is ended by sound_poll.
void speaker_play(int frequency, double ticks, double now) {
    long divisor = frequency > 0 ? speaker_clock_hz / frequency : 0;
    long ms = std::lround(ticks_ms(ticks));
    s.speaker_stop_ms = 0;
    if (divisor == 0 || ms <= 0) {
        ::ioctl(s.speaker_fd, KIOCSOUND, 0);
    } else if (ms <= 0xFFFF) {
        ::ioctl(s.speaker_fd, KDMKTONE, static_cast<unsigned long>((ms << 16) | divisor));
    } else {
        ::ioctl(s.speaker_fd, KIOCSOUND, divisor);
        s.speaker_stop_ms = now + ticks_ms(ticks);
    }
}

// Silences the speaker and lets the console go.
void speaker_close() {
    if (s.speaker_fd < 0) return;
    ::ioctl(s.speaker_fd, KIOCSOUND, 0);
    ::close(s.speaker_fd);
    s.speaker_fd = -1;
    s.speaker_stop_ms = 0;
}

// ---------------------------------------------------------------------------------------------
// The audio device.

#ifdef QUORBIN_HAVE_ALSA

// The entry points of libasound used here, each called through a pointer of its declared type.
#define QUORBIN_ALSA_ENTRY_POINTS(X)                                                             \
    X(snd_lib_error_set_handler) X(snd_pcm_open) X(snd_pcm_set_params) X(snd_pcm_close)          \
    X(snd_pcm_sw_params_malloc) X(snd_pcm_sw_params_current)                                     \
    X(snd_pcm_sw_params_set_start_threshold) X(snd_pcm_sw_params) X(snd_pcm_sw_params_free)      \
    X(snd_pcm_nonblock) X(snd_pcm_drain) X(snd_pcm_prepare) X(snd_pcm_avail_update)              \
    X(snd_pcm_writei)

struct alsa_library {
#define QUORBIN_ALSA_POINTER(name) decltype(&::name) name = nullptr;
    QUORBIN_ALSA_ENTRY_POINTS(QUORBIN_ALSA_POINTER)
#undef QUORBIN_ALSA_POINTER
};

alsa_library alsa; // filled by alsa_load; a library once loaded stays for the process

// Loads libasound.so.2 and finds every entry point; false when it is missing or lacks one.
bool alsa_load() {
    void* library = sys_load_library("libasound.so.2");
    if (!library) return false;
    alsa_library found;
    bool complete = true;
#define QUORBIN_ALSA_FIND(name)                                                                  \
    found.name = reinterpret_cast<decltype(&::name)>(::dlsym(library, #name));                   \
    complete = complete && found.name != nullptr;
    QUORBIN_ALSA_ENTRY_POINTS(QUORBIN_ALSA_FIND)
#undef QUORBIN_ALSA_FIND
    if (complete) alsa = found;
    return complete;
}

// ALSA's error messages, dropped: the screen is the program's.
void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}

// Points standard error at /dev/null while ALSA's plugins start (some print on their own);
// returns the descriptor to put back, or -1.
int mute_stderr() {
    std::fflush(stderr);
    int saved = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
    int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (saved >= 0 && null >= 0) ::dup2(null, 2);
    if (null >= 0) ::close(null);
    return saved;
}

// Standard error back where it was before mute_stderr.
void unmute_stderr(int saved) {
    if (saved < 0) return;
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
}

// Starts playing as soon as the first samples are written, not when the buffer is full.
bool alsa_start_at_once(snd_pcm_t* pcm) {
    snd_pcm_sw_params_t* sw = nullptr;
    if (alsa.snd_pcm_sw_params_malloc(&sw) < 0) return false;
    bool ok = alsa.snd_pcm_sw_params_current(pcm, sw) >= 0 &&
              alsa.snd_pcm_sw_params_set_start_threshold(pcm, sw, 1) >= 0 &&
              alsa.snd_pcm_sw_params(pcm, sw) >= 0;
    alsa.snd_pcm_sw_params_free(sw);
    return ok;
}

// Opens the default PCM for S16 mono at 44100 Hz without blocking; false when there is none or
// libasound cannot be loaded.
bool alsa_open() {
    if (!alsa_load()) return false;
    alsa.snd_lib_error_set_handler(alsa_quiet);
    int saved = mute_stderr();
    snd_pcm_t* pcm = nullptr;
    bool ok = alsa.snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK) >= 0;
    if (ok) {
        ok = alsa.snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                wav_sample_rate, 1, alsa_buffer_us) >= 0 &&
             alsa_start_at_once(pcm);
        if (!ok) alsa.snd_pcm_close(pcm);
    }
    unmute_stderr(saved);
    if (ok) s.pcm = pcm;
    return ok;
}

// Ends playing: what is still in the device's buffer plays out when a tone has not yet ended
// (a tenth of a second at most), the rest is dropped.
void alsa_close() {
    if (!s.pcm) return;
    if (s.sound_end_ms > device_clock_ms() && alsa.snd_pcm_nonblock(s.pcm, 0) >= 0) alsa.snd_pcm_drain(s.pcm);
    alsa.snd_pcm_close(s.pcm);
    s.pcm = nullptr;
    s.queue.clear();
}

// After an underrun (the last tone ran out) or a suspend: ready to play again. The library's
// own recovery may sleep seconds after a suspend, so the stream is only prepared anew.
bool alsa_recover(long error) {
    return (error == -EPIPE || error == -ESTRPIPE) && alsa.snd_pcm_prepare(s.pcm) >= 0;
}

// Writes at most what the device has room for of the front segment; false when the device
// failed for good.
bool alsa_write_some(wave_segment& w) {
    snd_pcm_sframes_t room = alsa.snd_pcm_avail_update(s.pcm);
    if (room < 0) return alsa_recover(room);
    std::array<std::int16_t, chunk_samples> chunk;
    auto n = static_cast<std::size_t>(
        std::min<std::int64_t>({room, w.total - w.done, static_cast<std::int64_t>(chunk_samples)}));
    if (n == 0) return true;
    for (std::size_t k = 0; k < n; ++k)
        chunk[k] = wave_sample(w.frequency, w.done + static_cast<std::int64_t>(k));
    snd_pcm_sframes_t put = alsa.snd_pcm_writei(s.pcm, chunk.data(), n);
    if (put == -EAGAIN) return true;
    if (put < 0) return alsa_recover(put);
    w.done += put;
    return true;
}

// Writes queued samples while the device takes them. A device that fails for good is closed
// and beeps go to the terminal bell from then on.
void alsa_feed() {
    double now = device_clock_ms();
    for (int tries = 0; !s.queue.empty() && tries < 64; ++tries) {
        wave_segment& w = s.queue.front();
        std::int64_t before = w.done;
        if (w.done >= w.total || now >= w.end_ms) {
            s.queue.pop_front(); // written, or too late to sound
            continue;
        }
        if (!alsa_write_some(w)) {
            alsa_close();
            s.output = sound_output::terminal_bell;
            return;
        }
        if (w.done == before && alsa.snd_pcm_avail_update(s.pcm) == 0) return; // full: wait a poll
    }
}

#endif

// Queues a tone or rest for the audio device and writes what fits.
void audio_play(int frequency, double ticks, double now) {
#ifdef QUORBIN_HAVE_ALSA
    double end = now + ticks_ms(ticks);
    s.queue.push_back({frequency, 0, tone_samples(ticks), end});
    s.sound_end_ms = std::max(s.sound_end_ms, end);
    alsa_feed();
#else
    (void)frequency, (void)ticks, (void)now;
#endif
}

// True when the audio device opened.
bool audio_open() {
#ifdef QUORBIN_HAVE_ALSA
    return alsa_open();
#else
    return false;
#endif
}

// Closes the audio device (when built with it) and forgets what was queued.
void audio_close() {
#ifdef QUORBIN_HAVE_ALSA
    alsa_close();
#endif
    s.queue.clear();
}

// The output auto mode finds: the audio device, else the console's speaker, else the bell.
sound_output open_automatic() {
    if (audio_open()) return sound_output::audio_device;
    s.speaker_fd = speaker_open();
    return s.speaker_fd >= 0 ? sound_output::pc_speaker : sound_output::terminal_bell;
}

// The output QUORBIN_SOUND names, opened at the first sound.
void start_from_environment() {
    if (!s.started) sound_start(parse_sound_setting(std::getenv("QUORBIN_SOUND")));
}

} // namespace

sound_setting parse_sound_setting(const char* value) {
    std::string_view text = value ? value : "";
    if (equals_word(text, "off")) return {sound_mode::off, {}};
    if (equals_word(text, "bell")) return {sound_mode::bell, {}};
    if (text.size() > 4 && equals_word(text.substr(0, 4), "wav:"))
        return {sound_mode::wav, std::string(text.substr(4))};
    return {};
}

void sound_start(const sound_setting& setting) {
    sound_stop();
    static bool exit_hook = false;
    if (!exit_hook) exit_hook = std::atexit(sound_stop) == 0;
    s = {};
    s.started = true;
    switch (setting.mode) {
    case sound_mode::off:
        s.output = sound_output::none;
        break;
    case sound_mode::bell:
        s.output = sound_output::terminal_bell;
        break;
    case sound_mode::wav:
        s.output = wav_open(setting.wav_path) ? sound_output::wav_file : sound_output::none;
        break;
    case sound_mode::automatic:
        s.output = open_automatic();
        break;
    }
}

sound_output sound_output_in_use() {
    start_from_environment();
    return s.output;
}

bool audio_device_built_in() {
#ifdef QUORBIN_HAVE_ALSA
    return alsa_load();
#else
    return false;
#endif
}

void sound_play(int frequency, double ticks) {
    start_from_environment();
    double now = device_clock_ms();
    switch (s.output) {
    case sound_output::none:
        break;
    case sound_output::audio_device:
        audio_play(frequency, ticks, now);
        break;
    case sound_output::pc_speaker:
        speaker_play(frequency, ticks, now);
        break;
    case sound_output::terminal_bell:
        if (tone_rings_bell(s.rule, frequency, ticks, now)) terminal_bell();
        break;
    case sound_output::wav_file:
        wav_append(frequency, tone_samples(ticks));
        break;
    }
}

void sound_bell() {
    start_from_environment();
    if (s.output == sound_output::terminal_bell) {
        terminal_bell();
        return;
    }
    sound_play(bell_frequency, 1);
}

void sound_poll() {
    if (!s.started) return;
#ifdef QUORBIN_HAVE_ALSA
    if (s.output == sound_output::audio_device && !s.queue.empty()) alsa_feed();
#endif
    if (s.speaker_stop_ms > 0 && device_clock_ms() >= s.speaker_stop_ms) {
        ::ioctl(s.speaker_fd, KIOCSOUND, 0);
        s.speaker_stop_ms = 0;
    }
}

void sound_stop() {
    if (!s.started) return;
    audio_close();
    speaker_close();
    wav_close();
    s.started = false;
    s.output = sound_output::none;
}

std::int64_t tone_samples(double ticks) {
    return std::llround(ticks * wav_sample_rate / ticks_per_second);
}

bool tone_rings_bell(bell_rule& rule, int frequency, double ticks, double now_ms) {
    bool follows = frequency > 0 && now_ms <= rule.tone_end_ms + run_slack_ms;
    rule.tone_end_ms = frequency > 0 ? now_ms + ticks_ms(ticks) : -1e9;
    if (!follows || now_ms - rule.last_ring_ms < ring_spacing_ms) return false;
    rule.last_ring_ms = now_ms;
    return true;
}

} // namespace console
