@echo off
rem The board's nightly event, in DOSBox: tell contrib/dosbox-event (or
rem dosbox-event.cmd on Windows) outside the emulator to trim the user file,
rem then leave the emulator. EXIT ends DOSBox when this batch runs from the
rem shell that [autoexec] started. Change C:\BBS to the board's main directory.
echo trim> C:\BBS\EVENT.FLG
exit
