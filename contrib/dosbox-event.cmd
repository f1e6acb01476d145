@echo off
rem Runs a BBS in DOSBox on Windows, serves the board's ROSTRIM command
rem (ROSTRIM.COM) while it is up, and trims its user file in the board's
rem nightly event: for a task of the Windows Task Scheduler that starts it
rem at log-on.
rem
rem   dosbox-event.cmd MAIN_DIR EMULATOR [ARGUMENTS...]
rem   dosbox-event.cmd C:\dosbox\c\BBS "C:\Program Files (x86)\DOSBox-0.74-3\DOSBox.exe" -conf C:\dosbox\bbs.conf
rem
rem The work is rostrim-event.exe's, beside the rostrim.exe that ROSTRIM
rem names (default: %ProgramFiles%\rostrim\rostrim.exe), else on PATH.
rem Settings, from the environment (rostrim-event reads them):
rem   ROSTRIM        the program (default: %ProgramFiles%\rostrim\rostrim.exe)
rem   ROSTRIM_LOG    the log (default: MAIN_DIR\..\rostrim-event.log)
rem   ROSTRIM_TRIES  runs on status 16 in the nightly event (default: 3)
rem   ROSTRIM_WAIT   seconds between those runs (default: 60)
rem   TZ             the board's time zone (default: EST5EDT)
setlocal
if not defined ROSTRIM set "ROSTRIM=%ProgramFiles%\rostrim\rostrim.exe"
for %%p in ("%ROSTRIM%") do set "EVENT=%%~dpprostrim-event.exe"
if not exist "%EVENT%" set EVENT=rostrim-event.exe
"%EVENT%" %*
exit /b %errorlevel%
