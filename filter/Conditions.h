#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "imaging/Dimensions.h"
#include "text/Text.h"

// The filter's keep rules and the judging of one picture against a set of conditions. Nothing
// here needs a window: the window builds its conditions from its controls, the command line from
// its arguments, and both judge with the same functions.

// How a row's measure is compared with the value the user entered.
enum class Comparison {
    Equal,   // "="
    AtLeast, // ">": keeps measures greater than or equal to the value
    AtMost,  // "<": keeps measures less than or equal to the value
};

// The comparison chosen by a combo's selected index: 0 "=", 1 ">", anything else (2, and -1
// when nothing is selected) "<".
Comparison ComparisonFromIndex(int index);

// The tolerance of the real comparisons (aspect ratio, file size under ">" and "<").
inline constexpr double RealTolerance = 1e-7;

// Keep rules. Each says whether a row whose measure is `measure` stays under the comparison.
// Width and height compare as integers.
bool KeepsInteger(Comparison comparison, std::int32_t measure, std::int32_t value);
// The difference measure - value is judged against RealTolerance with plain ordered comparisons,
// so a NaN difference (a picture measuring 0 x 0) passes "=" and "<" and fails ">".
bool KeepsReal(Comparison comparison, double measure, double value);
// The file size: under "=" the row's size text and the entry must be the same bytes (neither is
// read as a number, so "500.0" or " 500" does not match "500"); under ">" and "<" both are read
// with TextToReal and compared as reals.
bool KeepsSize(Comparison comparison, const Text& sizeText, const Text& entry);

// What a condition measures of a picture.
enum class Measure {
    Width,       // pixel width, compared as an integer (TextToInt of the entry)
    Height,      // pixel height, compared as an integer
    AspectRatio, // width / height, compared as a real (TextToReal of the entry)
    FileSize,    // the list's size text in KB: as text under "=", as reals under ">" and "<"
};

// One condition: a measure, a comparison and the entry as the user typed it.
struct Condition {
    Measure measure;
    Comparison comparison;
    Text entry;
};

// Whether one condition keeps a picture of this size and size text.
bool Keeps(const Condition& condition, PictureSize size, const Text& sizeText);

// Judges a picture by the conditions in their order; the first one it fails decides, and the
// conditions after it are not looked at. The size and the size text are asked for only when a
// condition needs them (the window reads the size text of the selected row at that moment).
bool KeepsPicture(const std::vector<Condition>& conditions,
                  const std::function<PictureSize()>& size, const std::function<Text()>& sizeText);
