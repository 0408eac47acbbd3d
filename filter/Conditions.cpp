/*
 * Implements the keep rules: Keeps routes a condition by its measure to an integer, real or
 * size-text comparison, and KeepsPicture applies the conditions in order, stopping at the first
 * that rejects and asking for the size or size text only when that condition needs it.
 */
#include "filter/Conditions.h"

#include <cmath>

Comparison ComparisonFromIndex(int index) {
    switch (index) {
    case 0:
        return Comparison::Equal;
    case 1:
        return Comparison::AtLeast;
    default:
        return Comparison::AtMost;
    }
}

bool KeepsInteger(Comparison comparison, std::int32_t measure, std::int32_t value) {
    switch (comparison) {
    case Comparison::Equal:
        return measure == value;
    case Comparison::AtLeast:
        return measure >= value;
    case Comparison::AtMost:
        break;
    }
    // AtMost ends here, and so does any comparison value outside the three named ones, which is
    // judged as AtMost.
    return measure <= value;
}

bool KeepsReal(Comparison comparison, double measure, double value) {
    // Written as negated "outside" tests on purpose: every ordered comparison with NaN is false.
    const double difference = measure - value;
    switch (comparison) {
    case Comparison::Equal:
        // Measure 1.5 against 1.50000005 gives a difference of -5e-8, whose magnitude is not above
        // 1e-7, so the row is kept.
        return !(std::fabs(difference) > RealTolerance);
    case Comparison::AtLeast:
        // A NaN difference fails this test, so ">" drops it.
        return difference >= -RealTolerance;
    case Comparison::AtMost:
        break;
    }
    return !(difference > RealTolerance);
}

bool KeepsSize(Comparison comparison, const Text& sizeText, const Text& entry) {
    // Plain text comparison, so only byte-identical texts match.
    if (comparison == Comparison::Equal)
        return CompareText(sizeText, entry) == 0;
    return KeepsReal(comparison, TextToReal(sizeText), TextToReal(entry));
}

bool Keeps(const Condition& condition, PictureSize size, const Text& sizeText) {
    switch (condition.measure) {
    case Measure::Width:
        // The entry is read with TextToInt again on every call.
        return KeepsInteger(condition.comparison, size.width, TextToInt(condition.entry));
    case Measure::Height:
        return KeepsInteger(condition.comparison, size.height, TextToInt(condition.entry));
    case Measure::AspectRatio:
        return KeepsReal(condition.comparison, AspectRatioOf(size), TextToReal(condition.entry));
    case Measure::FileSize:
        break;
    }
    return KeepsSize(condition.comparison, sizeText, condition.entry);
}

bool KeepsPicture(const std::vector<Condition>& conditions,
                  const std::function<PictureSize()>& size, const std::function<Text()>& sizeText) {
    for (const Condition& condition : conditions) {
        // Each branch passes an empty value for the part it does not use; the size callbacks run
        // once per condition, so two width conditions ask for the size twice.
        const bool kept = condition.measure == Measure::FileSize
                              ? Keeps(condition, PictureSize{}, sizeText())
                              : Keeps(condition, size(), Text());
        if (!kept)
            return false;
    }
    return true;
}
