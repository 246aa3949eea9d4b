#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/// A moment as seconds since 1970-01-01 00:00:00 UTC. Capture wall times use the same
/// scale for the camera's clock reading taken as if it were UTC.
using KWDate = double;

/// Prints and parses dates in one fixed pattern with the POSIX English locale, the
/// proleptic Gregorian calendar and the time zone GMT, without leniency.
///
/// Patterns use the Unicode date-field letters this application needs: "y" (year; at
/// least as many digits as letters, "yy" is not supported), "M" and "MM" (month number),
/// "MMM" and "MMMM" (English month name, short and full), "d", "H", "m", "s" (day, hour
/// 0-23, minute, second; as many digits as letters at least) and "S" (fractions of a
/// second, as many digits as letters, truncated). Text in single quotes is literal ("''"
/// is a quote); other characters that are not ASCII letters are literal. A pattern with
/// any other letter prints nothing and parses nothing.
///
/// Parsing is strict: literals must match exactly, every field must be in range (no
/// 30 February), and the whole text must be consumed. A numeric field followed directly by
/// another numeric field takes exactly as many digits as its letters; otherwise it takes
/// all the digits there are. Fields the pattern lacks default to 1970-01-01 00:00:00.
///
/// Immutable after construction; const members may be called from any thread.
class KWDateFormatter {
public:
    explicit KWDateFormatter(std::string dateFormat);

    const std::string& dateFormat() const { return format_; }

    /// The date as text in the pattern. Times are taken to the nearest microsecond
    /// before fractions are truncated, so 22.7 s prints ".7", never ".6999". Empty for a
    /// pattern with unsupported letters and for a non-finite date.
    std::string stringFromDate(KWDate date) const;

    /// The moment the text names in the pattern, or nothing when it does not match.
    std::optional<KWDate> dateFromString(std::string_view text) const;

private:
    enum class Field { literal, year, month, day, hour, minute, second, fraction };
    struct Token {
        Field field = Field::literal;
        int count = 0;        // number of pattern letters
        std::string text;     // literal text
    };

    std::string format_;
    std::vector<Token> tokens_;
    bool valid_ = true;
};

/// The calling thread's formatter for `dateFormat`, made on first use and kept for the
/// thread's lifetime (one per thread and pattern, so no formatter is ever shared between
/// threads). Every capture-time text of the application is printed and parsed through it.
/// The reference stays valid until the thread ends.
const KWDateFormatter& KWCaptureFormatter(const std::string& dateFormat);
