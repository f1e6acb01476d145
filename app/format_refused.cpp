// Compiled by the test suite, never linked: each REFUSE case must fail to
// compile, and the file without one must compile, so that the cases fail for
// the format alone.
#include "app/failure.h"
#include "report/console.h"

void formats_that_compile() {
    con_printf("%lld Bytes %zu %s\r\n", 1LL, sizeof(int), "x");
    con_printf("%-20.20s %999d %.999d %c", "x", 1, 2, 'c');
    warn("\r\n%s is %d", "a", 1);
    fail(exit_user_file, 0, msg_error_opening, "USER.LST");
}

#if REFUSE == 1
void refused() {
    con_printf("%u %s", 7u);
}  // an argument short
#elif REFUSE == 2
void refused() {
    con_printf("%p", static_cast<void*>(nullptr));
}
#elif REFUSE == 3
void refused() {
    warn("%ld", 1LL);
}
#elif REFUSE == 4
void refused() {
    failx(exit_user_file, "%d", "text");
}
#elif REFUSE == 5
void refused() {
    fail(exit_user_file, 0, "\r\nError opening %d", "USER.LST");
}
#elif REFUSE == 6
void refused() {
    show_fail(0, "%n", static_cast<int*>(nullptr));
}
#elif REFUSE == 7
void refused() {
    con_printf("%.1c", 'x');
}  // C prints the character, ignoring the precision
#elif REFUSE == 8
void refused() {
    con_printf("%.3000000000d", 1);
}  // more than an int can count
#elif REFUSE == 9
void refused() {
    con_printf("%1000s", "x");
}
#endif
