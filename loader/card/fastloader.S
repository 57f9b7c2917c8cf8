; Fast card loader for the AT90S8515 / AT90S4414: the 24C64 a page at a time.
;
; Same pins and start-up as loader.S: the PC writes it into flash, releases RESET and gives the XTAL1
; pulses it runs on.
;
; A command is 36 bytes: the command, the address (high, low), a count (1 to 32 bytes, inside one
; 32-byte page) and up to 32 bytes. The reply is one byte.
;   1   read the byte at the address                                       the byte
;   2   write the bytes (as 3 without the compare)                         as 3
;   3   page write: the page is compared first and written only when it    0 written and read back alike;
;       differs: one page write, bounded acknowledge polling, then a       1 to 32 bytes read back
;       read-back                                                          differently; 0x40 it held them
;   4   page compare                                                       bytes that differ
;   other, or a count outside its page                                     0xFF
; 0x80: the 24C64 did not acknowledge its device address, or its write cycle had not ended after POLLS
; polls. A read runs on from one command to the next when the second starts where the first ended, so
; comparing page after page costs one address.
;
; The link. Every command and every reply begins with a handshake: the loader raises MISO (ready) and
; waits for the PC to raise MOSI; it then drops MISO, and the cycle at whose end MISO fell is cycle 0
; of what follows, which runs to the cycle. While the loader works the PC may pulse without looking,
; as long as MOSI stays low until it has seen the ready.
;   - Bit k (0 = the most significant) of command byte j is sampled in cycle 7 + 22j + 2k.
;   - Bit k of the reply is on MISO from the end of cycle 9 + 7k to the end of cycle 15 + 7k; MISO is
;     low again at the end of cycle 63.
; An input reaches PINB two cycles late: an instruction in cycle n sees the pins as they were in the
; middle of cycle n - 2. An output reaches its pin at the end of the last cycle of the instruction
; that writes it.

#include <avr/io.h>

#define IO(reg) _SFR_IO_ADDR(reg)

SDA     = 0
SCL     = 1
MOSI    = 5
MISO    = 6

STACK_TOP = 0x00DF              ; the stack, in SRAM above the block
BLOCK     = 0x0060              ; the command as received
POLLS     = 12000               ; acknowledge polls of about 100 cycles: 1.2 million cycles, far
                                ; beyond a 10 ms write cycle at any card clock a port can give

; r1        zero
; r2..r5    PORTB with PB3 and PB4 high and MISO low: SCL low, SDA low / SCL low, SDA high / SCL
;           high, SDA low / SCL high, SDA high (SDA high is the pull-up while SDA is an input)
; r6, r7    DDRB with SDA an output / an input
; r16, r17  scratch, counters
; r18       bit counter, PORTB for the reply
; r19       reply
; r20       bit 0: a sequential read is open
; r21, r22  the command's address (high, low)
; r23       command
; r24       byte on the link or the bus
; r25       bytes that differ
; X         buffer pointer, Y where the open read has come to, Z the command as received

        .text
        .global reset
reset:
        ldi     r16, STACK_TOP
        out     IO(SPL), r16            ; SPH is 0 after reset
        clr     r1
        ldi     r16, 0x5E
        mov     r7, r16
        out     IO(DDRB), r16           ; SCL, PB2-PB4 and MISO outputs, all low: MISO low from here
        ldi     r16, 0x5F
        mov     r6, r16
        out     IO(DDRB), r16           ; then SDA, falling while SCL is low: no start condition
        ldi     r16, 0x18
        out     IO(PORTB), r16          ; PB3 and PB4 high; the bus rests with both lines low
        mov     r2, r16
        inc     r16
        mov     r3, r16
        inc     r16
        mov     r4, r16
        inc     r16
        mov     r5, r16
        ldi     r30, lo8(BLOCK)
        ldi     r31, hi8(BLOCK)
        clr     r20

main_loop:
        rcall   sync                    ; its ret ends in cycle 4
        ldi     r17, 36                 ; 5
receive:
        clr     r24                     ; 6 + 22j
        .irp    bit, 7, 6, 5, 4, 3, 2, 1, 0
        sbic    IO(PINB), MOSI          ; 7 + 22j + 2k
        ori     r24, 1 << \bit
        .endr
        st      Z+, r24
        dec     r17
        brne    receive
        sbiw    r30, 36
        ldd     r21, Z+1
        ldd     r22, Z+2
        ld      r23, Z
        cpi     r23, 1
        breq    command_read
        ; 2, 3 and 4: 1 to 32 bytes, inside the page of the address: (address & 31) + count - 1 < 32,
        ; worked out as 0xE0 + (address & 31) + (count - 1) without a carry (count 0 gives 255).
        ldd     r17, Z+3
        mov     r25, r17
        dec     r25
        mov     r18, r22
        ori     r18, 0xE0
        add     r25, r18
        brcs    invalid
        cpi     r23, 2
        breq    command_write
        cpi     r23, 3
        breq    command_page
        cpi     r23, 4
        breq    command_page
invalid:
        ldi     r19, 0xFF
        rjmp    reply

command_read:
        ldi     r17, 1
        rcall   open_read
        ldi     r19, 0xFF               ; nothing drives SDA without a 24C64
        brts    reply
        rcall   compare
        mov     r19, r24
        rjmp    reply

; 3 and 4 (T from bit 0: 3 stops at the first difference, 4 counts them all).
command_page:
        rcall   open_page
        brts    no_answer
        bst     r23, 0
        rcall   compare
        mov     r19, r25
        sbrs    r23, 0
        rjmp    reply                   ; 4: the bytes that differ
        ldi     r19, 0x40
        tst     r25
        breq    reply                   ; the page holds the bytes already
command_write:
        rcall   close_read
        rcall   send_address
        brts    no_answer
        rcall   data_pointer
page_byte:
        ld      r24, X+
        rcall   i2c_write
        dec     r17
        brne    page_byte
        rcall   i2c_stop                ; starts the write cycle
        rcall   wait_ready
        brts    no_answer
        rcall   data_pointer
        rcall   address_bytes           ; after the acknowledged poll: the read-back
        rcall   open_here
        clt
        rcall   compare
        mov     r19, r25
        rjmp    reply

no_answer:
        ldi     r19, 0x80
reply:
        rcall   sync                    ; its ret ends in cycle 4
        in      r18, IO(PORTB)          ; 5
        ldi     r17, 8                  ; 6
reply_bit:
        bst     r19, 7                  ; 7 + 7k
        bld     r18, MISO               ; 8 + 7k
        out     IO(PORTB), r18          ; 9 + 7k    bit k on MISO at the end of this cycle
        lsl     r19
        dec     r17
        brne    reply_bit               ; 12, 13 + 7k
        cbi     IO(PORTB), MISO         ; 62, 63
        rjmp    main_loop

; Ready, and the PC's answer: MISO high until MOSI is seen high, then low at the end of cycle 0.
sync:
        sbi     IO(PORTB), MISO
1:      sbis    IO(PINB), MOSI
        rjmp    1b
        cbi     IO(PORTB), MISO         ; -1, 0
        ret                             ; 1..4

; ---------------------------------------------------------------------------------------------
; 24C64 pages

; X and r17: the page bytes of the block and their count.
data_pointer:
        mov     r26, r30
        mov     r27, r31
        adiw    r26, 4
        ldd     r17, Z+3
        ret

; The page bytes, and a read open at their address. T as open_read.
open_page:
        rcall   data_pointer
        ; fall through

; A sequential read at r21:r22 for r17 bytes: the open one when it has come to that address, or a
; new one; Y moves on past the r17 bytes. T set: no 24C64 answered (the bus is stopped).
open_read:
        clt
        sbrs    r20, 0
        rjmp    1f
        cp      r28, r22
        cpc     r29, r21
        breq    open_ahead
        rcall   close_read
1:      rcall   send_address
        brts    open_done
open_here:
        rcall   i2c_start               ; repeated start
        ldi     r24, 0xA1
        rcall   i2c_write
        mov     r28, r22
        mov     r29, r21
        ldi     r20, 1
        clt
open_ahead:
        add     r28, r17
        adc     r29, r1
open_done:
        ret

; Reads r17 bytes of the open read, each acknowledged, and counts in r25 those that differ from the
; bytes at X; with T set it stops after the first that differs. r24: the byte read last.
compare:
        clr     r25
compare_byte:
        ldi     r24, 1                  ; the 1 leaves through C after eight bits
1:      out     IO(PORTB), r5           ; SCL high
        lsl     r24
        sbic    IO(PINB), SDA           ; sees SDA 2.5 cycles after SCL fell
        ori     r24, 1
        out     IO(PORTB), r3           ; SCL low
        brcc    1b
        out     IO(PORTB), r2           ; the acknowledge: pull-up off, SDA driven low
        out     IO(DDRB), r6
        out     IO(PORTB), r4           ; SCL high
        ld      r16, X+
        out     IO(PORTB), r2           ; SCL low
        out     IO(DDRB), r7            ; released (no high drive), then the pull-up
        out     IO(PORTB), r3
        cpse    r16, r24
        rjmp    3f
2:      dec     r17
        brne    compare_byte
        ret
3:      inc     r25
        brtc    2b
        ret

; Ends the open read: the byte the 24C64 is sending clocked out and not acknowledged, then a stop.
close_read:
        sbrs    r20, 0
        ret
        clr     r20
        ldi     r16, 9
1:      out     IO(PORTB), r5           ; SCL high, SDA released
        nop
        out     IO(PORTB), r3
        dec     r16
        brne    1b
        rjmp    i2c_stop

; Start, 0xA0 and, when it is acknowledged, the address r21:r22. T set: no acknowledge (stopped).
send_address:
        rcall   i2c_start
        ldi     r24, 0xA0
        rcall   i2c_write
        brts    i2c_stop
address_bytes:
        mov     r24, r21
        rcall   i2c_write
        mov     r24, r22
        rjmp    i2c_write

; Acknowledge polling: start and 0xA0 until the 24C64 answers, at most POLLS times. T clear: it
; answered, and its write transaction is open; T set: it never did (stopped).
wait_ready:
        ldi     r16, lo8(POLLS)
        ldi     r17, hi8(POLLS)
1:      rcall   i2c_start
        ldi     r24, 0xA0
        rcall   i2c_write
        brtc    2f
        subi    r16, 1
        sbci    r17, 0
        brne    1b
        rjmp    i2c_stop
2:      ret

; ---------------------------------------------------------------------------------------------
; I2C. SDA is driven while the master sends and released (input with pull-up) while the 24C64 may
; drive it; SCL is always driven. SCL stays high two cycles or more, low three or more.

i2c_start:
        out     IO(PORTB), r3           ; SDA high
        out     IO(DDRB), r6
        out     IO(PORTB), r5           ; SCL high
        nop
        out     IO(PORTB), r4           ; SDA falls while SCL is high: start
        nop
        out     IO(PORTB), r2           ; SCL low
        ret

i2c_stop:
        out     IO(PORTB), r2           ; SDA low
        out     IO(DDRB), r6
        out     IO(PORTB), r4           ; SCL high
        nop
        out     IO(PORTB), r5           ; SDA rises while SCL is high: stop
        nop
        out     IO(PORTB), r3           ; SCL low
        out     IO(PORTB), r2           ; the bus rests with both lines low
        ret

; Writes r24, most significant bit first, and reads the acknowledge into T (set: none). Leaves SCL
; low and SDA released.
i2c_write:
        out     IO(DDRB), r6
        ldi     r18, 7                  ; bits 7 to 1 in the loop (dec keeps C)
        lsl     r24
1:      brcs    2f
        out     IO(PORTB), r2
        out     IO(PORTB), r4
        lsl     r24
        out     IO(PORTB), r2
        dec     r18
        brne    1b
        rjmp    3f
2:      out     IO(PORTB), r3
        out     IO(PORTB), r5
        lsl     r24
        out     IO(PORTB), r3
        dec     r18
        brne    1b
        ; Bit 0: the 24C64 pulls SDA low for its acknowledge as soon as SCL falls, so a 1 is handed
        ; to the pull-up while SCL is high, and a 0 released after SCL fell.
3:      out     IO(PORTB), r2
        brcc    4f
        out     IO(PORTB), r3
4:      sbi     IO(PORTB), SCL          ; SCL high
        brcc    5f
        out     IO(DDRB), r7
5:      cbi     IO(PORTB), SCL
        out     IO(DDRB), r7
        out     IO(PORTB), r3           ; pull-up on
        nop
        out     IO(PORTB), r5           ; SCL high: the acknowledge
        clt
        sbic    IO(PINB), SDA
        set
        out     IO(PORTB), r3
        ret
