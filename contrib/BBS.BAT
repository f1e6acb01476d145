@echo off
rem The board's loop, started by [autoexec] (contrib/dosbox.conf), with the
rem nightly event in it. Telegard leaves with an errorlevel when an event
rem is due: give the nightly event errorlevel 10 in its setup (or change 10
rem below to the one it has). ROSTRIM.COM, copied into this directory, hands
rem its command line to rostrim on the host (rostrim-dosbox-event started
rem DOSBox and runs rostrim for it), shows rostrim's screen here, and ends
rem with rostrim's status as its errorlevel. The board is down meanwhile, so
rem no node of this emulator holds USER.LST; never run ROSTRIM from a DOS
rem shell inside the running board, whose files are still open.
cd \BBS
:board
TG
if errorlevel 11 goto down
if errorlevel 10 goto event
:down
rem Any other errorlevel: the board was taken down, and DOSBox ends with it.
goto end

:event
ROSTRIM PROCESS BACKUP
rem IF ERRORLEVEL n holds for n and above. 0: done. 4: the command line
rem (see the usage above). 8: STATUS.DAT. 12: ROSTRIM.LOG. 16: the user file
rem cannot be used as it is, most often a node still holds it (nothing has
rem been changed). 20: the new user file (USER.LST is whole). 255: stopped
rem by Ctrl+C, ROSTRIM.LOG short, or no host side ("no answer from the
rem host"). Whatever the status, the board comes back up; the message stays
rem in ROSTRIM.ERR for the sysop, and in the host side's log.
if not errorlevel 1 goto board
echo The nightly ROSTRIM PROCESS BACKUP failed; see ROSTRIM.LOG.>> ROSTRIM.ERR
goto board

:end
