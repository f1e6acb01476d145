// Compiled by the test suite, never linked: each REFUSE case must fail to
// compile, and the file without one must compile, so that the cases fail for
// the format alone.
#include "app/failure.h"
#include "report/console.h"

void formats_that_compile() {
    con_printf("%lld Bytes %zu %s\r\n", 1LL, sizeof(int), "x");
    show_warning("\r\n%s is %d", "a", 1);
    file_error_exit(msg_error_opening, "USER.LST", exit_user_file, 0);
}

#if REFUSE == 1
void refused() { con_printf("%u %s", 7u); }  // an argument short
#elif REFUSE == 2
void refused() { con_printf("%p", static_cast<void*>(nullptr)); }
#elif REFUSE == 3
void refused() { show_warning("%ld", 1LL); }
#elif REFUSE == 4
void refused() { run_error_exit(exit_user_file, "%d", "text"); }
#elif REFUSE == 5
void refused() { file_error_exit("\r\nError opening %d", "USER.LST", exit_user_file, 0); }
#elif REFUSE == 6
void refused() { show_error("%n", static_cast<int*>(nullptr)); }
#endif
