// The reply reader fed in pieces: the first byte picks the piece size, the
// rest is what the server sent.
#include <QString>

#include "replybuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qlt::mail;
    // An empty input has no size byte.
    if (size == 0) return 0;
    // The piece size is 1 to 64; for example, a first byte of 200 gives 200 % 64 + 1 = 9.
    const qsizetype piece = 1 + data[0] % 64;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const qsizetype n = qsizetype(size) - 1;
    ReplyBuffer buffer;
    bool multiLine = false;
    for (qsizetype at = 0; at < n; at += piece) {
        // The last piece is cut to what remains; with n = 20 and piece 9 the appends are 9, 9 and
        // 2 bytes.
        buffer.append(QByteArrayView(bytes + at, std::min(piece, n - at)));
        // After each append every complete reply is taken before more bytes arrive.
        for (;;) {
            QString text;
            const auto took =
                multiLine ? buffer.takeMultiLine(&text, 4096) : buffer.takeLine(&text, 512);
            if (took == ReplyBuffer::Take::TooLong) {
                // An overlong reply drops everything buffered, and reading goes on with the next
                // piece.
                buffer.clear();
                break;
            }
            if (took == ReplyBuffer::Take::More) break;
            if (!multiLine) {
                qint32 count = 0;
                qint64 bytesOfMail = 0;
                ReadMessageCount(text, &count);
                ReadMessageSize(text, 1, &bytesOfMail);
                // A "+OK" status line makes the next reply read as a multi-line body; after one
                // body, status lines resume.
                multiLine = text.startsWith(QLatin1String("+OK"));
            } else {
                multiLine = false;
            }
        }
    }
    // Looks at whatever is left unfinished at the end.
    buffer.pending();
    return 0;
}
