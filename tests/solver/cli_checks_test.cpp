// Checks of command-line numbers, of the memory a dense solve needs, and
// the escaped excerpts quoted in messages.
#include <gtest/gtest.h>

#include "solver/run/cli_checks.h"
#include "solver/run/excerpt.h"
#include "solver/run/memory_check.h"

namespace {

using namespace sie::solver;

// A row of the number table. The lambda at the end of the instantiation turns its name into the
// test's name, so names must be unique and hold just letters, digits and underscores.
struct NumberCase {
    const char* name;
    std::string text;
    std::string problem;  // "" when accepted
    // GoogleTest finds this friend by argument-dependent lookup and prints the case's name instead
    // of the raw bytes of the struct.
    friend void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }
};

// The plain TESTs below share this name but not the fixture: the table runs as Values/Numbers,
// they run as Numbers.
class Numbers : public ::testing::TestWithParam<NumberCase> {};

// In [0.001, 1000]: the range is written readably however absurd the value.
TEST_P(Numbers, FiniteAndInRange) { EXPECT_EQ(number_problem(GetParam().text, 1e-3, 1e3), GetParam().problem); }

// Spells out the bounds 1e-3 and 1e3 passed in the test above; change them together.
const std::string kRange = "expected a number from 0.001 to 1000";
// 1e-3 and 1000 are accepted, so both ends belong to the range. 1e309 and 1e-400 lie beyond a
// double yet must count as out of range, not as malformed text; inf is treated likewise, nan is
// not. A hundred nines are quoted as 24 and an ellipsis.
INSTANTIATE_TEST_SUITE_P(
    Values, Numbers,
    ::testing::Values(NumberCase{"plain", "2", ""}, NumberCase{"plus_sign", "+2.5", ""},
                      NumberCase{"exponent", "1e-3", ""}, NumberCase{"upper_bound", "1000", ""},
                      NumberCase{"huge", "1e308", "'1e308' is out of range; " + kRange},
                      NumberCase{"overflow", "1e309", "'1e309' is out of range; " + kRange},
                      NumberCase{"tiny", "1e-308", "'1e-308' is out of range; " + kRange},
                      NumberCase{"underflow", "1e-400", "'1e-400' is out of range; " + kRange},
                      NumberCase{"infinity", "inf", "'inf' is out of range; " + kRange},
                      NumberCase{"minus_infinity", "-infinity", "'-infinity' is out of range; " + kRange},
                      NumberCase{"nan", "nan", "'nan' is not a number; " + kRange},
                      NumberCase{"negative", "-1", "'-1' is out of range; " + kRange},
                      NumberCase{"words", "two", "'two' is not a number; " + kRange},
                      NumberCase{"trailing_text", "2x", "'2x' is not a number; " + kRange},
                      NumberCase{"empty", "", "'' is not a number; " + kRange},
                      NumberCase{"escape_sequence", "\033[2J", "'\\x1b[2J' is not a number; " + kRange},
                      NumberCase{"long_text", std::string(100, '9'),
                                 "'" + std::string(24, '9') + "...' is out of range; " + kRange}),
    [](const auto& info) { return std::string(info.param.name); });

// Exponents are refused by their form, even where the value is whole, as in 1e9. The long row of
// nines exceeds 64 bits and must still be reported as out of range.
TEST(Numbers, WholeNumbers) {
    const std::string range = "expected a whole number from 0 to 6";
    const std::pair<std::string, std::string> cases[] = {
        {"0", ""},
        {"6", ""},
        {"7", "'7' is out of range; " + range},
        {"99999999999999999999999", "'99999999999999999999999' is out of range; " + range},
        {"1e9", "'1e9' is not a whole number; " + range},
        {"2.5", "'2.5' is not a whole number; " + range},
        {"-1", "'-1' is out of range; " + range},
    };
    for (const auto& [text, problem] : cases) EXPECT_EQ(integer_problem(text, 0, 6), problem) << text;
}

TEST(Numbers, DerivedValues) {
    EXPECT_NO_THROW(check_derived_range(2.0, 1e-3, 1e3, "ka"));
    try {
        // The last argument is appended as it stands, so the caller supplies its leading space.
        check_derived_range(2.1e7, 1e-3, 1e3, "ka", " (from --frequency)");
        ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), "ka = 2.1e+07; expected ka from 0.001 to 1000 (from --frequency)");
    }
    // NaN compares false with both bounds, so a plain test for below or above would let it
    // through.
    EXPECT_THROW(check_derived_range(std::nan(""), 1e-3, 1e3, "ka"), std::invalid_argument);
}

constexpr double kGB = 1e9;

struct MemoryCase {
    const char* name;
    DenseSolveSize size;
    MachineMemory machine;
    bool fits;
    friend void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }
};

class Memory : public ::testing::TestWithParam<MemoryCase> {};

// Icosphere levels: PEC 30 4^L unknowns, dielectric twice that; a 24 GB
// machine with most of it free, or busy with other work.
TEST_P(Memory, RefusesSolvesThatDoNotFit) {
    const MemoryCase& c = GetParam();
    if (c.fits) {
        EXPECT_NO_THROW(check_dense_memory(c.size, c.machine));
        return;
    }
    try {
        check_dense_memory(c.size, c.machine);
        ADD_FAILURE() << "accepted";
    } catch (const MemoryError& e) {
        const std::string m = e.what();
        // Searching backwards from position 0 can match just at the start, so a result of 0 means
        // the message begins with this text.
        EXPECT_EQ(m.rfind("the dense matrix of " + std::to_string(c.size.unknowns) + " unknowns needs " +
                              gib_text(matrix_bytes(c.size)),
                          0),
                  0u)
            << m;
        EXPECT_NE(m.find(gib_text(c.machine.available_bytes) + " available of " + gib_text(c.machine.total_bytes)),
                  std::string::npos)
            << m;
    }
}

// With 16 bytes per complex entry, 30720 unknowns take 15.1 GB: accepted with 22 GB free, refused
// with 16, so some headroom is demanded. Two copies need 30.2 GB. 38000 unknowns take 23.1 of 24
// GB and are refused too. Zero memory means unknown and refuses nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, Memory,
    ::testing::Values(MemoryCase{"pec_level_4", {7680, 1, 15}, {24 * kGB, 20 * kGB}, true},
                      MemoryCase{"pec_level_5_idle_machine", {30720, 1, 15}, {24 * kGB, 22 * kGB}, true},
                      MemoryCase{"pec_level_5_busy_machine", {30720, 1, 15}, {24 * kGB, 16 * kGB}, false},
                      MemoryCase{"pec_level_5_two_copies", {30720, 2, 15}, {24 * kGB, 22 * kGB}, false},
                      MemoryCase{"dielectric_level_5", {61440, 1, 15}, {24 * kGB, 22 * kGB}, false},
                      MemoryCase{"matrix_of_all_memory", {38000, 1, 1}, {24 * kGB, 24 * kGB}, false},
                      MemoryCase{"pec_level_6_large_machine", {122880, 1, 15}, {512 * kGB, 500 * kGB}, true},
                      MemoryCase{"unknown_machine", {122880, 1, 15}, {0.0, 0.0}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the machine running the test; zeros, which the check above accepts as unknown, fail here.
TEST(Memory, TheMachineIsKnown) {
    const MachineMemory m = machine_memory();
    EXPECT_GT(m.total_bytes, 0.0);
    EXPECT_GT(m.available_bytes, 0.0);
    EXPECT_LE(m.available_bytes, m.total_bytes);
}

TEST(Excerpts, PrintableAndShort) {
    // The explicit length 6 keeps the text after the NUL, where a plain literal would end.
    const std::pair<std::string, std::string> cases[] = {
        {"plain text", "plain text"},
        {std::string("a\0b\t\r\n", 6), "a\\0b\\t\\r\\n"},
        {"\033]0;title\007", "\\x1b]0;title\\x07"},
        {"\xef\xbb\xbf$MeshFormat", "\\xef\\xbb\\xbf$MeshFormat"},
        {std::string(50, 'x'), std::string(40, 'x') + "..."},
    };
    for (const auto& [text, excerpt] : cases) {
        EXPECT_EQ(escaped_excerpt(text), excerpt);
        // The limit of 1000 matters for the cut case: 40 characters and the ellipsis make 43,
        // which the default would cut again. Backslashes must stay single for this to hold.
        EXPECT_EQ(escaped_excerpt(escaped_excerpt(text), 1000), excerpt);  // escaping again changes nothing
    }
}

}  // namespace
