/*
 * Checks the number helpers: format_real's shortest form, half-to-even rounding in round_half_even
 * and format_fixed, Number keeping integer and real apart, and fixed output keeping the point
 * under a comma locale.
 */
#include "manipulator_sdk/number.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "temp_dir.h"

namespace msdk = manipulator_sdk;

TEST(Number, ShortestRealForm) {
    // Whole values keep a trailing .0; an exponent with at least two digits takes over from 1e16
    // up and below 1e-4, as 1e15 against 1e16 and 0.0001 against 1e-05 show.
    const std::pair<double, const char*> cases[] = {
        {80.0, "80.0"},
        {80.5, "80.5"},
        {0.1, "0.1"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {1e16, "1e+16"},
        {1e15, "1000000000000000.0"},
        {0.0001, "0.0001"},
        {0.00001, "1e-05"},
        {1.5e-7, "1.5e-07"},
        {1.2345e100, "1.2345e+100"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::nan(""), "nan"},
    };
    for (auto [value, text] : cases) EXPECT_EQ(msdk::format_real(value), text);
}

TEST(Number, RoundsHalvesToEven) {
    // Ties go to the even neighbour for either sign: 90.5 gives 90, 91.5 gives 92, -1.5 gives -2.
    const std::pair<double, long> cases[] = {{90.5, 90}, {91.5, 92}, {89.5, 90},
                                             {-0.5, 0},  {-1.5, -2}, {100.6, 101}};
    for (auto [value, whole] : cases) EXPECT_EQ(msdk::round_half_even(value), whole) << value;
    // 0.125 is exact in binary, so this is a true tie and gives 0.12.
    EXPECT_EQ(msdk::format_fixed(0.125, 2), "0.12");
    EXPECT_EQ(msdk::format_fixed(120.0, 1), "120.0");
    EXPECT_EQ(msdk::format_fixed(2.5, 0), "2");
}

TEST(Number, KeepsItsKind) {
    EXPECT_EQ(msdk::Number(80).repr(), "80");
    EXPECT_EQ(msdk::Number(80.0).repr(), "80.0");
    EXPECT_TRUE(msdk::Number(80).is_integer());
    EXPECT_FALSE(msdk::Number(80.0).is_integer());
    // Equality compares values, so 80 and 80.0 are equal though their repr differs.
    EXPECT_EQ(msdk::Number(80), msdk::Number(80.0));
    EXPECT_DOUBLE_EQ(msdk::Number(7).as_double(), 7.0);
}

// The desk runs under the user's locale, whose decimal separator may be a comma (ru_RU); the
// texts of errors and warnings keep the point. Debian's ru_RU definition is compiled on the spot
// when the machine has no such locale installed.
TEST(Number, FixedFormIgnoresTheNumericLocale) {
    msdk::testing_support::TempDir locales;
    const char* russian = "ru_RU.UTF-8";
    if (!std::setlocale(LC_NUMERIC, russian)) {
        const std::string compile = "localedef -i ru_RU -f UTF-8 " + locales.file(russian) + " 2>/dev/null";
        ASSERT_EQ(std::system(compile.c_str()), 0) << "no ru_RU locale and none could be compiled";
        // LOCPATH makes setlocale look in the temporary directory where localedef wrote the
        // locale.
        setenv("LOCPATH", locales.path().c_str(), 1);
        ASSERT_NE(std::setlocale(LC_NUMERIC, russian), nullptr);
    }
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(msdk::format_fixed(1000.0, 2), "1000.00");
    EXPECT_EQ(msdk::format_fixed(-165.25, 1), "-165.2");
    EXPECT_EQ(msdk::format_real(0.5), "0.5");
    // The locale and LOCPATH belong to the whole process, so both are reset before later tests.
    std::setlocale(LC_NUMERIC, "C");
    unsetenv("LOCPATH");
}
