/*
 * These tests check command line parsing and the reading of hexadecimal port numbers. Each table
 * row goes through parse, which puts the global analyzer_settings back to its defaults, calls
 * parse_flags with writable argument strings and captures what it prints; the test then compares
 * the return value and the settings left behind. Because that global carries over between tests,
 * it has to be reset before each run and read only afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "control/settings.h"

namespace {
struct flag_case {
    std::vector<std::string> args;
    // The rows expect 1 for an unknown flag, a help request or a lone dash or slash, and 0
    // otherwise. Settings applied before the stopping flag stay, so -f8000 -x -m1 leaves 8000 with
    // mode 0.
    int16_t result;
    // 4294967297 is 2^32 + 1, so its low 32 bits give 1.
    int32_t freq;
    int16_t mode;
    // This is signed, so 32768 comes back as 32768 - 65536 = -32768, and 1ffffh keeps ffff, which
    // reads as -1.
    int16_t port;
    int16_t hex;
    char graphics;
};

// GoogleTest finds this by argument-dependent lookup, so a failing row is reported by its
// arguments instead of as raw bytes.
void PrintTo(const flag_case& c, std::ostream* os) {
    *os << '"';
    for (size_t i = 0; i < c.args.size(); ++i) *os << (i ? " " : "") << c.args[i];
    *os << '"';
}

// Runs parse_flags on fresh defaults, with writable copies of the arguments.
int16_t parse(std::vector<std::string> args, std::string* console = nullptr) {
    analyzer_settings = default_settings;
    // parse_flags must leave argv[0] alone, since writing into a string literal is undefined.
    std::vector<char*> argv{const_cast<char*>("pyrlan")};
    // The loop variable is a reference so that the pointers lead into args, which lives until
    // parse returns.
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    const int16_t r = parse_flags(int(argv.size()), argv.data());
    std::string out = testing::internal::GetCapturedStdout();
    if (console) *console = out;
    return r;
}

class FlagTable : public testing::TestWithParam<flag_case> {};

TEST_P(FlagTable, SetsTheSettings) {
    const flag_case& c = GetParam();
    EXPECT_EQ(parse(c.args), c.result);
    EXPECT_EQ(analyzer_settings.sample_freq, c.freq);
    EXPECT_EQ(analyzer_settings.plot_mode, c.mode);
    EXPECT_EQ(analyzer_settings.adc_port, c.port);
    EXPECT_EQ(analyzer_settings.port_in_hex, c.hex);
    EXPECT_EQ(analyzer_settings.graphics_choice, c.graphics);
}

// args, result, freq, mode, port, hex, graphics
INSTANTIATE_TEST_SUITE_P(
    Flags, FlagTable,
    testing::Values(
        flag_case{{}, 0, 10000, 0, 0x22F, 1, 'x'},
        flag_case{{"-f8000", "-m1", "-p24fh"}, 0, 8000, 1, 0x24F, 1, 'x'},
        flag_case{{"/P768"}, 0, 10000, 0, 768, 0, 'x'},
        flag_case{{"-P3F8H"}, 0, 10000, 0, 0x3F8, 1, 'x'},
        flag_case{{"-p0x3f8h"}, 0, 10000, 0, 0, 1, 'x'},
        flag_case{{"-m2"}, 0, 10000, 2, 0x22F, 1, 'x'},
        flag_case{{"-e", "-v"}, 0, 10000, 0, 0x22F, 1, 'v'},
        flag_case{{"-v", "-E"}, 0, 10000, 0, 0x22F, 1, 'e'},
        flag_case{{"-vga"}, 0, 10000, 0, 0x22F, 1, 'v'},
        flag_case{{"-f8000", "-x", "-m1"}, 1, 8000, 0, 0x22F, 1, 'x'},
        flag_case{{"-f8000", "-h"}, 1, 8000, 0, 0x22F, 1, 'x'},
        flag_case{{"/?", "-m1"}, 1, 10000, 0, 0x22F, 1, 'x'},
        flag_case{{"-"}, 1, 10000, 0, 0x22F, 1, 'x'},
        flag_case{{"/"}, 1, 10000, 0, 0x22F, 1, 'x'},
        flag_case{{"-f"}, 0, 0, 0, 0x22F, 1, 'x'},
        flag_case{{"-fabc"}, 0, 0, 0, 0x22F, 1, 'x'},
        flag_case{{"-f  -500x"}, 0, -500, 0, 0x22F, 1, 'x'},
        flag_case{{"-f+44100"}, 0, 44100, 0, 0x22F, 1, 'x'},
        flag_case{{"file.wav", "-m1"}, 0, 10000, 1, 0x22F, 1, 'x'},
        flag_case{{"-f8000", "-f4000"}, 0, 4000, 0, 0x22F, 1, 'x'},
        // Widths: -F reads 32 bits, -M and -P wrap in 16.
        flag_case{{"-f4294967297"}, 0, 1, 0, 0x22F, 1, 'x'},
        flag_case{{"-f2147483648"}, 0, INT32_MIN, 0, 0x22F, 1, 'x'},
        flag_case{{"-m65537"}, 0, 10000, 1, 0x22F, 1, 'x'},
        flag_case{{"-p32768"}, 0, 10000, 0, -32768, 0, 'x'},
        flag_case{{"-p-1"}, 0, 10000, 0, -1, 0, 'x'},
        flag_case{{"-p"}, 0, 10000, 0, 0, 0, 'x'},
        flag_case{{"-p1ffffh"}, 0, 10000, 0, -1, 1, 'x'},
        flag_case{{"-p99999999999999999999"}, 0, 10000, 0, -1, 0, 'x'}));

TEST(Flags, LowerCasesTheArgumentInPlace) {
    std::string a = "-P3F8H";
    std::vector<char*> argv{const_cast<char*>("pyrlan"), a.data()};
    analyzer_settings = default_settings;
    testing::internal::CaptureStdout();
    parse_flags(2, argv.data());
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(argv[1], "-p3f8h");
}

TEST(Flags, BadFlagNamesTheLowerCasedLetterThenShowsHelp) {
    std::string out;
    ASSERT_EQ(parse({"-f8000", "/X", "-m1"}, &out), 1);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test
    // and leaves the rest of the help text free.
    EXPECT_EQ(out.rfind("Pyrlan ERROR:  Bad command line flag /x used.\n\nPyrlan v1.0", 0), 0u) << out;
    EXPECT_EQ(analyzer_settings.plot_mode, 0) << "flags after the bad one are never applied";
}

// Reading stops at the first character that is not a hex digit: 0x3f8h gives 0 because of the x,
// and 3g8h gives 3. Only the low 16 bits stay, so 12345h becomes 0x2345.
TEST(HexPortValue, ReadsLeadingHexDigitsInSixteenBits) {
    struct {
        const char* text;
        int16_t value;
        const char* after;
    } cases[] = {
        {"24fh", 0x24F, "24FH"}, {"0x3f8h", 0, "0X3F8H"}, {"ffffh", -1, "FFFFH"},
        {"12345h", 0x2345, "12345H"}, {"h", 0, "H"}, {"", 0, ""}, {"3g8h", 3, "3G8H"},
    };
    for (auto& c : cases) {
        char buf[32];
        std::strcpy(buf, c.text);
        EXPECT_EQ(hex_port_value(buf), c.value) << c.text;
        EXPECT_STREQ(buf, c.after) << "upper-cased in place";
    }
}
}  // namespace
