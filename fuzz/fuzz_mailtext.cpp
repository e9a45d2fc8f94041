// Every decoder on bytes as a server hands them over.
#include <QString>

#include "mailtext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    // The same bytes as Latin-1 text, for the decoders that take a QString.
    const QString text = QString::fromLatin1(bytes);
    using namespace qlt::mail;
    JisBytesToText(bytes);
    DecodeJisText(text);
    Base64Decode(text);
    Base64ToJisText(text);
    DecodeMimeHeader(text);
    RemoveBlankLines(text);
    DecodeHeaderText(bytes);
    // The list includes an empty charset name and a non-Japanese one as well as the usual ones.
    for (const char* charset : {"iso-2022-jp", "shift_jis", "euc-jp", "utf-8", "", "koi8-r"})
        DecodeCharset(bytes, charset);
    EucJpToText(bytes);
    // The decoded text is kept so the width helpers work on real decoder output.
    QString decoded = JisBytesToText(bytes);
    ToHalfWidth(decoded);
    SplitFullWidthSpaces(decoded);
    return 0;
}
