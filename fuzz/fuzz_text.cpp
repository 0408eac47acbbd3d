// The text rules and conversions: every input gives a defined result, GB18030 texts survive
// the round trips through Unicode, and the natural order of file names is a strict weak order.

#include <cmath>

#include <QList>
#include <QString>

#include "fuzz/FuzzSupport.h"
#include "text/NaturalOrder.h"
#include "text/Text.h"

namespace {

// The input, split at zero bytes into up to three texts.
struct Parts {
    Text a, b, c;
};

Parts Split(const QByteArray& bytes) {
    const QList<QByteArray> pieces = bytes.split('\0');
    const auto at = [&](int i) {
        return i < pieces.size() ? Text::FromBytes(std::string_view(pieces[i].constData(),
                                                                    size_t(pieces[i].size())))
                                 : Text();
    };
    return {at(0), at(1), at(2)};
}

int Sign(int v) {
    return (v > 0) - (v < 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    StartFuzzing(false);
    const QByteArray bytes = BytesOf(data, size);
    const Parts p = Split(bytes);

    // Conversions at the edges: a text that is exact GB18030 comes back unchanged.
    const QString unicode = TextToQString(p.a);
    const Text back = TextFromQString(unicode);
    if (!TextToPath(p.a).empty())
        FUZZ_CHECK(back == p.a);
    FUZZ_CHECK(TextFromQString(TextToQString(back)) == back);
    if (const std::optional<Text> fromUtf8 =
            TextFromUtf8(std::string_view(bytes.constData(), size_t(bytes.size()))))
        FUZZ_CHECK(TextToUtf8(*fromUtf8) == std::string(bytes.constData(), size_t(bytes.size())));

    // Number rules: defined for every input; a number's own text reads back as that number.
    const std::int32_t i = TextToInt(p.a);
    FUZZ_CHECK(TextToInt(IntToText(i)) == i);
    const double r = TextToReal(p.b);
    const Text rText = DoubleToText(r);
    if (std::isfinite(r) && (r == 0 || (std::fabs(r) > 1e-300 && std::fabs(r) < 1e300)))
        FUZZ_CHECK(std::fabs(TextToReal(rText) - r) <= std::fabs(r) * 1e-11);
    (void)SingleToText(static_cast<float>(r));
    (void)RoundToDecimals(r, int(size % 7));
    (void)FoldFullWidth(p.c);

    // Text operations stay within their texts.
    const int found = FindText(p.a, p.b, true);
    FUZZ_CHECK(found == -1 || (found >= 1 && found <= p.a.size() + 1));
    const Text replaced = ReplaceText(p.a, p.b, p.c, false);
    if (p.b.isEmpty())
        FUZZ_CHECK(replaced == p.a);
    FUZZ_CHECK(RightText(p.a, p.b.size()).size() == std::min(p.a.size(), p.b.size()));
    FUZZ_CHECK(Sign(CompareText(p.a, p.b)) == -Sign(CompareText(p.b, p.a)));

    // The natural order: irreflexive, asymmetric, transitive, and its equivalence transitive.
    const auto less = [](const Text& x, const Text& y) {
        return NaturalCompare(x, y) < 0;
    };
    FUZZ_CHECK(!less(p.a, p.a));
    FUZZ_CHECK(!(less(p.a, p.b) && less(p.b, p.a)));
    FUZZ_CHECK(Sign(NaturalCompare(p.a, p.b)) == -Sign(NaturalCompare(p.b, p.a)));
    if (less(p.a, p.b) && less(p.b, p.c))
        FUZZ_CHECK(less(p.a, p.c));
    const auto equivalent = [&](const Text& x, const Text& y) {
        return !less(x, y) && !less(y, x);
    };
    if (equivalent(p.a, p.b) && equivalent(p.b, p.c))
        FUZZ_CHECK(equivalent(p.a, p.c));
    return 0;
}
