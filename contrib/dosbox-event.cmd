@echo off
rem Runs a BBS in DOSBox on Windows and trims its user file in the board's
rem nightly event: the loop of contrib/dosbox-event, for a task of the
rem Windows Task Scheduler that starts it at log-on.
rem
rem   dosbox-event.cmd MAIN_DIR EMULATOR [ARGUMENTS...]
rem   dosbox-event.cmd C:\dosbox\c\BBS "C:\Program Files (x86)\DOSBox-0.74-3\DOSBox.exe" -conf C:\dosbox\bbs.conf
rem
rem The board holds USER.LST open while it is up, and DOSBox passes no DOS
rem errorlevel out; so the board's event batch writes EVENT.FLG in the main
rem directory and leaves the emulator (contrib\EVENT.BAT). Each time the
rem emulator ends, a flag found is removed, "rostrim PROCESS BACKUP" runs
rem from the main directory, its status is logged and the board starts
rem again; no flag means the board was shut down, and the loop ends.
rem Status 16 (the user file cannot be used as it is) is tried again a few
rem times, then left to the sysop. A trim that fails says "rostrim failed:
rem status N (see LOG)" on standard error and in the log, the board starts
rem again all the same, and the loop's own exit code is that N when any trim
rem since its start failed.
rem
rem Settings, from the environment:
rem   ROSTRIM        the program (default: %ProgramFiles%\rostrim\rostrim.exe)
rem   ROSTRIM_LOG    the wrapper's log (default: MAIN_DIR\..\rostrim-event.log)
rem   ROSTRIM_TRIES  runs on status 16 before giving up (default: 3)
rem   ROSTRIM_WAIT   seconds between those runs (default: 60)
setlocal
rem The board's time zone, in the form the day counts read (EST5EDT, CST6CDT,
rem PST8PDT, GMT0BST, MEZ-1MES, UTC0): edit it here, or set TZ for the task.
rem Without it the days are counted in EST5EDT.
if not defined TZ set TZ=EST5EDT
if "%~2"=="" (
  echo usage: %~nx0 MAIN_DIR EMULATOR [ARGUMENTS...] 1>&2
  exit /b 2
)
if not exist "%~f1\" (
  echo %~nx0: %1 is not a directory 1>&2
  exit /b 2
)
set "MAIN=%~f1"
rem %* does not follow SHIFT: gather the emulator's command line by hand.
set EMU=
:args
shift
if "%~1"=="" goto args_done
set EMU=%EMU% %1
goto args
:args_done
if not defined ROSTRIM set "ROSTRIM=%ProgramFiles%\rostrim\rostrim.exe"
if not defined ROSTRIM_LOG set "ROSTRIM_LOG=%MAIN%\..\rostrim-event.log"
if not defined ROSTRIM_TRIES set ROSTRIM_TRIES=3
if not defined ROSTRIM_WAIT set ROSTRIM_WAIT=60
set failed=0

:board
>>"%ROSTRIM_LOG%" echo %date% %time% starting the board:%EMU%
call %EMU%
>>"%ROSTRIM_LOG%" echo %date% %time% the emulator ended with status %errorlevel%
if not exist "%MAIN%\EVENT.FLG" goto down
rem Removed first, so that a trim that fails cannot come back here
rem without a fresh event.
del "%MAIN%\EVENT.FLG"
set tries=1

:trim
pushd "%MAIN%"
"%ROSTRIM%" PROCESS BACKUP >>"%ROSTRIM_LOG%" 2>&1
set status=%errorlevel%
popd
if "%status%"=="0" set "said=done"
if "%status%"=="16" set "said=the user file cannot be used as it is (try %tries% of %ROSTRIM_TRIES%)"
if "%status%"=="20" set "said=see the message above; USER.LST is whole"
if "%status%"=="255" set "said=the trim is done but its log is short"
if "%status%"=="-1073741510" set "said=stopped by Ctrl+C"
>>"%ROSTRIM_LOG%" echo %date% %time% rostrim PROCESS BACKUP: status %status%, %said%
set said=
if "%status%"=="0" goto board
if not "%status%"=="16" goto failed
if %tries% geq %ROSTRIM_TRIES% goto give_up
set /a tries+=1
rem ping waits where TIMEOUT cannot: a scheduled task has no console input.
set /a pings=%ROSTRIM_WAIT%+1
ping -n %pings% 127.0.0.1 >nul
goto trim

:give_up
>>"%ROSTRIM_LOG%" echo %date% %time% giving up for tonight: the sysop should look at the messages above

:failed
set failed=%status%
echo rostrim failed: status %status% (see %ROSTRIM_LOG%) 1>&2
>>"%ROSTRIM_LOG%" echo %date% %time% rostrim failed: status %status% (see %ROSTRIM_LOG%)
goto board

:down
>>"%ROSTRIM_LOG%" echo %date% %time% no event flag: the board was shut down, and so is this wrapper
exit /b %failed%
