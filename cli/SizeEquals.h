#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "filter/Conditions.h"
#include "text/Text.h"

// On the command line, "--size" matches a picture by its size text, as the window's "=" does,
// and also by its size to two decimals, the value that text is written from: a file of
// 13,301,069 bytes shows as "13301.1" and matches both "13301.1" and "13301.07".

// The value in hundredths of a KB when the entry is a plain decimal with at most two decimals
// ("13301.07", "12.3", "500"); nothing for any other spelling, which matches as text only.
std::optional<std::int64_t> TwoDecimalHundredths(const Text& entry);

// A file's size in hundredths of a KB, rounded as the list's size text is before it is written.
std::int64_t SizeHundredths(std::uint64_t bytes);

// Whether the command line keeps a picture of this size, size text and path: every condition
// as the window judges it, "--size" with the two-decimal value as well. The file's byte count
// is read only when a two-decimal "--size" does not match the size text.
bool CommandLineKeeps(const std::vector<Condition>& conditions, PictureSize size,
                      const Text& sizeText, const Text& path);
