// Sound on the real machine: the QUORBIN_SOUND setting, the WAV file, the terminal-bell rule,
// and the fallback when there is no audio device.
#include "tests/console/support.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

using namespace console;

namespace {

constexpr double tick_ms = 1000 / 18.2;

class sound_test : public test_support::temp_dir_test {
  protected:
    void TearDown() override {
        sound_stop();
        unsetenv("QUORBIN_SOUND");
        unsetenv("ALSA_CONFIG_PATH");
        temp_dir_test::TearDown();
    }
    // ALSA's null device stands in for a sound card.
    void use_null_audio_device() {
        std::ofstream("asound.conf") << "pcm.!default { type null }\n";
        setenv("ALSA_CONFIG_PATH", (dir / "asound.conf").c_str(), 1);
    }
};

std::vector<std::uint8_t> file_bytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t le(const std::vector<std::uint8_t>& b, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int k = bytes - 1; k >= 0; --k) v = v << 8 | b.at(at + k);
    return v;
}

std::string tag(const std::vector<std::uint8_t>& b, std::size_t at) {
    return std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4);
}

// Checks every header field of a PCM S16 mono 44100 Hz file against its length.
void expect_valid_header(const std::vector<std::uint8_t>& b, std::int64_t samples) {
    ASSERT_EQ(b.size(), 44 + 2 * static_cast<std::size_t>(samples));
    EXPECT_EQ(tag(b, 0), "RIFF");
    EXPECT_EQ(le(b, 4, 4), 36 + 2 * samples);
    EXPECT_EQ(tag(b, 8), "WAVE");
    EXPECT_EQ(tag(b, 12), "fmt ");
    EXPECT_EQ(le(b, 16, 4), 16u);
    EXPECT_EQ(le(b, 20, 2), 1u); // PCM
    EXPECT_EQ(le(b, 22, 2), 1u); // mono
    EXPECT_EQ(le(b, 24, 4), 44100u);
    EXPECT_EQ(le(b, 28, 4), 88200u);
    EXPECT_EQ(le(b, 32, 2), 2u);
    EXPECT_EQ(le(b, 34, 2), 16u);
    EXPECT_EQ(tag(b, 36), "data");
    EXPECT_EQ(le(b, 40, 4), 2 * samples);
}

// Sign changes among `count` samples from sample `first`, and the loudest of them.
std::pair<int, int> crossings_and_peak(const std::vector<std::uint8_t>& b, std::int64_t first,
                                       std::int64_t count) {
    int crossings = 0, peak = 0;
    int previous = 0;
    for (std::int64_t k = 0; k < count; ++k) {
        int v = static_cast<std::int16_t>(le(b, 44 + 2 * static_cast<std::size_t>(first + k), 2));
        if (k > 0 && (v < 0) != (previous < 0)) ++crossings;
        peak = std::max(peak, std::abs(v));
        previous = v;
    }
    return {crossings, peak};
}

} // namespace

TEST(sound_setting_test, parses_each_word_and_falls_back_to_auto) {
    struct row {
        const char* value;
        sound_mode mode;
        std::string path;
    };
    const row rows[] = {
        {nullptr, sound_mode::automatic, ""},
        {"", sound_mode::automatic, ""},
        {"auto", sound_mode::automatic, ""},
        {"off", sound_mode::off, ""},
        {"OFF", sound_mode::off, ""},
        {"bell", sound_mode::bell, ""},
        {"wav:/tmp/beeps.wav", sound_mode::wav, "/tmp/beeps.wav"},
        {"WAV:Out Put.wav", sound_mode::wav, "Out Put.wav"}, // the path keeps its case and blanks
        {"wav:", sound_mode::automatic, ""},
        {"wav", sound_mode::automatic, ""},
        {"off ", sound_mode::automatic, ""},
        {"loud", sound_mode::automatic, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.value ? r.value : "(unset)");
        sound_setting s = parse_sound_setting(r.value);
        EXPECT_EQ(s.mode, r.mode);
        EXPECT_EQ(s.wav_path, r.path);
    }
}

TEST_F(sound_test, wav_file_holds_each_tone_and_rest_and_stays_valid_after_each) {
    setenv("QUORBIN_SOUND", "wav:tones.wav", 1);
    struct row {
        int frequency;
        double ticks;
        std::int64_t samples; // round(ticks * 44100 / 18.2)
    };
    const row rows[] = {
        {850, 1, 2423}, {0, 1, 2423},       {1260, 2.5, 6058}, {1530, 0.5, 1212},
        {37, 1, 2423},  {440, 18.2, 44100}, {850, 0, 0},       {30000, 1, 2423},
    };
    std::int64_t total = 0;
    for (const row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.frequency << " Hz, " << r.ticks << " ticks");
        EXPECT_EQ(tone_samples(r.ticks), r.samples);
        sound_play(r.frequency, r.ticks); // the first call reads QUORBIN_SOUND
        std::vector<std::uint8_t> b = file_bytes("tones.wav");
        expect_valid_header(b, total + r.samples);
        if (b.size() != 44 + 2 * static_cast<std::size_t>(total + r.samples)) return;
        auto [crossings, peak] = crossings_and_peak(b, total, r.samples);
        double expected = r.frequency <= 20000 ? 2.0 * r.frequency * r.samples / 44100 : 0;
        EXPECT_NEAR(crossings, expected, 1.5);
        EXPECT_EQ(peak > 0, expected > 0); // rests and inaudible tones are silence
        total += r.samples;
    }
    EXPECT_EQ(sound_output_in_use(), sound_output::wav_file);
}

TEST_F(sound_test, bell_in_a_wav_file_is_one_tick_at_800_hz) {
    sound_start({sound_mode::wav, "bell.wav"});
    sound_bell();
    std::vector<std::uint8_t> b = file_bytes("bell.wav");
    expect_valid_header(b, 2423);
    EXPECT_NEAR(crossings_and_peak(b, 0, 2423).first, 2.0 * 800 * 2423 / 44100, 1.5);
}

TEST_F(sound_test, outputs_that_cannot_sound_are_silent_and_harmless) {
    sound_start({sound_mode::wav, "no-such-folder/tones.wav"});
    EXPECT_EQ(sound_output_in_use(), sound_output::none);
    sound_play(850, 1);
    sound_bell();
    sound_poll();

    setenv("QUORBIN_SOUND", "off", 1);
    sound_stop();
    EXPECT_EQ(sound_output_in_use(), sound_output::none);
    setenv("QUORBIN_SOUND", "bell", 1);
    sound_stop();
    EXPECT_EQ(sound_output_in_use(), sound_output::terminal_bell);
}

// A WAV file is made anew only over an empty file or an old WAV file. Any other file (the
// catalogue, say), a symbolic link (even one to a WAV file, or to nowhere), a folder or a FIFO
// is left as it was, and nothing sounds.
TEST_F(sound_test, a_wav_path_never_cuts_short_another_file_nor_writes_through_a_link) {
    const std::string catalogue = "AB. A:\\ ----------------------> GAMES\r\n";
    using namespace std::string_literals;
    const std::string linked = "RIFF\x24\0\0\0WAVEfmt kept"s;
    test_support::write_file("OLD.WAV", "RIFF\x24\0\0\0WAVEfmt old samples"s);
    test_support::write_file("TARGET.WAV", linked);
    std::filesystem::create_symlink("TARGET.WAV", "LINK.WAV");
    std::filesystem::create_symlink("NOWHERE.WAV", "DANGLING.WAV");
    std::filesystem::create_directory("FOLDER.WAV");
    ASSERT_EQ(::mkfifo("FIFO.WAV", 0644), 0);
    const struct {
        const char* path;
        std::string before; // the file's bytes beforehand ("-": none of its own)
        bool made;          // it becomes a WAV file of the tone
    } cases[] = {
        {"CATALOG.DAT", catalogue, false},
        {"SHORT.DAT", "RIFF", false},
        {"EMPTY.WAV", "", true},
        {"OLD.WAV", test_support::file_bytes("OLD.WAV"), true},
        {"NEW.WAV", "-", true},
        {"LINK.WAV", "-", false},
        {"DANGLING.WAV", "-", false},
        {"FOLDER.WAV", "-", false},
        {"FIFO.WAV", "-", false},
    };
    test_support::write_file("CATALOG.DAT", catalogue);
    test_support::write_file("SHORT.DAT", "RIFF");
    test_support::write_file("EMPTY.WAV", "");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        sound_start({sound_mode::wav, c.path});
        EXPECT_EQ(sound_output_in_use(), c.made ? sound_output::wav_file : sound_output::none);
        sound_play(850, 1);
        sound_stop();
        if (c.made) {
            expect_valid_header(file_bytes(c.path), 2423);
        } else if (c.before != "-") {
            EXPECT_EQ(test_support::file_bytes(c.path), c.before);
        }
    }
    EXPECT_EQ(test_support::file_bytes("TARGET.WAV"), linked);
    EXPECT_FALSE(std::filesystem::exists("NOWHERE.WAV"));
}

// Here there is no sound card: auto must settle on another output without a word on the screen.
TEST_F(sound_test, auto_without_an_audio_device_falls_back_quietly) {
    testing::internal::CaptureStderr();
    sound_start({});
    sound_output out = sound_output_in_use();
    for (int k = 0; k < 7; ++k) sound_play(k % 2 == 0 ? 1260 : 1530, 1);
    sound_bell();
    sound_poll();
    sound_stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(out == sound_output::audio_device || out == sound_output::pc_speaker ||
                out == sound_output::terminal_bell);
}

// ALSA's null device stands in for a sound card: tones are queued, written and closed quietly.
TEST_F(sound_test, audio_device_takes_tones_when_one_opens) {
    if (!audio_device_built_in()) GTEST_SKIP() << "built without ALSA, or no libasound here";
    use_null_audio_device();
    testing::internal::CaptureStderr();
    sound_start({});
    sound_output out = sound_output_in_use();
    sound_play(850, 1);
    sound_play(0, 1);
    sound_play(850, 40); // longer than the device's buffer: the rest goes at later polls
    sound_poll();
    sound_bell();
    sound_stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out, sound_output::audio_device);
}

// libasound is loaded at the first sound, not linked: a system without it, even one with a
// sound card, plays through the speaker or the bell, quietly, as one without a card does.
TEST_F(sound_test, auto_without_libasound_falls_back_as_without_an_audio_device) {
    if (!audio_device_built_in()) GTEST_SKIP() << "built without ALSA, or no libasound here";
    use_null_audio_device();
    testing::internal::CaptureStderr();
    fail_system_call(1, ENOENT); // the load of the library
    sound_start({});
    sound_output out = sound_output_in_use();
    fail_system_call(0, 0);
    for (int k = 0; k < 7; ++k) sound_play(k % 2 == 0 ? 1260 : 1530, 1);
    sound_bell();
    sound_poll();
    sound_stop();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(out == sound_output::pc_speaker || out == sound_output::terminal_bell);
}

TEST(bell_rule_test, a_run_of_tones_rings_once_a_lone_tone_never) {
    struct tone_at {
        int frequency;
        double at_ms;
    };
    auto alert_beep = [](double from) {
        std::vector<tone_at> t;
        for (int k = 0; k < 7; ++k) t.push_back({k % 2 == 0 ? 1260 : 1530, from + k * tick_ms});
        return t;
    };
    auto join = [](std::vector<tone_at> a, const std::vector<tone_at>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    struct row {
        const char* name;
        std::vector<tone_at> tones; // one tick each
        std::string rings;          // '*' where a tone rings the bell
    };
    const row rows[] = {
        {"alert beep", alert_beep(0), ".*....."},
        {"lone 850 Hz", {{850, 0}}, "."},
        {"850, rest, 850", {{850, 0}, {0, tick_ms}, {850, 2 * tick_ms}}, "..."},
        {"850 twice with a pause", {{850, 0}, {850, 200}}, ".."},
        {"two tones, the second a little late", {{850, 0}, {850, tick_ms + 10}}, ".*"},
        {"alert beeps back to back", join(alert_beep(0), alert_beep(7 * tick_ms)),
         ".*......*....."},
        {"alert beeps a second apart", join(alert_beep(0), alert_beep(1400)), ".*......*....."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        bell_rule rule;
        std::string rings;
        for (const tone_at& t : r.tones) {
            rings += tone_rings_bell(rule, t.frequency, 1, t.at_ms) ? '*' : '.';
        }
        EXPECT_EQ(rings, r.rings);
    }
}
