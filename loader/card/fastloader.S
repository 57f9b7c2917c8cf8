; Fast card loader for the AT90S8515 / AT90S4414: the 24C64 a page at a time.
;
; Same pins and same start-up as loader.S; the PC writes it into flash, releases RESET and gives
; the XTAL1 pulses it runs on. A command is four bytes (command, address high, address low, data
; or count), for commands 3 and 4 followed by more bytes, and gets one reply byte:
;
;   1   PB3 high, PB4 low; read the byte at the address                   the byte read
;   2   PB4 high, PB3 low; write the data byte, wait for the write cycle  the data byte, or its
;                                                                         complement when the
;                                                                         24C64 did not take it
;   3   page write: count (1..32, inside one 32-byte page), then count    0 written and read back
;       bytes. The page is read first and written only when it differs;  alike; 1..32 bytes read
;       one page write, bounded acknowledge polling, then a read-back     back differently; 0x40
;                                                                         already held the bytes
;   4   page compare: count as for 3, then four bytes: the sums S1 (low,  0 alike, 1 different
;       high) and S2 (low, high) of the bytes the page should hold, S1 =
;       b0 + b1 + ..., S2 = b0 + (b0 + b1) + ... (16 bits each)
;   other, or a count outside its page                                    0xFF
;
; Commands 2, 3 and 4 answer 0x80 (2: the complement) when the 24C64 does not acknowledge its
; device address, or when its write cycle has not ended after POLLS polls.
;
; The byte link: bytes to the card take 4 cycles a bit (receive below); the reply is sent as
; loader.S sends it. Cycle numbers in the comments count as loader.S's do: cycle 0 is the cycle at
; whose end MISO changed, and an output reaches its pin at the end of the last cycle of the
; instruction that writes it. PINB lags the pins by two cycles: an instruction in cycle n sees
; the pins as they were in the middle of cycle n - 2.

#include <avr/io.h>

#define IO(reg) _SFR_IO_ADDR(reg)

SDA     = 0
SCL     = 1
MOSI    = 5
MISO    = 6

STACK_TOP = 0x015F              ; last SRAM byte of the AT90S4414 (the AT90S8515 has more)
BUFFER    = 0x0060              ; the page, 32 bytes, at the start of SRAM
POLLS     = 4000                ; acknowledge polls, about 110 cycles each: 440,000 cycles, far
                                ; beyond a 10 ms write cycle at any card clock a port can give

; r0        byte from the buffer
; r1        zero
; r2..r5    sums sent by the PC (S1, S2)
; r6..r9    sums of the page read (S1, S2)
; r16       PINB samples
; r17       byte counter
; r18       PORTB image for the I2C writes
; r19       bytes read back differently
; r20..r23  command, address high, address low, data or count
; r24       byte received, byte to send, byte on the I2C bus
; r25       scratch; bit 0 set: a compare stops at the first difference
; X         buffer pointer, Y poll counter

.macro nop2
        rjmp    1f
1:
.endm

        .text
        .global reset
reset:
        ldi     r16, lo8(STACK_TOP)
        out     IO(SPL), r16
        ldi     r16, hi8(STACK_TOP)
        out     IO(SPH), r16
        clr     r1

        ldi     r16, 0x5C
        out     IO(DDRB), r16           ; PB2, PB3, PB4 and MISO outputs: MISO low from here on
        ldi     r16, 0x1C
        out     IO(PORTB), r16          ; PB2, PB3, PB4 high
        cbi     IO(PORTB), 2            ; PB2 low for good
        sbi     IO(DDRB), SCL           ; SCL first: SDA falls with SCL low, no start condition
        sbi     IO(DDRB), SDA

main_loop:
        rcall   receive
        mov     r20, r24                ; command
        rcall   receive
        mov     r21, r24                ; address high
        rcall   receive
        mov     r22, r24                ; address low
        rcall   receive
        mov     r23, r24                ; data or count

        cpi     r20, 1
        breq    command_read
        cpi     r20, 2
        breq    command_write
        cpi     r20, 3
        breq    command_page
        cpi     r20, 4
        breq    command_page
invalid:
        ldi     r24, 0xFF
reply:
        rcall   send
        ; As in loader.S: ret, rjmp, rcall and receive's sbi put the next ready signal 158 cycles
        ; after the reply's start pulse, after the PC's 157 pulses.
        rjmp    main_loop

command_read:
        sbi     IO(PORTB), 3
        cbi     IO(PORTB), 4
        rcall   send_address
        rcall   i2c_start               ; repeated start
        ldi     r24, 0xA1
        rcall   i2c_write
        rcall   i2c_read
        rcall   i2c_stop                ; SDA is still low: no acknowledge clock for one byte
        rjmp    reply                   ; nothing drives SDA without a 24C64: 0xFF

command_write:
        sbi     IO(PORTB), 4
        cbi     IO(PORTB), 3
        rcall   send_address
        brts    write_refused
        mov     r24, r23
        rcall   i2c_write
        rcall   i2c_stop                ; starts the write cycle
        rcall   wait_ready
        rjmp    write_done
write_refused:
        rcall   i2c_stop                ; keeps T
write_done:
        mov     r24, r23
        brtc    reply
        com     r24
        rjmp    reply

; Commands 3 and 4: the count must keep to the page of the address.
command_page:
        mov     r25, r23
        dec     r25
        cpi     r25, 32
        brsh    invalid                 ; count 0 or above 32
        mov     r25, r22
        andi    r25, 31
        add     r25, r23
        cpi     r25, 33
        brsh    invalid                 ; past the end of the page
        cpi     r20, 4
        breq    command_compare

        ldi     r26, lo8(BUFFER)
        ldi     r27, hi8(BUFFER)
        mov     r17, r23
page_receive:
        rcall   receive
        st      X+, r24
        dec     r17
        brne    page_receive
        ldi     r25, 1                  ; the first difference is enough
        rcall   compare_page
        brts    no_answer
        ldi     r24, 0x40
        tst     r19
        breq    reply                   ; the page holds the bytes already: nothing written
        rcall   write_page
        brts    no_answer
        clr     r25
        rcall   compare_page            ; the read-back
        brts    no_answer
        mov     r24, r19
        rjmp    reply

command_compare:
        rcall   receive
        mov     r2, r24
        rcall   receive
        mov     r3, r24
        rcall   receive
        mov     r4, r24
        rcall   receive
        mov     r5, r24
        rcall   sum_page
        brts    no_answer
        cp      r2, r6
        cpc     r3, r7
        cpc     r4, r8
        cpc     r5, r9
        ldi     r24, 0                  ; ldi keeps the flags
        breq    1f
        ldi     r24, 1
1:      rjmp    reply

no_answer:
        ldi     r24, 0x80
        rjmp    reply

; ---------------------------------------------------------------------------------------------
; Byte link

; Receives one byte from the PC into r24. Uses r16.
; Raises MISO (ready), samples MOSI in cycles 4, 8, ..., 32 and drops MISO at the end of cycle 36.
; The PC puts bit k (k = 0 for the most significant) on MOSI before cycle 1 + 4k and holds it for
; four cycles, so PINB shows it in cycles 3 + 4k to 6 + 4k; the sample in 4 + 4k lies a cycle
; inside that window on one side and two on the other.
receive:
        sbi     IO(PORTB), MISO         ; -1, 0     MISO high at the end of cycle 0
        nop2                            ; 1, 2
        nop                             ; 3
        .irp    bit, 7, 6, 5, 4, 3, 2, 1
        in      r16, IO(PINB)           ; 4 + 4k    sample
        bst     r16, MOSI
        bld     r24, \bit
        nop
        .endr
        in      r16, IO(PINB)           ; 32        the last sample
        bst     r16, MOSI               ; 33
        bld     r24, 0                  ; 34
        cbi     IO(PORTB), MISO         ; 35, 36    MISO low at the end of cycle 36
        ret

; Sends r24 to the PC, exactly as loader.S's send does. Uses r17.
send:
        sbi     IO(PORTB), MISO         ; start pulse: high at the end of this instruction
        cbi     IO(PORTB), MISO         ; -1, 0     low again two cycles later
        ldi     r17, 8                  ; 1
        nop2                            ; 2, 3
send_bit:
        lsl     r24                     ; 1
        brcc    send_zero               ; 2         (0: 2, 3)
        nop2                            ; 3, 4
        nop2                            ; 5, 6
        nop2                            ; 7, 8
        sbi     IO(PORTB), MISO         ; 9, 10     a 1 at the end of cycle 10
        rjmp    send_next               ; 11, 12
send_zero:
        nop2                            ; 4, 5
        nop2                            ; 6, 7
        nop2                            ; 8, 9
        cbi     IO(PORTB), MISO         ; 10, 11    a 0 at the end of cycle 11
        nop2                            ; 12, 13
send_next:
        nop2                            ; 1: 13, 14     0: 14, 15
        dec     r17                     ; 1: 15         0: 16
        brne    send_bit                ; 1: 16, 17     0: 17, 18
        nop2
        nop2
        nop2
        nop
        cbi     IO(PORTB), MISO         ; low 8 cycles after the last period
        ret

; ---------------------------------------------------------------------------------------------
; 24C64 pages

; Start, device address 0xA0 and, when it is acknowledged, the two address bytes of r21:r22.
; T set: no acknowledge of the device address.
send_address:
        rcall   i2c_start
        ldi     r24, 0xA0
        rcall   i2c_write
        brts    1f
        mov     r24, r21
        rcall   i2c_write
        mov     r24, r22
        rcall   i2c_write
        clt                             ; only the device address's answer counts
1:      ret

; Start and device address 0xA1 after the address: the read of r23 bytes begins. T as above.
start_read:
        rcall   send_address
        brts    1f
        rcall   i2c_start               ; repeated start
        ldi     r24, 0xA1
        rcall   i2c_write
1:      ret

; Reads r23 bytes from the address and counts in r19 those that differ from the buffer; with
; bit 0 of r25 set it stops after the first that differs. T set: no 24C64 answered.
compare_page:
        clr     r19
        rcall   start_read
        brts    page_stop
        ldi     r26, lo8(BUFFER)
        ldi     r27, hi8(BUFFER)
        mov     r17, r23
compare_next:
        rcall   i2c_read
        ld      r0, X+
        cpse    r0, r24
        rcall   differs
        dec     r17
        breq    page_stop
        rcall   i2c_ack
        rjmp    compare_next
differs:
        inc     r19
        sbrc    r25, 0
        ldi     r17, 1                  ; the loop ends after this byte
        ret

; Reads r23 bytes from the address into the sums S1 (r6:r7) and S2 (r8:r9). T as above.
sum_page:
        clr     r6
        clr     r7
        clr     r8
        clr     r9
        rcall   start_read
        brts    page_stop
        mov     r17, r23
sum_next:
        rcall   i2c_read
        add     r6, r24
        adc     r7, r1
        add     r8, r6
        adc     r9, r7
        dec     r17
        breq    page_stop
        rcall   i2c_ack
        rjmp    sum_next

page_stop:
        rjmp    i2c_stop                ; keeps T

; Writes the buffer's r23 bytes at the address as one page write and waits for the write cycle.
; T set: no 24C64 answered, or its write cycle did not end.
write_page:
        rcall   send_address
        brts    page_stop
        ldi     r26, lo8(BUFFER)
        ldi     r27, hi8(BUFFER)
        mov     r17, r23
write_next:
        ld      r24, X+
        rcall   i2c_write
        dec     r17
        brne    write_next
        rcall   i2c_stop                ; starts the write cycle
        ; fall through

; Acknowledge polling: start and 0xA0, repeated without a stop, until the 24C64 answers, at most
; POLLS times; then a stop. T set: it never answered.
wait_ready:
        ldi     r28, lo8(POLLS)
        ldi     r29, hi8(POLLS)
poll:
        rcall   i2c_start
        ldi     r24, 0xA0
        rcall   i2c_write
        brtc    page_stop
        sbiw    r28, 1
        brne    poll
        rjmp    i2c_stop

; ---------------------------------------------------------------------------------------------
; I2C, as in loader.S: both lines driven high and low, SDA released (input with pull-up) only
; while the 24C64 may drive it; SCL high for at least two cycles plus the instruction that lowers
; it. Unrolled where a page makes them run 8,000 times.

i2c_start:
        sbi     IO(PORTB), SDA
        sbi     IO(PORTB), SCL
        nop
        nop
        cbi     IO(PORTB), SDA          ; SDA falls while SCL is high: start
        nop
        nop
        cbi     IO(PORTB), SCL
        ret

i2c_stop:
        sbi     IO(PORTB), SCL
        nop
        nop
        sbi     IO(PORTB), SDA          ; SDA rises while SCL is high: stop
        nop
        nop
        cbi     IO(PORTB), SCL
        cbi     IO(PORTB), SDA          ; the bus rests with both lines low
        ret

; Writes r24, most significant bit first, and reads the acknowledge into T (0 = acknowledged).
; Uses r16, r18. Each bit is put on SDA with the whole port while SCL is low.
i2c_write:
        in      r18, IO(PORTB)
        andi    r18, ~((1 << SDA) | (1 << SCL))
        .irp    bit, 7, 6, 5, 4, 3, 2, 1
        bst     r24, \bit
        bld     r18, SDA
        out     IO(PORTB), r18
        sbi     IO(PORTB), SCL
        nop
        nop
        cbi     IO(PORTB), SCL
        .endr
        ; Bit 0: the 24C64 pulls SDA low for its acknowledge as soon as SCL falls, so a 1 is
        ; handed to the pull-up while SCL is high (loader.S explains it).
        sbrs    r24, 0
        rjmp    i2c_write_last_zero
        sbi     IO(PORTB), SDA
        sbi     IO(PORTB), SCL
        cbi     IO(DDRB), SDA
        cbi     IO(PORTB), SCL
        rjmp    i2c_write_ack
i2c_write_last_zero:
        cbi     IO(PORTB), SDA
        sbi     IO(PORTB), SCL
        nop
        nop
        cbi     IO(PORTB), SCL
        cbi     IO(DDRB), SDA           ; input first, then the pull-up: never driven high
        sbi     IO(PORTB), SDA
i2c_write_ack:
        sbi     IO(PORTB), SCL
        nop
        nop
        in      r16, IO(PINB)
        cbi     IO(PORTB), SCL
        cbi     IO(PORTB), SDA          ; pull-up off first, then drive low
        sbi     IO(DDRB), SDA
        bst     r16, SDA
        ret

; Reads one byte into r24, most significant bit first, and leaves SDA driven low. The 24C64
; changes SDA when SCL falls; sbic sees the pins as they were two and a half cycles after that,
; which leaves the part its output delay even on a fast port.
i2c_read:
        cbi     IO(DDRB), SDA           ; release SDA (PORTB's SDA bit is 0: no high drive)
        sbi     IO(PORTB), SDA
        clr     r24
        .irp    bit, 7, 6, 5, 4, 3, 2, 1, 0
        sbi     IO(PORTB), SCL
        nop
        nop
        sbic    IO(PINB), SDA
        ori     r24, 1 << \bit
        cbi     IO(PORTB), SCL
        .endr
        cbi     IO(PORTB), SDA
        sbi     IO(DDRB), SDA
        ret

; The master's acknowledge between the bytes of a read: SDA low for one clock, then released.
i2c_ack:
        sbi     IO(PORTB), SCL
        nop
        nop
        cbi     IO(PORTB), SCL
        cbi     IO(DDRB), SDA
        sbi     IO(PORTB), SDA
        ret
