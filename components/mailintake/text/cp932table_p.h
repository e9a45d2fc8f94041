#pragma once

namespace qlt::mail::detail {

// Double-byte codes of code page 932, indexed by Cp932Index(lead, trail).
inline constexpr int kCp932LeadCount = 60;    // 0x81-0x9F, 0xE0-0xFC
inline constexpr int kCp932TrailCount = 189;  // 0x40-0xFC
inline constexpr char16_t kNoCharacter = 0xFFFD;

extern const char16_t kCp932DoubleByte[kCp932LeadCount * kCp932TrailCount];

constexpr bool IsCp932Lead(unsigned b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}
constexpr bool IsCp932Trail(unsigned b) { return b >= 0x40 && b <= 0xFC && b != 0x7F; }

// Only for lead and trail bytes that pass the checks above.
inline char16_t Cp932DoubleByte(unsigned lead, unsigned trail) {
    const unsigned row = lead <= 0x9F ? lead - 0x81 : lead - 0xE0 + 31;
    return kCp932DoubleByte[row * kCp932TrailCount + (trail - 0x40)];
}

// A lone byte: ASCII, half-width katakana, or nothing.
constexpr char16_t Cp932SingleByte(unsigned b) {
    if (b < 0x80) return char16_t(b);
    if (b >= 0xA1 && b <= 0xDF) return char16_t(0xFF61 + (b - 0xA1));
    return kNoCharacter;
}

}  // namespace qlt::mail::detail
