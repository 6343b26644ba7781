// wsprintfA and WideCharToMultiByte.
// wsprintfA follows the Win32 formatter, not printf: at most 1024 characters including the
// terminator; 'l' means 32 bits (LONG and DWORD are 32-bit), I64 means 64; c, C, d, i, u, x,
// X, s, S with the flags '-', '0', '#', a width and a precision; no floating point. A
// conversion it does not know is copied as its character. The ANSI code page is taken as
// Latin-1: characters above 0xFF become the default character.
#include "objects.h"

#include <cstring>

namespace {

constexpr size_t kFormatLimit = 1024; // characters, the terminator included

// The output cursor. Characters past the limit are dropped without being counted, so n never
// exceeds 1023 and format can put the terminator at buf[n].
struct Out {
    char *buf;
    size_t n = 0;
    void put(char c)
    {
        if (n < kFormatLimit - 1)
            buf[n++] = c;
    }
    // A zero or negative count writes nothing, so callers can pass width minus length without
    // checking which is larger.
    void pad(char c, long count)
    {
        for (; count > 0; --count)
            put(c);
    }
};

// The options of one conversion. A precision of -1 means none was given, which differs from 0:
// "%.0s" prints no text at all.
struct Conversion {
    bool left = false;
    bool zero = false;
    bool alt = false;
    long width = 0;
    long precision = -1;
};

char narrow(unsigned wide) { return wide <= 0xFF ? static_cast<char>(wide) : '?'; }

// At most one of the two texts is given; if both are null, "(null)" is printed under the same
// width and precision. "%-6.3s" with "abcdef" gives "abc" and three spaces. The '0' flag has no
// effect here.
void put_text(Out &o, const Conversion &s, const char *narrowText, const WCHAR *wideText)
{
    static const char kNull[] = "(null)";
    if (!narrowText && !wideText)
        narrowText = kNull;
    long len = 0;
    if (narrowText) {
        while (narrowText[len] && (s.precision < 0 || len < s.precision))
            ++len;
    } else {
        while (wideText[len] && (s.precision < 0 || len < s.precision))
            ++len;
    }
    if (!s.left)
        o.pad(' ', s.width - len);
    // Wide text is narrowed unit by unit, so a surrogate pair prints as two question marks, unlike
    // in WideCharToMultiByte.
    for (long i = 0; i < len; ++i)
        o.put(narrowText ? narrowText[i] : narrow(wideText[i]));
    if (s.left)
        o.pad(' ', s.width - len);
}

void put_number(Out &o, const Conversion &s, uint64_t magnitude, bool negative, unsigned base, bool upper)
{
    const char *digitsOf = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    // Filled from the lowest digit up and printed backwards. The longest case, a 64-bit value in
    // decimal, needs 20 digits.
    char digits[24];
    int nd = 0;
    while (magnitude) {
        digits[nd++] = digitsOf[magnitude % base];
        magnitude /= base;
    }
    long zeros = s.precision > nd ? s.precision - nd : 0;
    // The loop above yields no digit for zero, so one is added here, except with precision 0,
    // where the value zero prints as nothing.
    if (nd == 0 && s.precision != 0)
        digits[nd++] = '0';
    // The hex prefix is left out for the value zero: the top digit of any other value is not '0'.
    const char *prefix = negative ? "-" : (s.alt && base == 16 && nd && digits[nd - 1] != '0') ? (upper ? "0X" : "0x") : "";
    long prefixLen = static_cast<long>(strlen(prefix));
    long body = prefixLen + zeros + nd;
    // Zero padding goes between prefix and digits, and '-' or a precision turns it off. "%08d"
    // with -42 has a body of 3, so 5 zeros make "-0000042"; "%#08x" with 0x1a2b gives "0x001a2b".
    // Raising body to the width stops the space padding below from adding more.
    if (s.zero && !s.left && s.precision < 0) {
        zeros += s.width > body ? s.width - body : 0;
        body = s.width > body ? s.width : body;
    }
    if (!s.left)
        o.pad(' ', s.width - body);
    for (const char *p = prefix; *p; ++p)
        o.put(*p);
    o.pad('0', zeros);
    while (nd > 0)
        o.put(digits[--nd]);
    if (s.left)
        o.pad(' ', s.width - body);
}

int format(char *buf, const char *f, va_list ap)
{
    Out o{buf};
    while (*f) {
        if (*f != '%') {
            o.put(*f++);
            continue;
        }
        ++f;
        Conversion s;
        // Flags may come in any order and may repeat. A leading zero of the width is taken here as
        // the flag, so "%08x" leaves 8 as the width.
        for (;; ++f) {
            if (*f == '-')
                s.left = true;
            else if (*f == '0')
                s.zero = true;
            else if (*f == '#')
                s.alt = true;
            else
                break;
        }
        while (*f >= '0' && *f <= '9')
            s.width = s.width * 10 + (*f++ - '0');
        // A dot without digits means precision 0.
        if (*f == '.') {
            ++f;
            s.precision = 0;
            while (*f >= '0' && *f <= '9')
                s.precision = s.precision * 10 + (*f++ - '0');
        }
        bool shortSize = false, longSize = false, wide64 = false;
        if (*f == 'h') {
            shortSize = true;
            ++f;
        } else if (*f == 'l') {
            longSize = true;
            ++f;
        } else if (f[0] == 'I' && f[1] == '6' && f[2] == '4') {
            wide64 = true;
            f += 3;
        }
        char conv = *f;
        // The format ended inside a conversion: the unfinished part prints nothing and no argument
        // is read.
        if (!conv)
            break;
        ++f;
        switch (conv) {
        case 'c':
        case 'C': {
            // 'c' is narrow unless 'l' is given, 'C' is wide unless 'h' is given; 's' and 'S'
            // below follow the same rule. The argument is read as int because variadic calls
            // promote characters.
            bool wide = conv == 'C' ? !shortSize : longSize;
            char c = wide ? narrow(static_cast<unsigned>(va_arg(ap, int)) & 0xFFFFu) : static_cast<char>(va_arg(ap, int));
            if (!s.left)
                o.pad(' ', s.width - 1);
            o.put(c);
            if (s.left)
                o.pad(' ', s.width - 1);
            break;
        }
        case 's':
        case 'S': {
            bool wide = conv == 'S' ? !shortSize : longSize;
            if (wide)
                put_text(o, s, nullptr, va_arg(ap, const WCHAR *));
            else
                put_text(o, s, va_arg(ap, const char *), nullptr);
            break;
        }
        case 'd':
        case 'i': {
            int64_t v = wide64 ? va_arg(ap, int64_t) : static_cast<int64_t>(va_arg(ap, int32_t));
            // 'h' keeps the low 16 bits with their sign, so 65535 prints as -1.
            if (shortSize)
                v = static_cast<int16_t>(v);
            // Negating in unsigned arithmetic also works for the smallest 64-bit value, whose
            // magnitude does not fit in int64_t.
            uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            put_number(o, s, mag, v < 0, 10, false);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            uint64_t v = wide64 ? va_arg(ap, uint64_t) : static_cast<uint64_t>(va_arg(ap, uint32_t));
            if (shortSize)
                v = static_cast<uint16_t>(v);
            put_number(o, s, v, false, conv == 'u' ? 10 : 16, conv == 'X');
            break;
        }
        default:
            // No argument is consumed here, so one passed for an unknown conversion goes to the
            // next conversion that reads one.
            o.put(conv); // "%%" and unknown conversions
            break;
        }
    }
    buf[o.n] = '\0';
    return static_cast<int>(o.n);
}

} // namespace

// Returns the characters written without the terminator. The function is not told the buffer's
// size, so the caller must provide room for the result, up to 1024 bytes.
extern "C" int wsprintfA(LPSTR out, LPCSTR format_, ...)
{
    if (!out)
        return 0;
    if (!format_) {
        out[0] = '\0';
        return 0;
    }
    va_list ap;
    va_start(ap, format_);
    int n = format(out, format_, ap);
    va_end(ap);
    return n;
}

// With outLen 0 nothing is written and the size needed is returned, with usedDefault set as in a
// real conversion. An explicit wideLen adds no terminator: the output has one only if the input
// range includes it.
extern "C" int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideLen, LPSTR out, int outLen,
                                          LPCCH defaultChar, LPBOOL usedDefault)
{
    (void)flags;
    if (codePage != CP_ACP || !wide || wideLen == 0 || wideLen < -1 || outLen < 0 || (outLen > 0 && !out)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t n = 0;
    if (wideLen == -1) {
        while (wide[n])
            ++n;
        ++n; // the terminator is converted and counted too
    } else {
        n = static_cast<size_t>(wideLen);
    }
    char fallback = defaultChar ? *defaultChar : '?';
    bool used = false;
    int count = 0;
    for (size_t i = 0; i < n; ++i) {
        WCHAR c = wide[i];
        char b;
        if (c <= 0xFF) {
            b = static_cast<char>(c);
        } else {
            b = fallback;
            used = true;
            // A surrogate pair is one character and gets one default character.
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
                ++i;
        }
        if (outLen > 0) {
            // Bytes converted so far stay in the buffer, but the result is 0 and usedDefault is
            // left unset.
            if (count >= outLen) {
                SetLastError(ERROR_INSUFFICIENT_BUFFER);
                return 0;
            }
            out[count] = b;
        }
        ++count;
    }
    if (usedDefault)
        *usedDefault = used ? TRUE : FALSE;
    return count;
}
