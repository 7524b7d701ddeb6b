; The compiler's helper routines that avr-libc and clang-built programs call,
; with the register conventions avr-libc's objects were compiled for.
; ELPM is 1 where program memory is larger than 64 KiB (RAMPZ).  Indirect
; calls and jumps use ICALL and IJMP, which reach the first 128 KiB on
; machines with a 3-byte program counter: code addresses taken as words
; (gs()) lie there, through trampolines where needed, and EIND stays 0.
; Each routine has its own section, so a link takes only what it calls.

#define __zero_reg__ r1
#define __tmp_reg__ r0
#define SREG 0x3f
#define SPH 0x3e
#define SPL 0x3d
#define RAMPZ 0x3b


; Start-up pieces the linker places between .init0 and .init9.

  .section .init4,"ax",@progbits
  .global __do_copy_data
__do_copy_data:
  ldi r17, hi8(__data_end)
  ldi r26, lo8(__data_start)
  ldi r27, hi8(__data_start)
  ldi r30, lo8(__data_load_start)
  ldi r31, hi8(__data_load_start)
#if ELPM
  ldi r16, hh8(__data_load_start)
  out RAMPZ, r16
#endif
  rjmp 2f
1:
#if ELPM
  elpm r0, Z+
#else
  lpm r0, Z+
#endif
  st X+, r0
2:
  cpi r26, lo8(__data_end)
  cpc r27, r17
  brne 1b

  .section .init4,"ax",@progbits
  .global __do_clear_bss
__do_clear_bss:
  ldi r18, hi8(__bss_end)
  ldi r26, lo8(__bss_start)
  ldi r27, hi8(__bss_start)
  rjmp 2f
1:
  st X+, __zero_reg__
2:
  cpi r26, lo8(__bss_end)
  cpc r27, r18
  brne 1b

; The constructor table holds word addresses of functions; the last entry
; runs first, as the start-up code of this toolchain family expects.  Where
; program memory is larger than 64 KiB the table's address has a third byte
; (r16), for RAMPZ: large tables in program memory can put it above 64 KiB.
  .section .init6,"ax",@progbits
  .global __do_global_ctors
__do_global_ctors:
  ldi r28, lo8(__ctors_end)
  ldi r29, hi8(__ctors_end)
#if ELPM
  ldi r16, hh8(__ctors_end)
#endif
  rjmp 2f
1:
  sbiw r28, 2
#if ELPM
  sbc r16, __zero_reg__
  out RAMPZ, r16
#endif
  movw r30, r28
  call __load_and_call
2:
  cpi r28, lo8(__ctors_start)
  ldi r17, hi8(__ctors_start)
  cpc r29, r17
#if ELPM
  ldi r17, hh8(__ctors_start)
  cpc r16, r17
#endif
  brne 1b

; Destructors run first to last, from exit.
  .section .fini6,"ax",@progbits
  .global __do_global_dtors
__do_global_dtors:
  ldi r28, lo8(__dtors_start)
  ldi r29, hi8(__dtors_start)
#if ELPM
  ldi r16, hh8(__dtors_start)
#endif
  rjmp 2f
1:
#if ELPM
  out RAMPZ, r16
#endif
  movw r30, r28
  call __load_and_call
  adiw r28, 2
#if ELPM
  adc r16, __zero_reg__
#endif
2:
  cpi r28, lo8(__dtors_end)
  ldi r17, hi8(__dtors_end)
  cpc r29, r17
#if ELPM
  ldi r17, hh8(__dtors_end)
  cpc r16, r17
#endif
  brne 1b

; exit ends in _exit, which falls through .fini9 to .fini0: the simulator
; stops at a sleep with interrupts off.
  .section .fini9,"ax",@progbits
  .global _exit
_exit:
  .section .fini0,"ax",@progbits
  cli
  sleep
3:
  rjmp 3b

; Calls the function whose word address is stored at the byte address in Z
; (RAMPZ:Z where program memory is larger than 64 KiB).
  .section .text.__load_and_call,"ax",@progbits
__load_and_call:
#if ELPM
  elpm r0, Z+
  elpm r31, Z
#else
  lpm r0, Z+
  lpm r31, Z
#endif
  mov r30, r0
  icall
  ret

; Indirect jump through a table of word addresses: Z holds the word address
; of the entry (r24 its third byte where the PC has three bytes).
  .section .text.__tablejump2__,"ax",@progbits
  .global __tablejump2__
__tablejump2__:
  lsl r30
  rol r31
#if ELPM
  rol r24
  out RAMPZ, r24
  elpm r0, Z+
  elpm r31, Z
#else
  lpm r0, Z+
  lpm r31, Z
#endif
  mov r30, r0
  ijmp

; Saves r2..r17, r28, r29 (the last N of them: callers enter 2*(18-N)
; bytes in), makes a frame of r27:r26 bytes and continues at Z.
  .section .text.__prologue_saves__,"ax",@progbits
  .global __prologue_saves__
__prologue_saves__:
  push r2
  push r3
  push r4
  push r5
  push r6
  push r7
  push r8
  push r9
  push r10
  push r11
  push r12
  push r13
  push r14
  push r15
  push r16
  push r17
  push r28
  push r29
  in r28, SPL
  in r29, SPH
  sub r28, r26
  sbc r29, r27
  in __tmp_reg__, SREG
  cli
  out SPH, r29
  out SREG, __tmp_reg__
  out SPL, r28
  ijmp

; Restores what __prologue_saves__ saved from the frame at Y, drops the
; frame (r30 bytes above Y) and returns.
  .section .text.__epilogue_restores__,"ax",@progbits
  .global __epilogue_restores__
__epilogue_restores__:
  ldd r2, Y+18
  ldd r3, Y+17
  ldd r4, Y+16
  ldd r5, Y+15
  ldd r6, Y+14
  ldd r7, Y+13
  ldd r8, Y+12
  ldd r9, Y+11
  ldd r10, Y+10
  ldd r11, Y+9
  ldd r12, Y+8
  ldd r13, Y+7
  ldd r14, Y+6
  ldd r15, Y+5
  ldd r16, Y+4
  ldd r17, Y+3
  ldd r26, Y+2
  ldd r27, Y+1
  add r28, r30
  adc r29, __zero_reg__
  in __tmp_reg__, SREG
  cli
  out SPH, r29
  out SREG, __tmp_reg__
  out SPL, r28
  movw r28, r26
  ret

; r25:r22 = r25:r22 * r21:r18 (low 32 bits); only r0 and r26, r27, r30,
; r31 change besides the result.
  .section .text.__mulsi3,"ax",@progbits
  .global __mulsi3
__mulsi3:
  push r18
  push r19
  push r20
  push r21
  movw r26, r22
  movw r30, r24
  clr r22
  clr r23
  movw r24, r22
  ; Shift-and-add: r31:r26 holds the multiplicand, shifted right until
  ; nothing is left; r21:r18 the multiplier, shifted left.
1:
  mov r0, r26
  or r0, r27
  or r0, r30
  or r0, r31
  breq 3f
  lsr r31
  ror r30
  ror r27
  ror r26
  brcc 2f
  add r22, r18
  adc r23, r19
  adc r24, r20
  adc r25, r21
2:
  lsl r18
  rol r19
  rol r20
  rol r21
  rjmp 1b
3:
  pop r21
  pop r20
  pop r19
  pop r18
  ret

; Unsigned 32-bit division: r25:r22 / r21:r18 gives the quotient in
; r21:r18 and the remainder in r25:r22; r26, r27, r30, r31 change.
  .section .text.__udivmodsi4,"ax",@progbits
  .global __udivmodsi4
__udivmodsi4:
  ldi r26, 33
  mov r0, r26
  sub r26, r26
  sub r27, r27
  movw r30, r26
  rjmp 2f
1:
  rol r26
  rol r27
  rol r30
  rol r31
  cp r26, r18
  cpc r27, r19
  cpc r30, r20
  cpc r31, r21
  brcs 2f
  sub r26, r18
  sbc r27, r19
  sbc r30, r20
  sbc r31, r21
2:
  rol r22
  rol r23
  rol r24
  rol r25
  dec r0
  brne 1b
  com r22
  com r23
  com r24
  com r25
  movw r18, r22
  movw r20, r24
  movw r22, r26
  movw r24, r30
  ret

; Signed 32-bit division: as __udivmodsi4, the quotient rounded towards
; zero, the remainder with the dividend's sign.
  .section .text.__divmodsi4,"ax",@progbits
  .global __divmodsi4
__divmodsi4:
  mov r0, r21
  eor r0, r25
  bst r25, 7
  push r0
  brtc 1f
  rcall __negsi2_r22
1:
  sbrc r21, 7
  rcall __negsi2_r18
  call __udivmodsi4
  pop r0
  sbrc r0, 7
  rcall __negsi2_r18
  brtc 2f
  rcall __negsi2_r22
2:
  ret
__negsi2_r22:
  com r25
  com r24
  com r23
  neg r22
  sbci r23, 0xff
  sbci r24, 0xff
  sbci r25, 0xff
  ret
__negsi2_r18:
  com r21
  com r20
  com r19
  neg r18
  sbci r19, 0xff
  sbci r20, 0xff
  sbci r21, 0xff
  ret

; Unsigned 16-bit division: r25:r24 / r23:r22 gives the quotient in
; r23:r22 and the remainder in r25:r24; r21 and r26, r27 change.
  .section .text.__udivmodhi4,"ax",@progbits
  .global __udivmodhi4
__udivmodhi4:
  ldi r21, 17
  sub r26, r26
  sub r27, r27
  rjmp 2f
1:
  rol r26
  rol r27
  cp r26, r22
  cpc r27, r23
  brcs 2f
  sub r26, r22
  sbc r27, r23
2:
  rol r24
  rol r25
  dec r21
  brne 1b
  com r24
  com r25
  movw r22, r24
  movw r24, r26
  ret

; Signed 16-bit division, the same registers as __udivmodhi4.
  .section .text.__divmodhi4,"ax",@progbits
  .global __divmodhi4
__divmodhi4:
  bst r25, 7
  mov r0, r23
  eor r0, r25
  push r0
  brtc 1f
  com r25
  neg r24
  sbci r25, 0xff
1:
  sbrs r23, 7
  rjmp 2f
  com r23
  neg r22
  sbci r23, 0xff
2:
  call __udivmodhi4
  pop r0
  sbrs r0, 7
  rjmp 3f
  com r23
  neg r22
  sbci r23, 0xff
3:
  brtc 4f
  com r25
  neg r24
  sbci r25, 0xff
4:
  ret

; r25:r22 = r27:r26 (zero-extended) * r21:r18, the low 32 bits; only r0
; changes besides the result.
  .section .text.__muluhisi3,"ax",@progbits
  .global __muluhisi3
__muluhisi3:
  push r26
  push r27
  push r30
  push r31
  movw r22, r26
  clr r24
  clr r25
  call __mulsi3
  pop r31
  pop r30
  pop r27
  pop r26
  ret
