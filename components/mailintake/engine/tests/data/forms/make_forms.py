#!/usr/bin/env python3
"""Writes the form mails of tst_formmails: one enquiry sent the ways today's
form services and mailers send it. Run it here; the .eml files are committed.
Encodings come from Python's codecs, base64, quopri and email.header, not from
the code under test."""
import base64
import quopri
from email.header import Header

SUBJECT = "お問合せ（資料請求）"
FIELDS = [
    ("お名前", "山田　太郎"),
    ("フリガナ", "ヤマダ　タロウ"),
    ("メールアドレス", "ｔａｒｏ＠ｅｘａｍｐｌｅ．ｊｐ"),
    ("電話番号", "０３－１２３４－５６７８"),
    ("郵便番号", "１００－０００１"),
    ("住所", "東京都千代田区千代田一丁目一番"),
    ("年齢", "３５"),
    ("お問合せ内容", "パンフレットを送ってください。"),
]


def with_field(key, value, fields=FIELDS):
    return [(k, value if k == key else v) for k, v in fields]


def body(fields=FIELDS):
    lines = ["以下の内容でお問合せがありました。", ""]
    lines += [f"{k}：{v}" for k, v in fields]
    lines += ["", "――――――――――――"]
    return "\r\n".join(lines) + "\r\n"


def html(fields=FIELDS):
    rows = "".join(f"<tr><td>{k}：{v}</td></tr>\n" for k, v in fields)
    return ("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>p{color:red}</style>"
            "<title>お名前：題</title></head><body><p>以下の内容で&nbsp;お問合せが\nありました。</p>\n"
            f"<table>\n{rows}</table><p>&copy; shop<br>東京</p><script>var a='お名前：偽';</script>"
            "</body></html>\n")


def part(content_type, payload: bytes, cte="7bit", extra=b""):
    if cte == "base64":
        payload = base64.encodebytes(payload)
    elif cte == "quoted-printable":
        payload = quopri.encodestring(payload)
    return (b"Content-Type: " + content_type.encode() + b"\r\nContent-Transfer-Encoding: " +
            cte.encode() + b"\r\n" + extra + b"\r\n" + crlf(payload))


def multipart(subtype, parts, boundary):
    out = b"Content-Type: multipart/" + subtype.encode() + b'; boundary="' + boundary + b'"\r\n\r\n'
    out += b"This is a multi-part message in MIME format.\r\n"
    for p in parts:
        out += b"--" + boundary + b"\r\n" + p + b"\r\n"
    return out + b"--" + boundary + b"--\r\n"


def message(mime: bytes, subject=None, sender=None):
    subject = subject or Header(SUBJECT, "utf-8").encode().encode()
    sender = sender or Header("フォーム", "utf-8").encode().encode()
    return (b"From: " + sender + b" <form@shop.example.jp>\r\nTo: info@shop.example.jp\r\n"
            b"Subject: " + subject + b"\r\nDate: Sat, 12 Dec 2026 10:00:00 +0900\r\n"
            b"Message-ID: <1.form@shop.example.jp>\r\nMIME-Version: 1.0\r\n" + mime)


def legacy(text):
    """The JIS X 0208 code points of signs that Windows forms send as their
    full-width forms (which code page 932 reads them back as)."""
    return text.replace("\uff0d", "\u2212").replace("\uff5e", "\u301c")


def crlf(data: bytes) -> bytes:
    return data.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n")


def save(name, data):
    open(name, "wb").write(data)


utf8 = body().encode()
save("utf8-qp.eml", message(part('text/plain; charset="UTF-8"', utf8, "quoted-printable")))
save("utf8-base64.eml", message(part("text/plain; charset=utf-8", utf8, "base64")))

# Q-encoded subject folded over several lines, longer than the subject column
# while encoded; the words end inside characters, never inside =XX.
long_subject = SUBJECT + "　" + "資料をお送りください" * 4
words, word = [], ""
for triple in (f"={b:02X}" for b in long_subject.encode()):
    if len(word) + 3 > 45:
        words.append(word)
        word = ""
    word += triple
words.append(word)
save("utf8-q-subject.eml",
     message(part("text/plain; charset=utf-8", utf8, "base64"),
             subject="\r\n ".join(f"=?UTF-8?Q?{w}?=" for w in words).encode()))

plain_qp = part("text/plain; charset=utf-8", utf8, "quoted-printable")
html_part = part("text/html; charset=utf-8", html().encode(), "base64")
save("multipart-alternative.eml",
     message(multipart("alternative", [plain_qp, html_part], b"alt-1")))
attachment = part("application/pdf", "%PDF-1.4\r\nお名前：添付\r\n".encode(), "base64",
                  b'Content-Disposition: attachment; filename="catalogue.pdf"\r\n')
inner = multipart("alternative", [html_part, part("text/plain; charset=utf-8", utf8, "base64")],
                  b"alt-2")
save("multipart-mixed-attachment.eml",
     message(multipart("mixed", [inner, attachment], b"mixed-1")))
save("html-only.eml", message(multipart("mixed", [html_part], b"mixed-2")))
save("html-single-part.eml",
     message(part("text/html; charset=utf-8", html().encode(), "quoted-printable")))

save("shift_jis-8bit.eml",
     message(part("text/plain; charset=Shift_JIS", body().encode("cp932"), "8bit")))
save("euc-jp-8bit.eml", message(part("text/plain; charset=EUC-JP", legacy(body()).encode("euc_jp"),
                                     "8bit")))

# format=flowed with delsp=yes, as Japanese mailers send it: the enquiry text
# wrapped by the mailer, joined again without the added blank.
flowed = body().replace("パンフレットを", "パンフレットを \r\n")
save("utf8-format-flowed.eml",
     message(part("text/plain; charset=utf-8; format=flowed; delsp=yes", flowed.encode(), "8bit")))

# Raw 8-bit UTF-8 in header fields.
save("utf8-raw-headers.eml",
     message(part("text/plain; charset=utf-8", utf8, "base64"), subject=SUBJECT.encode(),
             sender="フォーム".encode()))

# Labels that lie: UTF-8 bytes labelled ISO-2022-JP; JIS escapes with no label.
save("utf8-labelled-iso-2022-jp.eml",
     message(part("text/plain; charset=ISO-2022-JP", utf8, "8bit")))
save("iso-2022-jp-without-label.eml",
     message(part("text/plain", legacy(body()).encode("iso2022_jp"), "7bit")))

# Classic 7-bit ISO-2022-JP with half-width katakana (ESC ( I) and a JIS X
# 0212 kanji (ESC $ ( D): the classic path itself must read them.
text = body(with_field("住所", "東京都千代田区丂町", with_field("フリガナ", "ﾔﾏﾀﾞ ﾀﾛｳ")))
enc = b""
for ch in text:
    if ch == "丂":
        enc += ch.encode("iso2022_jp_1")
    elif "\uff61" <= ch <= "\uff9f":
        enc += b"\x1b(I" + bytes([0x21 + ord(ch) - 0xFF61]) + b"\x1b(B"
    else:
        enc += legacy(ch).encode("iso2022_jp")
jis_word = lambda s: b"=?ISO-2022-JP?B?" + base64.b64encode(s.encode("iso2022_jp")) + b"?="
save("iso-2022-jp-kana-0212.eml",
     message(part("text/plain; charset=ISO-2022-JP", enc, "7bit"), subject=jis_word(SUBJECT),
             sender=jis_word("フォーム")))

# Code page 932 signs in Shift_JIS, and EUC-JP with a JIS X 0212 kanji.
save("cp932-signs.eml", message(part("text/plain; charset=Shift_JIS",
                                     body(with_field("住所", "千代田区髙島①㈱")).encode("cp932"),
                                     "8bit")))
save("euc-jp-0212.eml", message(part("text/plain; charset=EUC-JP",
                                     legacy(body(with_field("住所", "東京都千代田区丂町"))).encode("euc_jp"),
                                     "8bit")))

# The classic form of the same enquiry: the rows every other mail must give.
save("classic-iso-2022-jp.eml",
     message(part("text/plain; charset=ISO-2022-JP", legacy(body()).encode("iso2022_jp"), "7bit"),
             subject=jis_word(SUBJECT), sender=jis_word("フォーム")))
