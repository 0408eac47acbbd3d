#include "text/Text.h"

#include <QStringDecoder>
#include <QStringEncoder>

namespace {

// Creating an ICU converter costs more than converting a file name, so each thread keeps one
// decoder and one encoder for GB18030 (Qt names it; encodingForName() does not know it) and
// resets them before every use. A decoder that met an error is replaced, so that no error or
// held-back byte of one text reaches the next.
QStringDecoder& Gb18030Decoder() {
    thread_local QStringDecoder decoder("GB18030");
    decoder.resetState();
    return decoder;
}

void DiscardGb18030Decoder() {
    Gb18030Decoder() = QStringDecoder("GB18030");
}

QStringEncoder& Gb18030Encoder() {
    thread_local QStringEncoder encoder("GB18030");
    encoder.resetState();
    return encoder;
}

bool IsAscii(std::string_view bytes) {
    for (const char c : bytes)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Every byte below 0x80 is the same character in GB18030, UTF-8 and UTF-16.
bool IsAscii(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() >= 0x80)
            return false;
    return true;
}

QString DecodeGb18030(const std::string& bytes) {
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QStringDecoder& decoder = Gb18030Decoder();
    QString s = decoder.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
    // The decoder holds back an unfinished sequence at the end and would drop it silently. A line
    // feed, which never belongs to a sequence, makes it emit U+FFFD for those bytes; then the line
    // feed is removed again.
    s += decoder.decode(QByteArrayView("\n", 1));
    if (decoder.hasError())
        DiscardGb18030Decoder();
    if (s.endsWith(u'\n'))
        s.chop(1);
    return s;
}

std::string EncodeGb18030(const QString& s) {
    if (IsAscii(s))
        return s.toLatin1().toStdString();
    QByteArray out = Gb18030Encoder().encode(s);
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}

} // namespace

std::optional<Text> TextFromUtf8(std::string_view utf8) {
    if (IsAscii(utf8))
        return Text::FromBytes(utf8);
    // ConvertInitialBom keeps a leading U+FEFF, which the decoder would otherwise drop: a name
    // that starts with it must not turn into the text of another file's name.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    QString s = decoder.decode(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
    if (decoder.hasError())
        return std::nullopt;
    return Text::FromBytes(EncodeGb18030(s));
}

Text U8(std::string_view utf8) {
    return TextFromUtf8(utf8).value_or(Text());
}

std::string TextToUtf8(const Text& t) {
    if (IsAscii(t.bytes()))
        return t.bytes();
    QByteArray out = DecodeGb18030(t.bytes()).toUtf8();
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}

Text TextFromQString(const QString& s) {
    return Text::FromBytes(EncodeGb18030(s));
}

QString TextToQString(const Text& t) {
    return DecodeGb18030(t.bytes());
}

std::string TextToPath(const Text& t) {
    // A path must name exactly the file the text names: bytes that are no character, or a zero
    // byte that would cut the path short, give no path at all.
    if (IsAscii(t.bytes()))
        return t.bytes().find('\0') == std::string::npos ? t.bytes() : std::string();
    QStringDecoder& decoder = Gb18030Decoder();
    QString s = decoder.decode(QByteArrayView(t.bytes().data(), t.size()));
    const bool invalid = decoder.hasError();
    if (invalid)
        DiscardGb18030Decoder();
    if (invalid || s.contains(QChar(0)) || TextFromQString(s) != t)
        return std::string();
    QByteArray out = s.toUtf8();
    return std::string(out.constData(), static_cast<size_t>(out.size()));
}

std::optional<Text> TextFromPath(std::string_view path) {
    return TextFromUtf8(path);
}
