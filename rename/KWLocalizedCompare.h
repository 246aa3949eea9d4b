#pragma once

#include <string>
#include <string_view>

/// The order of file names that a file manager shows: the user's collation (the locale of
/// LC_ALL, LC_COLLATE or LANG), case-insensitive, with runs of digits compared by their
/// value, so "IMG_2" comes before "IMG_10" and "img_3" between them. Names equal under
/// those rules (differing only in case, say) are ordered bytewise, so only equal names
/// compare 0. Bytes that are not valid UTF-8 compare as U+FFFD. Negative, 0 or positive.
/// Callable on any thread (each thread keeps its own collator).
int KWLocalizedStandardCompare(std::string_view a, std::string_view b);

/// A byte string whose order under std::string comparison is the order of
/// KWLocalizedStandardCompare (equal keys for names that compare equal): sorting many
/// names by their keys makes the collation work once per name instead of once per
/// comparison. Keys are only comparable with keys made on the same thread.
std::string KWLocalizedSortKey(std::string_view text);
