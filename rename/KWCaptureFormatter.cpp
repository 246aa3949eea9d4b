/*
 * Splits a date pattern once into a list of tokens, then prints or parses dates by walking that
 * list in order. The calendar helpers count whole days from 1970 in integer arithmetic, so neither
 * the system's locale nor its time zone plays a part. The constructor fills the tokens and the
 * validity flag; printing and parsing read them without changing them. Callers can get their
 * formatter from a table that belongs to their thread.
 */
#include "rename/KWCaptureFormatter.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>

namespace {

constexpr std::array<const char*, 12> kMonthNames = {
    "January", "February", "March",     "April",   "May",      "June",
    "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 12> kMonthAbbreviations = {
    "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Rounds towards minus infinity where plain division rounds towards zero: -1 / 86400 is 0, but the
// result here is -1. The remainder a caller derives from it is therefore not negative, which keeps
// moments before 1970 on the right day. The callers pass positive constants as `b`.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so that a leap day is the last day of its year; January and
    // February belong to the year before.
    y -= m <= 2;
    const std::int64_t era = floor_div(y, 400);
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Days since 1 March, with March as month 0. For 1 May the month is 2 and (153 * 2 + 2) / 5 =
    // 61, the 31 days of March and 30 of April.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01, which
    // makes the latter day 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

struct Civil {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = floor_div(z, 146097);
    const auto doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. The last term matters on the final day of a
    // 400-year era: for 146096 the sum becomes 145999 and the year 399, where 146000 would give
    // 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2), m, d};
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12 because it indexes the table; dateFromString checks the month before it
// calls this.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// `width` is a minimum and leaves out the sign: 7 in width 2 gives "07", 2024 in width 2 stays
// "2024", and -5 in width 4 gives "-0005".
void append_padded(std::string& out, std::int64_t value, int width) {
    if (value < 0) {
        out += '-';
        value = -value;
    }
    std::string digits = std::to_string(value);
    if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
    out += digits;
}

bool starts_with_folded(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (ascii_lower(text[i]) != ascii_lower(word[i])) return false;
    return true;
}

}  // namespace

KWDateFormatter::KWDateFormatter(std::string dateFormat) : format_(std::move(dateFormat)) {
    // Neighbouring literal characters are merged into one token, so that parsing compares them in
    // one step.
    auto add_literal = [this](std::string_view text) {
        if (!tokens_.empty() && tokens_.back().field == Field::literal)
            tokens_.back().text += text;
        else
            tokens_.push_back({Field::literal, 0, std::string(text)});
    };
    const std::string& f = format_;
    for (std::size_t i = 0; i < f.size();) {
        const char c = f[i];
        if (c == '\'') {
            // A doubled quote outside quoted text has to be caught first; otherwise it would be
            // taken for an empty quoted text and vanish.
            if (i + 1 < f.size() && f[i + 1] == '\'') {
                add_literal("'");
                i += 2;
                continue;
            }
            // Quoted text up to the closing quote; "''" inside stands for one quote.
            std::string quoted;
            std::size_t j = i + 1;
            for (; j < f.size(); ++j) {
                if (f[j] == '\'') {
                    if (j + 1 < f.size() && f[j + 1] == '\'') {
                        quoted += '\'';
                        ++j;
                        continue;
                    }
                    break;
                }
                quoted += f[j];
            }
            add_literal(quoted);
            // Without a closing quote `j` is at the end of the pattern: the rest counts as literal
            // text and the pattern stays valid.
            i = j < f.size() ? j + 1 : j;
            continue;
        }
        if (!is_ascii_letter(c)) {
            add_literal(std::string_view(&f[i], 1));
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < f.size() && f[j] == c) ++j;
        const int count = static_cast<int>(j - i);
        Field field = Field::literal;
        switch (c) {
        case 'y': field = count == 2 ? Field::literal : Field::year; break;
        case 'M': field = Field::month; break;
        case 'd': field = Field::day; break;
        case 'H': field = Field::hour; break;
        case 'm': field = Field::minute; break;
        case 's': field = Field::second; break;
        case 'S': field = Field::fraction; break;
        default: break;
        }
        if (field == Field::literal) valid_ = false;
        tokens_.push_back({field, count, {}});
        i = j;
    }
}

std::string KWDateFormatter::stringFromDate(KWDate date) const {
    // Beyond about 300,000 years the microsecond count would overflow.
    if (!valid_ || !std::isfinite(date) || std::fabs(date) > 9.0e12) return {};
    // Every field is derived from this rounded count, so rounding carries over: 59.9999996 s
    // prints as the start of the next minute.
    const auto micros = static_cast<std::int64_t>(std::llround(date * 1e6));
    // Half a second before 1970 is -500000 microseconds: second -1 with fraction 500000, then day
    // -1 with 86399 seconds, which prints as 23:59:59.5 on 31 December 1969.
    const std::int64_t seconds = floor_div(micros, 1'000'000);
    const std::int64_t fraction = micros - seconds * 1'000'000;
    const std::int64_t days = floor_div(seconds, 86'400);
    const std::int64_t of_day = seconds - days * 86'400;
    const Civil civil = civil_from_days(days);

    std::string out;
    for (const Token& token : tokens_) {
        switch (token.field) {
        case Field::literal: out += token.text; break;
        case Field::year: append_padded(out, civil.year, token.count); break;
        case Field::month:
            if (token.count >= 4)
                out += kMonthNames[civil.month - 1];
            else if (token.count == 3)
                out += kMonthAbbreviations[civil.month - 1];
            else
                append_padded(out, civil.month, token.count);
            break;
        case Field::day: append_padded(out, civil.day, token.count); break;
        case Field::hour: append_padded(out, of_day / 3600, token.count); break;
        case Field::minute: append_padded(out, of_day / 60 % 60, token.count); break;
        case Field::second: append_padded(out, of_day % 60, token.count); break;
        case Field::fraction: {
            // The fraction is padded to six digits before it is cut, so 50000 microseconds become
            // "050000" and "SS" prints "05". Longer fields are filled up with zeros.
            std::string digits;
            append_padded(digits, fraction, 6);
            if (token.count <= 6)
                out.append(digits, 0, token.count);
            else
                out += digits + std::string(token.count - 6, '0');
            break;
        }
        }
    }
    return out;
}

std::optional<KWDate> KWDateFormatter::dateFromString(std::string_view text) const {
    if (!valid_) return std::nullopt;
    std::int64_t year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    double fraction = 0;
    std::size_t pos = 0;
    // A month name does not count as numeric, so in "dMMM" the day may take as many digits as it
    // finds.
    auto is_numeric = [](const Token& t) {
        return t.field != Field::literal && !(t.field == Field::month && t.count >= 3);
    };
    for (std::size_t k = 0; k < tokens_.size(); ++k) {
        const Token& token = tokens_[k];
        if (token.field == Field::literal) {
            // A text that ends early gives a shorter piece and so a mismatch. `pos` thus stays
            // within the text, as substr requires.
            if (text.substr(pos, token.text.size()) != token.text) return std::nullopt;
            pos += token.text.size();
            continue;
        }
        if (token.field == Field::month && token.count >= 3) {
            const auto& names = token.count >= 4 ? kMonthNames : kMonthAbbreviations;
            std::int64_t found = 0;
            // Names match without regard to ASCII case. "MMM" takes just "Mar" from "March", and
            // the "ch" left over must then satisfy the next token or the end check.
            for (std::size_t m = 0; m < names.size() && found == 0; ++m) {
                if (starts_with_folded(text.substr(pos), names[m])) {
                    found = static_cast<std::int64_t>(m) + 1;
                    pos += std::string_view(names[m]).size();
                }
            }
            if (found == 0) return std::nullopt;
            month = found;
            continue;
        }
        // Abutting numeric fields ("yyyyMMdd") can only be told apart by their widths.
        const bool abutting = k + 1 < tokens_.size() && is_numeric(tokens_[k + 1]);
        std::size_t end = pos;
        // In "yyyyMMdd" the year takes four digits and the month two; the day has no numeric field
        // after it and takes the digits that remain.
        if (abutting) {
            end = pos + static_cast<std::size_t>(token.count);
            if (end > text.size()) return std::nullopt;
            for (std::size_t i = pos; i < end; ++i)
                if (!is_digit(text[i])) return std::nullopt;
        } else {
            while (end < text.size() && is_digit(text[end])) ++end;
            if (end == pos) return std::nullopt;
        }
        const std::string_view digits = text.substr(pos, end - pos);
        pos = end;
        // Digits count by position, so "05" is 0.05. This comes before the length limit below,
        // which concerns whole numbers.
        if (token.field == Field::fraction) {
            double scale = 0.1;
            fraction = 0;
            for (char c : digits) {
                fraction += (c - '0') * scale;
                scale /= 10;
            }
            continue;
        }
        // Longer runs cannot be in range and would overflow.
        if (digits.size() > 9) return std::nullopt;
        std::int64_t value = 0;
        for (char c : digits) value = value * 10 + (c - '0');
        switch (token.field) {
        case Field::year: year = value; break;
        case Field::month: month = value; break;
        case Field::day: day = value; break;
        case Field::hour: hour = value; break;
        case Field::minute: minute = value; break;
        case Field::second: second = value; break;
        default: break;
        }
    }
    if (pos != text.size()) return std::nullopt;
    // The month must be checked before the day, because days_in_month uses it as an index.
    if (year < 1 || month < 1 || month > 12 || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;
    if (day < 1 || day > days_in_month(year, static_cast<unsigned>(month))) return std::nullopt;
    const std::int64_t days =
        days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    // For 2024-05-01 14:03:22.45 the day is 19844, the whole seconds come to 1714572202, and the
    // fraction is added last.
    return static_cast<double>(days * 86'400 + hour * 3600 + minute * 60 + second) + fraction;
}

const KWDateFormatter& KWCaptureFormatter(const std::string& dateFormat) {
    // One table per thread: formatters are never shared, so no lock is needed.
    thread_local std::map<std::string, std::unique_ptr<KWDateFormatter>, std::less<>> formatters;
    // Entries are not removed, and each formatter sits behind its own pointer, so references
    // handed out earlier survive later insertions.
    auto it = formatters.find(dateFormat);
    if (it == formatters.end())
        it = formatters.emplace(dateFormat, std::make_unique<KWDateFormatter>(dateFormat)).first;
    return *it->second;
}
