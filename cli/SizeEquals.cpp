#include "cli/SizeEquals.h"

#include <cmath>
#include <string>

#include "files/FileSystem.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Whether the file's size to two decimals is the entry's value. A file whose size cannot be
// read counts as 0, as in the list.
bool SameTwoDecimalSize(const Text& entry, const Text& path) {
    const std::optional<std::int64_t> wanted = TwoDecimalHundredths(entry);
    return wanted && SizeHundredths(fsys::FileSizeBytes(path).value_or(0)) == *wanted;
}

} // namespace

std::optional<std::int64_t> TwoDecimalHundredths(const Text& entry) {
    const std::string& s = entry.bytes();
    // At most 15 whole digits, so that the hundredths stay exact in 64 bits and in a double.
    size_t i = 0;
    std::int64_t whole = 0;
    while (i < s.size() && IsDigit(s[i]) && i < 15)
        whole = whole * 10 + (s[i++] - '0');
    if (i == 0)
        return std::nullopt;
    std::int64_t hundredths = whole * 100;
    if (i < s.size() && s[i] == '.') {
        const size_t decimals = s.size() - i - 1;
        if (decimals < 1 || decimals > 2 || !IsDigit(s[i + 1]) ||
            (decimals == 2 && !IsDigit(s[i + 2])))
            return std::nullopt;
        hundredths += (s[i + 1] - '0') * 10 + (decimals == 2 ? s[i + 2] - '0' : 0);
        i = s.size();
    }
    if (i != s.size())
        return std::nullopt;
    return hundredths;
}

std::int64_t SizeHundredths(std::uint64_t bytes) {
    return std::llround(RoundToDecimals(static_cast<double>(bytes) / 1000, 2) * 100);
}

bool CommandLineKeeps(const std::vector<Condition>& conditions, PictureSize size,
                      const Text& sizeText, const Text& path) {
    for (const Condition& condition : conditions) {
        if (Keeps(condition, size, sizeText))
            continue;
        const bool sizeEquals =
            condition.measure == Measure::FileSize && condition.comparison == Comparison::Equal;
        if (!sizeEquals || !SameTwoDecimalSize(condition.entry, path))
            return false;
    }
    return true;
}
