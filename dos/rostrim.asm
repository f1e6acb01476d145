; ROSTRIM.COM: runs rostrim for a board in DOSBox, from DOS.
;
; The board's data live on the host, and so does rostrim; the emulator can
; only share files with it. So this program hands its command line to the
; host side (rostrim-event, which started the emulator) through a file in
; the current directory, the board's main directory, waits for the answer
; there, shows it through handle 1 (so that "ROSTRIM ESTIMATE > OUT.TXT"
; redirects it as any DOS program's output) and ends with the run's status
; as its errorlevel.
;
; The files, all named for the node (ROSTRIM_NODE=2 gives RTRIM002.*):
;   .TMP  the request while it is written; renamed to .REQ when whole,
;         since DOSBox has no exclusive create and the host must never
;         read half a request
;   .REQ  the request: the command tail, as typed
;   .ACK  made by the host as soon as it has taken the request
;   .BRK  made here when Ctrl+C is pressed while the run goes on
;   .ANS  the answer: "<status>\r\n", then the text to show
;
; Assemble with: nasm -f bin -o ROSTRIM.COM rostrim.asm

        cpu     8086
        org     100h

TICKS_PER_LOOK  equ     4               ; 4 ticks of 18.2 Hz: 0.22 s
ACK_TICKS       equ     546             ; 30 s
ANSWER_CHUNK    equ     4096
NO_FILE         equ     2               ; DOS error: file not found

start:
        cld
        ; Our own Ctrl+C and critical-error handlers, so that DOS never
        ; ends this program halfway with its files left behind; DOS puts
        ; the board's own back when the program ends.
        mov     ax, 2523h
        mov     dx, on_break
        int     21h
        mov     ax, 2524h
        mov     dx, on_critical
        int     21h

        call    node_number
        call    name_files

        ; Leftovers of a run that was cut short must not be taken for
        ; this run's answer, nor a stale request for a new one.
        mov     dx, name_ans
        call    remove_stale
        mov     dx, name_ack
        call    remove_stale
        mov     dx, name_brk
        call    remove_stale
        mov     dx, name_req
        call    remove_stale

        call    send_request

        ; The host looks about every 0.2 s; 30 s without an answer means
        ; nothing on the host is serving this board.
        xor     bp, bp
wait_ack:
        mov     dx, name_ack
        call    file_exists
        jnc     acknowledged
        cmp     bp, ACK_TICKS
        jae     no_host
        call    pause
        jmp     wait_ack

no_host:
        mov     ah, 41h
        mov     dx, name_req
        int     21h
        jnc     .gone
        ; Not there any more: the host took it between our last look and
        ; now, and its run is starting, so its answer is worth waiting for.
        cmp     ax, NO_FILE
        je      acknowledged
.gone:
        mov     dx, msg_no_host
        mov     cx, msg_no_host_len
        call    say
        mov     al, 255
        jmp     exit

acknowledged:
        ; A run may take as long as the user file needs; from here a
        ; Ctrl+C is passed on to it rather than ending this program.
        mov     byte [watch_keys], 1
wait_answer:
        call    check_keys
        mov     dx, name_ans
        call    file_exists
        jnc     answered
        call    pause
        jmp     wait_answer

answered:
        call    show_answer
        ; Errors here are looked at but left alone: the answer has been
        ; shown, and the next run removes whatever is left before it asks.
        mov     ah, 41h
        mov     dx, name_ans
        int     21h
        mov     ah, 41h
        mov     dx, name_ack
        int     21h
        mov     ah, 41h
        mov     dx, name_brk
        int     21h
        mov     al, [status]
exit:
        mov     ah, 4Ch
        int     21h

; The node from ROSTRIM_NODE in the environment, into [node]; anything but
; a number from 1 to 999 leaves it at 1, as does a missing variable.
node_number:
        mov     ax, [2Ch]               ; the environment's segment
        or      ax, ax
        jz      .done
        mov     es, ax
        xor     di, di
.variable:
        cmp     byte [es:di], 0         ; the empty string ends the block
        je      .done
        cmp     di, 8000h               ; a broken block: stop somewhere
        jae     .done
        mov     si, node_var
        mov     cx, node_var_len
        push    di
        repe cmpsb
        pop     bx
        je      .value
        mov     di, bx                  ; the mismatch may be this string's 0
.skip:
        ; Past the rest of this string, its 0 included.
        cmp     byte [es:di], 0
        je      .next
        inc     di
        jmp     .skip
.next:
        inc     di
        jmp     .variable
.value:
        xor     bx, bx
        xor     ax, ax
        mov     cx, 0                   ; digits seen
.digit:
        mov     al, [es:di]
        inc     di
        or      al, al
        jz      .end
        sub     al, '0'
        jb      .done
        cmp     al, 9
        ja      .done
        ; bx*10 + al, never past 9999 since bx stays under 1000
        mov     dx, bx
        shl     bx, 1
        shl     bx, 1
        add     bx, dx
        shl     bx, 1
        add     bx, ax
        cmp     bx, 999
        ja      .done
        inc     cx
        jmp     .digit
.end:
        jcxz    .done
        or      bx, bx
        jz      .done
        mov     [node], bx
.done:
        push    cs
        pop     es
        ret

; Writes the node's three digits into every file name.
name_files:
        mov     ax, [node]
        mov     cl, 100
        div     cl                      ; al hundreds, ah the rest
        add     al, '0'
        mov     [digits], al
        mov     al, ah
        xor     ah, ah
        mov     cl, 10
        div     cl
        add     ax, '00'
        mov     [digits + 1], ax
        mov     di, names + 5
        mov     cx, NAME_COUNT
.name:
        mov     si, digits
        movsw
        movsb
        add     di, NAME_SIZE - 3
        loop    .name
        ret

; Removes the file named at DX, if there is one. One that is there and
; cannot be removed would be read as this run's own, so the run stops.
remove_stale:
        mov     ah, 41h
        int     21h
        jnc     .ok
        cmp     ax, NO_FILE
        jne     .refused
.ok:
        ret
.refused:
        mov     si, msg_remove
        jmp     fail

; Writes the command tail under the .TMP name and renames it to .REQ.
send_request:
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, name_tmp
        int     21h
        jc      .write_failed
        mov     bx, ax
        ; The tail as typed, without the blank DOS puts before it and the
        ; CR after it (which its length leaves out).
        mov     si, 81h
        mov     cl, [80h]
        xor     ch, ch
        cmp     cx, 126
        jbe     .sized
        mov     cx, 126
.sized:
        jcxz    .write
        cmp     byte [si], ' '
        jne     .write
        inc     si
        dec     cx
.write:
        mov     dx, si
        mov     ah, 40h
        int     21h
        jc      .close_failed
        cmp     ax, cx
        jne     .close_failed
        mov     ah, 3Eh
        int     21h
        jc      .write_failed
        mov     ah, 56h
        mov     dx, name_tmp
        mov     di, name_req
        int     21h
        jc      .rename_failed
        ret
.close_failed:
        mov     ah, 3Eh
        int     21h
.write_failed:
        mov     si, msg_write
        jmp     .remove
.rename_failed:
        mov     si, msg_rename
.remove:
        mov     ah, 41h
        mov     dx, name_tmp
        int     21h
        mov     dx, name_tmp
        jmp     fail

; CF clear when the file named at DX can be opened. Opening by name is what
; finds a file that the host made after the emulator started.
file_exists:
        mov     ax, 3D00h
        int     21h
        jc      .no
        mov     bx, ax
        mov     ah, 3Eh
        int     21h
        clc
.no:
        ret

; Idles for about TICKS_PER_LOOK timer ticks and counts them into BP. HLT
; gives the host's core back until the next interrupt; a busy loop would
; keep one busy for as long as the run takes.
pause:
        push    es
        xor     ax, ax
        mov     es, ax
        mov     dx, [es:46Ch]           ; the BIOS tick count's low word
        mov     cx, TICKS_PER_LOOK
.sleep:
        sti
        hlt
        cmp     byte [watch_keys], 0
        je      .tick
        call    check_keys
.tick:
        mov     ax, [es:46Ch]
        cmp     ax, dx
        je      .sleep
        mov     dx, ax
        inc     bp
        loop    .sleep
        pop     es
        ret

; Empties the keyboard buffer, and once a Ctrl+C has been seen there (or
; by DOS, through on_break) makes the .BRK that asks the host to stop the
; run. DOSBox passes Ctrl+C as the key 03; Ctrl+Break never arrives.
check_keys:
        push    ax
        push    bx
        push    cx
        push    dx
.key:
        mov     ah, 1
        int     16h
        jz      .keys_read
        mov     ah, 0
        int     16h
        cmp     al, 3
        jne     .key
        mov     byte [break_seen], 1
        jmp     .key
.keys_read:
        cmp     byte [break_seen], 0
        je      .done
        cmp     byte [break_sent], 0
        jne     .done
        mov     ah, 3Ch
        xor     cx, cx
        mov     dx, name_brk
        int     21h
        jc      .done                   ; tried again at the next look
        mov     bx, ax
        mov     ah, 3Eh
        int     21h
        mov     byte [break_sent], 1
.done:
        pop     dx
        pop     cx
        pop     bx
        pop     ax
        ret

; Reads the answer: its first line into [status], the rest to handle 1.
; A first line that is not a number from 0 to 255 ended by CR LF leaves the
; status at 255, as does an answer that cannot be read to its end.
show_answer:
        mov     ax, 3D00h
        mov     dx, name_ans
        int     21h
        jc      .done
        mov     [answer], ax
.chunk:
        mov     ah, 3Fh
        mov     bx, [answer]
        mov     cx, ANSWER_CHUNK
        mov     dx, buffer
        int     21h
        jc      .unreadable
        or      ax, ax
        jz      .close
        mov     cx, ax
        mov     si, buffer
        cmp     byte [line_state], LINE_DONE
        je      .show
.header:
        lodsb
        call    status_byte
        cmp     byte [line_state], LINE_DONE
        loopne  .header
        jcxz    .chunk
.show:
        cmp     byte [short_write], 0
        jne     .chunk
        mov     dx, si
        mov     bx, 1
        mov     ah, 40h
        int     21h
        jc      .write_failed
        cmp     ax, cx
        je      .chunk
.write_failed:
        ; A full disk under a redirection: the run's status still stands,
        ; and the console hears why the text is short.
        mov     byte [short_write], 1
        jmp     .chunk
.unreadable:
        mov     byte [status], 255
.close:
        mov     ah, 3Eh
        mov     bx, [answer]
        int     21h
        cmp     byte [short_write], 0
        je      .done
        mov     ah, 40h
        mov     bx, 2
        mov     cx, msg_short_len
        mov     dx, msg_short
        int     21h
.done:
        ret

LINE_DIGITS     equ     0               ; reading the status's digits
LINE_CR         equ     1               ; after them, a CR
LINE_BAD        equ     2               ; anything else: skip to the LF
LINE_DONE       equ     3

; One byte (AL) of the answer's first line.
status_byte:
        push    bx
        push    dx
        mov     bl, [line_state]
        cmp     al, 10
        je      .lf
        cmp     bl, LINE_DIGITS
        jne     .not_digits
        cmp     al, 13
        je      .cr
        sub     al, '0'
        jb      .bad
        cmp     al, 9
        ja      .bad
        inc     byte [status_digits]
        ; value*10 + digit, held at 256 once past 255
        xor     ah, ah
        mov     dx, [value]
        cmp     dx, 255
        ja      .kept
        mov     bx, dx
        shl     dx, 1
        shl     dx, 1
        add     dx, bx
        shl     dx, 1
        add     dx, ax
        mov     [value], dx
        cmp     dx, 256
        jb      .kept
        mov     word [value], 256
.kept:
        jmp     .out
.cr:
        cmp     byte [status_digits], 0
        je      .bad
        mov     byte [line_state], LINE_CR
        jmp     .out
.not_digits:
        cmp     bl, LINE_BAD
        je      .out
.bad:
        mov     byte [line_state], LINE_BAD
        jmp     .out
.lf:
        cmp     bl, LINE_CR
        jne     .lf_done
        mov     ax, [value]
        cmp     ax, 255
        ja      .lf_done
        mov     [status], al
.lf_done:
        mov     byte [line_state], LINE_DONE
.out:
        pop     dx
        pop     bx
        ret

; Says "ROSTRIM: cannot <SI's verb> <the file named at DX> in the current
; directory." and ends with errorlevel 255.
fail:
        push    dx
        mov     dx, msg_cannot
        mov     cx, msg_cannot_len
        call    say
        mov     dx, si
        call    say_asciz
        mov     dx, msg_space
        mov     cx, 1
        call    say
        pop     dx
        call    say_asciz
        mov     dx, msg_in_dir
        mov     cx, msg_in_dir_len
        call    say
        mov     al, 255
        jmp     exit

; Writes the zero-ended text at DX to handle 1.
say_asciz:
        mov     di, dx
        mov     cx, 0FFFFh
        xor     al, al
        repne scasb
        not     cx
        dec     cx
; Writes CX bytes at DX to handle 1; a failure leaves nothing to tell.
say:
        mov     ah, 40h
        mov     bx, 1
        int     21h
        ret

; DOS saw a Ctrl+C itself (and took it from the keyboard): note it for
; check_keys, and go on.
on_break:
        mov     byte [cs:break_seen], 1
        iret

; A disk error: fail the call, so that it comes back with its carry set.
on_critical:
        mov     al, 3
        iret

node_var        db      "ROSTRIM_NODE="
node_var_len    equ     $ - node_var

NAME_SIZE       equ     13
names:
name_tmp        db      "RTRIM001.TMP", 0
name_req        db      "RTRIM001.REQ", 0
name_ack        db      "RTRIM001.ACK", 0
name_ans        db      "RTRIM001.ANS", 0
name_brk        db      "RTRIM001.BRK", 0
NAME_COUNT      equ     ($ - names) / NAME_SIZE

msg_no_host     db      "ROSTRIM: no answer from the host. Start the board with "
                db      "rostrim-dosbox-event, which runs rostrim for it.", 13, 10
msg_no_host_len equ     $ - msg_no_host
msg_cannot      db      "ROSTRIM: cannot "
msg_cannot_len  equ     $ - msg_cannot
msg_remove      db      "remove", 0
msg_write       db      "write", 0
msg_rename      db      "rename", 0
msg_space       db      " "
msg_in_dir      db      " in the current directory.", 13, 10
msg_in_dir_len  equ     $ - msg_in_dir
msg_short       db      "ROSTRIM: the answer could not be shown whole.", 13, 10
msg_short_len   equ     $ - msg_short

node            dw      1
status          db      255
line_state      db      LINE_DIGITS
status_digits   db      0
value           dw      0
watch_keys      db      0
break_seen      db      0
break_sent      db      0
short_write     db      0

        section .bss
digits          resb    3
answer          resw    1
buffer          resb    ANSWER_CHUNK
