/*
 * Converts byte counts to kilobytes of 1000, rounded to two decimals: 1234567 bytes gives 1234.57.
 */
#include "picturelist/FileSize.h"

#include "files/FileSystem.h"

float MeasureFileSizeKb(const Text& path) {
    return FileSizeKb(fsys::FileSizeBytes(path).value_or(0));
}

float FileSizeKb(std::uint64_t bytes) {
    return static_cast<float>(RoundToDecimals(static_cast<double>(bytes) / 1000, 2));
}
