#include "app/failure.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "report/console.h"

const char msg_error_opening[] = "\r\nError opening %s";
const char msg_error_reading[] = "\r\nError reading %s";
const char msg_read_error[] = "\r\nRead error on %s";
const char msg_write_error[] = "\r\nWrite error on %s";

void file_error_exit(const char* fmt, const char* name, int status, int err) {
    con_fg(red);
    con_printf(fmt, name);
    // errno 0 would read "Success"; the only failure without a system error
    // behind it is a file that holds less than a whole record.
    std::string reason = " - Reason: ";
    reason += err ? std::strerror(err) : "Unexpected end of file";
    reason += "\n";
    con_stderr(reason.c_str());
    if (status == exit_status_file && fmt == msg_error_opening)
        con_printf("\r\nThis utility must be run from the main Telegard directory!\r\n");
    std::exit(status);
}
