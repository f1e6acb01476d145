// The formats the console's own formatter lays out, checked when the program
// is compiled.
//
// Every text that takes a format (the console's, and the failure lines built
// on it) takes it as a con_format<Args...>, whose constructor runs at compile
// time: a conversion the formatter does not lay out, a length modifier that
// does not fit its argument's type, or a count of arguments other than the
// format's, makes the call fail to compile. The types are those of C: `%lld`
// takes long long and `%zu` size_t on every build, so a 64-bit count never
// passes as a long, which is 32 bits on Windows.
//
// Laid out: flags "-+ #0", a width and a precision of at most three digits
// each (the formatter reads them as ints), the length modifiers hh h l ll z,
// and the conversions d i u x X c s f e g (c without a precision, which C
// ignores there and the formatter would not), and "%%".
#pragma once

#include <cstddef>
#include <type_traits>

enum format_arg_kind {
    arg_int,  // int, and what promotes to it
    arg_unsigned,
    arg_long,
    arg_unsigned_long,
    arg_long_long,
    arg_unsigned_long_long,
    arg_double,
    arg_text,
    arg_other,
};

template <typename T>
consteval format_arg_kind format_kind_of() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, char> || std::is_same_v<U, signed char> ||
                  std::is_same_v<U, unsigned char> || std::is_same_v<U, short> ||
                  std::is_same_v<U, unsigned short> || std::is_same_v<U, int>)
        return arg_int;
    else if constexpr (std::is_same_v<U, unsigned>)
        return arg_unsigned;
    else if constexpr (std::is_same_v<U, long>)
        return arg_long;
    else if constexpr (std::is_same_v<U, unsigned long>)
        return arg_unsigned_long;
    else if constexpr (std::is_same_v<U, long long>)
        return arg_long_long;
    else if constexpr (std::is_same_v<U, unsigned long long>)
        return arg_unsigned_long_long;
    else if constexpr (std::is_same_v<U, double> || std::is_same_v<U, float>)
        return arg_double;
    else if constexpr (std::is_same_v<U, const char*> || std::is_same_v<U, char*>)
        return arg_text;
    else
        return arg_other;
}

// Gives false for a format that does not fit the kinds of its n arguments.
consteval bool format_fits(const char* f, const format_arg_kind* kinds, size_t n) {
    size_t used = 0;
    for (const char* p = f; *p; p++) {
        if (*p != '%') continue;
        p++;
        if (*p == '%') continue;
        while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') p++;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; p++) digits++;
        if (digits > 3) return false;
        bool precision = *p == '.';
        if (precision) {
            p++;
            for (digits = 0; *p >= '0' && *p <= '9'; p++) digits++;
            if (digits > 3) return false;
        }
        int len = 0;  // 0 none, 1 hh, 2 h, 3 l, 4 ll, 5 z
        if (p[0] == 'h' && p[1] == 'h')
            len = 1, p += 2;
        else if (p[0] == 'h')
            len = 2, p += 1;
        else if (p[0] == 'l' && p[1] == 'l')
            len = 4, p += 2;
        else if (p[0] == 'l')
            len = 3, p += 1;
        else if (p[0] == 'z')
            len = 5, p += 1;
        if (used == n) return false;
        format_arg_kind got = kinds[used++];
        bool fits = false;
        switch (*p) {
            case 'd':
            case 'i':
                fits = len <= 2   ? got == arg_int
                       : len == 3 ? got == arg_long
                       : len == 4 ? got == arg_long_long
                                  : got == format_kind_of<std::make_signed_t<size_t>>();
                break;
            case 'u':
            case 'x':
            case 'X':
                fits = len <= 2   ? got == arg_unsigned || (len != 0 && got == arg_int)
                       : len == 3 ? got == arg_unsigned_long
                       : len == 4 ? got == arg_unsigned_long_long
                                  : got == format_kind_of<size_t>();
                break;
            case 'c':
                fits = len == 0 && !precision && got == arg_int;
                break;
            case 's':
                fits = len == 0 && got == arg_text;
                break;
            case 'f':
            case 'e':
            case 'g':
                fits = len == 0 && got == arg_double;
                break;
            default:
                return false;  // the end of the format included
        }
        if (!fits) return false;
    }
    return used == n;
}

// Not constexpr: reaching it at compile time is the error the compiler shows.
void console_format_does_not_fit_its_arguments();

template <typename... Args>
struct con_format {
    const char* text;
    consteval con_format(const char* f) : text(f) {
        const format_arg_kind kinds[] = {format_kind_of<Args>()..., arg_other};
        if (!format_fits(f, kinds, sizeof...(Args))) console_format_does_not_fit_its_arguments();
    }
};

// The format's type as a parameter: the arguments alone decide its Args.
template <typename... Args>
using con_format_for = con_format<std::type_identity_t<Args>...>;
