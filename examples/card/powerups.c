// The example card program: counts the card's power-ups in the last byte of its internal EEPROM
// and blinks the count on port D. Built with avr-gcc for the AT90S8515 (it fits the AT90S4414).
#include <avr/eeprom.h>
#include <avr/io.h>
#include <stdint.h>

#define COUNTER ((uint8_t*)0x1FF)

static void Wait(void) {
  for (volatile uint16_t n = 0; n < 50000; ++n) {
  }
}

int main(void) {
  const uint8_t powerUps = (uint8_t)(eeprom_read_byte(COUNTER) + 1);
  eeprom_write_byte(COUNTER, powerUps);
  DDRD = 0xFF;
  for (;;) {
    PORTD = powerUps;
    Wait();
    PORTD = 0;
    Wait();
  }
}
