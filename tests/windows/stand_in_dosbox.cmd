@echo off
rem A stand-in for DOSBox running the board, for the tests of
rem contrib\dosbox-event.cmd under wine: stand_in_dosbox.cmd MAIN_DIR STATE_DIR.
rem Start N keeps a copy of the user file the board found, as STATE_DIR\startN.LST;
rem where STATE_DIR\eventN exists the event batch writes EVENT.FLG and leaves
rem the emulator, else the sysop shuts the board down; where STATE_DIR\serveN
rem exists the board stays up, holding nothing, until STATE_DIR\quit appears.
set n=1
:next
if exist "%~2\start%n%.LST" (
  set /a n+=1
  goto next
)
copy /b "%~1\DATA\USER.LST" "%~2\start%n%.LST" >nul
if exist "%~2\event%n%" echo trim> "%~1\EVENT.FLG"
if not exist "%~2\serve%n%" exit /b 0
:up
if exist "%~2\quit" exit /b 0
ping -n 1 -w 100 127.0.0.1 >nul
goto up
