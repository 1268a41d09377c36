// Numbers as text: whole numbers and single-precision reals as they print, pictures filled with
// a number, and numeric fields read back.
//
// A real prints from the exact decimal value of the float, rounded to 7 significant digits with
// a first dropped digit of 5 or more rounding up. A binary float's decimal expansion ends, so
// taking it in full and rounding by hand gives that rule where a shortest or round-half-even
// conversion would not (12345665 is exactly a float and prints as 1.234567E+07).
#include "console/console.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace console {

namespace {

constexpr int real_digits = 7; // significant digits of a printed real
constexpr int plain_limit = 7; // widest digit run before the point, and deepest place after it

// A positive decimal: digits[0].digits[1..] times ten to the power `exponent`.
struct decimal {
    std::string digits;
    int exponent = 0;
};

// The exact decimal value of a finite, positive float. Never fails.
decimal exact_decimal(float magnitude) {
    // Enough places for every digit a float can have (at most 112 significant ones).
    char text[160];
    auto result =
        std::to_chars(text, text + sizeof text, magnitude, std::chars_format::scientific, 127);
    std::string_view all(text, static_cast<std::size_t>(result.ptr - text));
    std::size_t e_at = all.find('e');
    decimal d;
    d.digits += all[0];
    if (e_at > 2) d.digits += all.substr(2, e_at - 2);
    std::from_chars(all.data() + e_at + 1 + (all[e_at + 1] == '+'), all.data() + all.size(),
                    d.exponent);
    return d;
}

// The decimal rounded to `count` digits (a first dropped digit of 5 or more rounds up), without
// trailing zeros. Never fails.
decimal round_to_digits(decimal d, int count) {
    auto keep = static_cast<std::size_t>(count);
    if (d.digits.size() > keep) {
        bool up = d.digits[keep] >= '5';
        d.digits.resize(keep);
        for (std::size_t i = keep; up && i-- > 0;) {
            up = d.digits[i] == '9';
            d.digits[i] = up ? '0' : static_cast<char>(d.digits[i] + 1);
        }
        if (up) {
            d.digits.insert(d.digits.begin(), '1');
            d.digits.pop_back();
            ++d.exponent;
        }
    }
    while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
    return d;
}

// The digits with the point where the exponent puts it, zeros filled in, no 0 before the point
// of a value below 1. Never fails. This form and the next are appended piece by piece to one
// string: a literal joined in front of a temporary string makes g++ 12 warn of an overlapping
// copy that cannot happen.
std::string plain_form(const decimal& d) {
    int before_point = d.exponent + 1;
    std::string text;
    if (before_point <= 0)
        return text.append(1, '.').append(static_cast<std::size_t>(-before_point), '0').append(d.digits);
    auto n = static_cast<std::size_t>(before_point);
    if (d.digits.size() <= n) return text.append(d.digits).append(n - d.digits.size(), '0');
    return text.append(d.digits, 0, n).append(1, '.').append(d.digits, n);
}

// d.ddddddE+XX: no point after a single digit, at least two exponent digits. Never fails.
std::string exponent_form(const decimal& d) {
    std::string text(1, d.digits[0]);
    if (d.digits.size() > 1) text.append(1, '.').append(d.digits, 1);
    text.append(d.exponent < 0 ? "E-" : "E+");
    std::string power = std::to_string(std::abs(d.exponent));
    if (power.size() < 2) text.append(1, '0');
    return text.append(power);
}

// Where the picture's numeric field lies: a run of "#" that may hold commas.
struct picture_field {
    std::size_t begin = 0, end = 0; // [begin, end) of the picture
    int positions = 0;              // each "#" and each comma
    bool separators = false;        // a comma asks for thousands separators
};

// The first run of "#" (with commas between them) in the picture; nothing when it has no "#".
std::optional<picture_field> find_field(std::string_view picture) {
    std::size_t begin = picture.find('#');
    if (begin == std::string_view::npos) return std::nullopt;
    std::size_t end = picture.find_first_not_of("#,", begin);
    if (end == std::string_view::npos) end = picture.size();
    while (picture[end - 1] == ',') --end; // a comma after the last "#" is a literal
    picture_field field{begin, end, static_cast<int>(end - begin), false};
    field.separators = picture.substr(begin, end - begin).find(',') != std::string_view::npos;
    return field;
}

// The digits of the number rounded half away from zero, all of them; "INF" or "NAN" for what
// is not finite. Never fails.
std::string rounded_digits(double magnitude) {
    if (std::isnan(magnitude)) return "NAN";
    if (std::isinf(magnitude)) return "INF";
    char text[400]; // a double's largest whole value has 309 digits
    auto result =
        std::to_chars(text, text + sizeof text, std::round(magnitude), std::chars_format::fixed, 0);
    return std::string(text, result.ptr);
}

// The digits with a comma between every group of three from the right. Never fails.
std::string with_separators(std::string_view digits) {
    std::string text;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

// The pieces of a numeric field as far as it reads as a number.
struct number_syntax {
    bool negative = false;
    std::string_view whole, fraction; // digit runs before and after the point
    long long exponent = 0;           // saturated far beyond any float's range
};

// The longest prefix of the text (after blanks, tabs and line feeds) that reads as a number:
// sign, digits, point, digits, then E or D, sign, digits. Never fails.
number_syntax scan_number(std::string_view text) {
    constexpr long long exponent_cap = 1'000'000;
    auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    auto digit_run = [&](std::size_t& at) {
        std::size_t from = at;
        while (at < text.size() && is_digit(text[at])) ++at;
        return text.substr(from, at - from);
    };
    number_syntax n;
    std::size_t at = text.find_first_not_of(" \t\n");
    if (at == std::string_view::npos) return n;
    if (text[at] == '+' || text[at] == '-') n.negative = text[at++] == '-';
    n.whole = digit_run(at);
    if (at < text.size() && text[at] == '.') n.fraction = digit_run(++at);
    if (n.whole.empty() && n.fraction.empty()) return n;
    if (at < text.size() && std::string_view("EeDd").find(text[at]) != std::string_view::npos) {
        bool minus = ++at < text.size() && text[at] == '-';
        if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
        for (char c : digit_run(at))
            n.exponent = std::min(n.exponent * 10 + (c - '0'), exponent_cap);
        if (minus) n.exponent = -n.exponent;
    }
    return n;
}

// The power of ten of the first nonzero digit; nothing when every digit is 0.
std::optional<long long> leading_power(const number_syntax& n) {
    std::size_t whole_lead = n.whole.find_first_not_of('0');
    if (whole_lead != std::string_view::npos)
        return static_cast<long long>(n.whole.size() - whole_lead) - 1 + n.exponent;
    std::size_t fraction_lead = n.fraction.find_first_not_of('0');
    if (fraction_lead == std::string_view::npos) return std::nullopt;
    return -static_cast<long long>(fraction_lead) - 1 + n.exponent;
}

} // namespace

// "-" or a blank, then the digits; INT32_MIN included. Never fails.
std::string number_text(std::int32_t value) {
    char text[16] = {' '};
    auto result = std::to_chars(text + 1, text + sizeof text, value);
    // A negative number's "-" takes the place of the sign blank.
    return value < 0 ? std::string(text + 1, result.ptr) : std::string(text, result.ptr);
}

// The sign place, then 7 significant digits in plain or E form; " NAN" and " INF" or "-INF"
// for values that are not finite. Never fails.
std::string number_text(float value) {
    std::string sign = std::signbit(value) ? "-" : " ";
    if (std::isnan(value)) return " NAN";
    if (std::isinf(value)) return sign + "INF";
    if (value == 0) return " 0"; // -0 too
    decimal d = round_to_digits(exact_decimal(std::fabs(value)), real_digits);
    int before_point = std::max(d.exponent + 1, 0);
    int last_place = d.exponent - static_cast<int>(d.digits.size()) + 1;
    bool plain =
        before_point <= plain_limit && last_place >= -plain_limit && last_place <= plain_limit;
    return sign.append(plain ? plain_form(d) : exponent_form(d));
}

// The picture with its field filled, right-aligned, "%" in front of a number too wide for it;
// a picture without "#" comes back unchanged. Never fails.
std::string format_using(std::string_view picture, double number) {
    std::optional<picture_field> field = find_field(picture);
    if (!field) return std::string(picture);
    std::string digits = rounded_digits(std::fabs(number));
    std::string result =
        field->separators && std::isfinite(number) ? with_separators(digits) : digits;
    // -0.4 rounds to 0, which has no sign.
    if (std::signbit(number) && digits != "0") result.insert(0, 1, '-');
    auto positions = static_cast<std::size_t>(field->positions);
    // Overflow by any number of positions keeps every digit behind the "%".
    if (result.size() > positions)
        result.insert(0, 1, '%');
    else
        result.insert(0, positions - result.size(), ' ');
    return std::string(picture.substr(0, field->begin)) + result +
           std::string(picture.substr(field->end));
}

// The number the text begins with, rounded to single precision; 0 when it begins with none,
// the largest float (with its sign) for a magnitude beyond the float range. Never fails.
float parse_number(std::string_view text) {
    number_syntax n = scan_number(text);
    std::optional<long long> power = leading_power(n);
    if (!power) return 0;
    float sign = n.negative ? -1.0f : 1.0f;
    // Beyond the float range: the largest float, or 0, rather than an infinity that no later
    // step could print or store sensibly.
    if (*power > std::numeric_limits<float>::max_exponent10)
        return sign * std::numeric_limits<float>::max();
    if (*power < std::numeric_limits<float>::min_exponent10 - 10) return 0;
    std::string normal = (n.whole.empty() ? std::string("0") : std::string(n.whole)) + "." +
                         std::string(n.fraction) + "e" + std::to_string(n.exponent);
    float magnitude = 0;
    auto result = std::from_chars(normal.data(), normal.data() + normal.size(), magnitude);
    if (result.ec == std::errc::result_out_of_range || std::isinf(magnitude))
        magnitude = *power > 0 ? std::numeric_limits<float>::max() : 0.0f;
    return magnitude == 0 ? 0.0f : sign * magnitude;
}

} // namespace console
